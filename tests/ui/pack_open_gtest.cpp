// Pack open of a one-file pack through the real server on an installed store: a small helper
// program stands in for the viewer.
#include <QApplication>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "client/pack_jobs.h"
#include "helpers/data_man_session.h"
#include "helpers/pumping_hooks.h"
#include "ui/frame/main_frame.h"
#include "ui/packs/pack_open.h"
#include "ui/packs/progress_dlg.h"
#include "ui/packs/watched_files.h"

namespace {

const std::string kViewer = std::string(STICKVAULTO_TEST_HELPER_DIR) + "/fake_viewer";

ViewerChooser viewer(const std::string& mode) {
    return [mode](const char16_t*) { return W("\"" + kViewer + "\" " + mode + " \"%s\""); };
}

class PackOpen : public DataManSession {
protected:
    void SetUp() override {
        DataManSession::SetUp();
        ASSERT_NO_FATAL_FAILURE(sign_in_at_root("anna"));
        ASSERT_EQ(DataMan::new_pack(make_pack("Note", "hello", "note.txt").c_str(), u"", u"file"),
                  0);
        select_only_pack();
        boxes();
    }
    void TearDown() override {
        progress_end();
        DataManSession::TearDown();
    }
    // The member as the server holds it now.
    std::string stored_content() {
        select_only_pack();
        const std::string out = extract_selected_pack();
        return out[0] == '!' ? out : read_text(out + "/note.txt");
    }
    // Work folders left in the private temporary folder.
    size_t work_folders() {
        char16_t temp[kPathCapacity];
        EXPECT_EQ(0, temp_get_dir(temp, kPathCapacity));
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(N(temp)))
            n += e.is_directory() ? 1 : 0;
        return n;
    }
};

TEST_F(PackOpen, ChangedFileIsWrittenBackToTheServer) {
    const size_t before = work_folders();
    EXPECT_EQ(open_selected_file_pack(nullptr, viewer("append")), 0);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(work_folders(), before);
    EXPECT_EQ(stored_content(), "hello edited");
    EXPECT_EQ(progress_direction(), kProgressNone);
}

// A viewer that ends at once may have handed the file to a running copy of itself. No to "have
// you finished": the file stays watched, and what that copy saves later reaches the pack.
TEST_F(PackOpen, AFileHandedOnStaysWatchedUntilItsEditIsStored) {
    const size_t before = work_folders();
    WatchedFiles watched;
    EXPECT_EQ(open_selected_file_pack(nullptr, viewer("later"), &watched), 0);
    const std::vector<std::string> asked = boxes();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind("The program that opened note.txt", 0), 0u) << asked[0];
    EXPECT_EQ(work_folders(), before + 1);
    ASSERT_EQ(watched.size(), 1u);
    const std::string file = N(watched.members()[0]);
    for (int i = 0; i < 500 && read_text(file) != "hello edited later"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(read_text(file), "hello edited later");
    watched.poll(nullptr);
    watched.poll(nullptr);
    EXPECT_EQ(stored_content(), "hello edited later");
    EXPECT_TRUE(watched.settle(nullptr));
    EXPECT_EQ(work_folders(), before);

    // Yes: finished without a change; nothing is sent, the folder goes, nothing is watched.
    hook_script_answers({MessageAnswer::Yes});
    EXPECT_EQ(open_selected_file_pack(nullptr, viewer("leave"), &watched), 0);
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_EQ(work_folders(), before);
    EXPECT_TRUE(watched.empty());
    EXPECT_EQ(stored_content(), "hello edited later");
}

// The pack is deleted while the viewer has its file: the write-back says the pack is gone and
// offers to save the edit to a folder (never "stored later", which cannot happen). Later keeps
// the edit watched, not tried again until it changes; the program's end keeps it for the next
// login's offer. Save to a folder puts it there.
TEST_F(PackOpen, AWriteBackIntoAPackDeletedMeanwhileSaysItIsGoneAndOffersSaving) {
    WatchedFiles watched;
    const ViewerChooser delete_then_edit = [](const char16_t* member) {
        EXPECT_EQ(DataMan::delete_sel_pack(), 0);
        return viewer("append")(member);
    };
    EXPECT_EQ(open_selected_file_pack(nullptr, delete_then_edit, &watched), 0);
    ASSERT_EQ(watched.size(), 1u);
    const std::string file = N(watched.members()[0]);
    const std::vector<std::string> shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    const std::string& asked = shown[0];
    EXPECT_EQ(asked.rfind("The pack Note no longer exists in the vault", 0), 0u) << asked;
    EXPECT_NE(asked.find(file), std::string::npos) << asked;
    EXPECT_EQ(asked.find("stored at its next change"), std::string::npos) << asked;
    EXPECT_EQ(hook_questions().back().buttons, MessageButtons::OkCancel);  // no Store
    EXPECT_EQ(read_text(file), "hello edited");
    for (int i = 0; i < 3; ++i) watched.poll(nullptr);
    EXPECT_TRUE(boxes().empty());

    write_text(file, "hello edited twice");
    std::filesystem::create_directories(at("saved"));
    hook_script_recover(RecoverAnswer::SaveToFolder, W(at("saved")).c_str());
    for (int i = 0; i < 3; ++i) watched.poll(nullptr);
    // The question, and what was saved.
    const std::vector<std::string> said = boxes();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1],
              "These files were saved in the folder " + at("saved") + ":\n" + at("saved/note.txt"));
    EXPECT_EQ(read_text(at("saved/note.txt")), "hello edited twice");
    EXPECT_TRUE(watched.empty());
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A pack whose file is still watched (the user had not finished with it) is opened again: the
// viewer gets the file in the work folder that is already there, never a second folder, and the
// edit made there reaches the pack.
TEST_F(PackOpen, ThePackOpenedTwiceSharesItsOneWorkFolder) {
    const size_t before = work_folders();
    WatchedFiles watched;
    EXPECT_EQ(open_selected_file_pack(nullptr, viewer("leave"), &watched), 0);  // No: not finished
    ASSERT_EQ(watched.size(), 1u);
    const std::u16string first = watched.members()[0];
    EXPECT_EQ(work_folders(), before + 1);
    boxes();

    std::u16string second;
    size_t folders_meanwhile = 0;
    const ViewerChooser note_then_edit = [&](const char16_t* member) {
        second = member;
        folders_meanwhile = work_folders();
        return viewer("append")(member);
    };
    EXPECT_EQ(open_selected_file_pack(nullptr, note_then_edit, &watched), 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(folders_meanwhile, before + 1);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(stored_content(), "hello edited");
    EXPECT_TRUE(watched.empty());
    EXPECT_EQ(work_folders(), before);
}

// The main window closed by the window manager while the viewer has the file: the program does
// not live on without a window, nor lose the edit. The window says what it waits for, the change
// is stored when the viewer ends, and then the window closes as Exit closes it.
TEST_F(PackOpen, TheMainWindowClosedWhileAViewerRunsWaitsStoresAndThenCloses) {
    CMainFrame frame;
    frame.show();
    install_pumping_hooks(&frame);
    // The close comes once the viewer runs (the unpacking before it pumps messages too).
    QTimer closer;
    closer.setInterval(0);
    QObject::connect(&closer, &QTimer::timeout, &frame, [&] {
        if (viewer_running_file().empty()) return;
        closer.stop();
        frame.close();
    });
    closer.start();
    EXPECT_EQ(open_selected_file_pack(&frame, viewer("append")), 0);
    EXPECT_FALSE(closer.isActive());
    EXPECT_TRUE(frame.isVisible());
    EXPECT_NE(frame.statusBar()->currentMessage().indexOf(QStringLiteral("note.txt")), -1)
        << frame.statusBar()->currentMessage().toStdString();
    EXPECT_EQ(stored_content(), "hello edited");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !frame.isVisible(); }, 20000));
}

// An edit that a killed run left in its work folder, stored from the offer after the next login
// the way the program makes it: inside the progress display, with the main window's own.
TEST_F(PackOpen, AnEditLeftByAKilledRunIsStoredFromTheOfferAfterTheLogin) {
    {
        WatchedPack pack;
        PackWorkFolder folder;
        std::u16string member;
        ASSERT_EQ(selected_watched_pack(pack), 0);
        ASSERT_EQ(PackJobs::unpack_selected_pack(folder, nullptr), 0);
        ASSERT_EQ(folder.member_path("note.txt", member), 0);
        ASSERT_EQ(folder.hand_out(member), 0);
        write_text(N(member), "hello edited before the kill");
        folder.keep();  // the run ends here, the edit not stored
    }
    work_run_id_renew();
    CMainFrame frame;
    frame.show();
    install_pumping_hooks(&frame);
    hook_script_recover(RecoverAnswer::Store);
    EXPECT_EQ(recover_left_edits(&frame), 0);
    // The offer, and no message after it.
    const std::vector<std::string> shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("stickVaulto ended before the changes", 0), 0u) << shown[0];
    EXPECT_EQ(stored_content(), "hello edited before the kill");
    EXPECT_EQ(progress_direction(), kProgressNone);
    EXPECT_TRUE(frame.isEnabled());
}

// The viewer saves the file under a new name beside it (Save As) and the user says they have
// finished: the new file is named and the user decides, since a pack of one file takes no other
// file; it is never gone unless saved elsewhere or discarded, and the pack stays as it was.
TEST_F(PackOpen, AFileSavedUnderANewNameIsAskedAboutAndNeverDeletedUnasked) {
    struct Case {
        const char* what;
        RecoverAnswer answer;
        MessageAnswer confirm;  // Discard's second question
        bool kept;
        bool saved;
    } const cases[] = {
        {"Later", RecoverAnswer::Later, MessageAnswer::No, true, false},
        {"Store", RecoverAnswer::Store, MessageAnswer::No, true, false},
        {"saved", RecoverAnswer::SaveToFolder, MessageAnswer::No, false, true},
        {"Discard, No", RecoverAnswer::Discard, MessageAnswer::No, true, false},
        {"Discard, Yes", RecoverAnswer::Discard, MessageAnswer::Yes, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = work_folders();
        const std::string target = at(std::string("saved/") + c.what);
        std::filesystem::create_directories(target);
        WatchedFiles watched;
        std::string folder;
        const ViewerChooser note_folder = [&](const char16_t* member) {
            folder = N(member).substr(0, N(member).rfind('/'));
            return viewer("save-as")(member);
        };
        hook_script_answers({MessageAnswer::Yes});  // finished with the file
        if (c.answer == RecoverAnswer::Discard) hook_script_answers({c.confirm});
        hook_script_recover(c.answer, W(target).c_str());
        EXPECT_EQ(open_selected_file_pack(nullptr, note_folder, &watched), 0);
        const std::vector<std::string> asked = boxes();
        ASSERT_GE(asked.size(), 2u);
        EXPECT_EQ(asked[0].rfind("The program that opened note.txt", 0), 0u) << asked[0];
        EXPECT_EQ(asked[1],
                  "These files in the work folder of the pack Note are not in the "
                  "pack:\n" +
                      folder +
                      "/note-renamed.txt\nSave them to a folder, keep them for later, "
                      "or discard them? Later keeps them in the work folder and asks "
                      "again at the next login.\nA pack of a single file takes no "
                      "other files.");
        EXPECT_EQ(read_text(folder + "/note-renamed.txt"), c.kept ? "hello edited" : "");
        EXPECT_EQ(read_text(target + "/note-renamed.txt"), c.saved ? "hello edited" : "");
        EXPECT_EQ(work_folders(), before + (c.kept ? 1 : 0));
        EXPECT_TRUE(watched.empty());
        EXPECT_EQ(stored_content(), "hello");
        if (c.kept) {
            std::filesystem::remove_all(folder);
            std::filesystem::remove(folder + ".work");
        }
        boxes();
        if (HasFailure()) return;
    }
}

// The pack gets newer content (another session stores it) while the viewer has its file: the
// write-back says so and does not replace that content unless the user says Store; Later (the
// window closed) keeps the edit watched, and the user's Store at its next change stores it.
TEST_F(PackOpen, AWriteBackIntoAPackChangedMeanwhileAsksBeforeReplacingTheNewerContent) {
    WatchedFiles watched;
    const std::u16string id = W(got(DataMan::get_sel_pack_id));
    const ViewerChooser store_newer_then_edit = [&](const char16_t* member) {
        ProgressRunGuard run(nullptr, kProgressPacking);
        EXPECT_EQ(DataMan::replace_pack_by_id(id.c_str(), make_pack("Note", "newer").c_str()), 0);
        return viewer("append")(member);
    };
    EXPECT_EQ(open_selected_file_pack(nullptr, store_newer_then_edit, &watched), 0);
    const std::vector<std::string> asked = boxes();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind("The pack Note was changed on ", 0), 0u) << asked[0];
    EXPECT_NE(asked[0].find("Storing them replaces that newer content."), std::string::npos)
        << asked[0];
    EXPECT_EQ(hook_questions().back().buttons, MessageButtons::YesNoDefaultNo);
    EXPECT_EQ(stored_content(), "newer");
    ASSERT_EQ(watched.size(), 1u);
    const std::string file = N(watched.members()[0]);
    EXPECT_EQ(read_text(file), "hello edited");

    write_text(file, "hello edited twice");
    hook_script_recover(RecoverAnswer::Store);
    for (int i = 0; i < 3; ++i) watched.poll(nullptr);
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_EQ(stored_content(), "hello edited twice");
    EXPECT_TRUE(watched.settle(nullptr));
}

}  // namespace

#include "helpers/qt_gtest_main.h"
