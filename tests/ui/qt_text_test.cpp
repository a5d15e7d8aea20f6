/*
 * Checks that the text table, number formatting and UTF-16 conversion follow the interface
 * language, switching the global language and number format and restoring both at the end.
 */
#include <QtTest>

#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "ui/widgets/qt_text.h"

class QtTextTest : public QObject {
    Q_OBJECT
private slots:
    void texts_follow_the_language() {
        text_set_language(kLanguageEnglish);
        // The same text id must give different non-empty strings per language, and the English
        // string again after switching back.
        const QString en = tx(27001);
        text_set_language(kLanguageHungarian);
        const QString hu = tx(27001);
        text_set_language(kLanguageEnglish);
        QVERIFY(!en.isEmpty());
        QVERIFY(!hu.isEmpty());
        QVERIFY(en != hu);
        QCOMPARE(tx(27001), en);
    }
    void numbers_take_the_forms_of_the_interface_language() {
        // Every number shown follows the language, as dates do: the grouped counts of the lists
        // and properties, the reals of the texts ("97.6 MB") and the progress sizes.
        const NumberFormat saved = string_number_format();
        struct Case {
            uint32_t language;
            const char* count;  // 101316281 grouped
            const char* size;   // text 27310 with 3 packs and 97.6 MB
        } const cases[] = {
            {kLanguageEnglish, "101,316,281", "3 Pack(s), Total size 97.6 MB"},
            {kLanguageHungarian, "101\u00a0316\u00a0281", "3 csomag, teljes méret: 97,6 MB"},
        };
        for (const Case& c : cases) {
            text_set_language(c.language);
            // The number format is derived from the interface locale; the decimal separator check
            // below ties the two together.
            follow_interface_numbers();
            char out[64];
            QCOMPARE(QString::fromUtf8(string_locale_int64(101316281, out, sizeof out)),
                     QString::fromUtf8(c.count));
            const TextArg args[] = {TextArg::of(3), TextArg::of(97.6)};
            QCOMPARE(qs(text_format_args(27310, args, 2)), QString::fromUtf8(c.size));
            QCOMPARE(QString::fromUtf8(string_number_format().decimal_sep),
                     interface_locale().decimalPoint());
        }
        text_set_language(kLanguageEnglish);
        string_set_number_format(saved);
    }
    void round_trip_keeps_non_ascii() {
        const QString s = QString::fromUtf8("árvíztűrő tükörfúrógép 🗝");
        QCOMPARE(qs(to_u16(s)), s);
        // A null pointer converts to a null QString rather than crashing.
        QCOMPARE(qs(static_cast<const char16_t*>(nullptr)), QString());
    }
};

QTEST_MAIN(QtTextTest)
#include "qt_text_test.moc"
