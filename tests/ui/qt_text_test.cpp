#include <QtTest>

#include "foundation/text_table.h"
#include "ui/widgets/qt_text.h"

class QtTextTest : public QObject {
    Q_OBJECT
private slots:
    void texts_follow_the_language() {
        text_set_language(kLanguageEnglish);
        const QString en = tx(27001);
        text_set_language(kLanguageHungarian);
        const QString hu = tx(27001);
        text_set_language(kLanguageEnglish);
        QVERIFY(!en.isEmpty());
        QVERIFY(!hu.isEmpty());
        QVERIFY(en != hu);
        QCOMPARE(tx(27001), en);
    }
    void round_trip_keeps_non_ascii() {
        const QString s = QString::fromUtf8("árvíztűrő tükörfúrógép 🗝");
        QCOMPARE(qs(to_u16(s)), s);
        QCOMPARE(qs(static_cast<const char16_t*>(nullptr)), QString());
    }
};

QTEST_MAIN(QtTextTest)
#include "qt_text_test.moc"
