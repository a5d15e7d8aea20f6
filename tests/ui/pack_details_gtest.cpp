// The pack details dialog on a pack of files and folders stored through the real server on an
// installed store; a small helper program stands in for the viewer.
#include <QAction>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "client/pack_jobs.h"
#include "foundation/text_table.h"
#include "helpers/data_man_session.h"
#include "helpers/pumping_hooks.h"
#include "ui/frame/frame_commands.h"
#include "ui/packs/create_pack_dlg.h"
#include "ui/packs/file_list_dlg.h"
#include "ui/packs/progress_dlg.h"
#include "ui/packs/watched_files.h"
#include "ui/widgets/file_list_ctrl.h"
#include "ui/widgets/qt_text.h"

namespace {

const std::string kViewer = std::string(STICKVAULTO_TEST_HELPER_DIR) + "/fake_viewer";

// The source tree of the pack: stored name -> content. The pack holds readme.txt, the folder
// docs and z.txt, so its members are in this order.
const std::vector<std::pair<std::string, std::string>> kMembers = {
    {"readme.txt", "read me first"},
    {"docs/a.txt", std::string(3000, 'a')},
    {"docs/sub/b.bin", std::string("\0\1\2binary\xff", 10)},
    {"z.txt", "last"},
};

class PackDetails : public DataManSession {
protected:
    void SetUp() override {
        DataManSession::SetUp();
        ASSERT_NO_FATAL_FAILURE(sign_in_at_root("anna"));
        for (const auto& [name, content] : kMembers) {
            std::filesystem::create_directories(
                std::filesystem::path(at("src/" + name)).parent_path());
            write_text(at("src/" + name), content);
        }
        xml list;
        ASSERT_EQ(list.create(nullptr, "filelist"), 0);
        EXPECT_EQ(0, list.set_text(0, "filelist/title", "Papers"));
        EXPECT_EQ(0, list.set_text(0, "filelist/owner", "stickVaulto"));
        EXPECT_EQ(0, list.set_int(0, "filelist/compress", 2));
        for (const char* entry : {"readme.txt", "docs", "z.txt"}) {
            EXPECT_EQ(0, list.append(0, "filelist/file"));
            EXPECT_EQ(0, list.set_text(0, "filelist/file/fullfilename",
                                       at(std::string("src/") + entry).c_str()));
        }
        char16_t pack[kPathCapacity];
        ASSERT_EQ(temp_file_name(pack, kPathCapacity), 0);
        PackFile builder;
        ASSERT_EQ(builder.build(&list, pack, kVaultKey, nullptr), 0) << last_error;
        ASSERT_EQ(DataMan::new_pack(pack, u"", nullptr), 0);
        select_only_pack();
        boxes();
    }
    void TearDown() override {
        progress_end();
        progress_set_environment(ProgressEnvironment());
        PackJobs::set_free_space_query(nullptr);
        file_fault_below(nullptr, 0, false, 0);
        DataManSession::TearDown();
    }
    // The stored pack file's bytes.
    std::string stored_pack() {
        select_only_pack();
        char16_t file[kPathCapacity];
        if (fetch_selected_pack(file) != 0) return "!get_pack";
        const std::string bytes = read_text(N(file));
        EXPECT_EQ(0, file_delete(file));
        return bytes;
    }
    // Regular files below the program's private temporary folder.
    std::vector<std::string> temp_files() {
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(program_temp_))
            if (e.is_regular_file()) files.push_back(e.path().string());
        return files;
    }
    static QStringList rows(CFileListDlg& dialog) {
        QStringList texts;
        QTreeWidget* list = dialog.list();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = list->topLevelItem(i);
            texts << row->text(0) + "|" + row->text(2);
        }
        return texts;
    }
    static void select_folder(CFileListDlg& dialog, const QString& name) {
        const QList<QTreeWidgetItem*> found =
            dialog.tree()->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(found.size(), 1);
        dialog.tree()->setCurrentItem(found[0]);
    }
    static void select_row(CFileListDlg& dialog, const QString& name) {
        const QList<QTreeWidgetItem*> found = dialog.list()->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        found[0]->setSelected(true);
    }
    static ViewerChooser viewer(const std::string& mode) {
        return [mode](const char16_t*) { return W("\"" + kViewer + "\" " + mode + " \"%s\""); };
    }
};

TEST_F(PackDetails, ListsFoldersAndMembersWithSizesDatesAndSummary) {
    CFileListDlg dialog;
    ASSERT_TRUE(dialog.OnInitDialog());
    EXPECT_EQ(dialog.windowTitle(), "Pack details - 'Papers'");

    // The folder tree: the root, docs below it and sub below docs.
    QTreeWidget* tree = dialog.tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    EXPECT_TRUE(root->isExpanded());
    ASSERT_EQ(root->childCount(), 1);
    EXPECT_EQ(root->child(0)->text(0), "docs");
    ASSERT_EQ(root->child(0)->childCount(), 1);
    EXPECT_EQ(root->child(0)->child(0)->text(0), "sub");

    // The root is selected at once: the top-level members in pack order.
    EXPECT_EQ(tree->currentItem(), root);
    EXPECT_EQ(rows(dialog), QStringList({"readme.txt|13", "z.txt|4"}));
    select_folder(dialog, "docs");
    EXPECT_EQ(rows(dialog), QStringList({"a.txt|" + locale_number(3000)}));
    FILETIME written = 0;
    ASSERT_EQ(file_get_time(wat("src/docs/a.txt").c_str(), &written), 0);
    EXPECT_EQ(dialog.list()->topLevelItem(0)->text(1), local_date_time(written));

    EXPECT_EQ(dialog.summary().toStdString(),
              "4 file(s) in 3 folder(s). Total size of file(s) 0.1 MB, size of pack 0.1 MB.");
    EXPECT_TRUE(boxes().empty());

    // Both languages: the title, the menu captions and the summary follow a switch.
    text_set_language(kLanguageHungarian);
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&dialog, &change);
    EXPECT_EQ(dialog.windowTitle(), "A csomag részletei - 'Papers'");
    EXPECT_EQ(dialog.command(27250)->text(), "&Exportálás");
    EXPECT_EQ(dialog.summary().left(19), "4 fájl 3 mappában. ");
    text_set_language(kLanguageEnglish);
    QApplication::sendEvent(&dialog, &change);
    EXPECT_EQ(dialog.command(27253)->text(), "&View file");

    // View file needs a selected row.
    QAction* view = dialog.command(27253);
    EXPECT_FALSE(view->isEnabled());
    select_row(dialog, "a.txt");
    EXPECT_TRUE(view->isEnabled());
}

TEST_F(PackDetails, StartsAtTheRequestedFolderAndFileOrSaysWhatIsMissing) {
    {
        CFileListDlg dialog;
        dialog.SetStartFolder("docs/sub");
        dialog.SetStartFile("b.bin");
        dialog.OnInitDialog();
        EXPECT_EQ(dialog.current_folder(), "docs/sub");
        ASSERT_EQ(dialog.list()->selectedItems().size(), 1);
        EXPECT_EQ(dialog.list()->selectedItems()[0]->text(0), "b.bin");
        EXPECT_TRUE(boxes().empty());
    }
    {
        // A hit at the top level.
        CFileListDlg dialog;
        dialog.SetStartFile("z.txt");
        dialog.OnInitDialog();
        ASSERT_EQ(dialog.list()->selectedItems().size(), 1);
        EXPECT_EQ(dialog.list()->selectedItems()[0]->text(0), "z.txt");
    }
    {
        CFileListDlg dialog;
        dialog.SetStartFolder("gone");
        dialog.SetStartFile("a.txt");
        dialog.OnInitDialog();
        EXPECT_EQ(boxes(), std::vector<std::string>({"Directory gone not exist."}));
    }
    {
        CFileListDlg dialog;
        dialog.SetStartFolder("docs");
        dialog.SetStartFile("gone.txt");
        dialog.OnInitDialog();
        EXPECT_EQ(boxes(), std::vector<std::string>({"File gone.txt not exist."}));
        // Only once: moving between folders later looks for nothing.
        select_folder(dialog, "sub");
        EXPECT_TRUE(boxes().empty());
    }
}

TEST_F(PackDetails, ExportGivesTheOriginalBytesOfTheSelectedMembersOrOfTheWholePack) {
    CFileListDlg dialog;
    dialog.OnInitDialog();
    select_row(dialog, "readme.txt");
    ASSERT_EQ(dialog.export_to(QString::fromStdString(at("out/one"))), 0);
    std::vector<std::string> written;
    for (const auto& e : std::filesystem::recursive_directory_iterator(at("out/one")))
        written.push_back(std::filesystem::relative(e.path(), at("out/one")).string());
    EXPECT_EQ(written, std::vector<std::string>({"readme.txt"}));
    EXPECT_EQ(read_text(at("out/one/readme.txt")), "read me first");

    dialog.list()->clearSelection();
    ASSERT_EQ(dialog.export_to(QString::fromStdString(at("out/all"))), 0);
    for (const auto& [name, content] : kMembers)
        EXPECT_EQ(read_text(at("out/all/" + name)), content) << name;

    // A file where the folder should be.
    write_text(at("out/file"), "x");
    EXPECT_EQ(dialog.export_to(QString::fromStdString(at("out/file"))), 1);
    EXPECT_EQ(boxes(),
              std::vector<std::string>({"Can't create directory " + at("out/file") + "."}));
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(PackDetails, ExportOfChosenMembersAsksBeforeReplacingAFile) {
    const std::string out = at("out");
    static std::vector<std::string> asked;
    static std::vector<int> answers;
    ProgressEnvironment env;
    env.ask_overwrite = [](QWidget*, const QString& file) {
        asked.push_back(file.toStdString());
        if (answers.empty()) return int(OverwriteCancel);
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    };
    progress_set_environment(env);
    // The export asks through the hook table; the program answers with the run's dialog.
    HookTable hooks;
    hooks.confirm_replace = progress_confirm_replace;
    hooks_install(hooks);
    struct Case {
        const char* name;
        std::vector<int> answers;
        std::vector<std::string> asked;
        const char* readme;  // what the folder holds afterwards
        const char* last;
        int result;
    } const cases[] = {
        {"Yes, then No",
         {OverwriteYes, OverwriteNo},
         {"readme.txt", "z.txt"},
         "read me first",
         "old z",
         1},
        {"Yes to all", {OverwriteYesToAll}, {"readme.txt"}, "read me first", "last", 0},
        {"No", {OverwriteNo}, {"readme.txt"}, "old readme", "old z", 1},
        {"Cancel", {OverwriteCancel}, {"readme.txt"}, "old readme", "old z", 1},
    };
    CFileListDlg dialog;
    dialog.OnInitDialog();
    select_row(dialog, "readme.txt");
    select_row(dialog, "z.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(out);
        write_text(out + "/readme.txt", "old readme");
        write_text(out + "/z.txt", "old z");
        asked.clear();
        answers = c.answers;
        EXPECT_EQ(dialog.export_to(QString::fromStdString(out)), c.result);
        // The question names each file where it lies.
        std::vector<std::string> paths;
        for (const std::string& name : c.asked) paths.push_back(out + "/" + name);
        EXPECT_EQ(asked, paths);
        EXPECT_EQ(read_text(out + "/readme.txt"), c.readme);
        EXPECT_EQ(read_text(out + "/z.txt"), c.last);
        // A refused file stops the export, as it does for the whole pack.
        EXPECT_EQ(boxes(), c.result == 0 ? std::vector<std::string>()
                                         : std::vector<std::string>({"Cancelled"}));
        EXPECT_TRUE(temp_files().empty());
        EXPECT_TRUE(dialog.isEnabled());
    }
}

TEST_F(PackDetails, ExportOfChosenMembersNeedsRoomAndSaysWhatFailed) {
    CFileListDlg dialog;
    dialog.OnInitDialog();
    select_row(dialog, "readme.txt");
    char16_t temp[kPathCapacity];
    ASSERT_EQ(temp_get_dir(temp, kPathCapacity), 0);
    const std::string out = at("out");
    std::filesystem::create_directories(out);

    // Room: the pack's stored size on the temporary file system, the members' size in the
    // folder, each in whole MiB and 8 MiB more.
    uint64_t temp_free = 0, target_free = 0;
    PackJobs::set_free_space_query([&](const char16_t* path, uint64_t* free_mib) {
        *free_mib = std::u16string(path) == temp ? temp_free : target_free;
        return 0;
    });
    struct Room {
        uint64_t temp_free, target_free;
        std::string named;  // "" when the export goes ahead
    } const rooms[] = {{8, 100, N(temp)}, {9, 8, out}, {9, 9, ""}};
    for (const Room& r : rooms) {
        SCOPED_TRACE(r.temp_free * 1000 + r.target_free);
        temp_free = r.temp_free;
        target_free = r.target_free;
        std::filesystem::remove(out + "/readme.txt");
        EXPECT_EQ(dialog.export_to(QString::fromStdString(out)), r.named.empty() ? 0 : 1);
        if (r.named.empty()) {
            EXPECT_TRUE(boxes().empty());
            EXPECT_EQ(read_text(out + "/readme.txt"), "read me first");
        } else {
            EXPECT_EQ(boxes(),
                      std::vector<std::string>({"Not enough space on disc '" + r.named + "'."}));
            EXPECT_FALSE(std::filesystem::exists(out + "/readme.txt"));
        }
        EXPECT_TRUE(temp_files().empty());
    }
    PackJobs::set_free_space_query(nullptr);

    // What fails is said as it is: a folder that refuses the file, a disk that fills up.
    struct Fault {
        int error;
        bool on_create;
        std::string message;
    } const faults[] = {
        {EACCES, true, "Error writing file " + out + "/readme.txt."},
        {ENOSPC, false, "Not enough space on disc '" + out + "'."},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.error);
        std::filesystem::remove(out + "/readme.txt");
        file_fault_below(W(out).c_str(), f.error, f.on_create, 4);
        EXPECT_EQ(dialog.export_to(QString::fromStdString(out)), 1);
        file_fault_below(nullptr, 0, false, 0);
        EXPECT_EQ(boxes(), std::vector<std::string>({f.message}));
        EXPECT_FALSE(std::filesystem::exists(out + "/readme.txt"));
        EXPECT_TRUE(temp_files().empty());
    }
}

TEST_F(PackDetails, ChangedMemberIsWrittenBackWithTheOthersUnchanged) {
    {
        CFileListDlg dialog;
        dialog.set_viewer_chooser(viewer("append"));
        dialog.OnInitDialog();
        select_folder(dialog, "sub");
        dialog.ViewFile(0);
        // Viewing a second file uses the same unpacked folder.
        const std::u16string work = dialog.work_folder();
        ASSERT_FALSE(work.empty());
        select_folder(dialog, "docs");
        dialog.set_viewer_chooser(viewer("leave"));
        dialog.set_quick_exit_ms(0);
        dialog.ViewFile(0);
        EXPECT_EQ(dialog.work_folder(), work);
        EXPECT_TRUE(dialog.modified());
        dialog.done(QDialog::Accepted);
        EXPECT_TRUE(dialog.work_folder().empty());
    }
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(progress_direction(), kProgressNone);
    std::vector<std::pair<std::string, std::string>> expected = kMembers;
    expected[2].second += " edited";
    EXPECT_EQ(downloaded_members(), expected);
    EXPECT_TRUE(temp_files().empty());
}

// The store fails while the dialog holds an edit (the drive refuses the new pack): closing asks
// before it throws the changed files away. No keeps the window and the files; Yes lets both go.
TEST_F(PackDetails, ChangesThatCannotBeStoredGoOnlyWhenTheUserSaysSo) {
    CFileListDlg dialog;
    dialog.set_viewer_chooser(viewer("append"));
    dialog.OnInitDialog();
    dialog.show();
    dialog.ViewFile(0);
    ASSERT_TRUE(dialog.modified());
    const std::string file = N(dialog.work_folder()) + "/readme.txt";
    boxes();

    file_fault_below(W(program_temp_).c_str(), ENOSPC, true, 0);
    dialog.done(QDialog::Accepted);  // the default answer keeps what it may not lose
    std::vector<std::string> asked = boxes();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().rfind("The changes to the files of Papers could not be stored", 0), 0u)
        << asked.back();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(read_text(file), "read me first edited");

    // The failure is shown again before the question; Yes lets the files go.
    hook_script_answers({MessageAnswer::Ok, MessageAnswer::Yes});
    dialog.done(QDialog::Accepted);
    file_fault_below(nullptr, 0, false, 0);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(temp_files().empty());
}

// The pack goes while the dialog holds an edit: closing says the pack is gone and offers to save
// the changed files to a folder, with no Store; Later keeps the folder for the next login.
TEST_F(PackDetails, APackDeletedMeanwhileIsSaidToBeGoneAndItsEditCanBeSaved) {
    std::string file;
    {
        CFileListDlg dialog;
        dialog.set_viewer_chooser(viewer("append"));
        dialog.OnInitDialog();
        dialog.show();
        dialog.ViewFile(0);
        file = N(dialog.work_folder()) + "/readme.txt";
        ASSERT_EQ(DataMan::delete_pack_by_id(W(got(DataMan::get_sel_pack_id)).c_str()), 0);
        boxes();
        dialog.done(QDialog::Accepted);
        const std::vector<std::string> asked = boxes();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].rfind("The pack Papers no longer exists in the vault", 0), 0u)
            << asked[0];
        EXPECT_EQ(hook_questions().back().buttons, MessageButtons::OkCancel);
        EXPECT_FALSE(dialog.isVisible());
    }
    EXPECT_EQ(read_text(file), "read me first edited");
    EXPECT_TRUE(std::filesystem::exists(file.substr(0, file.rfind('/')) + ".work"));
}

// An editor's side files (a lock file, a backup, a swap file, an emacs lock link) never reach
// the pack nor are worth a word; a file the user made in the work folder is named when the window
// closes and goes in only when the user says so (Store, the default), else it stays for later.
TEST_F(PackDetails, ViewerSideFilesNeverGoInAndNewFilesOnlyWhenTheUserSaysSo) {
    for (const bool take_new : {false, true}) {
        SCOPED_TRACE(take_new ? "new file taken" : "new file kept for later");
        std::string work;
        {
            CFileListDlg dialog;
            dialog.set_viewer_chooser(viewer("backup"));
            dialog.OnInitDialog();
            dialog.ViewFile(0);
            dialog.set_viewer_chooser(viewer("emacs"));
            dialog.ViewFile(1);
            ASSERT_TRUE(dialog.modified());
            work = N(dialog.work_folder());
            write_text(work + "/mine.txt", "my own");
            boxes();
            if (take_new) hook_script_recover(RecoverAnswer::Store);
            dialog.done(QDialog::Accepted);
            const std::vector<std::string> asked = boxes();
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0],
                      "These files in the work folder of the pack Papers are not in the "
                      "pack:\n" +
                          work +
                          "/mine.txt\nAdd them to the pack, save them to a folder, "
                          "keep them for later, or discard them? Later keeps them in "
                          "the work folder and asks again at the next login.");
            EXPECT_EQ(hook_questions().back().buttons, MessageButtons::YesNoCancel);
        }
        std::vector<std::pair<std::string, std::string>> expected = kMembers;
        expected[0].second += take_new ? " edited edited" : " edited";
        expected[3].second += take_new ? " edited edited" : " edited";
        if (take_new) expected.push_back({"mine.txt", "my own"});
        EXPECT_EQ(downloaded_members(), expected);
        // Later: the folder stays with the file and its record, for the next login's offer.
        EXPECT_EQ(read_text(work + "/mine.txt"), take_new ? "" : "my own");
        EXPECT_EQ(std::filesystem::exists(work + ".work"), !take_new);
        if (!take_new) std::filesystem::remove_all(work);
        if (!take_new) std::filesystem::remove(work + ".work");
        EXPECT_TRUE(temp_files().empty());
    }
}

TEST_F(PackDetails, EnterOnAMemberOpensItInItsProgram) {
    {
        CFileListDlg dialog;
        dialog.set_viewer_chooser(viewer("append"));
        dialog.OnInitDialog();
        select_folder(dialog, "sub");
        dialog.list()->setCurrentItem(dialog.list()->topLevelItem(0));
        QTest::keyClick(dialog.list(), Qt::Key_Return);
        EXPECT_FALSE(dialog.work_folder().empty());
        EXPECT_TRUE(dialog.modified());
        dialog.done(QDialog::Accepted);
    }
    EXPECT_TRUE(boxes().empty());
    std::vector<std::pair<std::string, std::string>> expected = kMembers;
    expected[2].second += " edited";
    EXPECT_EQ(downloaded_members(), expected);
}

// A viewer that handed its file to a running copy of itself, which saves it after the viewer
// ended: closing Pack details asks whether the user has finished with the file, as the main window
// does, changed or not. No closes the window but keeps the work folder watched: what the program
// saves later still reaches the pack, and nothing it holds open is deleted.
TEST_F(PackDetails, ClosedWhileAHandedOnFileIsStillWrittenToItStaysWatched) {
    std::u16string work;
    {
        CFileListDlg dialog;
        dialog.set_viewer_chooser(viewer("later"));
        dialog.OnInitDialog();
        dialog.show();
        dialog.ViewFile(0);
        work = dialog.work_folder();
        const std::string file = N(work) + "/readme.txt";
        for (int i = 0; i < 500 && read_text(file) != "read me first edited later"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(read_text(file), "read me first edited later");

        dialog.done(QDialog::Accepted);  // No: not finished
        const std::vector<std::string> asked = boxes();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].rfind("The program that opened readme.txt", 0), 0u) << asked[0];
        EXPECT_FALSE(dialog.isVisible());
    }
    const std::string file = N(work) + "/readme.txt";
    ASSERT_TRUE(std::filesystem::exists(file));
    ASSERT_EQ(watched_files().size(), 1u);
    // The program saves once more; the watch stores the whole pack with it.
    write_text(file, "read me first edited later and again");
    for (int i = 0; i < 3; ++i) watched_files().poll(nullptr);
    std::vector<std::pair<std::string, std::string>> expected = kMembers;
    expected[0].second = "read me first edited later and again";
    EXPECT_EQ(downloaded_members(), expected);
    EXPECT_TRUE(std::filesystem::exists(file));
    // Opening the pack again takes up that folder.
    {
        CFileListDlg dialog;
        dialog.set_viewer_chooser(viewer("append"));
        dialog.set_quick_exit_ms(0);
        dialog.OnInitDialog();
        dialog.ViewFile(0);
        EXPECT_EQ(dialog.work_folder(), work);
        EXPECT_TRUE(watched_files().empty());
        dialog.done(QDialog::Accepted);
    }
    expected[0].second += " edited";
    EXPECT_EQ(downloaded_members(), expected);
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(PackDetails, UnchangedViewLeavesThePackAlone) {
    const std::string pack_before = stored_pack();
    {
        CFileListDlg dialog;
        dialog.set_viewer_chooser(viewer("leave"));
        dialog.set_quick_exit_ms(0);
        dialog.OnInitDialog();
        dialog.ViewFile(1);
        dialog.done(QDialog::Rejected);
    }
    EXPECT_TRUE(boxes().empty());
    // A rebuilt pack would be encrypted afresh: the stored bytes tell that none was sent.
    EXPECT_EQ(stored_pack(), pack_before);
    EXPECT_TRUE(temp_files().empty());
}

// The title bar's close (or Alt+F4) while a viewer has a member: the window waits for the
// viewer, then stores the change as its own Close does; the work folder goes only after that.
TEST_F(PackDetails, AWindowClosedWhileItsViewerRunsStoresTheChangeFirst) {
    CFileListDlg dialog;
    dialog.OnInitDialog();
    dialog.show();
    // A first view unpacks the pack; nothing changes.
    dialog.set_viewer_chooser(viewer("leave"));
    dialog.set_quick_exit_ms(0);
    dialog.ViewFile(0);
    ASSERT_FALSE(dialog.work_folder().empty());
    install_pumping_hooks(&dialog);
    dialog.set_viewer_chooser(viewer("append"));
    bool closed_while_viewing = false;
    QTimer::singleShot(0, &dialog, [&] {
        closed_while_viewing = !viewer_running_file().empty();
        dialog.close();
    });
    dialog.ViewFile(0);
    EXPECT_TRUE(closed_while_viewing);
    EXPECT_FALSE(dialog.isVisible());
    std::vector<std::pair<std::string, std::string>> expected = kMembers;
    expected[0].second += " edited";
    EXPECT_EQ(downloaded_members(), expected);
    EXPECT_TRUE(temp_files().empty());
}

// The viewer saves a member under a new name beside it (Save As) and the user says they have
// finished: closing the window names the new file, and it goes into the pack only on Store (the
// default), is saved or discarded only when the user says so, and otherwise stays for later.
TEST_F(PackDetails, AFileSavedUnderANewNameIsAskedAboutWhenTheWindowCloses) {
    struct Case {
        const char* what;
        RecoverAnswer answer;
        bool kept;
        bool saved;
        bool in_pack;
    } const cases[] = {
        {"Later", RecoverAnswer::Later, true, false, false},
        {"saved", RecoverAnswer::SaveToFolder, false, true, false},
        {"Discard", RecoverAnswer::Discard, false, false, false},
        // Last: the file is the pack's from then on.
        {"Store", RecoverAnswer::Store, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = at(std::string("saved/") + c.what);
        std::filesystem::create_directories(target);
        std::string work;
        {
            CFileListDlg dialog;
            dialog.set_viewer_chooser(viewer("save-as"));
            dialog.OnInitDialog();
            dialog.ViewFile(0);
            EXPECT_FALSE(dialog.modified());
            work = N(dialog.work_folder());
            hook_script_answers({MessageAnswer::Yes});  // finished with readme.txt
            hook_script_recover(c.answer, W(target).c_str());
            if (c.answer == RecoverAnswer::Discard) hook_script_answers({MessageAnswer::Yes});
            dialog.done(QDialog::Accepted);
            EXPECT_FALSE(dialog.isVisible());
        }
        const std::vector<std::string> asked = boxes();
        ASSERT_GE(asked.size(), 2u);
        EXPECT_EQ(asked[0].rfind("The program that opened readme.txt", 0), 0u) << asked[0];
        EXPECT_EQ(asked[1].rfind("These files in the work folder of the pack Papers are not in "
                                 "the pack:\n" +
                                     work + "/readme-renamed.txt\nAdd them to the pack,",
                                 0),
                  0u)
            << asked[1];
        EXPECT_EQ(read_text(work + "/readme-renamed.txt"), c.kept ? "read me first edited" : "");
        EXPECT_EQ(read_text(target + "/readme-renamed.txt"), c.saved ? "read me first edited" : "");
        EXPECT_EQ(std::filesystem::exists(work + ".work"), c.kept);
        std::vector<std::pair<std::string, std::string>> expected = kMembers;
        if (c.in_pack) expected.push_back({"readme-renamed.txt", "read me first edited"});
        EXPECT_EQ(downloaded_members(), expected);
        if (c.kept) {
            std::filesystem::remove_all(work);
            std::filesystem::remove(work + ".work");
        }
        EXPECT_TRUE(temp_files().empty());
        if (HasFailure()) return;
    }
}

// Two members viewed by a program that hands files to a running copy of itself; the window
// closes and the user has not finished with the first. The copy saves the second file again
// later: that save reaches the pack within a few polls too, not only a save of the file the
// question named.
TEST_F(PackDetails, EveryViewedFileOfAWatchedFolderIsWrittenBackWhenSaved) {
    std::string work;
    {
        CFileListDlg dialog;
        dialog.set_viewer_chooser(viewer("leave"));
        dialog.OnInitDialog();
        dialog.ViewFile(0);
        dialog.ViewFile(1);
        work = N(dialog.work_folder());
        dialog.done(QDialog::Accepted);  // No: not finished with readme.txt
        EXPECT_FALSE(dialog.isVisible());
    }
    ASSERT_EQ(watched_files().size(), 1u);
    EXPECT_EQ(watched_files().members(), std::vector<std::u16string>{W(work + "/readme.txt")});
    // The watch has looked at the folder as it is before the copy saves.
    for (int i = 0; i < 3; ++i) watched_files().poll(nullptr);
    EXPECT_EQ(downloaded_members(), kMembers);
    write_text(work + "/z.txt", "last, saved again");
    for (int i = 0; i < 3; ++i) watched_files().poll(nullptr);
    std::vector<std::pair<std::string, std::string>> expected = kMembers;
    expected[3].second = "last, saved again";
    EXPECT_EQ(downloaded_members(), expected);
    EXPECT_TRUE(watched_files().settle(nullptr));
    EXPECT_TRUE(temp_files().empty());
}

// The pack gets newer content (another session stores it) while the window holds an edit:
// closing says so and does not replace that content; Later (the question closed) keeps the edit
// in its folder, with its record, for the next login's offer.
TEST_F(PackDetails, ClosingAfterThePackChangedMeanwhileAsksBeforeReplacingIt) {
    std::string work;
    {
        CFileListDlg dialog;
        dialog.set_viewer_chooser(viewer("append"));
        dialog.OnInitDialog();
        dialog.show();
        dialog.ViewFile(0);
        ASSERT_TRUE(dialog.modified());
        work = N(dialog.work_folder());
        {
            ProgressRunGuard run(nullptr, kProgressPacking);
            ASSERT_EQ(
                DataMan::replace_pack_by_id(W(got(DataMan::get_sel_pack_id)).c_str(),
                                            make_pack("Papers", "newer", "readme.txt").c_str()),
                0);
        }
        boxes();
        dialog.done(QDialog::Accepted);
        const std::vector<std::string> asked = boxes();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].rfind("The pack Papers was changed on ", 0), 0u) << asked[0];
        EXPECT_NE(asked[0].find(work + "/readme.txt"), std::string::npos) << asked[0];
        EXPECT_EQ(hook_questions().back().buttons, MessageButtons::YesNoDefaultNo);
        EXPECT_FALSE(dialog.isVisible());
    }
    EXPECT_EQ(downloaded_members(),
              (std::vector<std::pair<std::string, std::string>>{{"readme.txt", "newer"}}));
    EXPECT_EQ(read_text(work + "/readme.txt"), "read me first edited");
    EXPECT_TRUE(std::filesystem::exists(work + ".work"));
}

}  // namespace

#include "helpers/qt_gtest_main.h"
