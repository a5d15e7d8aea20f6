/*
 * Drives the custom line edits and the caption label with QtTest key events and direct calls, and
 * checks their text filtering, password masking, signals and length limits. Keys are sent with
 * QTest::keyClicks or as hand-built QKeyEvent objects so the widgets' own key handling runs, while
 * setText and insert take the paste path. The password notice depends on the language, so the slot
 * that compares its wording sets English first. Each slot builds its own widgets, so no state
 * carries from one case to the next.
 */
#include <QSignalSpy>
#include <QtTest>

#include "foundation/text_table.h"
#include "ui/widgets/custom_controls.h"
#include "ui/widgets/dialog_parts.h"
#include "ui/widgets/qt_text.h"

class CustomControlsTest : public QObject {
    Q_OBJECT
private slots:
    // A typed character that is not alphanumeric is taken back at once, so the '!' from "abc!" is
    // gone while a later '7' still appends.
    void alnum_edit_takes_back_a_last_character_that_is_not_alnum() {
        CAlnumEdit edit;
        edit.show();
        QTest::keyClicks(&edit, QStringLiteral("abc!"));
        QCOMPARE(edit.text(), QStringLiteral("abc"));
        QTest::keyClicks(&edit, QStringLiteral("7"));
        QCOMPARE(edit.text(), QStringLiteral("abc7"));
        // Only the last character is examined: a pasted text keeps its middle.
        edit.setText(QStringLiteral("a-b"));
        QCOMPARE(edit.text(), QStringLiteral("a-b"));
        // A non-ASCII letter in last place counts as not alphanumeric here, so 'é' is dropped,
        // while the dash in "a-b" stayed because it was not last.
        edit.setText(QString::fromUtf8("abé"));
        QCOMPARE(edit.text(), QStringLiteral("ab"));

        // The password edit keeps punctuation such as '@' and '!', but still takes back a trailing
        // tab.
        CPasswordEdit password;
        password.setText(QStringLiteral("p@ss!"));
        QCOMPARE(password.text(), QStringLiteral("p@ss!"));
        password.setText(QStringLiteral("p@ss\t"));
        QCOMPARE(password.text(), QStringLiteral("p@ss"));
    }

    void a_password_names_the_characters_it_cannot_hold() {
        text_set_language(kLanguageEnglish);
        struct Case {
            const char* typed;
            const char* named;  // "" when nothing is refused
        } const cases[] = {
            {"secret1", ""},  {" ", " "},     {"!", "!"},
            {"my pw!", " !"}, {"a!!b!", "!"}, {"\xC3\xA9t\xC3\xA9", "\xC3\xA9"},
        };
        for (const Case& c : cases) {
            // Each refused character is named once, in order of first appearance, inside one pair
            // of quotes: "a!!b!" names only '!', and "my pw!" names the space and then '!'.
            const QString notice = password_refused_text(QString::fromUtf8(c.typed));
            // An empty expected string marks a text with nothing refused, whose notice must
            // compare equal to an empty QString.
            if (*c.named == 0) {
                QCOMPARE(notice, QString());
            } else {
                QVERIFY2(notice.contains("\"" + QString::fromUtf8(c.named) + "\""), c.typed);
                QVERIFY(notice.startsWith("A password holds only the letters"));
            }
        }
        // Typed into the login's password field: the characters go, and are named at once.
        QWidget owner;
        // The field is a child of owner, which must be shown and the field focused for keyClicks
        // to reach it.
        QLineEdit* edit = dialog_password_edit(&owner, 26203, 16);
        owner.show();
        edit->setFocus();
        QSignalSpy refused(edit, SIGNAL(refused(QString)));
        QTest::keyClicks(edit, QStringLiteral("my pw!"));
        QCOMPARE(edit->text(), QStringLiteral("mypw"));
        // Two refusals for "my pw!", one for the space and one for the '!', each emitted as that
        // key is taken back.
        QCOMPARE(refused.count(), 2);
        // The stored notice holds only the most recent refusal, the '!', not the space typed
        // before it.
        QCOMPARE(edit->property("refused_notice").toString(), password_refused_text("!"));
    }

    // Holding Ctrl switches a password field to normal echo, and releasing Ctrl brings the mask
    // back.
    void ctrl_shows_a_password_while_held() {
        CAlnumEdit edit;
        edit.setEchoMode(QLineEdit::Password);
        edit.show();
        edit.setFocus();
        QTest::keyPress(&edit, Qt::Key_Control);
        QCOMPARE(edit.echoMode(), QLineEdit::Normal);
        QTest::keyRelease(&edit, Qt::Key_Control);
        QCOMPARE(edit.echoMode(), QLineEdit::Password);
        // Leaving the field with Ctrl still down does not leave the password in clear.
        QTest::keyPress(&edit, Qt::Key_Control);
        // A FocusOut event is sent directly rather than moving focus, so the check does not depend
        // on another widget taking focus.
        QFocusEvent out(QEvent::FocusOut);
        QCoreApplication::sendEvent(&edit, &out);
        QCOMPARE(edit.echoMode(), QLineEdit::Password);
        // A field that never hid its text is left alone.
        CAlnumEdit plain;
        QTest::keyPress(&plain, Qt::Key_Control);
        QCOMPARE(plain.echoMode(), QLineEdit::Normal);
        QTest::keyRelease(&plain, Qt::Key_Control);
        QCOMPARE(plain.echoMode(), QLineEdit::Normal);
    }

    // Return and Escape each end editing through editEnded; its bool argument is false for Return
    // and true for Escape.
    void label_edit_keys_and_caption_length() {
        CLabelEdit edit;
        QSignalSpy ended(&edit, &CLabelEdit::editEnded);
        QTest::keyClick(&edit, Qt::Key_Return);
        QTest::keyClick(&edit, Qt::Key_Escape);
        QCOMPARE(ended.count(), 2);
        QCOMPARE(ended.at(0).at(0).toBool(), false);
        QCOMPARE(ended.at(1).at(0).toBool(), true);
        // The edit claims the clipboard keys before any window shortcut sees them.
        QKeyEvent copy(QEvent::ShortcutOverride, Qt::Key_C, Qt::ControlModifier);
        QCoreApplication::sendEvent(&edit, &copy);
        QVERIFY(copy.isAccepted());

        CCaptionLabel label;
        // SetText cuts a 200-character text down to kMaxLength characters.
        label.SetText(QString(200, QLatin1Char('x')));
        QCOMPARE(label.text().size(), CCaptionLabel::kMaxLength);
    }

    // dialog_limit_length caps the edit at 128 UTF-16 units without splitting a surrogate pair.
    // The character in rocket takes two units, so after 127 'x' only the 'x' are kept, while after
    // 126 it fits exactly at 128 and the 'y' that follows is dropped.
    void title_edit_stops_at_128_units_between_characters() {
        const QString rocket = QString::fromUtf8("\xF0\x9F\x9A\x80");
        struct Case {
            QString typed;
            QString kept;
        } cases[] = {
            {QString(300, u'x'), QString(128, u'x')},
            {QString(127, u'x') + rocket, QString(127, u'x')},
            {QString(126, u'x') + rocket + u'y', QString(126, u'x') + rocket},
        };
        for (const Case& c : cases) {
            CLabelEdit edit;
            dialog_limit_length(&edit, 128);
            // Typed one character at a time, as a keyboard sends them.
            for (qsizetype i = 0; i < c.typed.size();) {
                // A high surrogate and its partner go out as the text of one key event, the way a
                // keyboard delivers a character outside the basic plane.
                const qsizetype n = c.typed[i].isHighSurrogate() ? 2 : 1;
                QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, c.typed.mid(i, n));
                QApplication::sendEvent(&edit, &key);
                i += n;
            }
            QCOMPARE(edit.text(), c.kept);
            // A paste of the whole text stops at the same place.
            edit.clear();
            edit.insert(c.typed);
            QCOMPARE(edit.text(), c.kept);
        }
        // left_whole applies the same rule to a plain string and returns a shorter text unchanged.
        QCOMPARE(left_whole(QString(127, u'x') + rocket, 128), QString(127, u'x'));
        QCOMPARE(left_whole(QStringLiteral("abc"), 128), QStringLiteral("abc"));
    }

    // A title too wide for the label is elided with a trailing ellipsis, the shown text fits the
    // width, and the full title goes to the tooltip.
    void long_caption_ends_in_an_ellipsis_and_shows_whole_as_tooltip() {
        CCaptionLabel label;
        label.resize(160, 25);
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        const QString title =
            QString::fromUtf8("Adóbevallás és számlák 2025 – első negyedév, minden melléklettel");
        label.SetText(title);
        const QString shown = label.shown_text();
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
        // With the ellipsis removed, what is left must be a prefix of the title, so elision cuts
        // only at the end.
        QVERIFY(title.startsWith(shown.chopped(1)));
        QVERIFY(label.fontMetrics().horizontalAdvance(shown) <= label.width());
        QCOMPARE(label.toolTip(), title);
        // Wide enough: the whole title and no tooltip; narrow again: the tooltip is back.
        label.resize(1200, 25);
        // QTRY_COMPARE keeps processing events until the label has recomputed its shown text for
        // the new width.
        QTRY_COMPARE(label.shown_text(), title);
        QVERIFY(label.toolTip().isEmpty());
        label.resize(160, 25);
        QTRY_COMPARE(label.toolTip(), title);
        // SetText with a short text clears the tooltip at once, without any resize.
        label.SetText(QStringLiteral("Short"));
        QCOMPARE(label.shown_text(), QStringLiteral("Short"));
        QVERIFY(label.toolTip().isEmpty());
    }
};

QTEST_MAIN(CustomControlsTest)
#include "custom_controls_test.moc"
