// The main window's pack commands through the real server on an installed store: New file and
// New pack store what the user chose, Export gives back the original bytes, and the checks that
// refuse an export leave nothing behind.
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "client/pack_jobs.h"
#include "codecs/settings.h"
#include "foundation/text_table.h"
#include "helpers/data_man_session.h"
#include "ui/frame/frame_commands.h"
#include "ui/frame/main_frame.h"
#include "ui/frame/settings_dlg.h"
#include "ui/packs/create_pack_dlg.h"
#include "ui/packs/progress_dlg.h"
#include "ui/widgets/text_binding.h"

namespace fs = std::filesystem;

namespace {

std::u16string g_chosen_file;

bool choose_file(WindowHandle, char16_t* buffer, size_t capacity, const char16_t*, bool) {
    if (g_chosen_file.size() + 1 > capacity) return false;
    std::copy(g_chosen_file.begin(), g_chosen_file.end(), buffer);
    buffer[g_chosen_file.size()] = 0;
    return true;
}

// What the server holds of one pack.
struct Stored {
    std::string title;
    std::string subtype;
    uint64_t files_size = 0;
    uint32_t file_count = 0;
};

class FrameCommands : public DataManSession {
protected:
    void SetUp() override {
        DataManSession::SetUp();
        ASSERT_EQ(sign_in("anna"), 0);
        ASSERT_EQ(DataMan::set_cur_dir_id(""), 0);
        ASSERT_EQ(DataMan::open_cur_dir(), 0);
        frame_ = std::make_unique<CMainFrame>();
        install_frame_commands(frame_.get());
        // The user may write the current folder; the list has the focus.
        frame_->set_command_state_source([] {
            CommandState s;
            s.can_write_dir = true;
            s.list_focus = true;
            s.pack_selected = true;
            return s;
        });
        boxes();
    }
    void TearDown() override {
        frame_.reset();
        PackJobs::set_free_space_query(nullptr);
        progress_end();
        DataManSession::TearDown();
    }

    // Selects and opens the pack of that title; its stored facts.
    Stored select(const std::string& title) {
        for (uint32_t i = 0; DataMan::select_pack_by_index(i) == 0; ++i) {
            if (DataMan::open_sel_pack() != 0) continue;
            Stored s;
            s.title = got(DataMan::get_sel_pack_title);
            if (s.title != title) continue;
            s.subtype = got(DataMan::get_sel_pack_subtype);
            if (s.subtype.rfind('!', 0) == 0) s.subtype.clear();  // none stored
            EXPECT_EQ(DataMan::get_sel_pack_files_size(&s.files_size), 0);
            EXPECT_EQ(DataMan::get_sel_pack_file_count(&s.file_count), 0);
            return s;
        }
        ADD_FAILURE() << "no pack titled " << title;
        return {};
    }
    // Files left in the program's temporary folder (downloaded or built packs).
    size_t temp_files() {
        size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(program_temp_))
            n += e.is_regular_file() ? 1 : 0;
        return n;
    }
    // A pack of the source folder, stored in the current folder.
    void store_folder_pack(const std::string& title, const std::string& folder,
                           const char16_t* subtype = nullptr) {
        PackSourceList sources;
        for (const auto& e : fs::directory_iterator(folder)) {
            const auto added = e.is_directory() ? sources.add_folder(W(e.path().string()))
                                                : sources.add_file(W(e.path().string()));
            ASSERT_EQ(added, PackSourceList::Added::Yes) << e.path();
        }
        xml filelist;
        ASSERT_EQ(sources.write_filelist(&filelist, string_to_wide(title.c_str()), 1), 0);
        char16_t pack[kPathCapacity];
        ASSERT_EQ(temp_file_name(pack, kPathCapacity), 0);
        {
            ProgressRunGuard run(nullptr, kProgressPacking);
            ASSERT_EQ(PackJobs::build_pack_file(pack, &filelist, progress_callback), 0);
        }
        ASSERT_EQ(DataMan::new_pack(pack, nullptr, subtype), 0);
        EXPECT_EQ(0, file_delete(pack));
    }
    // A source folder of a binary file and a nested text file.
    std::string make_sources() {
        const std::string src = at("src");
        fs::create_directories(src + "/docs/deep");
        std::string bytes;
        for (int i = 0; i < 70000; ++i) bytes += static_cast<char>((i * 7919) >> 3);
        write_text(src + "/data.bin", bytes);
        write_text(src + "/docs/deep/readme.txt", "read me");
        return src;
    }

    std::unique_ptr<CMainFrame> frame_;
};

TEST_F(FrameCommands, NewFileStoresOnePackNamedAfterTheFile) {
    // The settings ask for the fast method.
    xml settings;
    ASSERT_EQ(settings.create(nullptr, "Settings"), 0);
    ASSERT_EQ(compression_store(&settings, 2), 0);
    ASSERT_EQ(settings_write_document("Settings", &settings), 0);
    fs::create_directories(at("in/page_files"));
    write_text(at("in/report.txt"), "quarterly figures");
    write_text(at("in/page.htm"), "<html>page</html>");
    write_text(at("in/page_files/style.css"), "body{}");
    HookTable hooks;
    hooks.open_file_dialog = choose_file;
    hooks_install(hooks);
    const size_t before = temp_files();

    struct Case {
        const char* file;
        const char* subtype;
        uint32_t files;
        uint64_t size;
        PackOpenKind opens_as;
    } const cases[] = {
        {"report.txt", "file", 1, 17, PackOpenKind::File},
        // A saved web page takes its companion folder along: an ordinary pack.
        {"page.htm", "", 2, 17 + 6, PackOpenKind::Details},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        g_chosen_file = W(at(std::string("in/") + c.file));
        frame_->run_command(20203);
        EXPECT_TRUE(frame_->isEnabled());
        EXPECT_EQ(progress_direction(), kProgressNone);
        const Stored s = select(c.file);
        EXPECT_EQ(s.subtype, c.subtype);
        EXPECT_EQ(s.file_count, c.files);
        EXPECT_EQ(s.files_size, c.size);
        uint32_t compress = 9;
        EXPECT_EQ(DataMan::get_sel_pack_compress(&compress), 0);
        EXPECT_EQ(compress, 2u);
        EXPECT_EQ(pack_open_kind(QString::fromStdString(s.subtype)), c.opens_as);
    }
    EXPECT_TRUE(boxes().empty());
    // The built packs went to the server and are gone from the temporary folder.
    EXPECT_EQ(temp_files(), before);

    // A folder chosen as the file does nothing.
    g_chosen_file = W(at("in/page_files"));
    uint32_t count = 0;
    ASSERT_EQ(DataMan::get_pack_count(&count), 0);
    frame_->run_command(20203);
    uint32_t after = 0;
    ASSERT_EQ(DataMan::get_pack_count(&after), 0);
    EXPECT_EQ(after, count);
}

TEST_F(FrameCommands, NewPackStoresTheChosenFilesAndFolders) {
    const std::string src = make_sources();
    bool filled = false;
    // The user fills the dialog the command opens and presses OK.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CCreatePackDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        dialog->add_files({QString::fromStdString(src + "/data.bin")});
        dialog->add_directory(QString::fromStdString(src + "/docs"));
        dialog->findChild<QLineEdit*>("26903")->setText("Mixed pack");
        auto* ok = dialog->findChild<QPushButton*>("IDOK");
        filled = ok != nullptr && ok->isEnabled();
        if (filled)
            ok->click();
        else
            dialog->reject();
    });
    frame_->run_command(20202);
    ASSERT_TRUE(filled);
    const Stored s = select("Mixed pack");
    EXPECT_EQ(s.subtype, "");
    EXPECT_EQ(s.file_count, 2u);
    EXPECT_EQ(s.files_size, 70000u + 7u);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(FrameCommands, NewFileAndNewPackSayWhichNamesAPackCannotHold) {
    HookTable hooks;
    hooks.open_file_dialog = choose_file;
    hooks_install(hooks);
    uint32_t count = 0;
    ASSERT_EQ(DataMan::get_pack_count(&count), 0);

    // New file on such a name: nothing stored, and the user is told which and why.
    fs::create_directories(at("in/keep"));
    write_text(at("in/what?.txt"), "q");
    g_chosen_file = W(at("in/what?.txt"));
    frame_->run_command(20203);
    uint32_t after = 0;
    ASSERT_EQ(DataMan::get_pack_count(&after), 0);
    EXPECT_EQ(after, count);
    std::vector<std::string> shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("\n\nwhat?.txt\n\n"), std::string::npos) << shown[0];
    EXPECT_TRUE(frame_->isEnabled());

    // A saved page whose companion folder holds one: the page alone, and the name is said.
    fs::create_directories(at("in/page_files"));
    write_text(at("in/page.htm"), "<html>page</html>");
    write_text(at("in/page_files/a*b.css"), "p{}");
    g_chosen_file = W(at("in/page.htm"));
    frame_->run_command(20203);
    const Stored page = select("page.htm");
    EXPECT_EQ(page.file_count, 1u);
    EXPECT_EQ(page.subtype, "file");
    shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("page_files/a*b.css"), std::string::npos) << shown[0];

    // New pack: a folder holding such a name is not taken, with the message; the rest is stored.
    write_text(at("in/keep/x>y.txt"), "x");
    write_text(at("in/good.txt"), "good");
    bool filled = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CCreatePackDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        dialog->add_directory(QString::fromStdString(at("in/keep")));
        filled = dialog->sources().entries().empty() && boxes().size() == 1;
        dialog->add_files({QString::fromStdString(at("in/good.txt"))});
        dialog->findChild<QLineEdit*>("26903")->setText("Good only");
        dialog->findChild<QPushButton*>("IDOK")->click();
        if (dialog->isVisible()) dialog->reject();
    });
    frame_->run_command(20202);
    EXPECT_TRUE(filled);
    const Stored good = select("Good only");
    EXPECT_EQ(good.file_count, 1u);
    EXPECT_EQ(good.files_size, 4u);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(FrameCommands, ExportGivesBackTheOriginalBytes) {
    const std::string src = make_sources();
    store_folder_pack("Sources", src);
    select("Sources");
    const size_t before = temp_files();

    // A missing folder is created with its parents.
    const std::string out = at("out/new/folder");
    EXPECT_EQ(export_selected_pack(frame_.get(), QString::fromStdString(out)), 0);
    EXPECT_TRUE(tree(out) == tree(src));
    EXPECT_TRUE(frame_->isEnabled());
    EXPECT_EQ(temp_files(), before);
    EXPECT_TRUE(boxes().empty());

    // A file in the folder's place: refused, nothing fetched.
    write_text(at("in_the_way"), "x");
    EXPECT_EQ(export_selected_pack(frame_.get(), QString::fromStdString(at("in_the_way"))), 1);
    const std::vector<std::string> shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Can't create directory " + at("in_the_way") + ".");
    EXPECT_EQ(read_text(at("in_the_way")), "x");
    EXPECT_EQ(temp_files(), before);
}

TEST_F(FrameCommands, ExportedPasswordRecordIsReadable) {
    fs::create_directories(at("rec"));
    xml record;
    ASSERT_EQ(record.parse(nullptr,
                           "<password_file><title>Bank</title><entry><name>pin</name>"
                           "<value>4711</value></entry></password_file>"),
              0);
    const std::string file = at("rec/password_file.xml");
    ASSERT_EQ(record.save(0, W(file).c_str(), XML_SAVE_ENCRYPTED, nullptr), 0);
    ASSERT_EQ(read_text(file).find("4711"), std::string::npos);
    // The same encrypted document as a record and as a plain one-file pack.
    store_folder_pack("Record", at("rec"), u"password_file");
    store_folder_pack("Plain", at("rec"), u"file");

    select("Record");
    ASSERT_EQ(ExportPack(QString::fromStdString(at("out1"))), 0);
    const std::string text = read_text(at("out1/password_file.xml"));
    EXPECT_EQ(text.rfind("<?xml", 0), 0u) << text;
    EXPECT_NE(text.find("<value>4711</value>"), std::string::npos) << text;

    select("Plain");
    fs::create_directories(at("out2"));
    ASSERT_EQ(ExportPack(QString::fromStdString(at("out2"))), 0);
    EXPECT_EQ(read_text(at("out2/password_file.xml")), read_text(file));
}

TEST_F(FrameCommands, ExportNeedsRoomOnBothFileSystems) {
    fs::create_directories(at("one"));
    write_text(at("one/small.txt"), std::string(1000, 's'));
    store_folder_pack("Small", at("one"));
    select("Small");
    char16_t temp[kPathCapacity];
    ASSERT_EQ(temp_get_dir(temp, kPathCapacity), 0);
    const std::string target = at("target");
    fs::create_directories(target);
    // A pack under 1 MiB needs more than 8 MiB free on each side.
    uint64_t temp_free = 0, target_free = 0;
    PackJobs::set_free_space_query([&](const char16_t* path, uint64_t* free_mib) {
        *free_mib = std::u16string(path) == temp ? temp_free : target_free;
        return 0;
    });
    const size_t before = temp_files();

    struct Case {
        uint64_t temp_free, target_free;
        int result;
        std::string named;  // the folder the message names, "" for none
    } const cases[] = {
        {8, 100, 1, N(temp)},
        {9, 8, 1, target},
        {9, 9, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.temp_free * 1000 + c.target_free);
        temp_free = c.temp_free;
        target_free = c.target_free;
        EXPECT_EQ(ExportPack(QString::fromStdString(target), frame_.get()), c.result);
        const std::vector<std::string> shown = boxes();
        if (c.named.empty()) {
            EXPECT_TRUE(shown.empty());
            EXPECT_EQ(tree(target).size(), 1u);
        } else {
            EXPECT_EQ(last_error, ERR_NOT_ENOUGH_SPACE);
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0], "Not enough space on disc '" + c.named + "'.");
            EXPECT_TRUE(tree(target).empty());
        }
        EXPECT_EQ(temp_files(), before);
        EXPECT_EQ(progress_direction(), kProgressNone);
        EXPECT_TRUE(frame_->isEnabled());
    }
}

// The clock of the status bar shows the server's time the way the lists write their dates, in
// the interface's language from the moment it is chosen (not only from the clock's next tick),
// and nothing once nobody is logged in.
TEST_F(FrameCommands, TheClockWritesTheServersTimeAsTheListsWriteDates) {
    for (const uint32_t language : {kLanguageHungarian, kLanguageEnglish}) {
        text_set_language(language);
        const QLocale locale = language == kLanguageHungarian
                                   ? QLocale(QLocale::Hungarian, QLocale::Hungary)
                                   : QLocale(QLocale::English, QLocale::UnitedStates);
        text_relabel_all_windows();
        const QString shown = frame_->clock_label()->text();
        QDateTime when = locale.toDateTime(shown, QLocale::ShortFormat);
        ASSERT_TRUE(when.isValid()) << shown.toStdString();
        if (when.date().year() < 2000) when = when.addYears(100);  // a two-digit year reads 19yy
        // The server runs in this process: its time is the local time.
        EXPECT_LT(qAbs(when.secsTo(QDateTime::currentDateTime())), 120) << shown.toStdString();
    }
    text_set_language(kLanguageEnglish);
    DataMan::logout();
    frame_->OnTimer();
    EXPECT_EQ(frame_->clock_label()->text().toStdString(), "");
}

}  // namespace

#include "helpers/qt_gtest_main.h"
