// The program's drive pulled in the middle of a change, and a container folder that refuses
// every write, on a store of two containers (the program's and a mirror) through the client
// data manager: whichever step meets the drive's loss, the user reads what happened, which drive
// or folder it concerns and what to do; a change told undecided is settled by the start with the
// drive back, and one told not written is not there.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "foundation/text_table.h"
#include "helpers/data_man_session.h"

namespace {

namespace fs = std::filesystem;

// Where the drive goes away, as the platform's door to the disk meets it.
enum class PullAt {
    PackBytes,     // while the pack's copy is written
    CatalogBytes,  // while the vault catalog's copy is written
    PackInPlace,   // after the change record is on the drive, as the pack goes into place
};

class PulledDriveTest : public DataManSession {
protected:
    void adjust_init(xml*) override { add_containers(1); }

    // The drive of the program's container goes away and leaves an empty folder at its path, as
    // a lazily unmounted stick leaves its mount point; back puts it back.
    static void pull() {
        fs::rename(self_->container(0), self_->container(0) + ".away");
        fs::create_directory(self_->container(0));
    }
    void back() {
        fs::remove(container(0));
        fs::rename(container(0) + ".away", container(0));
    }

    static bool ends_with(const std::u16string& text, const std::u16string& tail) {
        return text.size() >= tail.size() &&
               text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }
    // The door to the disk, pulling the drive where the test says.
    static int create(FileHandle* out, const char16_t* path) {
        const int rc = container_default_file_ops().create_file(out, path);
        const std::u16string file(path);
        const bool in_program_container = file.rfind(W(self_->container(0)), 0) == 0;
        if (rc == 0 && in_program_container &&
            ((pull_at_ == PullAt::PackBytes && ends_with(file, u".pck-$")) ||
             (pull_at_ == PullAt::CatalogBytes && ends_with(file, u"stickVaulto-00.vto-$"))))
            watched_ = *out;
        return rc;
    }
    static int write(FileHandle h, uint64_t offset, const void* data, size_t count,
                     size_t* written) {
        if (h != watched_ || watched_ == kInvalidFile)
            return container_default_file_ops().write_file(h, offset, data, count, written);
        // The drive goes at the first byte; every write to it fails from then on.
        if (!pulled_) pull();
        pulled_ = true;
        *written = 0;
        return fail(ERR_WRITE);
    }
    static int replace(const char16_t* source, const char16_t* target) {
        if (pull_at_ == PullAt::PackInPlace && !pulled_ && ends_with(target, u".pck") &&
            std::u16string(target).rfind(W(self_->container(0)), 0) == 0) {
            pull();
            pulled_ = true;
            return fail(ERR_RENAME);
        }
        return container_default_file_ops().replace_file(source, target);
    }

    void SetUp() override {
        self_ = this;
        pull_at_ = PullAt::PackBytes;
        watched_ = kInvalidFile;
        pulled_ = false;
        DataManSession::SetUp();
    }
    void TearDown() override {
        container_set_file_ops(nullptr);
        DataManSession::TearDown();
    }

    // The ids of the pack files the program's container holds.
    std::set<std::string> stored_packs() { return pack_ids_in(container_files(0, is_log_file)); }
    uint32_t listed_count() {
        uint32_t n = 0;
        EXPECT_EQ(DataMan::get_pack_count(&n), 0);
        return n;
    }
    void sign_in_again() {
        DataMan::logout();
        DataMan::stop_server();
        ASSERT_EQ(DataMan::start_server(), 0) << last_error;
        sign_in_at_root("anna");
    }

    static inline PulledDriveTest* self_ = nullptr;
    static inline PullAt pull_at_ = PullAt::PackBytes;
    static inline FileHandle watched_ = kInvalidFile;
    static inline bool pulled_ = false;
    static inline std::u16string torn_;  // the folder whose drive refuses to create in it
};

// A pull while a copy is written leaves nothing of the change: the refusal names the drive and
// says nothing was written, without a Retry question over a write error first. A pull after the
// change record is on the drive leaves the change to the start with the drive back: the user
// reads that it may have been stored, and the start stores it.
TEST_F(PulledDriveTest, EveryStepThatMeetsThePullNamesTheDriveAndTellsWhatBecameOfTheChange) {
    struct Case {
        const char* where;
        PullAt at;
        uint32_t code;
        std::string shown;  // the box the user reads
        bool stored;        // the pack is there once the drive is back
    };
    const std::u16string drive = W(container(0));
    const Case cases[] = {
        {"while the pack is written", PullAt::PackBytes, ERR_CONTAINER_GONE,
         N(text_get(ERR_OPERATION_FAILED)) + "\n\n" + N(text_format(27951, drive.c_str(), nullptr)),
         false},
        {"while the vault catalog is written", PullAt::CatalogBytes, ERR_CONTAINER_GONE,
         N(text_get(ERR_OPERATION_FAILED)) + "\n\n" + N(text_format(27951, drive.c_str(), nullptr)),
         false},
        {"after the change record is on the drive", PullAt::PackInPlace, ERR_CHANGE_UNSETTLED,
         N(text_get(ERR_CHANGE_UNSETTLED)) + "\n\n" + N(text_format(27956, drive.c_str(), nullptr)),
         true},
    };
    sign_in_at_root("anna");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const std::set<std::string> before = stored_packs();
        const uint32_t listed = listed_count();
        boxes();
        pull_at_ = c.at;
        watched_ = kInvalidFile;
        pulled_ = false;
        ContainerFileOps ops{};
        ops.create_file = create;
        ops.write_file = write;
        ops.replace_file = replace;
        container_set_file_ops(&ops);
        const int rc =
            DataMan::new_pack(make_pack("pulled", "bytes of the pack").c_str(), u"", nullptr);
        container_set_file_ops(nullptr);
        ASSERT_TRUE(pulled_);
        EXPECT_NE(rc, 0);
        EXPECT_EQ(last_error, c.code);
        EXPECT_EQ(boxes(), std::vector<std::string>{c.shown});
        // The client shows the vault as the server answered: without the pack.
        EXPECT_EQ(listed_count(), listed);
        // Once the drive is back, the start settles what the answer left open.
        back();
        sign_in_again();
        EXPECT_EQ(stored_packs().size(), before.size() + (c.stored ? 1 : 0));
        EXPECT_EQ(listed_count(), listed + (c.stored ? 1 : 0));
        EXPECT_EQ(container_files(0, is_log_file), container_files(1, is_log_file));
    }
}

// A folder of the program's container that its drive refuses to create anything in (a damaged
// folder): every change is refused with a message that names the container's folder and says to
// check the drive, nothing is written, the mirror keeps serving, and once the folder is sound
// again changes go through.
TEST_F(PulledDriveTest, AContainerFolderThatRefusesWritesIsNamedAndTheStoreKeepsServing) {
    sign_in_at_root("anna");
    torn_ = W(fs::path(place(0, "stickVaulto-00.vto")).parent_path().string());
    const std::set<std::string> before = stored_packs();
    const uint32_t listed = listed_count();
    boxes();
    ContainerFileOps ops{};
    ops.create_file = [](FileHandle* out, const char16_t* path) {
        if (std::u16string(path).rfind(torn_ + u"/", 0) == 0) return fail(ERR_CREATE);
        return container_default_file_ops().create_file(out, path);
    };
    container_set_file_ops(&ops);
    char16_t id[32];
    EXPECT_NE(DataMan::new_directory(u"a folder", id, 32), 0);
    EXPECT_EQ(last_error, static_cast<uint32_t>(ERR_CONTAINER_FAILED));
    EXPECT_NE(DataMan::new_pack(make_pack("refused", "bytes").c_str(), u"", nullptr), 0);
    EXPECT_EQ(last_error, static_cast<uint32_t>(ERR_CONTAINER_FAILED));
    const std::string shown = N(text_get(ERR_OPERATION_FAILED)) + "\n\n" +
                              N(text_format(27959, W(container(0)).c_str(), nullptr));
    EXPECT_EQ(boxes(), (std::vector<std::string>{shown, shown}));
    EXPECT_EQ(stored_packs(), before);
    EXPECT_EQ(listed_count(), listed);
    // The store still serves what it holds, and takes changes once the folder is sound again.
    sign_in_again();
    EXPECT_EQ(listed_count(), listed);
    container_set_file_ops(nullptr);
    EXPECT_EQ(DataMan::new_directory(u"a folder", id, 32), 0);
    EXPECT_TRUE(boxes().empty());
}

}  // namespace
