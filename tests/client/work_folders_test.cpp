// The work folders of opened members outlive the run that made them: a run killed while the
// viewer's edit was on its way into the pack (between the viewer's save and the write-back, or at
// any durable step of the write-back) leaves the edit in its work folder with its record, and
// the next login offers it. Accepting stores it whole; declining removes it. Nothing else in the
// temporary folder survives a start, and nothing that may hold an edit is deleted before the
// login.
#include "client/work_folders.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/pack_jobs.h"
#include "helpers/data_man_session.h"
#include "helpers/heavy_tables.h"

namespace {

namespace fs = std::filesystem;


// The killed run's last moment before the write-back: the viewer has saved, nothing is stored.
constexpr uint32_t kBeforeWriteBack = UINT32_MAX;

class WorkFoldersTest : public DataManSession {
protected:
    void SetUp() override {
        DataManSession::SetUp();
        ASSERT_NO_FATAL_FAILURE(sign_in_at_root("anna"));
        ASSERT_EQ(DataMan::new_pack(make_pack("Note", "original").c_str(), u"", u"file"), 0)
            << last_error;
        end_session();
    }

    // Only one process at a time runs the server on the store.
    void end_session() {
        DataMan::logout();
        DataMan::stop_server();
    }
    void start_session() {
        ASSERT_EQ(DataMan::start_server(), 0) << last_error;
        ASSERT_NO_FATAL_FAILURE(sign_in_at_root("anna"));
        ASSERT_NO_FATAL_FAILURE(select_only_pack());
    }

    // Runs in the child: opens the pack as Pack open does, saves an edit as the viewer would,
    // and writes it back with a kill at the crash step (0: never).
    [[noreturn]] void killed_edit(uint32_t crash_at, const std::string& edit) {
        work_run_id_renew();
        if (DataMan::start_server() != 0 || sign_in("anna") != 0 ||
            DataMan::set_cur_dir_id("") != 0 || DataMan::open_cur_dir() != 0 ||
            DataMan::select_pack_by_index(0) != 0 || DataMan::open_sel_pack() != 0)
            _exit(3);
        WatchedPack pack;
        PackWorkFolder folder;
        std::u16string member;
        if (selected_watched_pack(pack) != 0 ||
            PackJobs::unpack_selected_pack(folder, nullptr) != 0 ||
            folder.member_path("note.txt", member) != 0 || folder.hand_out(member) != 0)
            _exit(4);
        write_text(N(member), edit);
        if (crash_at == kBeforeWriteBack) _exit(kCrashExitCode);
        file_crash_at(crash_at);
        if (PackJobs::write_back_member(pack, member.c_str(), nullptr) != 0) _exit(5);
        folder.stored_now();
        std::ofstream(at("steps")) << file_durable_steps();
        _exit(0);
    }
    int run_child(uint32_t crash_at, const std::string& edit) {
        const pid_t pid = fork();
        if (pid == 0) killed_edit(crash_at, edit);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // What the temporary folder holds (names). A replacement's unfinished new file is named
    // after the process id the killed run took over from this process with the fork, so only
    // a start of a process of its own would take it for a dead run's: it is left out.
    std::vector<std::string> temp_entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(program_temp_)) {
            const std::string name = e.path().filename().string();
            if (name.rfind(".\x7f", 0) != 0) names.push_back(name);
        }
        return names;
    }
    std::string stored_note() { return read_text(extract_selected_pack() + "/note.txt"); }
};

TEST_F(WorkFoldersTest, AnEditKilledOnItsWayIntoThePackIsOfferedAtTheNextLogin) {
    // A run that is never killed counts the write-back's durable steps, and leaves nothing.
    ASSERT_EQ(run_child(0, "counted"), 0);
    uint32_t steps = 0;
    std::ifstream(at("steps")) >> steps;
    ASSERT_GT(steps, 3u);
    WorkFolders::clear_temp_keeping_work(W(program_temp_).c_str());
    ASSERT_NO_FATAL_FAILURE(start_session());
    EXPECT_EQ(WorkFolders::recover(nullptr), 0);
    EXPECT_TRUE(hook_questions().empty());
    EXPECT_TRUE(temp_entries().empty()) << temp_entries().front();
    EXPECT_EQ(stored_note(), "counted");
    end_session();

    std::vector<uint32_t> kills{kBeforeWriteBack};
    for (uint32_t s = 1; s <= steps; ++s) kills.push_back(s);
    int n = 0;
    for (const uint32_t kill : kills) {
        for (const bool accept : {true, false}) {
            SCOPED_TRACE(testing::Message() << "killed at step " << kill << " of " << steps
                                            << (accept ? ", stored" : ", declined"));
            ASSERT_NO_FATAL_FAILURE(start_session());
            const std::string before = stored_note();
            end_session();
            const std::string edit = "edit " + std::to_string(++n) + std::string(5000, 'x');
            ASSERT_EQ(run_child(kill, edit), kCrashExitCode);

            // The next start keeps the work folder until the login; then the edit is offered.
            WorkFolders::clear_temp_keeping_work(W(program_temp_).c_str());
            ASSERT_EQ(temp_entries().size(), 2u);
            ASSERT_NO_FATAL_FAILURE(start_session());
            hooks_reset();
            hook_script_recover(accept ? RecoverAnswer::Store : RecoverAnswer::Discard);
            EXPECT_EQ(WorkFolders::recover(nullptr), 0);
            ASSERT_EQ(hook_questions().size(), 1u);
            EXPECT_NE(N(hook_questions()[0].text).find("note.txt"), std::string::npos);
            EXPECT_NE(N(hook_questions()[0].text).find("Note"), std::string::npos);
            EXPECT_TRUE(temp_entries().empty()) << temp_entries().front();
            const std::string after = stored_note();
            if (accept)
                EXPECT_EQ(after, edit);
            else
                EXPECT_TRUE(after == before || after == edit) << after.substr(0, 20);
            end_session();
            if (HasFailure()) return;
        }
    }
}

TEST_F(WorkFoldersTest, LaterKeepsTheEditAndAPackGoneLetsItBeSavedElsewhere) {
    ASSERT_EQ(run_child(kBeforeWriteBack, "kept edit"), kCrashExitCode);
    ASSERT_NO_FATAL_FAILURE(start_session());
    // Unanswered (the window closed): the folder stays and is offered again.
    EXPECT_EQ(WorkFolders::recover(nullptr), 1);
    EXPECT_EQ(temp_entries().size(), 2u);
    // The pack is deleted meanwhile: only a folder of the user's choice can take the edit.
    ASSERT_EQ(DataMan::delete_sel_pack(), 0);
    fs::create_directories(at("saved"));
    hooks_reset();
    hook_script_recover(RecoverAnswer::SaveToFolder, W(at("saved")).c_str());
    EXPECT_EQ(WorkFolders::recover(nullptr), 0);
    ASSERT_EQ(hook_questions().size(), 1u);
    EXPECT_NE(N(hook_questions()[0].text).find("no longer exists"), std::string::npos);
    EXPECT_EQ(read_text(at("saved/note.txt")), "kept edit");
    EXPECT_TRUE(temp_entries().empty());
}

// A folder handed out for one member whose record names two changed files was not made by this
// program: storing only one would lose the other, so nothing is stored and the folder stays.
TEST_F(WorkFoldersTest, ARecordOfOneMemberWithTwoChangedFilesIsNotStored) {
    ASSERT_EQ(run_child(kBeforeWriteBack, "edit one"), kCrashExitCode);
    std::string record_path, folder;
    for (const auto& e : fs::directory_iterator(program_temp_)) {
        const std::string name = e.path().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".work") == 0) {
            record_path = name;
            folder = name.substr(0, name.size() - 5);
        }
    }
    ASSERT_FALSE(record_path.empty());
    write_text(folder + "/other.txt", "edit two");
    std::string record = read_text(record_path);
    record += "member " + std::string(40, '0') + " - other.txt\n";
    write_text(record_path, record);
    ASSERT_NO_FATAL_FAILURE(start_session());
    const std::string before = stored_note();
    hooks_reset();
    hook_script_recover(RecoverAnswer::Store);
    EXPECT_EQ(WorkFolders::recover(nullptr), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    EXPECT_EQ(read_text(folder + "/other.txt"), "edit two");
    EXPECT_EQ(read_text(folder + "/note.txt"), "edit one");
    EXPECT_EQ(stored_note(), before);
}

TEST_F(WorkFoldersTest, AStartClearsLeftoversButNeverAWorkFolder) {
    ASSERT_EQ(run_child(kBeforeWriteBack, "edit"), kCrashExitCode);
    // A download and a half-made folder of the dead run, and a record whose folder is gone.
    write_text(program_temp_ + "/123_1.~~~", "download");
    fs::create_directories(program_temp_ + "/stray/sub");
    write_text(program_temp_ + "/gone-abc123.work", "stickVaulto work folder\n");
    WorkFolders::clear_temp_keeping_work(W(program_temp_).c_str());
    std::vector<std::string> left = temp_entries();
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1], left[0] + ".work");
    // A record that is no record is never read as one.
    for (const std::string& text :
         std::vector<std::string>{"", "stickVaulto work folder", "stickVaulto work folder\nrun 1\n",
                                  "stickVaulto work folder\nrun 1\npack ../x\n",
                                  "stickVaulto work folder\nrun 1\npack a1\nmember 00 - x\n",
                                  "stickVaulto work folder\nrun 1\npack a1\nmember " +
                                      std::string(40, 'a') + " - ../x\n"}) {
        WorkRecord record;
        EXPECT_NE(work_record_parse(text.data(), text.size(), record), 0) << text;
    }
    WorkRecord record;
    record.run = "r";
    record.pack = {u"a1-00", u"T i t l e", 2};
    record.members.push_back({"sub/a b.txt", std::string(40, 'a'), ""});
    record.members.push_back({"c.txt", std::string(40, 'b'), std::string(40, 'c')});
    const std::string text = work_record_text(record);
    WorkRecord back;
    ASSERT_EQ(work_record_parse(text.data(), text.size(), back), 0);
    EXPECT_EQ(work_record_text(back), text);
}

}  // namespace
