// The language dialog as a user drives it: choosing the other language and OK switches the
// interface language and relabels every open window; OK on the current language ends as
// cancelled and relabels nothing.
#include <QAction>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "foundation/text_table.h"
#include "ui/frame/language_dlg.h"
#include "ui/frame/main_frame.h"
#include "ui/widgets/qt_text.h"
#include "ui/widgets/text_binding.h"
#include "ui_test_support.h"

namespace {
// An open window that counts the language changes it is told about.
class Listener : public QWidget {
public:
    int changes = 0;

protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::LanguageChange) ++changes;
        QWidget::changeEvent(event);
    }
};
}  // namespace

class LanguageDlgTest : public QObject {
    Q_OBJECT
private:
    // Runs the dialog modally: the user selects a row (by clicking it) and presses OK.
    static int choose(CLanguageDlg& dlg, int row) {
        QTimer::singleShot(0, &dlg, [&dlg, row] {
            QVERIFY(QTest::qWaitForWindowExposed(&dlg));
            QListWidget* list = dlg.findChild<QListWidget*>("26223");
            const QRect rect = list->visualItemRect(list->item(row));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
            QCOMPARE(list->currentRow(), row);
            QTest::mouseClick(dlg.findChild<QPushButton*>("IDOK"), Qt::LeftButton);
        });
        return exec_guarded(dlg);
    }
    // A failed check inside a timer leaves the dialog open: end it after a while regardless.
    static int exec_guarded(QDialog& dlg) {
        QTimer::singleShot(10000, &dlg, [&dlg] { dlg.done(-1); });
        return dlg.exec();
    }

private slots:
    void init() {
        text_set_language(kLanguageEnglish);
        qt_follow_language();
    }
    void cleanup() { init(); }

    void rows_name_both_languages_with_their_flags() {
        const QList<LanguageRow> rows = language_rows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].name, QStringLiteral("English"));
        QCOMPARE(rows[0].image, 0);
        QCOMPARE(rows[1].name, QStringLiteral("Magyar"));
        QCOMPARE(rows[1].image, 1);
        for (int image : {0, 1}) QCOMPARE(language_flag(image).size(), QSize(22, 16));
        // The two flags are pictures of their own.
        QVERIFY(language_flag(0).toImage() != language_flag(1).toImage());

        CLanguageDlg dlg;
        QListWidget* list = dlg.findChild<QListWidget*>("26223");
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(1)->text(), QStringLiteral("Magyar"));
        QVERIFY(!list->item(0)->icon().isNull());
        QCOMPARE(list->currentRow(), 0);  // the current language
        text_set_language(kLanguageHungarian);
        CLanguageDlg hu;
        QCOMPARE(hu.findChild<QListWidget*>("26223")->currentRow(), 1);
    }

    void another_language_switches_and_relabels_every_window() {
        Listener other;
        other.show();
        CLanguageDlg dlg;
        QCOMPARE(choose(dlg, 1), int(QDialog::Accepted));
        QCOMPARE(text_language(), kLanguageHungarian);
        QCOMPARE(other.changes, 1);
        // The dialog relabelled itself as well.
        QCOMPARE(dlg.windowTitle(), QString::fromUtf8("Nyelv módosítása"));
        QCOMPARE(tx(27001), QString::fromUtf8("Mégse"));

        CLanguageDlg back;
        QCOMPARE(choose(back, 0), int(QDialog::Accepted));
        QCOMPARE(text_language(), kLanguageEnglish);
        QCOMPARE(other.changes, 2);
    }

    void main_window_follows_the_choice() {
        PrivateSettings settings;
        CMainFrame frame;
        frame.show();
        QCOMPARE(frame.command(27016)->text(), QStringLiteral("&Change language"));
        CLanguageDlg dlg;
        QCOMPARE(choose(dlg, 1), int(QDialog::Accepted));
        QCOMPARE(frame.command(27016)->text(), QString::fromUtf8("&Nyelv módosítása"));
    }

    void qt_own_dialogs_speak_the_language() {
        // What Qt's file chooser and the standard buttons of its dialogs say.
        const auto cancel = [] {
            QDialogButtonBox box(QDialogButtonBox::Cancel);
            return box.button(QDialogButtonBox::Cancel)->text();
        };
        const auto open = [] {
            QFileDialog chooser;
            chooser.setOption(QFileDialog::DontUseNativeDialog);
            chooser.setFileMode(QFileDialog::ExistingFile);
            return chooser.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->text();
        };
        QCOMPARE(cancel(), QStringLiteral("Cancel"));
        {
            // A language kept from an earlier run is Qt's as soon as the main window exists.
            PrivateSettings settings;
            settings_write_string("Language", u"1");
            CMainFrame frame;
            QCOMPARE(text_language(), kLanguageHungarian);
            QCOMPARE(cancel(), QString::fromUtf8("Mégse"));
            QCOMPARE(open(), QString::fromUtf8("&Megnyitás"));
            QVERIFY(language_choose(0));
            QCOMPARE(cancel(), QStringLiteral("Cancel"));
            QCOMPARE(open(), QStringLiteral("&Open"));
        }
        // The language dialog of the first start and of the login switches Qt as well.
        CLanguageDlg dlg;
        QCOMPARE(choose(dlg, 1), int(QDialog::Accepted));
        QCOMPARE(cancel(), QString::fromUtf8("Mégse"));
        QVERIFY(language_choose(0));
        QCOMPARE(cancel(), QStringLiteral("Cancel"));
    }

    void ok_on_the_current_language_ends_as_cancelled() {
        Listener other;
        other.show();
        CLanguageDlg dlg;
        QCOMPARE(choose(dlg, 0), int(QDialog::Rejected));
        QCOMPARE(text_language(), kLanguageEnglish);
        QCOMPARE(other.changes, 0);
        // Nothing selected is no choice either.
        QVERIFY(!language_choose(-1));
        QVERIFY(!language_choose(2));
        QCOMPARE(text_language(), kLanguageEnglish);
    }

    void double_click_chooses_too() {
        CLanguageDlg dlg;
        QTimer::singleShot(0, &dlg, [&dlg] {
            QVERIFY(QTest::qWaitForWindowExposed(&dlg));
            QListWidget* list = dlg.findChild<QListWidget*>("26223");
            const QPoint at = list->visualItemRect(list->item(1)).center();
            // A double click is a press and release followed by the second press.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        });
        QCOMPARE(exec_guarded(dlg), int(QDialog::Accepted));
        QCOMPARE(text_language(), kLanguageHungarian);
    }
};

QTEST_MAIN(LanguageDlgTest)
#include "language_dlg_test.moc"
