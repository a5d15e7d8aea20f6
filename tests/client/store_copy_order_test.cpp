// Which copy of a stored file is the right one, end to end: a store of three containers made by
// the installer, the real server restarted on it, and real requests. A mirror that kept an older
// copy of a store document, an old version of a replaced pack, a damaged primary beside mirrors
// that differ, and a mirror's pack copy whose body went bad under a sound header: after each,
// every change answered done is still there, nothing older or unvouched is served or written over
// anything, and the trace names what was wrong. (These server tests live with the client's
// because the installer that makes their store is the client's.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "codecs/crypt.h"
#include "foundation/trace_log.h"
#include "helpers/installed_server.h"

namespace {

namespace fs = std::filesystem;

constexpr char kVaultCatalog[] = "stickVaulto-00.vto";

class StoreCopyOrderTest : public InstalledServer {
protected:
    void SetUp() override {
        InstalledServer::SetUp();
        add_containers(2);
        install_and_start();
        ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna_), 0u);
    }

    // --- The store's files ---

    // Container i's copy of a store file, "<missing>" when it holds none.
    std::string stored(int i, const std::string& name) const {
        const std::string path = place(i, name);
        return fs::exists(path) ? read_text(path) : "<missing>";
    }
    void put_back(int i, const std::string& name, const std::string& bytes) {
        write_text(place(i, name), bytes);
    }
    // One byte of container i's copy flipped near its end, where the encrypted body lies: the
    // size and the header stay as they were.
    std::string damage(int i, const std::string& name) {
        std::string bytes = stored(i, name);
        EXPECT_GT(bytes.size(), 16u);
        bytes[bytes.size() - 5] ^= 0x5a;
        put_back(i, name, bytes);
        return bytes;
    }
    // The server stopped and started again; the start's result.
    int restart() {
        server_stop();
        hooks_reset();
        return server_start();
    }
    // What the trace of the running server holds.
    static std::string trace() {
        const std::string path = N(trace_file_path());
        return fs::exists(path) ? read_text(path) : "";
    }

    // --- Packs ---

    // An encrypted description as the client writes it.
    static std::string description(const std::string& title) {
        char* text = nullptr;
        EXPECT_EQ(Crypt::encrypt_string(("<pack_info><title/>" + title + "</pack_info>").c_str(),
                                        &text, kVaultKey),
                  0);
        std::string out = text != nullptr ? text : "";
        free(text);
        return out;
    }
    // The pack ids of the catalog attached to the last answer.
    std::set<std::string> answered_pack_ids() {
        std::set<std::string> ids;
        xml doc;
        if (!attachment("vaulto_catalog", &doc) || doc.first(0, "vaulto_catalog/pack") != 0)
            return ids;
        do {
            char id[24] = {};
            // An entry without an id is none of these packs.
            (void)doc.get_text(0, "vaulto_catalog/pack/pack_id", id, sizeof id);
            ids.insert(id);
        } while (doc.next(0, "vaulto_catalog/pack") == 0);
        return ids;
    }
    // Adds a pack; its id ("" when the answer was not done).
    std::string new_pack(const std::string& body, const std::string& info) {
        EXPECT_EQ(send_as(&anna_, "get_vaulto_catalog"), 0u);
        const std::set<std::string> before = answered_pack_ids();
        if (send_as(&anna_, "new_pack", {{"path", "/"}}, {{"pack", vault_pack_file(body, info)}}) !=
            0)
            return "";
        for (const std::string& id : answered_pack_ids())
            if (before.count(id) == 0) return id;
        return "";
    }
    // The pack's content as get_pack answers it, or the answer's code as "<code N>".
    std::string fetched(ClientSession* s, const std::string& id) {
        const uint32_t code = send_as(s, "get_pack", {{"pack_id", id.c_str()}});
        if (code != 0) return "<code " + std::to_string(code) + ">";
        std::u16string file;
        EXPECT_TRUE(attachment("pack", nullptr, &file));
        return read_text(N(file));
    }

public:
    // --- Changes answered done, and whether they are still there (named by the table below) ---

    void add_a_pack() {
        pack_id_ = new_pack("a pack answered done", description("Kept"));
        ASSERT_FALSE(pack_id_.empty());
        pack_ = stored(0, pack_id_ + ".pck");
    }
    void pack_is_there() {
        ClientSession anna;
        ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna), 0u);
        EXPECT_EQ(fetched(&anna, pack_id_), pack_);
        EXPECT_EQ(answered_pack_ids().count(pack_id_), 0u) << "no catalog rides on get_pack";
        ASSERT_EQ(send_as(&anna, "get_vaulto_catalog"), 0u);
        EXPECT_EQ(answered_pack_ids().count(pack_id_), 1u);
    }
    void suspend_bela() { ASSERT_EQ(send_as(&anna_, "suspend_user", {{"user_id", "bela"}}), 0u); }
    void bela_is_suspended() {
        EXPECT_EQ(login("stickVaulto", "bela", "bela-pw"), ERR_USER_SUSPENDED);
    }
    void two_failed_logins() {
        for (int i = 0; i < 2; ++i) ASSERT_NE(login("stickVaulto", "bela", "not-bela-pw"), 0u);
        ASSERT_EQ(state_field("bela", "login_error_counter"), "2");
    }
    void two_failed_logins_counted() { EXPECT_EQ(state_field("bela", "login_error_counter"), "2"); }

protected:
    ClientSession anna_;
    std::string pack_id_, pack_;
};

// --- A stale mirror of a store document, then damage on the primary ------------------------------

struct StaleCase {
    const char* what;
    const char* file;
    void (StoreCopyOrderTest::*change)();  // answered done after the mirror's copy was taken
    void (StoreCopyOrderTest::*holds)();   // what must still be so
};

class StaleMirrorTest : public StoreCopyOrderTest, public testing::WithParamInterface<StaleCase> {};

// The start replaces the mirror's older copy by the newest one and says so; once the primary's copy
// goes bad, the next start serves the newest copy, and the change is still there.
TEST_P(StaleMirrorTest, AStaleMirrorNeverUndoesAChangeAnsweredDone) {
    const StaleCase& c = GetParam();
    const std::string older = stored(1, c.file);
    (this->*c.change)();
    const std::string newest = stored(0, c.file);
    ASSERT_NE(newest, older);
    ASSERT_EQ(stored(1, c.file), newest);

    server_stop();
    put_back(1, c.file, older);
    ASSERT_EQ(server_start(), 0) << last_error;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stored(i, c.file), newest) << "container " << i;
    const std::string told = trace();
    EXPECT_NE(told.find(std::string(c.file) + " in the folder " + container(1) + " was older"),
              std::string::npos)
        << told;

    damage(0, c.file);
    ASSERT_EQ(restart(), 0) << last_error;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stored(i, c.file), newest) << "container " << i;
    EXPECT_NE(trace().find(std::string(c.file) + " in the folder " + container(0) + " was damaged"),
              std::string::npos);
    EXPECT_TRUE(hook_questions().empty());
    (this->*c.holds)();
}

INSTANTIATE_TEST_SUITE_P(
    Documents, StaleMirrorTest,
    testing::Values(StaleCase{"VaultCatalog", kVaultCatalog, &StoreCopyOrderTest::add_a_pack,
                              &StoreCopyOrderTest::pack_is_there},
                    StaleCase{"AuthenticationDatabase", "authent-database-00.adb",
                              &StoreCopyOrderTest::suspend_bela,
                              &StoreCopyOrderTest::bela_is_suspended},
                    StaleCase{"UserStateTable", "userstate-table-00.dat",
                              &StoreCopyOrderTest::two_failed_logins,
                              &StoreCopyOrderTest::two_failed_logins_counted}),
    [](const testing::TestParamInfo<StaleCase>& info) { return std::string(info.param.what); });

// --- A damaged primary beside two mirrors that differ --------------------------------------------

// The vault starts from the newest sound copy (the older mirror's copy and the damaged primary's
// are both replaced by it), with no question and no false word of a missing container.
TEST_F(StoreCopyOrderTest, ADamagedPrimaryWithTwoDifferingMirrorsStartsFromTheNewestCopy) {
    const std::string older = stored(1, kVaultCatalog);
    add_a_pack();
    const std::string newest = stored(2, kVaultCatalog);
    server_stop();
    put_back(1, kVaultCatalog, older);
    damage(0, kVaultCatalog);

    ASSERT_EQ(server_start(), 0) << last_error;
    EXPECT_TRUE(hook_questions().empty());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stored(i, kVaultCatalog), newest) << "container " << i;
    const std::string told = trace();
    EXPECT_NE(
        told.find(std::string(kVaultCatalog) + " in the folder " + container(0) + " was damaged"),
        std::string::npos)
        << told;
    EXPECT_NE(
        told.find(std::string(kVaultCatalog) + " in the folder " + container(1) + " was older"),
        std::string::npos);
    pack_is_there();
}

// --- An old version of a replaced pack -----------------------------------------------------------

// Both versions carry the same description, as two versions made in the same second from the same
// title do: only the content checksum the catalog keeps tells them apart. Where no copy of the
// current version is sound, the old version is neither served nor written over anything, and the
// answer says the pack is damaged; where one is, it is served and replaces the old ones.
TEST_F(StoreCopyOrderTest, AnOldVersionOfAReplacedPackIsNeverServedNorWrittenOver) {
    const std::string info = description("Report");
    const std::string id = new_pack("report, first version", info);
    ASSERT_FALSE(id.empty());
    const std::string name = id + ".pck";
    const std::string first = stored(0, name);
    ASSERT_EQ(send_as(&anna_, "replace_pack", {{"pack_id", id.c_str()}},
                      {{"pack", vault_pack_file("report, second version", info)}}),
              0u);
    const std::string second = stored(0, name);
    ASSERT_NE(second, first);
    ASSERT_EQ(second.size(), first.size());

    server_stop();
    put_back(1, name, first);
    put_back(2, name, first);
    const std::string broken = damage(0, name);
    ASSERT_EQ(server_start(), 0) << last_error;
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna_), 0u);
    EXPECT_EQ(fetched(&anna_, id), "<code " + std::to_string(ERR_FILE_CORRUPT) + ">");
    EXPECT_EQ(stored(0, name), broken);
    EXPECT_EQ(stored(1, name), first);
    EXPECT_EQ(stored(2, name), first);
    EXPECT_NE(trace().find("The stored file " + name + " is damaged"), std::string::npos);
    ASSERT_EQ(send_as(&anna_, "get_vaulto_catalog"), 0u);
    EXPECT_EQ(answered_pack_ids().count(id), 1u) << "the entry answered done stays";

    // A sound copy of the current version turns up in a mirror: it is served and repairs the rest.
    put_back(2, name, second);
    EXPECT_EQ(fetched(&anna_, id), second);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stored(i, name), second) << "container " << i;
    EXPECT_NE(trace().find(name + " in the folder " + container(1) + " is not the version"),
              std::string::npos);
}

// --- A mirror put back whole from an older copy of its drive ------------------------------------

// The mirror's documents are older, so the start compares its pack copies too, even those listed
// alike (the replaced pack has kept its size), and puts the newest version in; a mirror whose
// documents are current has its pack copies compared only where they are listed differently.
TEST_F(StoreCopyOrderTest, AMirrorPutBackFromAnOlderCopyOfItsDriveGetsTheNewestPacksAtTheStart) {
    const std::string info = description("Report");
    const std::string id = new_pack("report, first version", info);
    ASSERT_FALSE(id.empty());
    const std::string name = id + ".pck";
    const std::string first = stored(1, name), older_catalog = stored(1, kVaultCatalog);
    ASSERT_EQ(send_as(&anna_, "replace_pack", {{"pack_id", id.c_str()}},
                      {{"pack", vault_pack_file("report, second version", info)}}),
              0u);
    const std::string second = stored(0, name), newest_catalog = stored(0, kVaultCatalog);
    ASSERT_NE(second, first);
    ASSERT_EQ(second.size(), first.size());

    server_stop();
    put_back(1, name, first);
    put_back(1, kVaultCatalog, older_catalog);
    ASSERT_EQ(server_start(), 0) << last_error;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(stored(i, name), second) << "container " << i;
        EXPECT_EQ(stored(i, kVaultCatalog), newest_catalog) << "container " << i;
    }
    EXPECT_NE(trace().find(name + " in the folder " + container(1)), std::string::npos) << trace();
    EXPECT_TRUE(hook_questions().empty());
}

// --- Body damage on a mirror's pack copy
// -----------------------------------------------------------

// Every mirror copy of three large packs goes bad in its body, at the same size and under a sound
// header. Each start verifies only its share of the mirrors' copies, so the first start leaves some
// damage for later; within the cycle the share's bound gives, every copy is repaired from the
// primary's, and each repair is named.
TEST_F(StoreCopyOrderTest, BodyDamageOnAMirrorIsFoundWithinTheStatedCycleOfStarts) {
    const size_t body = static_cast<size_t>(StoreHandler::kCheckedBytesPerStart * 3 / 8);
    std::vector<std::string> names, contents;
    for (char c : {'x', 'y', 'z'}) {
        const std::string id = new_pack(std::string(body, c), description(std::string(1, c)));
        ASSERT_FALSE(id.empty());
        names.push_back(id + ".pck");
        contents.push_back(stored(0, names.back()));
    }
    // The bytes a full cycle verifies: the copies of the two mirrors.
    uint64_t cycle_bytes = 0;
    for (const std::string& content : contents)
        cycle_bytes += 2 * std::max<uint64_t>(content.size(), StoreHandler::kCheckedCopyCost);
    const uint64_t cycle = (cycle_bytes + StoreHandler::kCheckedBytesPerStart - 1) /
                           StoreHandler::kCheckedBytesPerStart;
    ASSERT_GT(cycle, 1u);

    server_stop();
    for (const std::string& name : names)
        for (int i = 1; i < 3; ++i) damage(i, name);
    auto damaged_left = [&] {
        int left = 0;
        for (size_t p = 0; p < names.size(); ++p)
            for (int i = 1; i < 3; ++i) left += stored(i, names[p]) != contents[p];
        return left;
    };
    ASSERT_EQ(damaged_left(), 6);
    std::string told;
    uint64_t starts = 0;
    while (damaged_left() > 0 && starts < cycle) {
        ASSERT_EQ(server_start(), 0) << last_error;
        told += trace();
        server_stop();
        ++starts;
        if (starts == 1) {
            EXPECT_GT(damaged_left(), 0) << "one start verifies only its share";
        }
    }
    EXPECT_EQ(damaged_left(), 0) << "after " << starts << " starts, the cycle being " << cycle;
    for (const std::string& name : names)
        for (int i = 1; i < 3; ++i)
            EXPECT_NE(told.find(name + " in the folder " + container(i) + " was damaged"),
                      std::string::npos)
                << name << " in container " << i;
    ASSERT_EQ(server_start(), 0);
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna_), 0u);
    for (size_t p = 0; p < names.size(); ++p)
        EXPECT_EQ(fetched(&anna_, names[p].substr(0, names[p].size() - 4)), contents[p]);
}

}  // namespace
