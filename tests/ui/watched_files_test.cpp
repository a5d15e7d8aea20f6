// A file handed to a viewer that is already running, through the whole program: the real server
// on a store made by the first start in a scratch program folder, the main window's own timer
// and its Exit. A helper program stands in for the viewer: it ends at once and edits the file a
// moment later, as a running copy of a desktop editor does.
#include <QtTest>

#include "client/data_man.h"
#include "client/held_key.h"
#include "client/keys.h"
#include "client/pack_jobs.h"
#include "codecs/pack_file.h"
#include "foundation/config.h"
#include "foundation/text_table.h"
#include "foundation/xml.h"
#include "start_fixture.h"
#include "ui/frame/main_frame.h"
#include "ui/packs/create_pack_dlg.h"
#include "ui/packs/pack_open.h"
#include "ui/packs/progress_dlg.h"

namespace {

const QString kViewer = QString(STICKVAULTO_TEST_HELPER_DIR) + "/fake_viewer";

ViewerChooser viewer(const char* mode) {
    return [mode](const char16_t*) { return to_u16("\"" + kViewer + "\" " + mode + " \"%s\""); };
}

// Stores a pack of one file (subtype "file") at the top of the vault.
bool store_file_pack(const QString& source, const QByteArray& content) {
    QFile f(source);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size()) return false;
    f.close();
    xml list;
    if (list.create(nullptr, "filelist") != 0) return false;
    if (list.set_text(0, "filelist/title", "Note") != 0 ||
        list.set_uint(0, "filelist/compress", 1) != 0 || list.append(0, "filelist/file") != 0 ||
        list.set_wtext(0, "filelist/file/fullfilename", to_u16(source).c_str()) != 0)
        return false;
    bool stored = false;
    {
        // The builder and the transfer report to the progress run, which answers only while one
        // is open.
        ProgressRunGuard run(nullptr, kProgressPacking);
        stored = PackJobs::store_new_pack(&list, u"", u"file", progress_callback) == 0;
    }
    return stored;
}

// Selects the vault's first pack as the pack list would.
bool select_first_pack() {
    return DataMan::set_cur_dir_id("") == 0 && DataMan::open_cur_dir() == 0 &&
           DataMan::select_pack_by_index(0) == 0 && DataMan::open_sel_pack() == 0;
}

// The size of the pack's file as the vault describes it now (-1 when it cannot be read).
qint64 described_size() {
    if (!select_first_pack() || DataMan::open_sel_file(0) != 0) return -1;
    uint64_t size = 0;
    const int result = DataMan::get_sel_file_size(&size);
    DataMan::close_sel_file();
    return result == 0 ? static_cast<qint64>(size) : -1;
}

// The pack's file as the server holds it, unpacked into the folder out.
QByteArray stored_content(const QString& out) {
    if (!select_first_pack()) return "<no pack>";
    char16_t pack[kPathCapacity];
    {
        ProgressRunGuard run(nullptr, kProgressUnpacking);
        if (DataMan::get_pack(pack, kPathCapacity) != 0) return "<get_pack>";
    }
    char key[DataMan::kVaultoKeySize] = {};
    if (DataMan::get_vaulto_key(key, sizeof key) != 0) return "<key>";
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    PackFile reader;
    const int result = reader.extract(pack, to_u16(out).c_str(), key, nullptr, nullptr);
    (void)file_delete(pack);  // best effort: a scratch file
    QFile f(out + "/note.txt");
    if (result != 0 || !f.open(QIODevice::ReadOnly)) return "<extract>";
    return f.readAll();
}

// The opened file in its work folder ("" when there is none).
QString work_file() {
    const QString temp = QString::fromUtf8(Config::get("program/temp_dir"));
    for (const QString& file : files_below(temp))
        if (file.endsWith("/note.txt")) return temp + "/" + file;
    return {};
}

QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Answers the message boxes: the question about discarding a file that could not be stored
// with discard_answer, every other box with its safe answer.
MessageAnswer g_discard_answer = MessageAnswer::No;
QStringList g_asked;
MessageAnswer answer_box(WindowHandle, const char16_t* text, const char16_t*,
                         MessageButtons buttons, MessageIcon) {
    g_asked << qs(text);
    if (qs(text).startsWith("The changes to ")) return g_discard_answer;
    return hook_safe_answer(buttons);
}

}  // namespace

class WatchedFilesTest : public QObject {
    Q_OBJECT
private slots:
    void init() { text_set_language(kLanguageEnglish); }

    // Pack open, No to "have you finished", the running copy saves a moment later: the main
    // window stores the edit while the program runs, and Exit then leaves nothing behind and
    // asks nothing more. The next start finds the edit in the pack.
    void an_edit_after_the_hand_off_is_stored() {
        Scratch scratch;
        {
            ModalScript script;
            script_first_start(script, "Anna", "anna", "secret1");
            CVaultoApp app(scratch.app());
            QVERIFY(app.InitInstance());
            QVERIFY(store_file_pack(scratch.path("note.txt"), "hello"));
            QVERIFY(select_first_pack());
            QCOMPARE(open_selected_file_pack(app.main_window(), viewer("later")), 0);
            QCOMPARE(boxes().size(), 1);  // have you finished with the file? No
            QVERIFY(boxes()[0].startsWith("The program that opened note.txt"));
            QTRY_COMPARE_WITH_TIMEOUT(read(work_file()), QByteArray("hello edited later"), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(described_size(), qint64(18), 15000);
            app.main_window()->run_command(57665);
            QVERIFY(!app.main_window()->isVisible());
            QCOMPARE(boxes().size(), 1);
            QCOMPARE(work_file(), QString());
            app.ExitInstance();
        }
        hooks_reset();
        ModalScript script;
        script_login(script, "anna", "secret1");
        CVaultoApp app(scratch.app());
        QVERIFY(app.InitInstance());
        QCOMPARE(stored_content(scratch.path("extracted")), QByteArray("hello edited later"));
        app.ExitInstance();
    }

    // The pack is deleted while its file is still being edited: Exit cannot store the edit. It
    // says the pack is gone and offers to save the edit elsewhere, never "stored later"; Later
    // ends the program and keeps the edit, with its record, for the next login's offer.
    void exit_says_the_pack_of_an_edit_is_gone_and_offers_saving_it() {
        Scratch scratch;
        ModalScript script;
        script_first_start(script, "Anna", "anna", "secret1");
        CVaultoApp app(scratch.app());
        QVERIFY(app.InitInstance());
        QVERIFY(store_file_pack(scratch.path("note.txt"), "hello"));
        QVERIFY(select_first_pack());
        QCOMPARE(open_selected_file_pack(app.main_window(), viewer("later")), 0);
        QCOMPARE(DataMan::delete_sel_pack(), 0);
        const QString file = work_file();
        QTRY_COMPARE_WITH_TIMEOUT(read(file), QByteArray("hello edited later"), 10000);

        HookTable table;
        table.message_box = answer_box;
        hooks_install(table);
        g_asked.clear();
        app.main_window()->run_command(57665);
        QVERIFY(!app.main_window()->isVisible());
        QVERIFY(!hook_questions().empty());
        const QString asked = QString::fromStdU16String(hook_questions().back().text);
        QVERIFY2(asked.contains("no longer exists in the vault") && asked.contains(file),
                 qPrintable(asked));
        QVERIFY(hook_questions().back().buttons == MessageButtons::OkCancel);  // no Store
        QVERIFY(QFile::exists(file));
        QVERIFY(QFile::exists(file.left(file.lastIndexOf('/')) + ".work"));
        app.ExitInstance();
        hooks_reset();
    }
};

QTEST_MAIN(WatchedFilesTest)
#include "watched_files_test.moc"
