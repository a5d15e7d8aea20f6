// Which version of a container is current, end to end: a store of two containers (the program's
// own, holding the settings file as the program's does, and a mirror) made by the installer, the
// real server started and stopped on it, and real requests. A container that comes back older
// than the store left it (the program's drive put back from a backup, a backup image mounted in a
// container's place while the program runs, a stale mirror beside a damaged primary) or another
// store's drive under the same device number: nothing answered done is lost, nothing goes into a
// folder that is not the container as this run left it, and an older copy is taken only when the
// user agrees. (These server tests live with the client's because the installer that makes their
// store is the client's.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "codecs/crypt.h"
#include "codecs/settings.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/text_table.h"
#include "helpers/installed_server.h"

namespace {

namespace fs = std::filesystem;

constexpr char kVaultCatalog[] = "stickVaulto-00.vto";

class StoreVersionsTest : public InstalledServer {
protected:
    void SetUp() override {
        InstalledServer::SetUp();
        // The settings file lies in the program's container folder, as the program's does: a
        // drive put back from a backup brings its settings back too.
        ASSERT_EQ(settings_set_file_path(W(container_ + "/Settings.dat").c_str()), 0);
        add_containers(1);
        install_and_start();
        ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna_), 0u);
    }
    void TearDown() override {
        file_fix_identity(nullptr);
        settings_unpin_folder();
        InstalledServer::TearDown();
    }

    std::string stored(int i, const std::string& name) const {
        const std::string path = place(i, name);
        return fs::exists(path) ? read_text(path) : "<missing>";
    }
    // One byte of a copy flipped near its end, in the encrypted body: size and header kept.
    void damage(int i, const std::string& name) {
        std::string bytes = stored(i, name);
        ASSERT_GT(bytes.size(), 16u);
        bytes[bytes.size() - 5] ^= 0x5a;
        write_text(place(i, name), bytes);
    }
    // A folder copied whole, as a backup of a drive takes it.
    static void copy_folder(const std::string& from, const std::string& to) {
        fs::remove_all(to);
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    // The server stopped and started again, with the hooks' defaults (every question answered
    // No) unless answers are scripted; the start's result.
    int restart(std::initializer_list<MessageAnswer> answers = {}) {
        if (ControlModule::active_users()->is_open(0)) server_stop();
        hooks_reset();
        hook_script_answers(answers);
        return server_start();
    }

    // --- Requests ---

    std::set<std::string> catalog_ids(ClientSession* s) {
        std::set<std::string> ids;
        EXPECT_EQ(send_as(s, "get_vaulto_catalog"), 0u);
        xml doc;
        if (!attachment("vaulto_catalog", &doc) || doc.first(0, "vaulto_catalog/pack") != 0)
            return ids;
        do {
            char id[24] = {};
            // An entry without an id is none of the packs.
            (void)doc.get_text(0, "vaulto_catalog/pack/pack_id", id, sizeof id);
            ids.insert(id);
        } while (doc.next(0, "vaulto_catalog/pack") == 0);
        return ids;
    }
    // Stores a new pack; its answer's code, and its id into *id when answered done.
    uint32_t new_pack(const std::string& body, std::string* id = nullptr) {
        const std::set<std::string> before = catalog_ids(&anna_);
        const uint32_t code =
            send_as(&anna_, "new_pack", {{"path", "/"}}, {{"pack", vault_pack_file(body)}});
        if (code == 0 && id != nullptr)
            for (const std::string& now : catalog_ids(&anna_))
                if (before.count(now) == 0) *id = now;
        return code;
    }
    // The pack's content as get_pack answers it, or "<code N>".
    std::string fetched(const std::string& id) {
        const uint32_t code = send_as(&anna_, "get_pack", {{"pack_id", id.c_str()}});
        if (code != 0) return "<code " + std::to_string(code) + ">";
        std::u16string file;
        EXPECT_TRUE(attachment("pack", nullptr, &file));
        return read_text(N(file));
    }
    // What the answer of a refused change names as the drive.
    std::string refused_folder() { return answer("Envelope/Body/return/gone_folder"); }
    // Every file below a folder with its bytes.
    static std::map<std::string, std::string> files_of(const std::string& folder) {
        return fs::exists(folder) ? tree(folder) : std::map<std::string, std::string>();
    }

public:
    // --- The cases of the table ---

    // The program's drive and its settings file put back from a copy taken before a store, a pack
    // in it, a suspended user and a pack in the main store were answered done; the mirror kept
    // them. The start takes the mirror's newer catalog and documents and loses nothing.
    void program_drive_put_back_from_a_backup() {
        const std::string backup = at("stick-backup");
        server_stop();
        copy_folder(container_, backup);
        ASSERT_EQ(restart(), 0);
        ClientSession oper;
        ASSERT_EQ(login("operator", "oper", "oper-pw", &oper), 0u);
        ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna_), 0u);
        const std::u16string store = temp_document(
            "<store><store_size>200</store_size><name>Archive</name><container><path>" +
            at("archive") + "</path></container></store>");
        ASSERT_EQ(send_as(&oper, "new_store", {}, {{"store", store}}), 0u);
        std::string in_archive, in_main;
        ASSERT_EQ(new_pack("a pack in the new store", &in_archive), 0u);
        ASSERT_EQ(in_archive.substr(in_archive.size() - 3), "-01");
        ASSERT_EQ(send_as(&anna_, "suspend_user", {{"user_id", "bela"}}), 0u);
        const std::string catalog = stored(1, kVaultCatalog);

        server_stop();
        fs::remove_all(container_);
        copy_folder(backup, container_);
        ASSERT_EQ(restart(), 0) << last_error;
        EXPECT_TRUE(hook_questions().empty());
        ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna_), 0u);
        EXPECT_EQ(fetched(in_archive), read_text(place_in(at("archive"), in_archive + ".pck")));
        EXPECT_EQ(login("stickVaulto", "bela", "bela-pw"), ERR_USER_SUSPENDED);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(stored(i, kVaultCatalog), catalog) << "container " << i;
            EXPECT_EQ(stored(i, "store-catalog-00.dat"), stored(1, "store-catalog-00.dat"));
        }
        // The id counter went on from where the mirror's catalog left it: a new pack takes an id
        // of its own and every pack answered done stays.
        ASSERT_EQ(new_pack("after the backup was put back", &in_main), 0u);
        EXPECT_NE(in_main, in_archive);
        EXPECT_EQ(catalog_ids(&anna_), (std::set<std::string>{in_archive, in_main}));
    }

    // The mirror's copy of the vault catalog from before pack b, and the primary's copy damaged:
    // the only copy that verifies misses b. The start says so and asks; by default it does not
    // start and changes no copy; with the user's Yes it goes on with the older copy.
    void stale_mirror_beside_a_damaged_primary() {
        std::string a, b;
        ASSERT_EQ(new_pack("pack a", &a), 0u);
        const std::string older = stored(1, kVaultCatalog);
        ASSERT_EQ(new_pack("pack b", &b), 0u);
        server_stop();
        write_text(place(1, kVaultCatalog), older);
        damage(0, kVaultCatalog);
        const std::string primary = stored(0, kVaultCatalog);

        EXPECT_NE(restart(), 0);
        ASSERT_EQ(hook_questions().size(), 1u);
        const HookQuestion q = hook_questions()[0];
        EXPECT_EQ(q.buttons, MessageButtons::YesNoDefaultNo);
        const std::u16string title = text_format(27970, u"stickVaulto", nullptr);
        EXPECT_NE(q.text.find(title), std::u16string::npos) << N(q.text.c_str());
        EXPECT_EQ(stored(0, kVaultCatalog), primary);
        EXPECT_EQ(stored(1, kVaultCatalog), older);

        ASSERT_EQ(restart({MessageAnswer::Yes}), 0) << last_error;
        EXPECT_EQ(hook_questions().size(), 1u);
        ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna_), 0u);
        EXPECT_EQ(catalog_ids(&anna_), std::set<std::string>{a});
        EXPECT_EQ(stored(0, kVaultCatalog), older) << "the damaged copy is repaired";
        // Once agreed, the older copy is the current one: the next start asks nothing.
        ASSERT_EQ(restart(), 0);
        EXPECT_TRUE(hook_questions().empty());
    }

    // A copy of container i taken while the program runs (a backup image) is put in its place
    // under the same device and folder number after a pack was answered done there. The next
    // change is refused and names the drive; nothing goes into the copy, nor the settings file
    // into the program's; once the drive that was written to is back, changes go on.
    void backup_put_in_place(int i) {
        const std::string folder = container(i), copy = at("image-of-" + std::to_string(i));
        copy_folder(folder, copy);
        std::string s4;
        ASSERT_EQ(new_pack("s4.txt", &s4), 0u);
        file_fix_identity(W(folder).c_str());
        fs::rename(folder, folder + ".stick");
        fs::rename(copy, folder);
        const auto before = files_of(folder);

        EXPECT_EQ(new_pack("s5.txt"), ERR_CONTAINER_STALE);
        EXPECT_EQ(refused_folder(), folder);
        // The settings file beside the program is no more written into a copy of its drive.
        if (i == 0) {
            EXPECT_NE(settings_write_string("Language", u"1"), 0);
        }
        EXPECT_EQ(files_of(folder), before) << "nothing went into the copy";

        fs::rename(folder, copy);
        fs::rename(folder + ".stick", folder);
        file_fix_identity(nullptr);
        std::string s6;
        ASSERT_EQ(new_pack("s6.txt", &s6), 0u);
        EXPECT_EQ(catalog_ids(&anna_), (std::set<std::string>{s4, s6}));
        EXPECT_EQ(fetched(s4).empty(), false);
    }
    void backup_of_the_program_drive_put_in_place() { backup_put_in_place(0); }
    void backup_of_a_mirror_put_in_place() { backup_put_in_place(1); }

    // Another store's drive, with its own mark, mounted on the mirror's folder under the device
    // number and root folder number of the mirror's drive: refused, nothing written there.
    void another_stores_drive_under_the_same_number() {
        const std::string folder = container(1), other = at("other-store");
        fs::create_directories(other + "/s/st/sto");
        char store[kContainerUidSize], its_own[kContainerUidSize];
        ASSERT_EQ(container_random_uid(store), 0);
        ASSERT_EQ(container_random_uid(its_own), 0);
        write_text(other + "/.store-container", container_mark_text(store, its_own));
        write_text(other + "/s/st/sto/store-catalog-00.dat", "another store's catalog");
        file_fix_identity(W(folder).c_str());
        fs::rename(folder, folder + ".away");
        fs::rename(other, folder);
        const auto before = files_of(folder);

        EXPECT_EQ(new_pack("not for that drive"), ERR_CONTAINER_GONE);
        EXPECT_EQ(refused_folder(), folder);
        EXPECT_EQ(files_of(folder), before);
    }

    // The body check, with the settings file that keeps its progress unwritable (its drive full,
    // or gone): every mirror copy of four large packs goes bad in its body under a sound header,
    // more than one start's share, and each is still found and repaired within the cycle of
    // starts the share's bound gives.
    void body_check_with_the_settings_file_unwritable() {
        const size_t body = static_cast<size_t>(StoreHandler::kCheckedBytesPerStart * 3 / 8);
        std::vector<std::string> names, contents;
        for (char c : {'w', 'x', 'y', 'z'}) {
            std::string id;
            ASSERT_EQ(new_pack(std::string(body, c), &id), 0u);
            names.push_back(id + ".pck");
            contents.push_back(stored(0, names.back()));
        }
        uint64_t cycle_bytes = 0;
        for (const std::string& content : contents)
            cycle_bytes += std::max<uint64_t>(content.size(), StoreHandler::kCheckedCopyCost);
        const uint64_t cycle = (cycle_bytes + StoreHandler::kCheckedBytesPerStart - 1) /
                               StoreHandler::kCheckedBytesPerStart;
        ASSERT_GT(cycle, 1u);

        server_stop();
        // A file where its folder should be: the settings file can be neither made nor written.
        write_text(at("not-a-folder"), "");
        settings_unpin_folder();
        ASSERT_EQ(settings_set_file_path(W(at("not-a-folder/Settings.dat")).c_str()), 0);
        ASSERT_NE(settings_write_string("Language", u"1"), 0);
        for (const std::string& name : names) damage(1, name);
        auto damaged_left = [&] {
            int left = 0;
            for (size_t p = 0; p < names.size(); ++p) left += stored(1, names[p]) != contents[p];
            return left;
        };
        uint64_t starts = 0;
        while (damaged_left() > 0 && starts < cycle) {
            ASSERT_EQ(restart(), 0) << last_error;
            server_stop();
            ++starts;
        }
        EXPECT_EQ(damaged_left(), 0) << "within " << cycle << " starts";
    }

protected:
    // Where a store file lies in a container folder of another store than the main one.
    std::string place_in(const std::string& folder, const std::string& name) const {
        char16_t out[kPathCapacity];
        EXPECT_NE(DirContainerHandler::make_file_name(W(name).c_str(), kPathCapacity, out,
                                                      W(folder).c_str()),
                  nullptr);
        return N(out);
    }

    ClientSession anna_;
};

struct VersionCase {
    const char* what;
    void (StoreVersionsTest::*run)();
};

class VersionTable : public StoreVersionsTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTable, NothingAnsweredDoneIsLostAndNothingGoesIntoAnOlderOrForeignDrive) {
    (this->*GetParam().run)();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionTable,
    testing::Values(VersionCase{"ProgramDrivePutBackFromABackup",
                                &StoreVersionsTest::program_drive_put_back_from_a_backup},
                    VersionCase{"StaleMirrorBesideADamagedPrimary",
                                &StoreVersionsTest::stale_mirror_beside_a_damaged_primary},
                    VersionCase{"BackupOfTheProgramDrivePutInPlace",
                                &StoreVersionsTest::backup_of_the_program_drive_put_in_place},
                    VersionCase{"BackupOfAMirrorPutInPlace",
                                &StoreVersionsTest::backup_of_a_mirror_put_in_place},
                    VersionCase{"AnotherStoresDriveUnderTheSameNumber",
                                &StoreVersionsTest::another_stores_drive_under_the_same_number},
                    VersionCase{"BodyCheckWithTheSettingsFileUnwritable",
                                &StoreVersionsTest::body_check_with_the_settings_file_unwritable}),
    [](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.what); });

}  // namespace
