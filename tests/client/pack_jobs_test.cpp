/*
 * Exercises PackJobs on a DataManSession fixture that signs in, stores packs in the vault's
 * containers and reads them back. Packs are built from filelist documents made by files_list,
 * stored, selected, and then exported, unpacked, written back or replaced. Jobs report progress as
 * numeric codes to a callback. recording_callback collects them in g_reports and answers
 * ConfirmOverwrite, while temp_watching_callback samples the program's temporary folder. Messages
 * raised through hooks are read with boxes() and hook_questions(), and answers are queued
 * beforehand with hook_script_answers. Most tests end by checking that temp_files() returned to
 * zero or to the expected count.
 */
#include "client/pack_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "codecs/settings.h"
#include "helpers/data_man_session.h"

namespace {

namespace fs = std::filesystem;

// What a job's transfer reported: every code in order, and the files it was asked to replace.
struct Reports {
    // Every code passed to recording_callback, in arrival order.
    std::vector<uint32_t> codes;
    // The text of each ConfirmOverwrite report, or an empty string when the text is null.
    std::vector<std::string> replace_questions;
    // recording_callback's answer to ConfirmOverwrite; any other code is always answered true.
    bool allow_replace = true;
};
// Shared by the callbacks and tests; reset in SetUp and again per case where a test loops.
Reports g_reports;

// Records the code and returns true to let the job continue. For ConfirmOverwrite it also records
// the named file and returns allow_replace. The third argument is ignored.
bool recording_callback(uint32_t code, const char16_t* text, int32_t) {
    g_reports.codes.push_back(code);
    if (code == ConfirmOverwrite) {
        g_reports.replace_questions.push_back(text != nullptr ? N(text) : "");
        return g_reports.allow_replace;
    }
    return true;
}

class PackJobsTest : public DataManSession {
protected:
    void SetUp() override {
        DataManSession::SetUp();
        g_reports = Reports{};
    }
    void TearDown() override {
        // Removes any free-space override a test installed, so it cannot affect later tests.
        PackJobs::set_free_space_query(nullptr);
        DataManSession::TearDown();
    }

    // A filelist of plain files (name -> content) made in a source folder of the scratch tree.
    void files_list(xml& list, const std::string& title,
                    const std::vector<std::pair<std::string, std::string>>& files,
                    int compress = 2) {
        // Builds a filelist holding a title, a compress method (default 2) and one file element
        // per pair. Each file has a full path and a size, the size being the content's byte count
        // written as decimal text. Sources go under "src", so repeated names overwrite earlier
        // content.
        EXPECT_EQ(list.create(nullptr, "filelist"), 0);
        EXPECT_EQ(list.set_text(0, "filelist/title", title.c_str()), 0);
        EXPECT_EQ(list.set_int(0, "filelist/compress", compress), 0);
        fs::create_directories(at("src"));
        for (const auto& [name, content] : files) {
            const std::string source = at("src/" + name);
            write_text(source, content);
            // The set_text calls after append fill the file element just appended, as the stored
            // packs' member lists show.
            EXPECT_EQ(list.append(0, "filelist/file"), 0);
            EXPECT_EQ(list.set_text(0, "filelist/file/fullfilename", source.c_str()), 0);
            EXPECT_EQ(
                list.set_text(0, "filelist/file/filesize", std::to_string(content.size()).c_str()),
                0);
        }
    }
    // Stores a pack of those files at the root and selects it.
    void store_and_select(const std::string& title,
                          const std::vector<std::pair<std::string, std::string>>& files,
                          const char16_t* subtype = nullptr) {
        xml list;
        files_list(list, title, files);
        // An empty folder name stores the pack at the root. The callback is null, so no progress
        // is observed.
        ASSERT_EQ(PackJobs::store_new_pack(&list, u"", subtype, nullptr), 0) << last_error;
        select_only_pack();
    }
    // Selects the pack of that title.
    void select_titled(const std::string& title) {
        // Opens each listed pack only to read its title, closing it before moving on. The matching
        // index is selected and opened; if no title matches, the test fails.
        uint32_t count = 0;
        ASSERT_EQ(DataMan::get_pack_count(&count), 0);
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(DataMan::open_listed_pack(i), 0);
            const std::string listed = got(DataMan::get_listed_pack_title);
            DataMan::close_listed_pack();
            if (listed != title) continue;
            ASSERT_EQ(DataMan::select_pack_by_index(i), 0);
            ASSERT_EQ(DataMan::open_sel_pack(), 0);
            return;
        }
        FAIL() << "no pack " << title;
    }
    // The files the program's temporary folder holds (downloads and packs in the making).
    size_t temp_files() const {
        // Counts regular files at any depth; folders are not counted.
        size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(program_temp_))
            n += e.is_regular_file() ? 1 : 0;
        return n;
    }
};

TEST_F(PackJobsTest, ANewPackIsBuiltWithTheVaultKeyAndStored) {
    sign_in_at_root("anna");
    xml list;
    files_list(list, "Bills", {{"a.txt", "first"}, {"b.txt", std::string(70000, 'b')}});
    // Starts false, so a true value proves store_new_pack reported the pack file as built.
    bool built = false;
    ASSERT_EQ(PackJobs::store_new_pack(&list, u"", u"file", recording_callback, &built), 0)
        << last_error;
    EXPECT_TRUE(built);
    // The builder's and the sender's phases reported to the job's callback.
    EXPECT_NE(std::find(g_reports.codes.begin(), g_reports.codes.end(), CompressStart),
              g_reports.codes.end());
    EXPECT_NE(std::find(g_reports.codes.begin(), g_reports.codes.end(), UploadStart),
              g_reports.codes.end());
    // Both the built pack and any transfer files are gone from the temporary folder after storing.
    EXPECT_EQ(temp_files(), 0u);
    select_only_pack();
    EXPECT_EQ(got(DataMan::get_sel_pack_title), "Bills");
    EXPECT_EQ(got(DataMan::get_sel_pack_subtype), "file");
    // The pack opens with the vault's key, read here from the test's own copy.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a.txt", "first"}, {"b.txt", std::string(70000, 'b')}};
    // Members are compared in order, matching their order in the filelist.
    EXPECT_EQ(downloaded_members(), expected);
}

TEST_F(PackJobsTest, NoJobRunsWithoutAnOpenVault) {
    // Signed in, the key is held; once the vault is closed no job may read it.
    sign_in_at_root("anna");
    DataMan::close_cur_vaulto();
    xml list;
    files_list(list, "Bills", {{"a.txt", "first"}});
    // A free temporary name that the refused build must not create.
    char16_t target[kPathCapacity];
    ASSERT_EQ(temp_file_name(target, kPathCapacity), 0);
    EXPECT_EQ(PackJobs::build_pack_file(target, &list, nullptr), 1);
    EXPECT_EQ(last_error, ERR_OPEN);
    EXPECT_FALSE(file_exists(target));

    // Starts true, so a false value proves the refused job cleared it.
    bool built = true;
    EXPECT_EQ(PackJobs::store_new_pack(&list, u"", nullptr, nullptr, &built), 1);
    EXPECT_FALSE(built);
    EXPECT_EQ(temp_files(), 0u);
    ASSERT_EQ(DataMan::open_cur_vaulto(), 0);
    // Starts at 99, so reading 0 after reopening the vault shows that nothing was stored while it
    // was closed.
    uint32_t count = 99;
    ASSERT_EQ(DataMan::get_pack_count(&count), 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(PackJobsTest, ExportWritesTheWholePackOrTheChosenMembers) {
    sign_in_at_root("anna");
    store_and_select("Docs", {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", "gamma"}});
    const std::string all = at("out/all");
    ASSERT_EQ(PackJobs::make_export_folder(W(all).c_str()), 0);
    // An empty index list exports every member.
    ASSERT_EQ(PackJobs::export_selected_pack(W(all).c_str(), {}, nullptr), 0) << last_error;
    EXPECT_EQ(tree(all), (std::map<std::string, std::string>{
                             {"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", "gamma"}}));
    const std::string some = at("out/some");
    ASSERT_EQ(PackJobs::make_export_folder(W(some).c_str()), 0);
    // Indexes 2 and 0 select c.txt and a.txt, leaving b.txt out; the result is compared as a map,
    // so the order given does not matter.
    ASSERT_EQ(PackJobs::export_selected_pack(W(some).c_str(), {2, 0}, nullptr), 0);
    EXPECT_EQ(tree(some),
              (std::map<std::string, std::string>{{"a.txt", "alpha"}, {"c.txt", "gamma"}}));
    // The downloads went with the exports.
    EXPECT_EQ(temp_files(), 0u);
}

// The largest sum of file sizes the program's temporary folder held at any report of a job.
std::string g_watched_temp;
// Reset before each measured export.
uint64_t g_temp_peak = 0;

// At every report, sums the file sizes under g_watched_temp and keeps the largest sum seen. Always
// returns true, so watching never stops a job.
bool temp_watching_callback(uint32_t, const char16_t*, int32_t) {
    uint64_t sum = 0;
    for (const auto& e : fs::recursive_directory_iterator(g_watched_temp))
        if (e.is_regular_file()) sum += e.file_size();
    g_temp_peak = std::max(g_temp_peak, sum);
    return true;
}

// What the request and response files of a job take beside a pack, at most.
constexpr uint64_t kEnvelopeRoom = 65536;

// A store of two containers, the pack's copies side by side.
class MirroredExportTest : public PackJobsTest {
protected:
    // Adds one container to the session's setup, giving each pack a primary copy and one mirror.
    void adjust_init(xml*) override { add_containers(1); }
};

// The export reads the stored pack once, decrypting it, and puts no file in place before the
// pack's checksum held. A copy damaged in the primary container is never exported: the export
// asks again, a verified copy from the mirror serves, and the primary is repaired. With every
// copy damaged nothing is exported. A stored pack never takes more than its own size in the
// temporary folder.
TEST_F(MirroredExportTest, ADamagedCopyIsNeverExportedAndAGoodMirrorServes) {
    sign_in_at_root("anna");
    std::string big;
    // Fills 300000 bytes from a linear congruential sequence seeded at 7, taking the top byte of
    // each state. The content is repeatable across runs without being a run of one byte.
    for (uint32_t x = 7; big.size() < 300000;)
        big += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    const std::map<std::string, std::string> members = {{"a.bin", big}, {"b.txt", "beta"}};
    struct Damage {
        const char* what;
        void (*apply)(std::string&);
    };
    // Three ways to spoil a stored copy: flip one bit 1000 bytes before the end, flip one bit in
    // byte 12, or cut off the second half.
    const Damage damages[] = {
        {"ciphertext", [](std::string& b) { b[b.size() - 1000] ^= 0x04; }},
        {"header", [](std::string& b) { b[12] ^= 0x01; }},
        {"truncated", [](std::string& b) { b.resize(b.size() / 2); }},
    };
    g_watched_temp = program_temp_;
    int made = 0;
    for (int compress : {0, 2}) {
        const std::string title = "Docs" + std::to_string(compress);
        // The new pack's id is the one in container 0 that was not there before this store. Its
        // .pck file is then read from both containers, and the two copies must match.
        const auto before = pack_ids_in(container_files(0, is_log_file));
        xml list;
        files_list(list, title, {members.begin(), members.end()}, compress);
        ASSERT_EQ(PackJobs::store_new_pack(&list, u"", nullptr, nullptr), 0) << last_error;
        select_titled(title);
        std::string id;
        for (const std::string& p : pack_ids_in(container_files(0, is_log_file)))
            if (before.count(p) == 0) id = p;
        ASSERT_FALSE(id.empty());
        const std::string name = id + ".pck";
        const std::string good = read_text(place(0, name));
        ASSERT_EQ(read_text(place(1, name)), good);
        // With every false only the primary copy is damaged; with every true both copies are.
        for (bool every : {false, true}) {
            for (const Damage& d : damages) {
                SCOPED_TRACE(title + (every ? " every copy " : " primary ") + d.what);
                std::string bad = good;
                d.apply(bad);
                write_text(place(0, name), bad);
                if (every) write_text(place(1, name), bad);
                const std::string out = at("out/" + std::to_string(++made));
                ASSERT_EQ(PackJobs::make_export_folder(W(out).c_str()), 0);
                g_temp_peak = 0;
                const int result =
                    PackJobs::export_selected_pack(W(out).c_str(), {}, temp_watching_callback);
                // With both copies bad the export returns 1 and the target stays empty, and the
                // good bytes are written back so later rounds start sound. With only the primary
                // bad the export succeeds and both copies read as good afterwards.
                if (every) {
                    EXPECT_EQ(result, 1);
                    EXPECT_TRUE(fs::is_empty(out));
                    write_text(place(0, name), good);
                    write_text(place(1, name), good);
                } else {
                    EXPECT_EQ(result, 0) << last_error;
                    EXPECT_EQ(tree(out), members);
                    EXPECT_EQ(read_text(place(0, name)), good);
                    EXPECT_EQ(read_text(place(1, name)), good);
                }
                EXPECT_EQ(temp_files(), 0u);
                if (compress == 0) {
                    // The temporary-folder peak is bounded by the pack's size plus kEnvelopeRoom
                    // only for compress 0.
                    EXPECT_LE(g_temp_peak, good.size() + kEnvelopeRoom);
                }
            }
        }
        // Sound copies: exported straight from the store's copy.
        const std::string out = at("out/" + std::to_string(++made));
        ASSERT_EQ(PackJobs::make_export_folder(W(out).c_str()), 0);
        g_temp_peak = 0;
        // With both copies sound, the export succeeds under the same bound.
        ASSERT_EQ(PackJobs::export_selected_pack(W(out).c_str(), {}, temp_watching_callback), 0);
        EXPECT_EQ(tree(out), members);
        if (compress == 0) {
            EXPECT_LE(g_temp_peak, good.size() + kEnvelopeRoom);
        }
    }
}

TEST_F(PackJobsTest, AnExistingFileIsReplacedOnlyWhenTheUserSaysSo) {
    sign_in_at_root("anna");
    store_and_select("Docs", {{"a.txt", "alpha"}, {"b.txt", "beta"}});
    const std::string out = at("out");
    fs::create_directories(out);
    struct Case {
        const char* what;
        std::vector<MessageAnswer> answers;
        int result;
        const char* a;
        const char* b;
    } cases[] = {
        {"no answer", {}, 1, "mine a", "mine b"},
        {"No to the first", {MessageAnswer::No, MessageAnswer::Yes}, 1, "mine a", "mine b"},
        {"Yes to both", {MessageAnswer::Yes, MessageAnswer::Yes}, 0, "alpha", "beta"},
    };
    // Cases, in order: no queued answer, No then Yes, and Yes twice. Only Yes twice replaces the
    // user's files; the other two return 1 and leave both files as written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(out + "/a.txt", "mine a");
        write_text(out + "/b.txt", "mine b");
        g_reports = Reports{};
        boxes();
        // Answers are queued one by one for successive questions; the first case queues none.
        for (MessageAnswer answer : c.answers) hook_script_answers({answer});
        // recording_callback keeps allow_replace true here, so any refusal must come from the
        // message answers.
        EXPECT_EQ(PackJobs::export_selected_pack(W(out).c_str(), {}, recording_callback), c.result);
        EXPECT_EQ(read_text(out + "/a.txt"), c.a);
        EXPECT_EQ(read_text(out + "/b.txt"), c.b);
        // The question names the file where it lies; the transfer's callback never sees it.
        const std::vector<std::string> asked = boxes();
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked[0], out + "/a.txt");
        // This export's first question sits asked.size() entries from the end of hook_questions
        // and offers Yes, No and Cancel.
        EXPECT_EQ(hook_questions()[hook_questions().size() - asked.size()].buttons,
                  MessageButtons::YesNoCancel);
        // The replace question goes only through the message hook; the transfer callback never
        // receives ConfirmOverwrite, though it still sees DownloadStart.
        EXPECT_TRUE(g_reports.replace_questions.empty());
        EXPECT_NE(std::find(g_reports.codes.begin(), g_reports.codes.end(), DownloadStart),
                  g_reports.codes.end());
        EXPECT_EQ(temp_files(), 0u);
    }
}

TEST_F(PackJobsTest, ExportNeedsRoomInTheTemporaryFolderAndInTheTarget) {
    sign_in_at_root("anna");
    store_and_select("Docs", {{"a.txt", "alpha"}});
    const std::string out = at("out");
    fs::create_directories(out);
    struct Case {
        const char* what;
        bool temp_full;
        bool target_full;
        std::string named;  // the folder the message names
    } cases[] = {
        {"temporary folder full", true, false, program_temp_},
        {"target full", false, true, out},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reports 8 MiB free for the folder the case marks full and 1000000 MiB otherwise. Only
        // the exact target path counts as the target; any other path counts as the temporary
        // folder.
        PackJobs::set_free_space_query([&](const char16_t* path, uint64_t* free_mib) {
            const bool full = N(path) == out ? c.target_full : c.temp_full;
            *free_mib = full ? 8 : 1000000;
            return 0;
        });
        boxes();
        int refusals = 0;
        // The fourth argument runs on refusal and must run exactly once.
        EXPECT_EQ(PackJobs::export_selected_pack(W(out).c_str(), {}, nullptr, [&] { ++refusals; }),
                  1);
        EXPECT_EQ(last_error, ERR_NOT_ENOUGH_SPACE);
        EXPECT_EQ(refusals, 1);
        // The single message names the folder that lacked room, and neither folder keeps any file.
        EXPECT_EQ(boxes(), std::vector<std::string>{"Not enough space on disc '" + c.named + "'."});
        EXPECT_TRUE(fs::is_empty(out));
        EXPECT_EQ(temp_files(), 0u);
    }
}

TEST_F(PackJobsTest, AnExportFolderIsMadeOrRefused) {
    fs::create_directories(at("there"));
    write_text(at("a-file"), "x");
    // An existing folder is accepted, and missing parents of a deep path are created.
    EXPECT_EQ(PackJobs::make_export_folder(W(at("there")).c_str()), 0);
    EXPECT_EQ(PackJobs::make_export_folder(W(at("new/deep")).c_str()), 0);
    EXPECT_TRUE(fs::is_directory(at("new/deep")));
    boxes();
    // A path that is an existing regular file is refused with ERR_CREATE and a message naming it.
    // An empty path is refused too.
    EXPECT_EQ(PackJobs::make_export_folder(W(at("a-file")).c_str()), 1);
    EXPECT_EQ(last_error, ERR_CREATE);
    EXPECT_EQ(boxes(), std::vector<std::string>{"Can't create directory " + at("a-file") + "."});
    EXPECT_EQ(PackJobs::make_export_folder(u""), 1);
}

TEST_F(PackJobsTest, AMemberIsUnpackedAndWrittenBackToItsPackWhereverItLies) {
    sign_in_at_root("anna");
    store_and_select("Note", {{"note.txt", "first"}}, u"file");
    WatchedPack pack;
    ASSERT_EQ(selected_watched_pack(pack), 0);
    // 2 is files_list's default compress method, carried into the watched pack.
    EXPECT_EQ(pack.compress, 2u);
    PackWorkFolder folder;
    ASSERT_EQ(PackJobs::unpack_selected_pack(folder, nullptr), 0) << last_error;
    std::u16string member;
    ASSERT_EQ(folder.member_path("note.txt", member), 0);
    EXPECT_EQ(read_text(N(member)), "first");
    // The unpacked file's stamp is taken now, so the later edit shows as a change.
    const FileStamp stored = FileStamp::of(member.c_str());
    // Only the work folder's file and the folder's record remain: the download is gone.
    EXPECT_EQ(temp_files(), 2u);

    // The user renames the pack and selects another one; the edit still reaches the first one,
    // under its new title.
    ASSERT_EQ(DataMan::rename_pack(u"Renamed"), 0);
    xml other;
    files_list(other, "Other", {{"other.txt", "other"}});
    ASSERT_EQ(PackJobs::store_new_pack(&other, u"", nullptr, nullptr), 0);
    select_titled("Other");
    write_text(N(member), "second");
    EXPECT_FALSE(FileStamp::of(member.c_str()) == stored);
    // pack was captured before the rename and reselection, yet the write-back still reaches it and
    // leaves "Other" selected.
    ASSERT_EQ(PackJobs::write_back_member(pack, member.c_str(), nullptr), 0) << last_error;
    EXPECT_EQ(got(DataMan::get_sel_pack_title), "Other");

    select_titled("Renamed");
    // The renamed pack now holds the edited text.
    EXPECT_EQ(read_text(extract_selected_pack() + "/note.txt"), "second");

    // A pack deleted meanwhile leaves the file not stored, with the data manager's refusal.
    ASSERT_EQ(DataMan::delete_sel_pack(), 0);
    // Once the pack is deleted, write-back fails with ERR_PACK_NOT_IN_VAULTO and the edited local
    // file is kept.
    EXPECT_EQ(PackJobs::write_back_member(pack, member.c_str(), nullptr), 1);
    EXPECT_EQ(last_error, ERR_PACK_NOT_IN_VAULTO);
    EXPECT_EQ(read_text(N(member)), "second");
}

TEST_F(PackJobsTest, AFailedUnpackLeavesNoFolderBehind) {
    sign_in_at_root("anna");
    store_and_select("Note", {{"note.txt", "first"}}, u"file");
    // The key no longer matches the pack: the vault's key changed under the session.
    ASSERT_EQ(DataMan::set_vaulto_key("ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ"), 0);
    PackWorkFolder folder;
    EXPECT_EQ(PackJobs::unpack_selected_pack(folder, nullptr), 1);
    // No work folder path is recorded, and the temporary folder is empty.
    EXPECT_TRUE(folder.path().empty());
    EXPECT_TRUE(fs::is_empty(program_temp_));
}

TEST_F(PackJobsTest, AWorkFolderReplacesThePackInThePacksOrder) {
    sign_in_at_root("anna");
    store_and_select("Docs", {{"b.txt", "bee"}, {"a.txt", "ay"}});
    PackWorkFolder folder;
    ASSERT_EQ(PackJobs::unpack_selected_pack(folder, nullptr), 0);
    // In the work folder, a.txt is edited and 0-new.txt is added before the replacement.
    write_text(N(folder.path()) + "/a.txt", "ay 2");
    write_text(N(folder.path()) + "/0-new.txt", "new");
    WatchedPack pack;
    ASSERT_EQ(selected_watched_pack(pack), 0);
    ASSERT_EQ(DataMan::rename_pack(u"Docs 2"), 0);
    const std::u16string root = folder.path();
    // Files are given as a.txt, 0-new.txt, b.txt, with the previous order b.txt, a.txt. The stored
    // order keeps b then a and appends the new file, so neither the given order nor name order
    // decides. The rename made beforehand survives.
    ASSERT_EQ(PackJobs::replace_pack_from_files(
                  pack, root, {root + u"/a.txt", root + u"/0-new.txt", root + u"/b.txt"},
                  {u"b.txt", u"a.txt"}, nullptr),
              0)
        << last_error;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"b.txt", "bee"}, {"a.txt", "ay 2"}, {"0-new.txt", "new"}};
    EXPECT_EQ(downloaded_members(), expected);
    EXPECT_EQ(got(DataMan::get_sel_pack_title), "Docs 2");
}

TEST_F(PackJobsTest, ChosenFilesAndFoldersBecomeAPack) {
    sign_in_at_root("anna");
    fs::create_directories(at("src/docs/deep"));
    write_text(at("src/top.txt"), "top");
    write_text(at("src/docs/a.txt"), "alpha");
    write_text(at("src/docs/deep/b.txt"), "beta");
    // A file entry and a folder entry. The folder lists its files with their sizes; its size is
    // their sum (5 + 4 = 9), and its file_count is 2.
    std::vector<PackJobs::SourceEntry> entries(2);
    entries[0].short_name = u"top.txt";
    entries[0].full_name = wat("src/top.txt");
    entries[0].size = 3;
    entries[0].file_count = 1;
    entries[1].folder = true;
    entries[1].short_name = u"docs";
    entries[1].full_name = wat("src/docs");
    entries[1].files = {{wat("src/docs/a.txt"), 5}, {wat("src/docs/deep/b.txt"), 4}};
    entries[1].size = 9;
    entries[1].file_count = 2;
    xml list;
    // A title longer than a pack takes is cut.
    ASSERT_EQ(PackJobs::write_filelist(&list, entries, std::u16string(200, u'T'), 1), 0);
    ASSERT_EQ(PackJobs::store_new_pack(&list, u"", nullptr, nullptr), 0) << last_error;
    select_only_pack();
    EXPECT_EQ(got(DataMan::get_sel_pack_title), std::string(kPackTitleMax, 'T'));
    uint32_t compress = 0;
    ASSERT_EQ(DataMan::get_sel_pack_compress(&compress), 0);
    EXPECT_EQ(compress, 1u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"top.txt", "top"}, {"docs/a.txt", "alpha"}, {"docs/deep/b.txt", "beta"}};
    // Folder members keep their paths below the folder's short name.
    EXPECT_EQ(downloaded_members(), expected);
}

TEST(PackSources, ACollectionIsBuiltOnlyWithATitleAndBelowTheLimit) {
    struct Case {
        size_t entries;
        uint64_t total;
        bool title;
        bool expected;
    } cases[] = {
        {1, 1, true, true},
        {0, 0, true, false},
        {1, 0, true, false},  // only empty files
        {1, 1, false, false},
        {3, kPackTotalLimit - 1, true, true},
        {3, kPackTotalLimit, true, false},
    };
    // A pack can be built only with at least one entry, a total above 0, a title, and a total
    // below kPackTotalLimit. A total of exactly kPackTotalLimit is refused.
    for (const Case& c : cases)
        EXPECT_EQ(PackJobs::can_build_pack(c.entries, c.total, c.title), c.expected)
            << c.entries << " " << c.total << " " << c.title;
}

TEST_F(PackJobsTest, TheDefaultCompressionComesFromTheSettings) {
    EXPECT_EQ(PackJobs::default_compress_method(), 0);  // no settings file yet
    struct Case {
        const char* stored;
        int expected;
    } cases[] = {{"1", 1}, {"2", 2}, {"3", 0}, {"-1", 0}, {"x", 0}};
    // Stored values 1 and 2 are taken as they are; 3, -1 and non-numeric text fall back to 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        xml settings;
        ASSERT_EQ(settings.create(nullptr, "Settings"), 0);
        ASSERT_EQ(settings.set_text(0, "Settings/compress/default_compress_method", c.stored), 0);
        ASSERT_EQ(settings_write_document("Settings", &settings), 0);
        // Preset to 7 so the check shows that reading the setting never writes last_error, even
        // for a rejected value.
        last_error = 7;
        EXPECT_EQ(PackJobs::default_compress_method(), c.expected);
        EXPECT_EQ(last_error, 7u);
    }
}

}  // namespace
