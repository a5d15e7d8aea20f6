// The Settings dialog as a user drives it: the compression tab shows the stored default method,
// and OK (button or Enter) writes the choice to Settings.dat while Esc and Cancel write nothing.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include "client/pack_jobs.h"
#include "codecs/settings.h"
#include "foundation/text_table.h"
#include "ui/frame/settings_dlg.h"
#include "ui/widgets/qt_text.h"
#include "ui_test_support.h"

class SettingsDlgTest : public QObject {
    Q_OBJECT
private:
    PrivateSettings settings_;

    // The stored method, or "none" when the Settings value cannot be read.
    static QString stored() {
        xml settings;
        if (settings_read_document("Settings", &settings, "Settings") != 0)
            return QStringLiteral("none");
        int32_t value = 0;
        if (settings.get_int(0, "Settings/compress/default_compress_method", &value) != 0)
            return QStringLiteral("missing");
        return QString::number(value);
    }
    static void store(int32_t method) {
        xml settings;
        QCOMPARE(settings.create(nullptr, "Settings"), 0);
        QCOMPARE(settings.set_int(0, "Settings/compress/default_compress_method", method), 0);
        QCOMPARE(settings_write_document("Settings", &settings), 0);
    }
    // Runs the dialog modally; the user's actions come from a timer once it is shown.
    static int run(CSettingsDlg& dlg, const std::function<void(CSettingsDlg&)>& user) {
        QTimer::singleShot(0, &dlg, [&dlg, user] {
            QVERIFY(QTest::qWaitForWindowExposed(&dlg));
            user(dlg);
        });
        // A failed check inside the timer leaves the dialog open: end it after a while.
        QTimer::singleShot(10000, &dlg, [&dlg] { dlg.done(-1); });
        return dlg.exec();
    }

private slots:
    void init() { settings_.reset(); }

    void choice_is_stored_and_shown_next_time() {
        {
            CSettingsDlg dlg;
            QComboBox* list = dlg.findChild<QComboBox*>("27503");
            QVERIFY(list);
            QCOMPARE(list->currentText(), tx(27601));  // nothing stored yet
            const int result = run(dlg, [list](CSettingsDlg& d) {
                list->setFocus();
                QTest::keyClick(list, Qt::Key_Down);
                QTest::keyClick(list, Qt::Key_Down);
                QCOMPARE(list->currentText(), tx(27604));
                QTest::mouseClick(d.findChild<QPushButton*>("IDOK"), Qt::LeftButton);
            });
            QCOMPARE(result, int(QDialog::Accepted));
        }
        QCOMPARE(stored(), QStringLiteral("2"));
        CSettingsDlg again;
        QCOMPARE(again.findChild<QComboBox*>("27503")->currentText(), tx(27604));
    }

    void enter_in_the_page_acts_as_ok_and_esc_as_cancel() {
        store(1);
        {
            CSettingsDlg dlg;
            QComboBox* list = dlg.findChild<QComboBox*>("27503");
            QCOMPARE(list->currentIndex(), 1);
            const int result = run(dlg, [list](CSettingsDlg&) {
                list->setFocus();
                QTest::keyClick(list, Qt::Key_Up);
                QTest::keyClick(list, Qt::Key_Escape);
            });
            QCOMPARE(result, int(QDialog::Rejected));
        }
        QCOMPARE(stored(), QStringLiteral("1"));
        {
            CSettingsDlg dlg;
            QComboBox* list = dlg.findChild<QComboBox*>("27503");
            const int result = run(dlg, [list](CSettingsDlg&) {
                list->setFocus();
                QTest::keyClick(list, Qt::Key_Up);
                QTest::keyClick(list, Qt::Key_Return);
            });
            QCOMPARE(result, int(QDialog::Accepted));
        }
        QCOMPARE(stored(), QStringLiteral("0"));
    }

    void cancel_button_writes_nothing() {
        CSettingsDlg dlg;
        const int result = run(dlg, [](CSettingsDlg& d) {
            d.findChild<QComboBox*>("27503")->setCurrentIndex(2);
            QTest::mouseClick(d.findChild<QPushButton*>("IDCANCEL"), Qt::LeftButton);
        });
        QCOMPARE(result, int(QDialog::Rejected));
        QCOMPARE(stored(), QStringLiteral("none"));
    }

    void unreadable_values_open_on_the_first_entry() {
        // A damaged file, a foreign root, a method the list does not offer: the dialog opens on
        // "Don't compress", and OK replaces the value with what it shows.
        struct Case {
            const char* what;
            std::function<void()> prepare;
        } cases[] = {
            {"damaged file",
             [this] {
                 QFile f(settings_.file());
                 QVERIFY(f.open(QIODevice::WriteOnly));
                 f.write("not a settings file");
             }},
            {"foreign root",
             [] {
                 xml other;
                 QCOMPARE(other.create(nullptr, "Customize"), 0);
                 settings_write_document("Settings", &other);
             }},
            {"method out of range", [] { store(7); }},
            {"no method chosen", [] { store(-1); }},
        };
        for (const Case& c : cases) {
            settings_.reset();
            c.prepare();
            CSettingsDlg dlg;
            QVERIFY2(dlg.findChild<QComboBox*>("27503")->currentIndex() == 0, c.what);
            dlg.accept();
            QVERIFY2(stored() == QStringLiteral("0"), c.what);
            QCOMPARE(PackJobs::default_compress_method(), 0);
        }
        store(1);
        QCOMPARE(PackJobs::default_compress_method(), 1);
    }

    void pages_follow_the_tab_dialog() {
        // ShowPage brings a page forward and answers its OnEnter; HidePage makes it store its
        // values; pages of other dialogs are left alone.
        CSettingsDlg dlg;
        CCompressionTab* page = dlg.page();
        xml scratch;
        QCOMPARE(scratch.create(nullptr, "Settings"), 0);
        CCompressionTab stranger(&scratch);
        stranger.list()->setCurrentIndex(2);
        dlg.HidePage(&stranger);
        int32_t value = -5;
        QCOMPARE(scratch.get_int(0, "Settings/compress/default_compress_method", &value), 1);
        QCOMPARE(dlg.ShowPage(&stranger), 0);
        QCOMPARE(dlg.ShowPage(nullptr), 0);

        page->list()->setCurrentIndex(1);
        dlg.HidePage(page);
        QVERIFY(page->isHidden());
        QCOMPARE(dlg.ShowPage(page), 0);
        QVERIFY(!page->isHidden());
        QCOMPARE(dlg.tabControl()->currentWidget(), page);
        dlg.reject();
        QCOMPARE(stored(), QStringLiteral("none"));
    }

    void page_background_is_the_window_colour() {
        CSettingsDlg dlg;
        QVERIFY(dlg.page()->autoFillBackground());
        QCOMPARE(dlg.page()->palette().color(QPalette::Window),
                 dlg.page()->palette().color(QPalette::Base));
    }
};

QTEST_MAIN(SettingsDlgTest)
#include "settings_dlg_test.moc"
