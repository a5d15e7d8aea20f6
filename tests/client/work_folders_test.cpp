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
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/pack_jobs.h"
#include "helpers/data_man_session.h"
#include "helpers/heavy_tables.h"
#include "server/container_handler.h"
#include "server/store_handler.h"

namespace {

namespace fs = std::filesystem;


// The killed run's last moment before the write-back: the viewer has saved, nothing is stored.
constexpr uint32_t kBeforeWriteBack = UINT32_MAX;

class WorkFoldersTest : public DataManSession {
protected:
    void SetUp() override {
        DataManSession::SetUp();
        ASSERT_NO_FATAL_FAILURE(sign_in_at_root("anna"));
        ASSERT_NO_FATAL_FAILURE(add_pack());
        end_session();
    }
    // The one pack of the vault.
    virtual void add_pack() {
        ASSERT_EQ(DataMan::new_pack(make_pack("Note", "original").c_str(), u"", u"file"), 0)
            << last_error;
    }

    // Only one process at a time runs the server on the store.
    void end_session() {
        restore_store_name();
        DataMan::logout();
        DataMan::stop_server();
    }
    // Every vault of a desktop user shares one temporary folder, and pack ids repeat from vault
    // to vault: another vault is this store seen under another identity (uid_, "" for its own),
    // taken on after the sign-in and given back before anything else is written, since the
    // store's containers are marked with its own.
    static constexpr char kVaultA[] = "0123456789abcdef0123456789abcdef";
    static constexpr char kOtherVault[] = "fedcba9876543210fedcba9876543210";
    std::string uid_;
    std::string own_uid_;
    void name_store() {
        if (uid_.empty()) return;
        own_uid_ = StoreHandler::store_uid();
        ASSERT_EQ(StoreHandler::catalog()->set_text(0, "store_catalog/store_uid", uid_.c_str()), 0);
    }
    void restore_store_name() {
        if (own_uid_.empty()) return;
        EXPECT_EQ(StoreHandler::catalog()->set_text(0, "store_catalog/store_uid", own_uid_.c_str()),
                  0);
        own_uid_.clear();
    }
    void start_session() {
        ASSERT_EQ(DataMan::start_server(), 0) << last_error;
        ASSERT_NO_FATAL_FAILURE(sign_in_at_root("anna"));
        ASSERT_NO_FATAL_FAILURE(name_store());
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
        // As the program stores an edit while it runs.
        if (WorkFolders::store_edit(folder, member, {}) != WorkFolders::EditStore::Stored) _exit(5);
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
    // A run killed while the user worked in the pack's work folder: the pack opened whole or as
    // its one file, every member handed to a viewer, then the files written (relative name ->
    // content) as the viewers saved them. The child's exit code (kCrashExitCode).
    int killed_with_files(bool whole, const std::map<std::string, std::string>& writes) {
        const pid_t pid = fork();
        if (pid == 0) {
            work_run_id_renew();
            if (DataMan::start_server() != 0 || sign_in("anna") != 0 ||
                DataMan::set_cur_dir_id("") != 0 || DataMan::open_cur_dir() != 0 ||
                DataMan::select_pack_by_index(0) != 0 || DataMan::open_sel_pack() != 0)
                _exit(3);
            PackWorkFolder folder;
            if (PackJobs::unpack_selected_pack(folder, nullptr, whole) != 0) _exit(4);
            for (const std::string& name : folder.record().files) {
                std::u16string member;
                if (folder.member_path(name.c_str(), member) != 0 || folder.hand_out(member) != 0)
                    _exit(4);
            }
            for (const auto& [name, content] : writes)
                write_text(N(folder.path()) + "/" + name, content);
            _exit(kCrashExitCode);
        }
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
    // The time the selected pack's version was stored, as the offer shows it.
    std::u16string local_changed_on() {
        std::string sum;
        FILETIME t = 0;
        EXPECT_EQ(DataMan::get_pack_version_by_id(got(DataMan::get_sel_pack_id).c_str(),
                                                  &sum, &t),
                  0);
        EXPECT_NE(t, 0u);
        time_to_local(&t);
        return W(time_format(t, "date shorttime"));
    }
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
    int stored_before_kill = 0;
    for (const uint32_t kill : kills) {
        for (const bool accept : {true, false}) {
            SCOPED_TRACE(testing::Message() << "killed at step " << kill << " of " << steps
                                            << (accept ? ", stored" : ", declined"));
            ASSERT_NO_FATAL_FAILURE(start_session());
            const std::string before = stored_note();
            end_session();
            const std::string edit = "edit " + std::to_string(++n) + std::string(5000, 'x');
            ASSERT_EQ(run_child(kill, edit), kCrashExitCode);

            // The next start keeps the work folder until the login; then the edit is offered,
            // unless the store had reached the catalog before the kill (before the record said
            // so): the pack holds the edit, and nothing is said.
            WorkFolders::clear_temp_keeping_work(W(program_temp_).c_str());
            ASSERT_EQ(temp_entries().size(), 2u);
            ASSERT_NO_FATAL_FAILURE(start_session());
            const bool in_pack = stored_note() == edit;
            hooks_reset();
            hook_script_recover(accept ? RecoverAnswer::Store : RecoverAnswer::Discard);
            // Discard asks once more, naming the files.
            if (!accept) hook_script_answers({MessageAnswer::Yes});
            EXPECT_EQ(WorkFolders::recover(nullptr), 0);
            if (in_pack) {
                EXPECT_TRUE(hook_questions().empty()) << N(hook_questions()[0].text);
                EXPECT_TRUE(temp_entries().empty()) << temp_entries().front();
                EXPECT_EQ(stored_note(), edit);
                ++stored_before_kill;
                end_session();
                if (HasFailure()) return;
                continue;
            }
            ASSERT_EQ(hook_questions().size(), accept ? 1u : 2u);
            EXPECT_NE(N(hook_questions()[0].text).find("note.txt"), std::string::npos);
            EXPECT_NE(N(hook_questions()[0].text).find("Note"), std::string::npos);
            // The pack is as the edit's version left it: Store is the default. (A kill after the
            // new version reached the catalog leaves a pack newer than the edit's base.)
            if (kill == kBeforeWriteBack) {
                EXPECT_EQ(hook_questions()[0].buttons, MessageButtons::YesNoCancel);
            }
            if (!accept) {
                EXPECT_EQ(N(hook_questions()[1].text).rfind("Discard the changes", 0), 0u);
                EXPECT_NE(N(hook_questions()[1].text).find("note.txt"), std::string::npos);
                EXPECT_EQ(hook_questions()[1].buttons, MessageButtons::YesNoDefaultNo);
            }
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
    // The last steps of the store (the catalog's, the record's) were among those killed.
    EXPECT_GT(stored_before_kill, 0);
}

TEST_F(WorkFoldersTest, LaterKeepsTheEditAndAPackGoneLetsItBeSavedElsewhere) {
    ASSERT_EQ(run_child(kBeforeWriteBack, "kept edit"), kCrashExitCode);
    ASSERT_NO_FATAL_FAILURE(start_session());
    // Unanswered (the window closed): the folder stays and is offered again.
    EXPECT_EQ(WorkFolders::recover(nullptr), 1);
    EXPECT_EQ(temp_entries().size(), 2u);
    // Discard, and No to the second question: nothing is lost.
    hook_script_recover(RecoverAnswer::Discard);
    EXPECT_EQ(WorkFolders::recover(nullptr), 1);
    EXPECT_EQ(temp_entries().size(), 2u);
    // The pack is deleted meanwhile: only a folder of the user's choice can take the edit.
    ASSERT_EQ(DataMan::delete_sel_pack(), 0);
    fs::create_directories(at("saved"));
    hooks_reset();
    hook_script_recover(RecoverAnswer::SaveToFolder, W(at("saved")).c_str());
    EXPECT_EQ(WorkFolders::recover(nullptr), 0);
    ASSERT_EQ(hook_questions().size(), 2u);
    EXPECT_NE(N(hook_questions()[0].text).find("no longer exists"), std::string::npos);
    EXPECT_EQ(hook_questions()[0].buttons, MessageButtons::OkCancel);  // no Store
    // What was saved is said.
    EXPECT_EQ(N(hook_questions()[1].text),
              "These files were saved in the folder " + at("saved") + ":\n" + at("saved/note.txt"));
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
    record.run = "0a";
    record.vault = kVaultA;
    record.base = "c3VtPQ==";
    record.whole = true;
    record.files = {"sub/a b.txt", "c.txt", "d.txt"};
    record.pack = {u"a1-00", u"T i t l e", 2};
    record.members.push_back({"sub/a b.txt", std::string(40, 'a'), ""});
    record.members.push_back({"c.txt", std::string(40, 'b'), std::string(40, 'c')});
    // A store on its way.
    record.pending = "bmV3PQ==";
    record.storing.push_back({"sub/a b.txt", std::string(40, 'd')});
    record.storing.push_back({"new file.txt", std::string(40, 'e')});
    const std::string text = work_record_text(record);
    WorkRecord back;
    ASSERT_EQ(work_record_parse(text.data(), text.size(), back), 0);
    EXPECT_EQ(work_record_text(back), text);
    EXPECT_EQ(back.vault, kVaultA);
    EXPECT_EQ(back.base, "c3VtPQ==");
    EXPECT_EQ(back.files, record.files);
    EXPECT_EQ(back.pending, "bmV3PQ==");
    ASSERT_EQ(back.storing.size(), 2u);
    EXPECT_EQ(back.storing[1].name, "new file.txt");
    EXPECT_EQ(back.storing[1].digest, std::string(40, 'e'));

    // Strictly: any value, line or order the writer does not write is damage, never half read.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string damaged = text;
        const size_t at = damaged.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) damaged.replace(at, from.size(), to);
        return damaged;
    };
    for (const std::string& damaged : {with("whole 1", "whole 2"),
                                       with("whole 1", "whole yes"),
                                       with("compress 2", "compress 02"),
                                       with("compress 2", "compress -2"),
                                       with("\nvault " + std::string(kVaultA), ""),
                                       with("vault " + std::string(kVaultA), "vault ABC"),
                                       with("base c3VtPQ==", "base ?"),
                                       with("\nbase c3VtPQ==", ""),
                                       with("run 0a", "run zz"),
                                       with("\ncompress 2", "\ncompress 2\ncompress 2"),
                                       with("\nfile c.txt", "\nfile sub/a b.txt"),
                                       with("file c.txt", "file ../c.txt"),
                                       with("\nwhole 1", "") + "whole 1\n",
                                       with("\ntitle T i t l e", "") + "title T i t l e\n",
                                       text + "extra line\n",
                                       with("pending bmV3PQ==", "pending ?"),
                                       with("\npending bmV3PQ==", ""),
                                       with("storing " + std::string(40, 'e'), "storing e"),
                                       with("new file.txt", "../new file.txt"),
                                       text + "storing " + std::string(40, 'e') + " new file.txt\n",
                                       text + "pending bmV3PQ==\n"}) {
        WorkRecord out;
        EXPECT_NE(work_record_parse(damaged.data(), damaged.size(), out), 0) << damaged;
        EXPECT_TRUE(out.members.empty() && out.pack.pack_id.empty()) << damaged;
    }
}

// The path of the one work record the temporary folder holds, and its folder.
std::pair<std::string, std::string> only_record(const std::string& temp) {
    std::string record;
    for (const auto& e : fs::directory_iterator(temp)) {
        const std::string name = e.path().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".work") == 0) record = name;
    }
    return {record, record.empty() ? "" : record.substr(0, record.size() - 5)};
}

// Every vault of one desktop user shares the temporary folder, and pack ids repeat from vault to
// vault: an edit left by vault A is never offered, let alone stored, in vault B, whose pack has
// the same id; B keeps A's files, and A is offered them at its next login.
TEST_F(WorkFoldersTest, TwoVaultsSharingOneTemporaryFolderOfferOnlyTheirOwnEdits) {
    ASSERT_EQ(run_child(kBeforeWriteBack, "vault A's edit"), kCrashExitCode);
    uid_ = kOtherVault;
    ASSERT_NO_FATAL_FAILURE(start_session());
    const std::string before = stored_note();
    hook_script_recover(RecoverAnswer::Store);
    EXPECT_EQ(WorkFolders::recover(nullptr), 0);
    EXPECT_TRUE(hook_questions().empty());
    EXPECT_EQ(stored_note(), before);
    EXPECT_EQ(temp_entries().size(), 2u);
    end_session();
    WorkFolders::clear_temp_keeping_work(W(program_temp_).c_str());
    EXPECT_EQ(temp_entries().size(), 2u);

    uid_.clear();
    ASSERT_NO_FATAL_FAILURE(start_session());
    hooks_reset();
    hook_script_recover(RecoverAnswer::Store);
    EXPECT_EQ(WorkFolders::recover(nullptr), 0);
    ASSERT_EQ(hook_questions().size(), 1u);
    EXPECT_EQ(stored_note(), "vault A's edit");
    EXPECT_TRUE(temp_entries().empty());
}

// Later, then the pack gets a newer version, then the offer again: it says that storing replaces
// the newer content, with the pack's title and the time of the change, and Store is not the
// default; the newer content stays unless the user stores over it.
TEST_F(WorkFoldersTest, AnOfferAfterANewerStoreSaysSoAndSavingIsTheDefault) {
    ASSERT_EQ(run_child(kBeforeWriteBack, "old edit"), kCrashExitCode);
    ASSERT_NO_FATAL_FAILURE(start_session());
    EXPECT_EQ(WorkFolders::recover(nullptr), 1);  // Later
    // Meanwhile the pack is opened and stored again with newer content.
    {
        WatchedPack pack;
        PackWorkFolder folder;
        std::u16string member;
        ASSERT_EQ(selected_watched_pack(pack), 0);
        ASSERT_EQ(PackJobs::unpack_selected_pack(folder, nullptr), 0);
        ASSERT_EQ(folder.member_path("note.txt", member), 0);
        write_text(N(member), "newer content");
        ASSERT_EQ(PackJobs::write_back_member(pack, member.c_str(), nullptr), 0);
        folder.stored_now();
    }
    ASSERT_EQ(stored_note(), "newer content");
    hooks_reset();
    EXPECT_EQ(WorkFolders::recover(nullptr), 1);
    ASSERT_EQ(hook_questions().size(), 1u);
    const std::string asked = N(hook_questions()[0].text);
    EXPECT_NE(asked.find("Note"), std::string::npos) << asked;
    EXPECT_NE(asked.find("replaces that newer content"), std::string::npos) << asked;
    EXPECT_NE(asked.find(N(local_changed_on())), std::string::npos) << asked;
    EXPECT_EQ(hook_questions()[0].buttons, MessageButtons::YesNoDefaultNo);
    EXPECT_EQ(stored_note(), "newer content");

    fs::create_directories(at("saved"));
    hooks_reset();
    hook_script_recover(RecoverAnswer::SaveToFolder, W(at("saved")).c_str());
    EXPECT_EQ(WorkFolders::recover(nullptr), 0);
    EXPECT_EQ(read_text(at("saved/note.txt")), "old edit");
    EXPECT_EQ(stored_note(), "newer content");
    EXPECT_TRUE(temp_entries().empty());
}

// A program of the same user plants a symbolic link where the member was: the offer never
// follows it, nothing of the linked file reaches the pack, and the message says what was left
// out.
TEST_F(WorkFoldersTest, ALinkPlantedAsAMemberIsNeverStored) {
    ASSERT_EQ(run_child(kBeforeWriteBack, "edit"), kCrashExitCode);
    const auto [record, folder] = only_record(program_temp_);
    ASSERT_FALSE(folder.empty());
    write_text(at("host-secret"), "the host's own file");
    fs::remove(folder + "/note.txt");
    fs::create_symlink(at("host-secret"), folder + "/note.txt");
    ASSERT_NO_FATAL_FAILURE(start_session());
    const std::string before = stored_note();
    hook_script_recover(RecoverAnswer::Store);
    WorkFolders::recover(nullptr);
    EXPECT_EQ(stored_note(), before);
    bool told = false;
    for (const HookQuestion& q : hook_questions())
        told = told || (N(q.text).find("links or special files") != std::string::npos &&
                        N(q.text).find("note.txt") != std::string::npos);
    EXPECT_TRUE(told);
    EXPECT_EQ(read_text(at("host-secret")), "the host's own file");
}

// A damaged line of a record (a "whole" that is neither 0 nor 1) is never half applied: the
// record is kept, its folder named in the offer, and its files can only be saved elsewhere.
TEST_F(WorkFoldersTest, ADamagedRecordIsKeptNamedAndNeverApplied) {
    ASSERT_EQ(run_child(kBeforeWriteBack, "edit"), kCrashExitCode);
    const auto [record, folder] = only_record(program_temp_);
    ASSERT_FALSE(folder.empty());
    std::string text = read_text(record);
    const size_t at_whole = text.find("whole 0");
    ASSERT_NE(at_whole, std::string::npos);
    text.replace(at_whole, 7, "whole 7");
    write_text(record, text);
    ASSERT_NO_FATAL_FAILURE(start_session());
    const std::string before = stored_note();
    hook_script_recover(RecoverAnswer::Store);
    EXPECT_EQ(WorkFolders::recover(nullptr), 1);
    ASSERT_EQ(hook_questions().size(), 1u);
    const std::string asked = N(hook_questions()[0].text);
    EXPECT_NE(asked.find("damaged"), std::string::npos) << asked;
    EXPECT_NE(asked.find(folder), std::string::npos) << asked;
    EXPECT_EQ(hook_questions()[0].buttons, MessageButtons::OkCancel);
    EXPECT_EQ(stored_note(), before);
    EXPECT_EQ(read_text(record), text);
    EXPECT_EQ(read_text(folder + "/note.txt"), "edit");

    fs::create_directories(at("saved"));
    hooks_reset();
    hook_script_recover(RecoverAnswer::SaveToFolder, W(at("saved")).c_str());
    EXPECT_EQ(WorkFolders::recover(nullptr), 0);
    EXPECT_EQ(read_text(at("saved/note.txt")), "edit");
    EXPECT_TRUE(temp_entries().empty());
}

uint32_t g_store_error = 0;
// The store's door to the disk: a new pack file fails with g_store_error.
int refusing_pack_create(FileHandle* out, const char16_t* path) {
    if (std::u16string(path).find(u".pck") != std::u16string::npos) return fail(g_store_error);
    return container_default_file_ops().create_file(out, path);
}

// A store from the offer that fails keeps the edit unmarked: the next offer asks again, and
// storing then succeeds. It fails where the program builds the pack (a full temporary folder,
// which would refuse an early record as well) and where the store keeps it (a drive error, a
// full drive) while the temporary folder takes every write: the record is never marked stored
// before the store went through.
TEST_F(WorkFoldersTest, AStoreThatFailedIsOfferedAgain) {
    ContainerFileOps refusing = {};
    refusing.create_file = refusing_pack_create;
    struct Case {
        const char* what;
        std::function<void()> fault;
    } const cases[] = {
        {"the temporary folder's drive is full",
         [this] { file_fault_below(W(program_temp_).c_str(), ENOSPC, true, 0); }},
        {"an I/O error on the store",
         [&] {
             g_store_error = ERR_WRITE;
             container_set_file_ops(&refusing);
         }},
        {"the store's drive is full",
         [&] {
             g_store_error = ERR_DISK_FULL;
             container_set_file_ops(&refusing);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string edit = "edit to keep " + std::to_string(++n);
        ASSERT_EQ(run_child(kBeforeWriteBack, edit), kCrashExitCode);
        ASSERT_NO_FATAL_FAILURE(start_session());
        const std::string before = stored_note();
        hooks_reset();
        hook_script_recover(RecoverAnswer::Store);
        c.fault();
        EXPECT_EQ(WorkFolders::recover(nullptr), 1);
        file_fault_below(nullptr, 0, false, 0);
        container_set_file_ops(nullptr);
        // The failure was told.
        ASSERT_GE(hook_questions().size(), 2u);
        EXPECT_EQ(N(hook_questions().back().text).rfind("The changes to ", 0), 0u)
            << N(hook_questions().back().text);
        EXPECT_EQ(stored_note(), before);
        EXPECT_EQ(temp_entries().size(), 2u);
        end_session();

        ASSERT_NO_FATAL_FAILURE(start_session());
        hooks_reset();
        hook_script_recover(RecoverAnswer::Store);
        EXPECT_EQ(WorkFolders::recover(nullptr), 0);
        ASSERT_EQ(hook_questions().size(), 1u);
        EXPECT_NE(N(hook_questions()[0].text).find("note.txt"), std::string::npos);
        EXPECT_EQ(stored_note(), edit);
        EXPECT_TRUE(temp_entries().empty());
        end_session();
    }
}

// A file the user saved under a new name in a work folder (an editor's Save As) that a killed
// run left: the next login names it and does what the user says, for a pack of one file (which
// takes no other file) and a whole pack; it is never gone unless saved elsewhere or discarded.
TEST_F(WorkFoldersTest, AFileOfTheUsersOwnLeftByAKilledRunIsNamedAndNeverLostUnasked) {
    struct Case {
        const char* what;
        bool whole;
        RecoverAnswer answer;
        MessageAnswer confirm;  // of Discard's second question
        const char* kept;       // the file in the work folder afterwards ("" when gone)
        const char* saved;      // the file in the chosen folder ("" when none)
        bool in_pack;
    } const cases[] = {
        {"one file, Later", false, RecoverAnswer::Later, MessageAnswer::No, "mine", "", false},
        {"one file, Store", false, RecoverAnswer::Store, MessageAnswer::No, "mine", "", false},
        {"one file, saved", false, RecoverAnswer::SaveToFolder, MessageAnswer::No, "", "mine",
         false},
        {"one file, Discard, No", false, RecoverAnswer::Discard, MessageAnswer::No, "mine", "",
         false},
        {"one file, Discard, Yes", false, RecoverAnswer::Discard, MessageAnswer::Yes, "", "",
         false},
        {"whole, Later", true, RecoverAnswer::Later, MessageAnswer::No, "mine", "", false},
        {"whole, saved", true, RecoverAnswer::SaveToFolder, MessageAnswer::No, "", "mine", false},
        {"whole, Discard, Yes", true, RecoverAnswer::Discard, MessageAnswer::Yes, "", "", false},
        // Last: the file is the pack's from then on.
        {"whole, Store", true, RecoverAnswer::Store, MessageAnswer::No, "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& e : temp_entries()) fs::remove_all(program_temp_ + "/" + e);
        ASSERT_EQ(killed_with_files(c.whole, {{"note-renamed.txt", "mine"}}), kCrashExitCode);
        const auto [record, folder] = only_record(program_temp_);
        ASSERT_FALSE(folder.empty());
        ASSERT_NO_FATAL_FAILURE(start_session());
        const std::string before = stored_note();
        const std::string target = at(std::string("saved/") + c.what);
        fs::create_directories(target);
        hooks_reset();
        hook_script_recover(c.answer, W(target).c_str());
        hook_script_answers({c.confirm});
        const int result = WorkFolders::recover(nullptr);
        ASSERT_FALSE(hook_questions().empty());
        const HookQuestion& asked = hook_questions()[0];
        EXPECT_NE(N(asked.text).find(folder + "/note-renamed.txt"), std::string::npos)
            << N(asked.text);
        EXPECT_NE(N(asked.text).find("Note"), std::string::npos) << N(asked.text);
        // Store is offered, as the default, only where the file can go: into a whole pack.
        EXPECT_EQ(asked.buttons, c.whole ? MessageButtons::YesNoCancel : MessageButtons::OkCancel);
        EXPECT_EQ(read_text(folder + "/note-renamed.txt"), c.kept);
        EXPECT_EQ(read_text(target + "/note-renamed.txt"), c.saved);
        EXPECT_EQ(result, c.kept[0] != 0 ? 1 : 0);
        EXPECT_EQ(fs::exists(folder), c.kept[0] != 0);
        EXPECT_EQ(fs::exists(record), c.kept[0] != 0);
        // The pack's own file is never touched; the new one goes in only when the user says so.
        EXPECT_EQ(stored_note(), before);
        const std::vector<std::pair<std::string, std::string>> members = downloaded_members();
        EXPECT_EQ(members.size(), c.in_pack ? 2u : 1u);
        if (c.in_pack && members.size() == 2) {
            EXPECT_EQ(members[1],
                      std::make_pair(std::string("note-renamed.txt"), std::string("mine")));
        }
        // Once settled, nothing more is asked.
        hooks_reset();
        WorkFolders::recover(nullptr);
        if (c.kept[0] == 0) {
            EXPECT_TRUE(hook_questions().empty());
        }
        end_session();
        if (HasFailure()) return;
    }
}

// An emacs lock link (".#name", pointing nowhere) beside an edited file is an editor's side file:
// the edit is stored from the offer without a word about links; a link of another name is
// still refused and named.
TEST_F(WorkFoldersTest, AnEditorsLockLinkPassesAndOtherLinksAreNamed) {
    // The pack opened whole, as Pack details opens it.
    ASSERT_EQ(killed_with_files(true, {{"note.txt", "edit"}}), kCrashExitCode);
    const auto [record, folder] = only_record(program_temp_);
    ASSERT_FALSE(folder.empty());
    fs::create_symlink("anna@host.4242:1700000000", folder + "/.#note.txt");
    ASSERT_NO_FATAL_FAILURE(start_session());
    hook_script_recover(RecoverAnswer::Store);
    EXPECT_EQ(WorkFolders::recover(nullptr), 0);
    ASSERT_EQ(hook_questions().size(), 1u);
    for (const HookQuestion& q : hook_questions())
        EXPECT_EQ(N(q.text).find("links or special files"), std::string::npos) << N(q.text);
    EXPECT_EQ(stored_note(), "edit");
    EXPECT_TRUE(temp_entries().empty());

    WorkFolderFiles sorted;
    fs::create_directories(at("wf"));
    write_text(at("wf/a.txt"), "a");
    fs::create_symlink("nowhere", at("wf/.#a.txt"));
    fs::create_symlink(at("wf/a.txt"), at("wf/link.txt"));
    ASSERT_EQ(sort_work_folder(wat("wf"), {"a.txt"}, sorted), 0);
    EXPECT_EQ(sorted.members, std::vector<std::u16string>{wat("wf/a.txt")});
    EXPECT_EQ(sorted.left_out, std::vector<std::u16string>{wat("wf/link.txt")});
    EXPECT_TRUE(sorted.added.empty());
}

// A pack of two files of one name in two folders (sub1/x.txt, sub2/x.txt).
class WholePackFolders : public WorkFoldersTest {
protected:
    void add_pack() override {
        for (const char* name : {"sub1/x.txt", "sub2/x.txt"}) {
            fs::create_directories(fs::path(at(std::string("twins/") + name)).parent_path());
            write_text(at(std::string("twins/") + name), std::string("old ") + name);
        }
        xml list;
        ASSERT_EQ(list.create(nullptr, "filelist"), 0);
        EXPECT_EQ(0, list.set_text(0, "filelist/title", "Twins"));
        EXPECT_EQ(0, list.set_text(0, "filelist/owner", "stickVaulto"));
        EXPECT_EQ(0, list.set_int(0, "filelist/compress", 2));
        for (const char* entry : {"sub1", "sub2"}) {
            EXPECT_EQ(0, list.append(0, "filelist/file"));
            EXPECT_EQ(0, list.set_text(0, "filelist/file/fullfilename",
                                       at(std::string("twins/") + entry).c_str()));
        }
        char16_t pack[kPathCapacity];
        ASSERT_EQ(temp_file_name(pack, kPathCapacity), 0);
        PackFile builder;
        ASSERT_EQ(builder.build(&list, pack, kVaultKey, nullptr), 0) << last_error;
        ASSERT_EQ(DataMan::new_pack(pack, u"", nullptr), 0) << last_error;
    }
};

// Save to a folder from the offer saves every file under its path in the pack, so two files of
// one name in two folders are both saved; an existing file is replaced only after a question,
// and the user is told what was saved and what was not. The offer goes only when all was saved.
TEST_F(WholePackFolders, SaveToAFolderKeepsTheFoldersAsksBeforeReplacingAndSaysWhatItDid) {
    const std::map<std::string, std::string> edits = {{"sub1/x.txt", "new one"},
                                                      {"sub2/x.txt", "new two"}};
    ASSERT_EQ(killed_with_files(true, edits), kCrashExitCode);
    const auto [record, folder] = only_record(program_temp_);
    ASSERT_NO_FATAL_FAILURE(start_session());
    EXPECT_EQ(WorkFolders::recover(nullptr), 1);  // Later

    // Into an empty folder: both, each in its folder.
    const std::string empty = at("out/empty");
    fs::create_directories(empty);
    hooks_reset();
    hook_script_recover(RecoverAnswer::SaveToFolder, W(empty).c_str());
    EXPECT_EQ(WorkFolders::recover(nullptr), 0);
    EXPECT_EQ(tree(empty), edits);
    ASSERT_EQ(hook_questions().size(), 2u);
    EXPECT_EQ(N(hook_questions()[1].text), "These files were saved in the folder " + empty + ":\n" +
                                               empty + "/sub1/x.txt\n" + empty + "/sub2/x.txt");
    EXPECT_EQ(hook_questions()[1].icon, MessageIcon::Information);
    EXPECT_TRUE(temp_entries().empty());
    end_session();

    // Into a folder that holds those names: each one is asked about; Yes replaces, No keeps the
    // file there and the edit here, and the offer comes back with what was not saved.
    const std::map<std::string, std::string> again = {{"sub1/x.txt", "newer one"},
                                                      {"sub2/x.txt", "newer two"}};
    ASSERT_EQ(killed_with_files(true, again), kCrashExitCode);
    const auto [record2, folder2] = only_record(program_temp_);
    ASSERT_NO_FATAL_FAILURE(start_session());
    hooks_reset();
    hook_script_recover(RecoverAnswer::SaveToFolder, W(empty).c_str());
    hook_script_answers({MessageAnswer::Yes, MessageAnswer::No});
    EXPECT_EQ(WorkFolders::recover(nullptr), 1);
    EXPECT_EQ(tree(empty), (std::map<std::string, std::string>{{"sub1/x.txt", "newer one"},
                                                               {"sub2/x.txt", "new two"}}));
    ASSERT_EQ(hook_questions().size(), 4u);
    EXPECT_EQ(N(hook_questions()[1].text), empty + "/sub1/x.txt");
    EXPECT_EQ(N(hook_questions()[2].text), empty + "/sub2/x.txt");
    EXPECT_EQ(N(hook_questions()[3].text),
              "These files were saved in the folder " + empty + ":\n" + empty +
                  "/sub1/x.txt\nThese files were not saved in the folder " + empty +
                  ", so they stay in the work folder:\n" + empty + "/sub2/x.txt");
    EXPECT_EQ(hook_questions()[3].icon, MessageIcon::Warning);
    EXPECT_EQ(read_text(folder2 + "/sub2/x.txt"), "newer two");
    EXPECT_FALSE(fs::exists(folder2 + "/sub1/x.txt"));

    // The next offer names only what is left.
    hooks_reset();
    EXPECT_EQ(WorkFolders::recover(nullptr), 1);
    ASSERT_EQ(hook_questions().size(), 1u);
    EXPECT_NE(N(hook_questions()[0].text).find(folder2 + "/sub2/x.txt"), std::string::npos);
    EXPECT_EQ(N(hook_questions()[0].text).find("sub1"), std::string::npos);
}

}  // namespace
