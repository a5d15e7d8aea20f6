/*
 * Exercises PackWorkFolder: each create gives a fresh folder under the temporary path for a pack
 * id, member_path builds paths inside it, unpack fills it from a pack file, and view runs an
 * external program on a member and reports an Outcome. The temporary folder is pointed into a
 * QTemporaryDir once in initTestCase, and init resets the hooks before every test, so scripted
 * answers and recorded questions never carry over. The viewer is a helper program whose first
 * argument picks what it does to the file. The write-back callback given to view receives the
 * member path, and its return value decides between WrittenBack and WriteBackFailed.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

#include "client/member_viewer.h"
#include "codecs/pack_file.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/text_table.h"
#include "foundation/xml.h"
#include "ui/widgets/qt_text.h"

namespace {

// The modes used below show the helper's effect: "append" keeps the old bytes as a prefix and adds
// text, "same-time" makes the file start with "YYYYYYYY", and "leave" changes nothing.
const QString kViewer = QString(STICKVAULTO_TEST_HELPER_DIR) + "/fake_viewer";
const char* const kKey = "0123456789ABCDEFGHJKLMNPQRSTUVWX";

using Outcome = PackWorkFolder::Outcome;

// A file that cannot be opened reads as "<missing>", so a comparison with expected content fails
// rather than matching an empty array.
QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
// True only when the file opens and every byte is written.
bool write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The hook's arguments carry no file path, so the test sets the path here before the hook can run.
QString g_edit_during_question;
// Message-box hook that appends to the file before answering Yes, so the change lands after view
// has seen the file unchanged but before the answer is acted on.
MessageAnswer save_then_yes(WindowHandle, const char16_t*, const char16_t*, MessageButtons,
                            MessageIcon) {
    // The copy of the viewer that was already running saves while we ask.
    QFile f(g_edit_during_question);
    if (f.open(QIODevice::Append)) f.write(" saved later");
    return MessageAnswer::Yes;
}

}  // namespace

class PackWorkFolderTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // A member file in a fresh work folder.
    std::u16string member(PackWorkFolder& folder, const QByteArray& content) {
        // Any failure gives an empty path, which callers check with QVERIFY(!file.empty()).
        if (folder.create(u"abc12345-00") != 0) return {};
        std::u16string path;
        if (folder.member_path("notes.txt", path) != 0) return {};
        return write(qs(path), content) ? path : std::u16string();
    }
    std::u16string command(const char* mode) {
        // The quoted "%s" is left for view to fill in with the member path.
        return to_u16("\"" + kViewer + "\" " + mode + " \"%s\"");
    }

private slots:
    void initTestCase() {
        text_set_language(kLanguageEnglish);
        QVERIFY(dir_.isValid());
        // The environment is changed before temp_system_path reads it, and the folder it then
        // reports becomes the temporary folder for all tests.
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", dir_.path().toUtf8().constData(), 1);
        char16_t temp[kPathCapacity];
        QCOMPARE(temp_system_path(temp, kPathCapacity), 0);
        QCOMPARE(temp_set_dir(temp), 0);
    }
    void init() { hooks_reset(); }

    void extension_comes_from_the_name_only() {
        const std::pair<const char16_t*, const char16_t*> cases[] = {
            {u"/tmp/x/report.TXT", u"TXT"}, {u"/tmp/a.b/file", u""},      {u"/tmp/a.b/name.", u""},
            {u"archive.tar.gz", u"gz"},     {u"/w/.profile", u"profile"}, {u"", u""}};
        // The extension is taken from the last path component only: "a.b/file" has none, "name."
        // gives an empty one, and ".profile" gives "profile".
        for (const auto& [path, ext] : cases) QCOMPARE(qs(file_name_extension(path)), qs(ext));
    }

    void each_use_gets_a_fresh_folder_and_unsafe_names_are_refused() {
        PackWorkFolder a, b;
        QCOMPARE(a.create(u"abc12345-00"), 0);
        QCOMPARE(b.create(u"abc12345-00"), 0);
        // The same id twice gives two distinct folders, and removing one leaves the other in
        // place.
        QVERIFY(a.path() != b.path());
        QVERIFY(dir_exists(a.path().c_str()));
        const std::u16string kept = b.path();
        a.remove();
        QVERIFY(dir_exists(kept.c_str()));
        // Empty ids, ids with a slash and "..": each is refused and leaves path() empty.
        for (const char16_t* id : {u"", u"../x", u"a/b", u".."}) {
            PackWorkFolder bad;
            QVERIFY(bad.create(id) != 0);
            QVERIFY(bad.path().empty());
        }
        std::u16string out;
        QCOMPARE(b.member_path("sub/file.txt", out), 0);
        QCOMPARE(qs(out), qs(kept) + "/sub/file.txt");
        // Absolute names, parent steps, empty or "." segments and the empty name are all refused.
        for (const char* name : {"/etc/passwd", "../x", "sub/../../x", "a//b", "./a", ""})
            QVERIFY2(b.member_path(name, out) != 0, name);
        // An accepted member_path only computes a path; nothing is created in the folder.
        QVERIFY(QDir(qs(kept)).isEmpty());
    }

    void unpacking_deletes_the_download_and_a_failure_the_folder() {
        const QString source = dir_.filePath("src.txt");
        QVERIFY(write(source, "packed bytes"));
        xml filelist;
        xml::cursor_id c = xml::kNoCursor;
        QCOMPARE(filelist.create(&c, "filelist"), 0);
        QCOMPARE(filelist.append(c, "filelist/file"), 0);
        QCOMPARE(filelist.set_wtext(c, "filelist/file/fullfilename", to_u16(source).c_str()), 0);
        const std::u16string pack = to_u16(dir_.filePath("download.pck"));
        {
            PackFile builder;
            // The builder lives in its own scope, so it has ended before unpack reads the pack.
            QCOMPARE(builder.build(&filelist, pack.c_str(), kKey, nullptr), 0);
        }
        PackWorkFolder folder;
        QCOMPARE(folder.create(u"abc12345-00"), 0);
        QCOMPARE(folder.unpack(pack.c_str(), kKey, nullptr), 0);
        // A successful unpack deletes the downloaded pack.
        QVERIFY(!file_exists(pack.c_str()));
        QCOMPARE(read(qs(folder.path()) + "/src.txt"), QByteArray("packed bytes"));

        // Overwriting the pack with garbage makes unpack fail; the download is still deleted, the
        // folder removed and the path cleared.
        QVERIFY(write(qs(pack), "not a pack at all"));
        PackWorkFolder broken;
        QCOMPARE(broken.create(u"abc12345-00"), 0);
        const std::u16string where = broken.path();
        QVERIFY(broken.unpack(pack.c_str(), kKey, nullptr) != 0);
        QVERIFY(!file_exists(pack.c_str()));
        QVERIFY(!dir_exists(where.c_str()));
        QVERIFY(broken.path().empty());
    }

    void a_viewer_that_changes_the_file_is_written_back() {
        for (const char* mode : {"append", "same-time"}) {
            PackWorkFolder folder;
            const std::u16string file = member(folder, "XXXXXXXX");
            QVERIFY(!file.empty());
            const std::u16string where = folder.path();
            QByteArray written;
            const Outcome outcome = folder.view(file, command(mode), [&](const char16_t* m) {
                written = read(qs(m));
                return 0;
            });
            QCOMPARE(int(outcome), int(Outcome::WrittenBack));
            QVERIFY(written != QByteArray("XXXXXXXX"));
            QVERIFY(written.startsWith(mode == std::string("append") ? "XXXXXXXX" : "YYYYYYYY"));
            // A changed file is written back without any question.
            QVERIFY(hook_questions().empty());  // a change needs no question
            QVERIFY(!dir_exists(where.c_str()));
        }
    }

    void a_viewer_that_ends_at_once_unchanged_makes_us_ask() {
        // Default answer No: not finished, so the folder stays and nothing is written back.
        PackWorkFolder folder;
        std::u16string file = member(folder, "text");
        std::u16string where = folder.path();
        int calls = 0;
        // Counts write-back calls; the comma operator makes the lambda return 0.
        auto count = [&](const char16_t*) { return ++calls, 0; };
        QCOMPARE(int(folder.view(file, command("leave"), count)), int(Outcome::NotFinished));
        QCOMPARE(hook_questions().size(), size_t(1));
        QVERIFY(qs(hook_questions()[0].text).startsWith("The program that opened notes.txt"));
        QCOMPARE(int(hook_questions()[0].buttons), int(MessageButtons::YesNo));
        QVERIFY(dir_exists(where.c_str()));
        QCOMPARE(calls, 0);
        // NotFinished leaves the folder, so the test removes it itself.
        QCOMPARE(dir_delete_temp(where.c_str()), 0);

        // Yes: finished without a change; the folder goes.
        hook_script_answers({MessageAnswer::Yes});
        // member calls create again on the same object, giving a new folder for this round.
        file = member(folder, "text");
        where = folder.path();
        QCOMPARE(int(folder.view(file, command("leave"), count)), int(Outcome::Unchanged));
        QVERIFY(!dir_exists(where.c_str()));
        QCOMPARE(calls, 0);

        // Saved by the running copy while we asked: written back.
        HookTable table;
        table.message_box = save_then_yes;
        hooks_install(table);
        file = member(folder, "text");
        g_edit_during_question = qs(file);
        QByteArray written;
        QCOMPARE(int(folder.view(file, command("leave"),
                                 [&](const char16_t* m) { return written = read(qs(m)), 0; })),
                 int(Outcome::WrittenBack));
        QCOMPARE(written, QByteArray("text saved later"));

        // A slow viewer that changed nothing is not asked about.
        hooks_reset();
        file = member(folder, "text");
        // With 0 as the fourth argument, the same quick, unchanged run ends as Unchanged without a
        // question.
        QCOMPARE(int(folder.view(file, command("leave"), count, 0)), int(Outcome::Unchanged));
        QVERIFY(hook_questions().empty());
    }

    void failures_keep_the_edit_or_clean_up() {
        PackWorkFolder folder;
        std::u16string file = member(folder, "text");
        std::u16string where = folder.path();
        // A failing write-back keeps the edited file and its folder, so the edit is not lost.
        QCOMPARE(int(folder.view(file, command("append"), [](const char16_t*) { return 1; })),
                 int(Outcome::WriteBackFailed));
        QCOMPARE(read(qs(file)), QByteArray("text edited"));
        QVERIFY(dir_exists(where.c_str()));
        QCOMPARE(dir_delete_temp(where.c_str()), 0);

        file = member(folder, "text");
        where = folder.path();
        // A program that does not exist gives ViewerFailed, and the folder is removed.
        QCOMPARE(int(folder.view(file, to_u16(dir_.filePath("no-such-program") + " \"%s\""),
                                 [](const char16_t*) { return 0; })),
                 int(Outcome::ViewerFailed));
        QVERIFY(!dir_exists(where.c_str()));
    }
};

QTEST_MAIN(PackWorkFolderTest)
#include "pack_work_folder_test.moc"
