// A store write that dies at any step: each container must still hold the file's old or new
// content whole (never a mix), at least one container must hold it, and a write reported as
// done must read back new.
#include <gtest/gtest.h>

#include <climits>

#include <algorithm>
#include <utility>

#include "codecs/crypt.h"
#include "server/store_handler.h"
#include "store_fixture.h"

namespace {

const std::u16string kPack = u"aaa00001-00.pck";
const std::u16string kOther = u"bbb00002-00.pck";

// The file operations with a death at call number die_at: that call and every later one fail.
// Gently, the dying call does nothing; otherwise it does half its work first (half the bytes
// written, the file created, the rename or delete done) as a crash right after it would leave.
struct Death {
    static inline int calls = 0;
    static inline int die_at = INT_MAX;
    static inline bool gently = true;
    // 0: alive; 1: this call dies; 2: already dead.
    static int state() {
        ++calls;
        return calls < die_at ? 0 : calls == die_at ? 1 : 2;
    }
    static const ContainerFileOps& real() { return container_default_file_ops(); }

    static int create(FileHandle* out, const char16_t* path) {
        int s = state();
        if (s == 0) return real().create_file(out, path);
        if (s == 1 && !gently && real().create_file(out, path) == 0) file_close(out);
        *out = kInvalidFile;
        return fail(ERR_CREATE);
    }
    static int write(FileHandle h, uint64_t offset, const void* data, size_t n, size_t* written) {
        int s = state();
        if (s == 0) return real().write_file(h, offset, data, n, written);
        if (s == 1 && !gently && n > 1) real().write_file(h, offset, data, n / 2, written);
        *written = 0;
        return fail(ERR_WRITE);
    }
    static int sync(FileHandle h) { return state() == 0 ? real().sync_file(h) : fail(ERR_WRITE); }
    static int replace(const char16_t* a, const char16_t* b) {
        int s = state();
        if (s == 0) return real().replace_file(a, b);
        if (s == 1 && !gently) real().replace_file(a, b);
        return fail(ERR_RENAME);
    }
    static int remove(const char16_t* path) {
        int s = state();
        if (s == 0) return real().delete_file(path);
        if (s == 1 && !gently) real().delete_file(path);
        return fail(ERR_DELETE);
    }
    static void install(int at, bool gentle) {
        calls = 0;
        die_at = at;
        gently = gentle;
        static const ContainerFileOps ops = {create, write, sync, replace, remove};
        container_set_file_ops(&ops);
    }
};

class FaultTest : public StoreTest {
protected:
    // Two chunks each, of different sizes, so a mix of the two would show.
    const std::string old_ = crypt_file(std::string(1048576 + 500, 'o'));
    const std::string new_ = crypt_file(std::string(1048576 + 4000, 'n'));
    const std::string other_ = crypt_file("an unrelated pack");
    static constexpr int kContainers = 3;
    static constexpr int kPrimary = 1;

    void fresh_store() {
        StoreHandler::end();
        for (int i = 0; i < kContainers; ++i) fs::remove_all(folder(i));
        open_catalog(kContainers, kPrimary);
        ASSERT_EQ(put(kPack, old_), 0);
        ASSERT_EQ(put(kOther, other_), 0);
    }

    // Every container holds old, new or nothing; the primary and at least one container hold
    // the file; nothing else in the store changed.
    void expect_whole(const std::string& reported_content) {
        int holding = 0;
        for (int i = 0; i < kContainers; ++i) {
            std::string held = read_bytes(place(i, kPack));
            EXPECT_TRUE(held == old_ || held == new_ || held == "<missing>")
                << "container " << i << " holds " << held.size() << " mixed bytes";
            holding += held != "<missing>";
            EXPECT_EQ(read_bytes(place(i, kOther)), other_);
        }
        EXPECT_NE(read_bytes(place(kPrimary, kPack)), "<missing>");
        EXPECT_GE(holding, 1);
        std::string read = get(kPack);
        if (!reported_content.empty())
            EXPECT_EQ(read, reported_content);
        else
            EXPECT_TRUE(read == old_ || read == new_);
    }

    // The new content put from memory, known in the change record by its crypt checksum.
    int put_from_memory(const std::u16string& name, const std::string& bytes) {
        CryptHeader header;
        if (Crypt::parse_header(reinterpret_cast<const uint8_t*>(bytes.data()),
                                std::min(bytes.size(), Crypt::kChunkSize), bytes.size(),
                                &header) != 0)
            return 1;
        return StoreHandler::put_store_bytes(bytes.data(), bytes.size(), name.c_str(),
                                             header.digest);
    }

    // A write of the new content (by the writer given) that dies at every step in turn.
    template <typename Writer>
    void die_at_every_step(Writer write) {
        fresh_store();
        Death::install(INT_MAX, true);
        ASSERT_EQ(write(kPack, new_), 0);
        const int steps = Death::calls;
        ASSERT_GT(steps, 10);
        container_set_file_ops(nullptr);

        for (bool gently : {true, false}) {
            for (int at = 1; at <= steps; ++at) {
                SCOPED_TRACE(testing::Message()
                             << "death at step " << at << (gently ? "" : ", hard"));
                fresh_store();
                hooks_reset();
                Death::install(at, gently);
                int rc = write(kPack, new_);
                container_set_file_ops(nullptr);
                expect_whole(rc == 0 ? new_ : "");
                // The store heals: the next write goes through everywhere.
                ASSERT_EQ(write(kPack, new_), 0);
                for (int i = 0; i < kContainers; ++i) EXPECT_EQ(read_bytes(place(i, kPack)), new_);
            }
        }
    }
};

TEST_F(FaultTest, AWriteThatDiesAnywhereLeavesOldOrNewContent) {
    die_at_every_step(
        [this](const std::u16string& name, const std::string& bytes) { return put(name, bytes); });
}

TEST_F(FaultTest, AWriteFromMemoryThatDiesAnywhereLeavesOldOrNewContent) {
    die_at_every_step([this](const std::u16string& name, const std::string& bytes) {
        return put_from_memory(name, bytes);
    });
}

TEST_F(FaultTest, ARepairThatDiesAnywhereDestroysNoGoodCopy) {
    // The primary lost its copy; reading repairs it and the third container from the first.
    auto prepare = [&] {
        fresh_store();
        fs::remove(place(kPrimary, kPack));
        write_bytes(place(2, kPack), new_.substr(0, 1000));  // a damaged copy in the third
    };
    prepare();
    Death::install(INT_MAX, true);
    EXPECT_EQ(get(kPack), old_);
    const int steps = Death::calls;
    container_set_file_ops(nullptr);
    ASSERT_GT(steps, 5);

    for (bool gently : {true, false}) {
        for (int at = 1; at <= steps; ++at) {
            SCOPED_TRACE(testing::Message() << "death at step " << at << (gently ? "" : ", hard"));
            prepare();
            hooks_reset();
            Death::install(at, gently);
            EXPECT_EQ(get(kPack), old_);  // the read itself never depends on the repair
            container_set_file_ops(nullptr);
            EXPECT_EQ(read_bytes(place(0, kPack)), old_);  // the good copy it came from
            for (int i : {kPrimary, 2}) {
                std::string held = read_bytes(place(i, kPack));
                EXPECT_TRUE(held == old_ || held == "<missing>" || held == new_.substr(0, 1000))
                    << "container " << i;
            }
        }
    }
}

// The change record a crash left, completed by hand-made states: each copy that holds the new
// content goes into place, a container holding it nowhere gets the bytes of one that does (the
// primary's or, when the primary lost them, another's), a write whose new content no container
// holds verified is taken back, and a recorded delete is done everywhere. The record of a change
// that was finished (its end not kept through a power cut) changes nothing.
TEST_F(FaultTest, ALeftChangeRecordIsCompletedFromWhatTheContainersHold) {
    // The new content with one byte of its data part changed: its header is the new one's.
    std::string damaged = new_;
    damaged[damaged.size() - 100] ^= 1;
    struct Case {
        const char* what;
        std::string primary, primary_copy;  // the primary's file and "-$" copy ("" none)
        std::string other, other_copy;      // the same in the two other containers
        bool deleted;                       // the record deletes the file instead
        std::string expected;               // in every container afterwards
    } cases[] = {
        {"nothing renamed yet", old_, new_, old_, new_, false, new_},
        {"the primary renamed", new_, "", old_, new_, false, new_},
        {"a container lost its copy", new_, "", old_, "", false, new_},
        {"only other containers hold the new content", "", "", old_, new_, false, new_},
        {"the primary lost the new content", old_, "", old_, new_, false, new_},
        {"no container holds the new content", old_, "", old_, "", false, old_},
        {"a delete half done", "", "", old_, "", true, "<missing>"},
        {"the primary's copy damaged", old_, damaged, old_, new_, false, new_},
        {"every copy damaged", old_, damaged, old_, damaged, false, old_},
        {"a finished write", new_, "", new_, "", false, new_},
        {"a finished delete", "", "", "", "", true, "<missing>"},
    };
    // A write is named by the SHA-1 of its whole new content ("W"), or by the checksum its crypt
    // header carries ("C"), which only a copy that verifies may match.
    auto hex_of = [](const uint8_t* digest) {
        std::string hex;
        for (size_t i = 0; i < kSha1DigestSize; ++i) {
            char two[3];
            snprintf(two, sizeof two, "%02x", digest[i]);
            hex += two;
        }
        return hex;
    };
    uint8_t digest[kSha1DigestSize];
    sha1_digest(new_.data(), new_.size(), digest);
    CryptHeader header;
    ASSERT_EQ(Crypt::parse_header(reinterpret_cast<const uint8_t*>(new_.data()), Crypt::kChunkSize,
                                  new_.size(), &header),
              0);
    for (const auto& [line, hex] :
         {std::pair{"W ", hex_of(digest)}, std::pair{"C ", hex_of(header.digest)}})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << line);
            fresh_store();
            for (int i = 0; i < kContainers; ++i) {
                const std::string& file = i == kPrimary ? c.primary : c.other;
                const std::string& copy = i == kPrimary ? c.primary_copy : c.other_copy;
                fs::remove(place(i, kPack));
                if (!file.empty()) write_bytes(place(i, kPack), file);
                if (!copy.empty()) write_bytes(place(i, kPack + u"-$"), copy);
            }
            std::string record = "stickVaulto store change\n";
            record += c.deleted ? "D - " : line + hex + " ";
            record += narrow(kPack) + "\n";
            write_bytes(folder(kPrimary) / narrow(kChangeRecordName), record);

            ASSERT_EQ(StoreHandler::recover_changes(), 0);
            for (int i = 0; i < kContainers; ++i) {
                EXPECT_EQ(read_bytes(place(i, kPack)), c.expected) << "container " << i;
                EXPECT_EQ(read_bytes(place(i, kPack + u"-$")), "<missing>") << "container " << i;
                EXPECT_EQ(read_bytes(place(i, kOther)), other_);
            }
            EXPECT_FALSE(fs::exists(folder(kPrimary) / narrow(kChangeRecordName)));
        }
}

// A change goes forward or back as a whole: two writes, the first of which the primary lost
// (neither its file nor its "-$" copy, as a rename that is not atomic can leave it). When another
// container holds the first one's new content, both go forward from there; when none holds it
// verified, both are taken back, the second's copies deleted although the primary holds them.
TEST_F(FaultTest, ALeftChangeGoesForwardOrBackAsAWhole) {
    std::string damaged = new_;
    damaged[damaged.size() - 100] ^= 1;
    const std::string other_new = crypt_file("the unrelated pack, changed");
    CryptHeader pack_header, other_header;
    ASSERT_EQ(Crypt::parse_header(reinterpret_cast<const uint8_t*>(new_.data()), Crypt::kChunkSize,
                                  new_.size(), &pack_header),
              0);
    ASSERT_EQ(Crypt::parse_header(reinterpret_cast<const uint8_t*>(other_new.data()),
                                  other_new.size(), other_new.size(), &other_header),
              0);
    auto line = [](const CryptHeader& header, const std::u16string& name) {
        std::string text = "C ";
        for (size_t i = 0; i < kSha1DigestSize; ++i) {
            char two[3];
            snprintf(two, sizeof two, "%02x", header.digest[i]);
            text += two;
        }
        return text + " " + narrow(name) + "\n";
    };
    for (bool elsewhere : {true, false}) {
        SCOPED_TRACE(elsewhere ? "the new content in another container" : "nowhere verified");
        fresh_store();
        for (int i = 0; i < kContainers; ++i) {
            if (i == kPrimary)
                fs::remove(place(i, kPack));
            else
                write_bytes(place(i, kPack + u"-$"), elsewhere && i == 2 ? new_ : damaged);
            write_bytes(place(i, kOther + u"-$"), other_new);
        }
        write_bytes(
            folder(kPrimary) / narrow(kChangeRecordName),
            "stickVaulto store change\n" + line(pack_header, kPack) + line(other_header, kOther));

        ASSERT_EQ(StoreHandler::recover_changes(), 0);
        for (int i = 0; i < kContainers; ++i) {
            SCOPED_TRACE(testing::Message() << "container " << i);
            EXPECT_EQ(read_bytes(place(i, kPack)), elsewhere       ? new_
                                                   : i == kPrimary ? "<missing>"
                                                                   : old_);
            EXPECT_EQ(read_bytes(place(i, kOther)), elsewhere ? other_new : other_);
            EXPECT_EQ(read_bytes(place(i, kPack + u"-$")), "<missing>");
            EXPECT_EQ(read_bytes(place(i, kOther + u"-$")), "<missing>");
        }
        EXPECT_FALSE(fs::exists(folder(kPrimary) / narrow(kChangeRecordName)));
    }
}

}  // namespace
