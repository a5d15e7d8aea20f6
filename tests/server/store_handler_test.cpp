#include "server/store_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "foundation/mem_buf.h"
#include "foundation/text_table.h"
#include "store_fixture.h"

namespace {

constexpr uint64_t kMiB = 1048576;
const std::u16string kPack = u"abc12345-00.pck";

using StoreHandlerTest = StoreTest;

TEST_F(StoreHandlerTest, SpaceIsBookedInWholeMiBAndASignedRemainder) {
    struct Case {
        const char* what;
        uint64_t free_mib;
        int64_t under;
        size_t old_size;  // 0: no older file
        size_t new_size;
        uint32_t error;  // 0: the write succeeds
        uint64_t free_after;
        int64_t under_after;
    } cases[] = {
        {"exactly the room left", 1, 0, 0, kMiB, 0, 1, kMiB},
        {"one byte too many", 1, 0, 0, kMiB + 1, ERR_DISK_FULL, 1, 0},
        {"a MiB and a byte", 10, 0, 0, kMiB + 1, 0, 9, 1},
        {"a smaller replacement", 10, 0, 300, 100, 0, 10, -200},
        {"a credit takes a small file into a full store", 0, -200, 0, 150, 0, 0, -50},
        {"the credit is not enough", 0, -200, 0, 201, ERR_DISK_FULL, 0, 0},
        {"an empty file in a full store", 0, 0, 0, 0, 0, 0, 0},
        {"the lowest remainder never wraps", 0, -static_cast<int64_t>(kMiB), 0, kMiB, 0, 0, 0},
        {"a replacement counts its whole size", 1, 0, kMiB, kMiB + 1, ERR_DISK_FULL, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreHandler::end();
        fs::remove_all(folder(0));
        open_catalog(1, 0, 100);
        if (c.old_size != 0) {
            ASSERT_EQ(put(kPack, std::string(c.old_size, 'o')), 0);
        }
        EXPECT_EQ(0, StoreHandler::catalog()->set_text(0, "store_catalog/store/free_space",
                                                       std::to_string(c.free_mib).c_str()));
        EXPECT_EQ(0, StoreHandler::catalog()->set_text(0, "store_catalog/store/undersize",
                                                       std::to_string(c.under).c_str()));
        // A refusal measures the store again: its drive has the room the case gives and no
        // more, and what the containers hold replaces the booked remainder.
        SmallDriveBelow drive(folder(0).string(), c.free_mib * kMiB);
        int rc = put(kPack, std::string(c.new_size, 'n'));
        EXPECT_EQ(rc, c.error == 0 ? 0 : 1);
        if (c.error != 0) {
            EXPECT_EQ(last_error, c.error);
            EXPECT_EQ(read_bytes(place(0, kPack)),
                      c.old_size == 0 ? "<missing>" : std::string(c.old_size, 'o'));
        }
        EXPECT_EQ(store_value("store_catalog/store/free_space"), std::to_string(c.free_after));
        EXPECT_EQ(store_value("store_catalog/store/undersize"), std::to_string(c.under_after));
    }
}

TEST_F(StoreHandlerTest, DeletingCreditsTheSizeWithACarryBelowMinusOneMiB) {
    open_catalog(2, 0, 10);
    ASSERT_EQ(put(kPack, std::string(kMiB + 1, 'x')), 0);
    EXPECT_EQ(store_value("store_catalog/store/free_space"), "9");
    EXPECT_EQ(StoreHandler::delete_store_file(kPack.c_str()), 0);
    EXPECT_EQ(store_value("store_catalog/store/free_space"), "9");
    EXPECT_EQ(store_value("store_catalog/store/undersize"), std::to_string(-int64_t(kMiB)));
    EXPECT_EQ(read_bytes(place(0, kPack)), "<missing>");
    EXPECT_EQ(read_bytes(place(1, kPack)), "<missing>");
    // One more byte credited carries: -1048577 is 1048575 less two whole MiB.
    ASSERT_EQ(put(kPack, "y"), 0);
    EXPECT_EQ(0, StoreHandler::catalog()->set_text(0, "store_catalog/store/undersize", "-1048576"));
    EXPECT_EQ(StoreHandler::delete_store_file(kPack.c_str()), 0);
    EXPECT_EQ(store_value("store_catalog/store/free_space"), "11");
    EXPECT_EQ(store_value("store_catalog/store/undersize"), "1048575");
}

TEST_F(StoreHandlerTest, AWriteReachesTheFirstEightContainersAndAlwaysThePrimary) {
    struct Case {
        int primary;
        std::set<int> written;
    } cases[] = {
        {0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {9, {0, 1, 2, 3, 4, 5, 6, 9}},
    };
    for (const Case& c : cases) {
        StoreHandler::end();
        for (int i = 0; i < 10; ++i) fs::remove_all(folder(i));
        open_catalog(10, c.primary);
        const std::string mirrored = crypt_file("mirrored");
        ASSERT_EQ(put(kPack, mirrored), 0);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(read_bytes(place(i, kPack)), c.written.count(i) ? mirrored : "<missing>")
                << "container " << i;
        EXPECT_EQ(get(kPack), mirrored);
        uint64_t size = 0;
        EXPECT_EQ(StoreHandler::get_store_file_size(kPack.c_str(), &size), 0);
        EXPECT_EQ(size, mirrored.size());
        EXPECT_TRUE(StoreHandler::store_file_exists(kPack.c_str()));
    }
}

TEST_F(StoreHandlerTest, NamesWithoutAStoreOrAContainerAreRefused) {
    open_catalog(1);
    struct Case {
        const char16_t* name;
        uint32_t error;
    } cases[] = {
        {u"abc12345-07.pck", ERR_UNDEFINED_STORE_ID},
        {u"abc12345-0A.pck", ERR_UNDEFINED_STORE_ID},
        {u"../escape-00.pck", ERR_BAD_PARAMETER},
        {u"x", ERR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(put(c.name, "data"), 1) << narrow(c.name);
        EXPECT_EQ(last_error, c.error) << narrow(c.name);
    }
    // A store whose containers were all given up takes nothing and reports it.
    StoreHandler::end();
    open_catalog(1, 0, 100, 0, "<store><store_id>01</store_id><free_space>50</free_space></store>");
    EXPECT_EQ(put(u"abc12345-01.pck", "data"), 1);
    EXPECT_EQ(last_error, ERR_NOT_EXIST);
}

TEST_F(StoreHandlerTest, AMissingOrDamagedPrimaryCopyIsRepairedFromTheNextContainer) {
    const std::string good = crypt_file("the pack body");
    std::string damaged = good;
    damaged[damaged.size() - 3] ^= 0x40;
    struct Case {
        const char* what;
        std::string primary;  // what the primary holds afterwards ("<missing>": deleted)
        std::string second;
        std::string expected;  // what the read gives
    } cases[] = {
        {"missing", "<missing>", good, good},
        {"damaged", damaged, good, good},
        {"damaged in the first two", damaged, damaged, good},
        {"damaged everywhere", damaged, damaged, "<failed>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreHandler::end();
        for (int i = 0; i < 3; ++i) fs::remove_all(folder(i));
        open_catalog(3, 1);
        ASSERT_EQ(put(kPack, good), 0);
        if (c.primary == "<missing>")
            fs::remove(place(1, kPack));
        else
            write_bytes(place(1, kPack), c.primary);
        write_bytes(place(0, kPack), c.second);
        if (c.expected == "<failed>") write_bytes(place(2, kPack), damaged);
        EXPECT_EQ(get(kPack), c.expected);
        EXPECT_EQ(store_value("store_catalog/store/container[1]/read_errors"), "1");
        if (c.expected != "<failed>") {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(read_bytes(place(i, kPack)), good) << i;
        } else {
            EXPECT_FALSE(fs::exists(base_ / "fetched.bin"));  // no damaged copy handed on
        }
    }
}

// A pack lent to a reader that verifies it as it reads is the primary's copy, not read here: a
// second name of the stored file, whose content the store's later writes leave alone (they
// rename new files over old ones). Copies that differ by their headers are read the verified way,
// which repairs them.
TEST_F(StoreHandlerTest, ALentPackIsThePrimarysCopyUnreadAndKeepsItsContent) {
    open_catalog(2, 0);
    const std::string good = crypt_file("the pack body");
    ASSERT_EQ(put(kPack, good), 0);
    const fs::path local = base_ / "lent.bin";
    const std::u16string path = wide(local.string());
    ASSERT_EQ(StoreHandler::lend_store_file(path.c_str(), kPack.c_str()), 0) << last_error;
    EXPECT_EQ(read_bytes(local), good);
    EXPECT_TRUE(fs::equivalent(local, place(0, kPack)));
    ASSERT_EQ(put(kPack, crypt_file("the next body")), 0);
    EXPECT_EQ(read_bytes(local), good);
    fs::remove(local);

    // A damaged body under a sound header is for the reader's checksum to find.
    const std::string current = read_bytes(place(0, kPack));
    std::string damaged = current;
    damaged[damaged.size() - 3] ^= 0x40;
    write_bytes(place(0, kPack), damaged);
    ASSERT_EQ(StoreHandler::lend_store_file(path.c_str(), kPack.c_str()), 0);
    EXPECT_EQ(read_bytes(local), damaged);
    fs::remove(local);
    write_bytes(place(0, kPack), current);

    // A mirror cut short: the verified copy is served and written over it.
    write_bytes(place(1, kPack), current.substr(0, current.size() / 2));
    ASSERT_EQ(StoreHandler::lend_store_file(path.c_str(), kPack.c_str()), 0);
    EXPECT_EQ(read_bytes(local), current);
    EXPECT_FALSE(fs::equivalent(local, place(0, kPack)));
    EXPECT_EQ(read_bytes(place(1, kPack)), current);
}

TEST_F(StoreHandlerTest, AWriteThatFailsEightTimesIsRetriedOrCancelledByTheUser) {
    static int failures;
    ContainerFileOps ops{};
    ops.write_file = [](FileHandle h, uint64_t offset, const void* data, size_t n,
                        size_t* written) {
        if (failures > 0) {
            --failures;
            *written = 0;
            return fail(ERR_WRITE);
        }
        return container_default_file_ops().write_file(h, offset, data, n, written);
    };
    struct Case {
        std::initializer_list<MessageAnswer> answers;
        int failing;
        int rc;
        std::string content;
    } cases[] = {
        {{MessageAnswer::Retry}, 8, 0, "new"},
        {{MessageAnswer::Retry}, 7, 0, "new"},   // seven failures are retried without a question
        {{}, 8, 1, "old"},                       // the safe answer: Cancel
        {{MessageAnswer::Retry}, 16, 1, "old"},  // Retry, eight more failures, Cancel
    };
    for (const Case& c : cases) {
        StoreHandler::end();
        for (int i = 0; i < 3; ++i) fs::remove_all(folder(i));
        open_catalog(3);
        ASSERT_EQ(put(kPack, "old"), 0);
        hooks_reset();
        hook_script_answers(c.answers);
        failures = c.failing;
        container_set_file_ops(&ops);
        EXPECT_EQ(put(kPack, "new"), c.rc);
        container_set_file_ops(nullptr);
        if (c.rc != 0) {
            // The write's refusal names the container whose drive refused it.
            EXPECT_EQ(last_error, ERR_CONTAINER_FAILED);
            EXPECT_EQ(narrow(StoreHandler::failed_folder()), folder(0).string());
            EXPECT_EQ(store_value("store_catalog/store/container[0]/write_errors"), "1");
        }
        size_t asked = c.failing / 8;
        ASSERT_EQ(hook_questions().size(), asked);
        for (const HookQuestion& q : hook_questions()) {
            EXPECT_EQ(q.buttons, MessageButtons::RetryCancel);
            EXPECT_NE(narrow(q.text).find(place(0, kPack).string() + "-$"), std::string::npos);
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(read_bytes(place(i, kPack)), c.content);
            EXPECT_EQ(read_bytes(place(i, kPack + u"-$")), "<missing>");
        }
    }
}

TEST(StoreIds, BaseThirtySixDigitsMostSignificantFirst) {
    struct Case {
        int number;
        const char* text;
    } cases[] = {{0, "00"}, {1, "01"}, {10, "0a"}, {35, "0z"}, {36, "10"}, {1295, "zz"}};
    for (const Case& c : cases) {
        char out[3];
        StoreHandler::store_id_text(c.number, out);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(StoreHandler::store_id_number(c.text), c.number);
    }
    for (const char* bad : {"", "0", "0A", "000", "-1", "0/"})
        EXPECT_EQ(StoreHandler::store_id_number(bad), -1) << bad;
}

TEST_F(StoreHandlerTest, NewIdsPreferASecondaryStoreWithSixteenMiB) {
    struct Case {
        std::vector<uint64_t> free;  // store 00, 01, 02, ...
        const char* suffix;
    } cases[] = {
        {{500, 20}, "-01"},   {{500, 15}, "-00"},   {{0, 0}, "-00"},       {{10, 12}, "-01"},
        {{0, 30, 30}, "-01"}, {{0, 30, 31}, "-02"}, {{100, 16, 2}, "-01"}, {{1, 2, 3}, "-02"},
    };
    for (const Case& c : cases) {
        StoreHandler::end();
        std::string extra;
        for (size_t s = 1; s < c.free.size(); ++s) {
            char id[3];
            StoreHandler::store_id_text(static_cast<int>(s), id);
            extra += store_text(id, 1, static_cast<int>(s), 0, c.free[s], 0);
        }
        open_catalog(1, 0, c.free[0], 0, extra);
        char out[12];
        ASSERT_EQ(StoreHandler::new_id(out, StoreHandler::kChooseStore), 0);
        EXPECT_EQ(std::string(out).substr(8), c.suffix);
    }
}

TEST_F(StoreHandlerTest, IdsAreDistinctAndNeverIssuedTwiceAcrossARestart) {
    open_catalog(2);
    std::set<std::string> seen;
    char out[12];
    for (int i = 0; i < 150; ++i) {
        int store = i % 3 == 0 ? StoreHandler::kNoStore : 0;
        ASSERT_EQ(StoreHandler::new_id(out, store), 0);
        std::string id(out);
        ASSERT_EQ(id.size(), store == 0 ? 11u : 8u);
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(isdigit(id[k]) || islower(id[k])) << id;
        for (int k = 3; k < 8; ++k) EXPECT_TRUE(isdigit(id[k])) << id;
        EXPECT_TRUE(seen.insert(id.substr(0, 8)).second) << id;
    }
    // The stored catalog keeps up only at every hundredth id; the settings value carries the
    // counter in between, and a new start continues from the larger of the two.
    const std::string issued = store_value("store_catalog/pack_id_counter");
    StoreHandler::end();
    ASSERT_EQ(StoreHandler::load_catalog(wide(place(0, u"store-catalog-00.dat").string()).c_str()),
              0);
    EXPECT_LT(std::stoul(store_value("store_catalog/pack_id_counter")), std::stoul(issued));
    ASSERT_EQ(StoreHandler::sync_pack_id_counter(), 0);
    EXPECT_EQ(store_value("store_catalog/pack_id_counter"), issued);
    ASSERT_EQ(StoreHandler::new_id(out, StoreHandler::kNoStore), 0);
    EXPECT_TRUE(seen.insert(out).second) << out;
}

TEST_F(StoreHandlerTest, IdsTakenTogetherAreKeptAsTheirLastAndSaveTheCatalogPastAHundred) {
    // Ids taken one after the other and kept once (a pack whose catalog is made meanwhile):
    // PackId carries the counter after the last one, and the stored catalog follows when any of
    // them was a hundredth. A keep with nothing taken writes nothing.
    struct Case {
        uint32_t counter, taken;
        bool saved;
    } const cases[] = {{97, 2, false}, {98, 3, true}, {100, 1, true}, {101, 5, false},
                       {150, 60, true}};
    const fs::path stored = place(0, u"store-catalog-00.dat");
    auto stored_counter = [&] {
        StoreHandler::end();
        EXPECT_EQ(StoreHandler::load_catalog(wide(stored.string()).c_str()), 0);
        return std::stoul(store_value("store_catalog/pack_id_counter"));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counter);
        StoreHandler::end();
        open_catalog(1);
        ASSERT_EQ(StoreHandler::catalog()->set_text(0, "store_catalog/pack_id_counter",
                                                    std::to_string(c.counter).c_str()),
                  0);
        ASSERT_EQ(StoreHandler::save_catalog(), 0);
        ASSERT_EQ(store_setting_write("PackId", u"7", true), 0);
        StoreHandler::keep_ids();
        char16_t setting[32] = {};
        ASSERT_EQ(store_setting_read("PackId", setting, 32, true), 0);
        EXPECT_EQ(narrow(setting), "7");
        char out[12];
        for (uint32_t i = 0; i < c.taken; ++i)
            ASSERT_EQ(StoreHandler::take_id(out, StoreHandler::kChooseStore), 0);
        StoreHandler::keep_ids();
        ASSERT_EQ(store_setting_read("PackId", setting, 32, true), 0);
        EXPECT_EQ(narrow(setting), std::to_string(c.counter + c.taken));
        EXPECT_EQ(stored_counter(), c.saved ? c.counter + c.taken : c.counter);
    }
}

class StoreStartTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        open_catalog(3, 0, 1000, 0,
                     store_text("01", 2, 3, -1, 100, 0));  // a store without a primary
        install_documents({"anna"}, {"stickVaulto"}, {{"stickVaulto", "abc12345-00"}});
        ASSERT_EQ(put(kPack, crypt_file("pack")), 0);
        close_for_start();
    }
};

TEST_F(StoreStartTest, AnUnreachableContainerIsRetriedAbortedOrGivenUp) {
    struct Case {
        std::initializer_list<MessageAnswer> answers;
        int rc;
        std::vector<uint32_t> asked;
        int containers_left;
    } cases[] = {
        {{MessageAnswer::Ignore, MessageAnswer::No}, 1, {27377, 27378}, 3},
        {{MessageAnswer::Abort}, 1, {27377}, 3},
        {{}, 1, {27377}, 3},  // the safe answer: Abort
        {{MessageAnswer::Retry, MessageAnswer::Ignore, MessageAnswer::Yes},
         0,
         {27377, 27377, 27378},
         2},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder(1));
        hooks_reset();
        hook_script_answers(c.answers);
        EXPECT_EQ(StoreHandler::init(), c.rc);
        ASSERT_EQ(hook_questions().size(), c.asked.size());
        std::u16string folder_text = wide(folder(1).string());
        for (size_t i = 0; i < c.asked.size(); ++i)
            EXPECT_EQ(hook_questions()[i].text,
                      std::u16string(text_format(c.asked[i], folder_text.c_str(), nullptr)));
        uint32_t n = 0;
        EXPECT_EQ(
            0, StoreHandler::catalog()->count(0, "store_catalog/store[store_id=00]/container", &n));
        EXPECT_EQ(n, static_cast<uint32_t>(c.containers_left));
        if (c.rc == 0) {
            // Every store has a primary now, and the start wrote the catalog into the store.
            EXPECT_EQ(store_value("store_catalog/store[store_id=01]/container[0]/primary"), "yes");
            EXPECT_NE(read_bytes(place(2, u"store-catalog-00.dat")), "<missing>");
        }
        StoreHandler::end();
        fs::create_directories(folder(1));
    }
}

TEST_F(StoreStartTest, RetryFindsAContainerThatCameBack) {
    // The drive is taken away with what it holds, and brought back with it: an empty folder
    // at its place would be a mount point without its drive, never the container.
    static fs::path missing, away;
    missing = folder(2);
    away = missing.string() + ".away";
    fs::rename(missing, away);
    HookTable table;
    table.message_box = [](WindowHandle, const char16_t*, const char16_t*, MessageButtons,
                           MessageIcon) {
        if (fs::exists(away)) fs::rename(away, missing);  // the user plugs the drive in again
        return MessageAnswer::Retry;
    };
    hooks_install(table);
    EXPECT_EQ(StoreHandler::init(), 0);
    uint32_t n = 0;
    EXPECT_EQ(0,
              StoreHandler::catalog()->count(0, "store_catalog/store[store_id=00]/container", &n));
    EXPECT_EQ(n, 3u);
    // The check at the end of the start refilled it.
    EXPECT_EQ(read_bytes(place(2, kPack)), crypt_file("pack"));
}

TEST_F(StoreStartTest, TheStoresOwnDocumentsComeFromAGoodCopyAndDamagedCopiesAreRepaired) {
    const std::u16string kCatalog = u"store-catalog-00.dat";
    const std::u16string kDatabase = u"authent-database-00.adb";
    const std::u16string kState = u"userstate-table-00.dat";
    auto flipped = [](std::string bytes) {
        bytes[bytes.size() / 2] ^= 0x20;  // same size, other content
        return bytes;
    };
    struct Case {
        const char* what;
        int container;
        std::u16string name;
        int damage;  // 0 gone, 1 cut short, 2 one byte changed
    } cases[] = {
        {"primary catalog gone", 0, kCatalog, 0},
        {"primary catalog cut short", 0, kCatalog, 1},
        {"primary catalog changed", 0, kCatalog, 2},
        {"primary database changed", 0, kDatabase, 2},
        {"secondary user state changed", 2, kState, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int good = c.container == 0 ? 1 : 0;
        const std::string kept = read_bytes(place(good, c.name));
        const fs::path damaged = place(c.container, c.name);
        if (c.damage == 0) fs::remove(damaged);
        if (c.damage == 1) write_bytes(damaged, kept.substr(0, kept.size() / 2));
        if (c.damage == 2) write_bytes(damaged, flipped(kept));
        hooks_reset();
        ASSERT_EQ(StoreHandler::init(), 0) << last_error;
        EXPECT_TRUE(hook_questions().empty());
        StoreHandler::end();
        // Every container holds the same good copy again; the catalog's is the one saved at the
        // start, the others the copy that was good.
        const std::string now = read_bytes(place(0, c.name));
        if (c.name != kCatalog) {
            EXPECT_EQ(now, kept);
        }
        for (int i = 1; i < 3; ++i) EXPECT_EQ(read_bytes(place(i, c.name)), now) << i;
        xml doc(4096);
        EXPECT_EQ(store_load_document(&doc, wide(place(0, c.name).string()).c_str(), nullptr), 0);
    }
}

TEST_F(StoreStartTest, AStoreIsOpenedOnlyFromItsPrimaryContainer) {
    ASSERT_EQ(Config::create_default("stickVaulto", "stickVaulto", u"Holder",
                                     wide(folder(1).string()).c_str()),
              0);
    EXPECT_EQ(StoreHandler::init(), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    ASSERT_EQ(Config::create_default("stickVaulto", "stickVaulto", u"Holder",
                                     wide((base_ / "nowhere").string()).c_str()),
              0);
    hooks_reset();
    EXPECT_EQ(StoreHandler::init(), 1);
    ASSERT_EQ(hook_questions().size(), 1u);
    EXPECT_EQ(hook_questions()[0].text, std::u16string(text_get(27379)));
}

}  // namespace

namespace {

// The text the usual way gives: the copy served by get_store_file, then its text.
std::string text_through_copy(const fs::path& local, const std::u16string& name) {
    if (StoreHandler::get_store_file(wide(local.string()).c_str(), name.c_str()) != 0)
        return "<failed>";
    uint8_t* text = nullptr;
    size_t length = 0;
    if (store_document_text(wide(local.string()).c_str(), &text, &length) != 0) return "<failed>";
    std::string result(reinterpret_cast<const char*>(text),
                       strnlen(reinterpret_cast<char*>(text), length));
    free_wiped(text, length);
    return result;
}

}  // namespace

TEST_F(StoreHandlerTest, ADocumentIsReadWhereItLiesOnlyWhenEveryCopyIsTheSameSoundFile) {
    const std::u16string name = u"vault-00.vto";
    const std::string text =
        "<vaulto_catalog><vaulto_id>vault</vaulto_id><pack><pack_id>a1-00</pack_id>"
        "<title>caf\xc3\xa9 &amp; more</title></pack></vaulto_catalog>";
    struct Case {
        const char* what;
        uint32_t mode;
        int damage;  // 0 none, 1 a byte of the primary's copy, 2 the second copy another file,
                     // 3 the second copy missing
        bool in_place;
        size_t padding = 0;  // bytes of text added: a large document is read into the kept block
    } cases[] = {
        {"compressed and encrypted", XML_SAVE_COMPRESSED_ENCRYPTED, 0, true},
        {"encrypted", XML_SAVE_ENCRYPTED, 0, true},
        {"large", XML_SAVE_COMPRESSED_ENCRYPTED, 0, true, 33u << 20},
        {"primary damaged", XML_SAVE_COMPRESSED_ENCRYPTED, 1, false},
        {"copies differ", XML_SAVE_ENCRYPTED, 2, false},
        {"second copy missing", XML_SAVE_ENCRYPTED, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreHandler::end();
        for (int i = 0; i < 2; ++i) fs::remove_all(folder(i));
        open_catalog(2, 1);
        xml doc(4096);
        ASSERT_EQ(doc.parse(nullptr, text.c_str()), 0);
        if (c.padding != 0) {
            ASSERT_EQ(doc.set_text(0, "vaulto_catalog/note", std::string(c.padding, 'n').c_str()),
                      0);
        }
        const fs::path local = base_ / "doc.vto";
        ASSERT_EQ(store_save_document(&doc, 0, wide(local.string()).c_str(), c.mode), 0);
        ASSERT_EQ(StoreHandler::put_store_file(wide(local.string()).c_str(), name.c_str()), 0);
        if (c.damage == 1) {
            std::string bytes = read_bytes(place(1, name));
            bytes[bytes.size() - 2] ^= 0x20;
            write_bytes(place(1, name), bytes);
        } else if (c.damage == 2) {
            xml other(4096);
            ASSERT_EQ(other.parse(nullptr,
                                  "<vaulto_catalog><vaulto_id>other</vaulto_id>"
                                  "</vaulto_catalog>"),
                      0);
            ASSERT_EQ(store_save_document(&other, 0, wide(local.string()).c_str(), c.mode), 0);
            write_bytes(place(0, name), read_bytes(local));
        } else if (c.damage == 3) {
            fs::remove(place(0, name));
        }
        last_error = 4242;
        large_block_drop();
        StoreHandler::StoreText in_place;
        ASSERT_EQ(StoreHandler::read_store_text(name.c_str(), &in_place), c.in_place);
        EXPECT_EQ(last_error, 4242u);
        if (!c.in_place) continue;
        // Exactly what the copy served by the usual way holds.
        const std::string expected = text_through_copy(base_ / "fetched.vto", name);
        ASSERT_NE(expected, "<failed>");
        EXPECT_EQ(std::string(in_place.text, in_place.length), expected);
        EXPECT_EQ(strlen(in_place.text), in_place.length);
        if (c.padding == 0) continue;
        // The large text's block goes back to be kept, the text wiped, and the next large read
        // (a login's after a start's) takes it again.
        const uint8_t* block = in_place.buffer;
        const size_t written = in_place.written;
        EXPECT_GT(written, c.padding);
        in_place.release();
        size_t capacity = 0;
        uint8_t* kept = large_block_take(&capacity);
        ASSERT_EQ(kept, block);
        ASSERT_GE(capacity, written);
        EXPECT_EQ(std::count(kept, kept + written, uint8_t{0}), static_cast<ptrdiff_t>(written));
        large_block_keep(kept, capacity);
        StoreHandler::StoreText again;
        ASSERT_TRUE(StoreHandler::read_store_text(name.c_str(), &again));
        EXPECT_EQ(again.buffer, block);
        EXPECT_EQ(std::string(again.text, again.length), expected);
    }
    // A file that is no protected document is never read so.
    StoreHandler::StoreText plain;
    EXPECT_FALSE(StoreHandler::read_store_text(u"notes-00.txt", &plain));
}

namespace {

// A catalog written before stores kept the size they were given: its stored size is taken for
// the given one when first read, so the administrator's limit holds, also across a restart.
TEST_F(StoreTest, AnOldCatalogWithoutAGivenSizeKeepsItsLimit) {
    std::string secondary = store_text("01", 1, 1, 0, 8, 0);
    const std::string unlimited = "<store_size>0</store_size>";
    secondary.replace(secondary.find(unlimited), unlimited.size(), "<store_size>8</store_size>");
    open_catalog(1, 0, 1000, 0, secondary);
    install_documents({"anna"}, {"stickVaulto"}, {});
    close_for_start();
    // The catalog as an older program saved it: the limit only in store_size.
    xml old(4096);
    xml::cursor_id id;
    ASSERT_EQ(old.parse(&id, ("<store_catalog><pack_id_counter>1</pack_id_counter>" +
                              store_text("00", 1, 0, 0, 1000, 0) + secondary + "</store_catalog>")
                                 .c_str()),
              0);
    ASSERT_EQ(store_save_document(&old, 0,
                                  wide(place(0, u"store-catalog-00.dat").string()).c_str(),
                                  XML_SAVE_ENCRYPTED),
              0);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        ASSERT_EQ(StoreHandler::init(), 0) << last_error;
        EXPECT_EQ(store_value("store_catalog/store[store_id=01]/given_size"), "8");
        EXPECT_EQ(store_value("store_catalog/store[store_id=01]/store_size"), "8");
        // The main store had no limit of its own and still has none.
        EXPECT_EQ(store_value("store_catalog/store[store_id=00]/given_size"), "0");
        EXPECT_EQ(put(u"bigfile-01.dat", std::string(10 * 1048576, 'b')), 1);
        EXPECT_EQ(last_error, ERR_DISK_FULL);
        StoreHandler::end();
    }
    ASSERT_EQ(StoreHandler::init(), 0) << last_error;
    EXPECT_EQ(put(u"bigfile-01.dat", std::string(5 * 1048576, 'b')), 0);
}

}  // namespace
