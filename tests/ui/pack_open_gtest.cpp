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

// An edit that cannot be stored (the pack was deleted while the viewer ran) is kept and
// watched, not left for the temporary folder's end; it is not tried again until it changes.
TEST_F(PackOpen, AChangeThatCannotBeStoredStaysWatched) {
    WatchedFiles watched;
    const ViewerChooser delete_then_edit = [](const char16_t* member) {
        EXPECT_EQ(DataMan::delete_sel_pack(), 0);
        return viewer("append")(member);
    };
    EXPECT_EQ(open_selected_file_pack(nullptr, delete_then_edit, &watched), 1);
    const std::string gone = "The pack doesn't exist in this vaulto.";
    ASSERT_EQ(watched.size(), 1u);
    const std::string file = N(watched.members()[0]);
    // One message: the refusal's cause and what became of the edit (kept, and stored later).
    EXPECT_EQ(boxes(), (std::vector<std::string>{
                           "The changes to " + file + " could not be stored in its pack: " + gone +
                           "\nThe changed file is kept and stored at its next "
                           "change, or when you end stickVaulto."}));
    EXPECT_EQ(read_text(file), "hello edited");
    for (int i = 0; i < 3; ++i) watched.poll(nullptr);
    EXPECT_TRUE(boxes().empty());
    EXPECT_FALSE(watched.settle(nullptr));
    EXPECT_EQ(boxes().size(), 2u);
    EXPECT_EQ(read_text(file), "hello edited");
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

}  // namespace

#include "helpers/qt_gtest_main.h"
