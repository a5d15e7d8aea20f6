#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "codecs/pack_file.h"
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

    void names_are_unique_without_regard_to_case() {
        PackSourceList list;
        QCOMPARE(list.add_file(u(make("one/report.txt", "0123456789"))), Added::Yes);
        QCOMPARE(list.add_file(u(make("two/Report.TXT", "abc"))), Added::Duplicate);
        QCOMPARE(list.add_file(u(dir_.filePath("one/missing.txt"))), Added::Missing);
        QCOMPARE(list.add_file(u(dir_.filePath("one"))), Added::Missing);  // a folder
        QCOMPARE(list.add_folder(u(dir_.filePath("two"))), Added::Yes);
        QCOMPARE(list.add_folder(u(dir_.filePath("x/TWO"))), Added::Missing);
        make("x/TWO/a", "a");
        QCOMPARE(list.add_folder(u(dir_.filePath("x/TWO"))), Added::Duplicate);
        QCOMPARE(list.file_count(), 2u);
        QCOMPARE(list.total_size(), 13u);
        QVERIFY(hook_questions().empty());
    }

    void sums_limits_and_refusals() {
        PackSourceList list;
        QVERIFY(!list.can_build("t"));
        // An empty folder adds nothing to build.
        QDir().mkpath(dir_.filePath("empty"));
        QCOMPARE(list.add_folder(u(dir_.filePath("empty"))), Added::Yes);
        QVERIFY(!list.can_build("t"));
        // A file the format's 32-bit size field cannot hold is refused with a message.
        QCOMPARE(list.add_file(u(make_sparse("big/huge.bin", 5 * kGiB))), Added::TooBig);
        QCOMPARE(hook_questions().size(), size_t(1));
        QVERIFY(qs(hook_questions()[0].text).toStdString().find("huge.bin is too big") !=
                std::string::npos);
        QCOMPARE(list.add_folder(u(dir_.filePath("big"))), Added::TooBig);
        QCOMPARE(hook_questions().size(), size_t(2));
        QCOMPARE(list.entries().size(), size_t(1));
        // Two files of 3 GiB each: a folder of 6 GiB, far past the pack limit.
        make_sparse("large/a.bin", 3 * kGiB);
        make_sparse("large/sub/b.bin", 3 * kGiB);
        QCOMPARE(list.add_file(u(make("small.txt", "xyz"))), Added::Yes);
        QVERIFY(list.can_build("t"));
        QVERIFY(!list.can_build(""));
        QCOMPARE(list.add_folder(u(dir_.filePath("large"))), Added::Yes);
        QCOMPARE(list.total_size(), 6 * kGiB + 3);
        QCOMPARE(list.file_count(), 3u);
        QVERIFY(list.over_limit());
        QVERIFY(!list.can_build("t"));
        // Removing it takes the whole 64-bit size away.
        QVERIFY(list.remove(2));
        QCOMPARE(list.total_size(), 3u);
        QVERIFY(list.can_build("t"));
        QVERIFY(!list.remove(7));
        // Exactly 2 GiB is too much, but not past the limit's message.
        QCOMPARE(list.add_file(u(make_sparse("edge.bin", 2 * kGiB - 3))), Added::Yes);
        QCOMPARE(list.total_size(), 2 * kGiB);
        QVERIFY(!list.over_limit());
        QVERIFY(!list.can_build("t"));
    }

    void a_web_page_brings_and_takes_its_companion_folder() {
        PackSourceList list;
        make("web/page_files/pic.png", QByteArray(40, 'p'));
        QCOMPARE(list.add_file(u(make("web/page.htm", "<html/>"))), Added::Yes);
        QCOMPARE(list.entries().size(), size_t(2));
        QVERIFY(list.entries()[1].folder);
        QCOMPARE(list.file_count(), 2u);
        QCOMPARE(list.total_size(), 47u);
        QCOMPARE(list.entries()[1].time, list.entries()[0].time);
        QVERIFY(list.remove(0));
        QVERIFY(list.entries().empty());
        QCOMPARE(list.total_size(), 0u);
    }

    void the_filelist_builds_a_pack_with_the_original_bytes() {
        PackSourceList list;
        const QByteArray one = "first file\n", two(70000, 'q'), three = "deep";
        QCOMPARE(list.add_file(u(make("src/one.txt", one))), Added::Yes);
        make("src/tree/two.bin", two);
        make("src/tree/sub.d/three", three);
        QCOMPARE(list.add_folder(u(dir_.filePath("src/tree"))), Added::Yes);
        xml filelist;
        QCOMPARE(list.write_filelist(&filelist, "My pack", 2), 0);
        const std::u16string pack = u(dir_.filePath("out.pck"));
        const char* key = "0123456789ABCDEFGHJKLMNPQRSTUVWX";
        {
            PackFile builder;
            QCOMPARE(builder.build(&filelist, pack.c_str(), key, nullptr), 0);
        }
        const QString target = dir_.filePath("unpacked");
        QDir().mkpath(target);
        PackFile reader;
        QCOMPARE(reader.extract(pack.c_str(), u(target).c_str(), key, nullptr, nullptr), 0);
        auto read = [&](const QString& rel) {
            QFile f(target + "/" + rel);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
        };
        QCOMPARE(read("one.txt"), one);
        QCOMPARE(read("tree/two.bin"), two);
        QCOMPARE(read("tree/sub.d/three"), three);
    }

    void names_a_pack_cannot_hold_are_refused_and_named_in_one_message() {
        // What the file helpers cannot address; '&' and the rest of their list are fine.
        for (const char16_t* name : {u"a\"b", u"a*b", u"a:b", u"a<b", u"a>b", u"a?b", u"a|b",
                                     u"a\\b", u"a\tb", u"a\nb", u"a\177b"})
            QVERIFY2(!pack_path_is_holdable("/home/u/" + qs(name)), qPrintable(qs(name)));
        for (const char16_t* name :
             {u"a&b", u"a'b #1", u"[x](y){z}=%$", u"\u00e1rv\u00edzt\u0171r\u0151"})
            QVERIFY2(pack_path_is_holdable("/home/u/" + qs(name)), qPrintable(qs(name)));

        PackSourceList list;
        QCOMPARE(list.add_file(u(make("names/fine & dandy.txt", "ok"))), Added::Yes);
        QCOMPARE(list.add_file(u(make("names/why?.txt", "q"))), Added::BadName);
        QCOMPARE(list.add_file(u(dir_.filePath("names/gone?.txt"))), Added::Missing);
        // A folder goes in whole or not at all; its names show from where it was picked.
        make("names/photos/ok.jpg", "j");
        make("names/photos/sub/tab\there.jpg", "t");
        make("names/photos/a<b>.jpg", "a");
        QCOMPARE(list.add_folder(u(dir_.filePath("names/photos"))), Added::BadName);
        // A backslash stops the file helpers' own listing; the names are found all the same.
        make("names/docs/back\\slash.txt", "b");
        QCOMPARE(list.add_folder(u(dir_.filePath("names/docs"))), Added::BadName);
        // A folder named so is refused itself.
        make("names/what*/x.txt", "x");
        QCOMPARE(list.add_folder(u(dir_.filePath("names/what*"))), Added::BadName);
        QCOMPARE(list.entries().size(), size_t(1));
        QCOMPARE(list.refused(), QStringList({"why?.txt", "photos/a<b>.jpg",
                                              QString::fromUtf16(u"photos/sub/tab\u2409here.jpg"),
                                              "docs/back\\slash.txt", "what*"}));

        QVERIFY(hook_questions().empty());
        QVERIFY(list.report_refused());
        QCOMPARE(hook_questions().size(), size_t(1));
        const QString text = qs(hook_questions()[0].text);
        QVERIFY2(text.contains("why?.txt\nphotos/a<b>.jpg\n") && text.contains("\nwhat*\n") &&
                     text.contains("cannot go into a pack"),
                 qPrintable(text));
        QVERIFY(list.refused().isEmpty());
        QVERIFY(!list.report_refused());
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
        QCOMPARE(title->maxLength(), 128);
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
