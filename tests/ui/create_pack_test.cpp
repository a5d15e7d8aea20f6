#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "codecs/settings.h"
#include "foundation/hooks.h"
#include "foundation/text_table.h"
#include "foundation/xml.h"
#include "ui/packs/create_pack_dlg.h"
#include "ui/widgets/qt_text.h"

namespace {

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

using Added = PackSourceList::Added;

}  // namespace

class CreatePackTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    QString make(const QString& relative, const QByteArray& bytes) {
        const QString path = dir_.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return QString();
        f.write(bytes);
        return path;
    }
    // A sparse file: its size costs no disk space.
    QString make_sparse(const QString& relative, uint64_t size) {
        const QString path = make(relative, QByteArray());
        QFile f(path);
        if (!f.resize(static_cast<qint64>(size))) return QString();
        return path;
    }
    std::u16string u(const QString& s) { return to_u16(s); }

private slots:
    void initTestCase() {
        text_set_language(kLanguageEnglish);
        QVERIFY(dir_.isValid());
        settings_set_file_path(to_u16(dir_.filePath("Settings.dat")).c_str());
    }
    void init() { hooks_reset(); }

    void names_a_pack_cannot_hold_are_refused_and_named_in_one_message() {
        PackSourceList list;
        // The rules are the client list's; here the one message that names what it refused.
        QCOMPARE(list.add_file(u(make("names/why?.txt", "q"))), Added::BadName);
        make("names/photos/ok.jpg", "j");
        make("names/photos/a<b>.jpg", "a");
        QCOMPARE(list.add_folder(u(dir_.filePath("names/photos"))), Added::BadName);
        make("names/what*/x.txt", "x");
        QCOMPARE(list.add_folder(u(dir_.filePath("names/what*"))), Added::BadName);
        QVERIFY(hook_questions().empty());
        QVERIFY(report_refused(list));
        QCOMPARE(hook_questions().size(), size_t(1));
        const QString text = qs(hook_questions()[0].text);
        QVERIFY2(text.contains("why?.txt\nphotos/a<b>.jpg\n") && text.contains("\nwhat*\n") &&
                     text.contains("cannot go into a pack"),
                 qPrintable(text));
        QVERIFY(list.refused().empty());
        QVERIFY(!report_refused(list));
        QCOMPARE(hook_questions().size(), size_t(1));

        // Many names: the first ten and how many more.
        QStringList many;
        for (int i = 0; i < 15; ++i) many << QString("n%1?").arg(i);
        const QString shown = refused_names_message(many);
        QVERIFY(shown.contains("n9?\n… and 5 more"));
        QVERIFY(!shown.contains("n10?"));
    }

    void dialog_says_which_files_it_left_out_and_ok_never_does_nothing() {
        CCreatePackDlg dlg;
        auto* list = dlg.findChild<QTreeWidget*>("26904");
        auto* title = dlg.findChild<QLineEdit*>("26903");
        auto* ok = dlg.findChild<QPushButton*>("IDOK");
        QVERIFY(list && title && ok);
        // Add file with several chosen: the good one is listed, one message names the others.
        dlg.add_files({make("pick/good.txt", "g"), make("pick/bad|1.txt", "1"),
                       make("pick/bad\n2.txt", "2")});
        QCOMPARE(list->topLevelItemCount(), 1);
        QCOMPARE(hook_questions().size(), size_t(1));
        QVERIFY(qs(hook_questions()[0].text)
                    .contains(QString::fromUtf16(u"bad|1.txt\nbad\u240a2.txt")));
        // Add directory of a folder holding such a name: not added, and said so.
        make("pick/folder/x\"y\".txt", "x");
        dlg.add_directory(dir_.filePath("pick/folder"));
        QCOMPARE(list->topLevelItemCount(), 1);
        QCOMPARE(hook_questions().size(), size_t(2));
        QVERIFY(qs(hook_questions()[1].text).contains("folder/x\"y\".txt"));
        // A folder that gains such a name after it was added: OK says so and the dialog stays.
        make("pick/later/fine.txt", "f");
        dlg.add_directory(dir_.filePath("pick/later"));
        QCOMPARE(list->topLevelItemCount(), 2);
        make("pick/later/new?.txt", "n");
        title->setText("Later");
        QVERIFY(ok->isEnabled());
        dlg.show();
        ok->click();
        QCOMPARE(hook_questions().size(), size_t(3));
        QVERIFY(qs(hook_questions()[2].text).contains("later/new?.txt"));
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        // A folder taken whole but for what a pack has no place for: added, and one message
        // names the empty folder and the link to nothing.
        make("pick/links/kept.txt", "k");
        QVERIFY(QDir().mkpath(dir_.filePath("pick/links/empty")));
        QVERIFY(QFile::link(dir_.filePath("pick/nowhere"), dir_.filePath("pick/links/dangling")));
        dlg.add_directory(dir_.filePath("pick/links"));
        QCOMPARE(list->topLevelItemCount(), 3);
        QCOMPARE(hook_questions().size(), size_t(4));
        const QString left = qs(hook_questions()[3].text);
        QVERIFY2(left.contains("links/empty") && left.contains("links/dangling"), qPrintable(left));
    }

    void dialog_enables_ok_and_warns_past_the_limit() {
        CCreatePackDlg dlg;
        auto* ok = dlg.findChild<QPushButton*>("IDOK");
        auto* del = dlg.findChild<QPushButton*>("26906");
        auto* title = dlg.findChild<QLineEdit*>("26903");
        auto* list = dlg.findChild<QTreeWidget*>("26904");
        QVERIFY(ok && del && title && list);
        QVERIFY(!ok->isEnabled());
        QVERIFY(!del->isEnabled());
        dlg.add_files({make("dlg/a.txt", "aaaa"), make("dlg/b.txt", "bb"), make("dlg/A.TXT", "")});
        QCOMPARE(list->topLevelItemCount(), 2);
        QCOMPARE(dlg.findChild<QLineEdit*>("26905")->text(),
                 QString("Number of files: 2, Total size: 6 bytes"));
        QVERIFY(!ok->isEnabled());
        title->setText("Title");
        QVERIFY(ok->isEnabled());
        list->setCurrentItem(list->topLevelItem(1));
        QVERIFY(del->isEnabled());
        // The title stops at 128 characters as the user types or pastes.
        title->selectAll();
        title->insert(QString(300, u'x'));
        QCOMPARE(title->text(), QString(128, u'x'));
        title->setText("Title");
        // Passing 2 GiB warns once and disables OK; the entry stays.
        QVERIFY(hook_questions().empty());
        dlg.add_files({make_sparse("dlg/big.bin", 2 * kGiB)});
        QCOMPARE(hook_questions().size(), size_t(1));
        QCOMPARE(qs(hook_questions()[0].text).toStdString(),
                 std::string("Pack is too big. Size of pack cannot exceed 2 GB."));
        QVERIFY(!ok->isEnabled());
        list->setCurrentItem(list->topLevelItem(2));
        dlg.delete_selected();
        QVERIFY(ok->isEnabled());
        QCOMPARE(list->topLevelItemCount(), 2);
    }
};

QTEST_MAIN(CreatePackTest)
#include "create_pack_test.moc"
