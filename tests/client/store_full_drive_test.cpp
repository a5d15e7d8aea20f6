// A vault on a small drive: the program folder stands for a 64 MiB drive that the files below it
// fill. Filling it nearly full must never freeze the vault: after a restart the room left is
// still the store's, a login and a delete always go through, and room made on the drive, by the
// store or by anyone else, is the store's again without a restart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "codecs/crypt.h"
#include "foundation/drive_hooks.h"
#include "foundation/file_helpers.h"
#include "helpers/installed_server.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1048576;

class FullDriveTest : public InstalledServer {
protected:
    void SetUp() override {
        InstalledServer::SetUp();
        drive_ = at("app");
        fs::create_directories(drive_);
    }
    void TearDown() override {
        file_drive_below(nullptr, 0);
        InstalledServer::TearDown();
    }

    void start_on_drive() {
        file_drive_below(W(drive_).c_str(), 64 * kMiB);
        install_and_start();
        ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna_), 0u);
    }
    void restart() {
        server_stop();
        ASSERT_EQ(server_start(), 0);
        ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna_), 0u);
    }

    // A pack of the vault of about mib MiB (a crypt file, as far as the server looks).
    std::u16string pack_of(uint64_t mib) {
        char16_t plain[kPathCapacity], target[kPathCapacity];
        EXPECT_EQ(temp_file_name(plain, kPathCapacity), 0);
        EXPECT_EQ(temp_file_name(target, kPathCapacity), 0);
        write_text(N(plain), std::string(mib * kMiB - 4096, 'z'));
        EXPECT_EQ(Crypt::encrypt_file(plain, target, kVaultKey, "info", "stickVaulto", nullptr), 0);
        EXPECT_EQ(0, file_delete(plain));
        return target;
    }
    // The pack ids of the vault as its catalog lists them.
    std::set<std::string> pack_ids() {
        std::set<std::string> ids;
        EXPECT_EQ(send_as(&anna_, "get_vaulto_catalog"), 0u);
        xml doc;
        EXPECT_TRUE(attachment("vaulto_catalog", &doc));
        if (doc.first(0, "vaulto_catalog/pack") == 0) {
            do {
                char id[32] = {};
                EXPECT_EQ(0, doc.get_text(0, "vaulto_catalog/pack/pack_id", id, sizeof(id)));
                ids.insert(id);
            } while (doc.next(0, "vaulto_catalog/pack") == 0);
        }
        return ids;
    }
    // Sends a new pack of about mib MiB; its id, "" when refused (the code in *code).
    std::string new_pack(uint64_t mib, uint32_t* code) {
        std::set<std::string> before = pack_ids();
        std::u16string pack = pack_of(mib);
        *code = send_as(&anna_, "new_pack", {{"path", "/"}}, {{"pack", pack}});
        if (file_exists(pack.c_str())) {
            EXPECT_EQ(0, file_delete(pack.c_str()));
        }
        for (const std::string& id : pack_ids())
            if (before.count(id) == 0) return id;
        return "";
    }
    uint32_t new_folder() {
        char* text = nullptr;
        EXPECT_EQ(
            Crypt::encrypt_string("<pack_info><title/>a folder</pack_info>", &text, kVaultKey), 0);
        std::u16string info = temp_document_text(text != nullptr ? text : "");
        free(text);
        return send_as(&anna_, "new_directory", {{"path", "/"}}, {{"pack_info", info}});
    }
    std::u16string temp_document_text(const std::string& bytes) {
        char16_t file[kPathCapacity];
        EXPECT_EQ(temp_file_name(file, kPathCapacity), 0);
        write_text(N(file), bytes);
        return file;
    }
    // A figure of the main store as its catalog holds it now.
    static std::string store_figure(const char* field) {
        char text[32] = "";
        // A missing field reads as "".
        (void)StoreHandler::catalog()->get_text(
            0, xml::format_path(nullptr, "store_catalog/store/%s", field), text, sizeof text);
        return text;
    }

    std::string drive_;
    ClientSession anna_;
};

TEST_F(FullDriveTest, ANearlyFullDriveStaysUsableAfterARestartAndDeleteMakesRoom) {
    start_on_drive();
    uint32_t code = 0;
    std::string first = new_pack(46, &code);
    ASSERT_EQ(code, 0u);
    restart();
    // The room left after the restart is the store's: what the container holds is counted.
    EXPECT_GE(std::stoull(store_figure("store_size")), 46u) << store_figure("store_size");
    EXPECT_GE(std::stoull(store_figure("free_space")), 10u) << store_figure("free_space");
    EXPECT_EQ(new_folder(), 0u);
    // A second pack of that size does not fit the drive.
    EXPECT_EQ(new_pack(46, &code), "");
    EXPECT_EQ(code, ERR_DISK_FULL);
    EXPECT_EQ(send_as(&anna_, "delete_pack", {{"pack_id", first.c_str()}}), 0u);
    restart();
    EXPECT_NE(new_pack(46, &code), "");
    EXPECT_EQ(code, 0u);
}

TEST_F(FullDriveTest, RoomMadeOnTheDriveByOthersIsTheStoresWithoutARestart) {
    write_text(drive_ + "/other.bin", std::string(30 * kMiB, 'o'));
    start_on_drive();
    uint32_t code = 0;
    EXPECT_EQ(new_pack(40, &code), "");
    EXPECT_EQ(code, ERR_DISK_FULL);
    // Another program frees the room while the vault runs: the next try takes it.
    fs::remove(drive_ + "/other.bin");
    EXPECT_NE(new_pack(40, &code), "");
    EXPECT_EQ(code, 0u);
}

TEST_F(FullDriveTest, AFullDriveStillTakesALoginAndADelete) {
    start_on_drive();
    uint32_t code = 0;
    std::string first = new_pack(30, &code);
    ASSERT_EQ(code, 0u);
    // Another file fills the drive to less than a MiB.
    uint64_t used = 0;
    for (const auto& entry : fs::recursive_directory_iterator(drive_))
        if (entry.is_regular_file()) used += entry.file_size();
    ASSERT_LT(used + kMiB, 64 * kMiB);
    write_text(drive_ + "/other.bin", std::string(64 * kMiB - used - kMiB / 4, 'o'));
    // After a restart the user still gets in, although the record of his login finds no room.
    restart();
    EXPECT_EQ(new_folder(), ERR_DISK_FULL);
    // Whatever the room left, a delete is the way to make room and is never refused for it.
    EXPECT_EQ(send_as(&anna_, "delete_pack", {{"pack_id", first.c_str()}}), 0u);
    EXPECT_EQ(new_folder(), 0u);
}

}  // namespace

namespace {

// A drive with not one byte left (writes there fail as the drive would fail them): nothing asks
// Retry/Cancel over a raw write error, the refusal names the full drive, and a delete still
// goes through, on the room the store keeps beside its container for it, and makes room.
TEST_F(FullDriveTest, ADeleteGoesThroughAtZeroBytesFreeWithoutARawWriteError) {
    start_on_drive();
    // From here on the drive refuses every byte past its size, as a real one does.
    file_drive_writes_fail(true);
    uint32_t code = 0;
    std::string first = new_pack(20, &code);
    ASSERT_EQ(code, 0u);
    uint64_t used = 0;
    for (const auto& entry : fs::recursive_directory_iterator(drive_))
        if (entry.is_regular_file()) used += entry.file_size();
    ASSERT_LT(used, 64 * kMiB);
    write_text(drive_ + "/other.bin", std::string(64 * kMiB - used, 'o'));
    ASSERT_TRUE(fs::exists(container(0) + "/.store-reserve"));
    const size_t asked = hook_questions().size();
    EXPECT_EQ(new_folder(), ERR_DISK_FULL);
    EXPECT_EQ(send_as(&anna_, "delete_pack", {{"pack_id", first.c_str()}}), 0u);
    EXPECT_EQ(hook_questions().size(), asked);
    EXPECT_EQ(pack_ids().count(first), 0u);
    EXPECT_EQ(new_folder(), 0u);
    // The next start keeps the reserve again.
    restart();
    EXPECT_TRUE(fs::exists(container(0) + "/.store-reserve"));
}

}  // namespace

#include "helpers/real_drive.h"

namespace {

// A real drive full to its last byte (a tmpfs): the first Delete goes through on the room the
// store keeps for it, on the program's drive and on a mirror's drive mounted on its container
// folder, and the store keeps nothing outside its containers.
class RealFullDriveTest : public FullDriveTest {
protected:
    void SetUp() override {
        FullDriveTest::SetUp();
        std::string why;
        fs::create_directories(at("probe"));
        if (!RealDrive::can_mount(at("probe"), &why)) GTEST_SKIP() << why;
    }
    // The server lets go of the drives before they go, and they go before the scratch tree.
    void TearDown() override {
        server_stop_if_running();
        drives_.unmount();
        FullDriveTest::TearDown();
    }
    void server_stop_if_running() {
        if (ControlModule::active_users()->is_open(0)) server_stop();
    }
    // The names in a folder, its sub-folders' contents apart.
    static std::set<std::string> names_in(const std::string& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }
    // A Delete of a pack on the full drive, the next start and the room it takes back.
    void delete_on_the_full_drive(const std::string& drive) {
        uint32_t code = 0;
        const std::string pack = new_pack(2, &code);
        ASSERT_EQ(code, 0u);
        ASSERT_GT(RealDrive::fill(drive + "/other.bin"), 0u);
        EXPECT_EQ(new_folder(), ERR_DISK_FULL);
        EXPECT_EQ(send_as(&anna_, "delete_pack", {{"pack_id", pack.c_str()}}), 0u);
        EXPECT_EQ(pack_ids().count(pack), 0u);
        fs::remove(drive + "/other.bin");
    }

    RealDrive drives_;
};

TEST_F(RealFullDriveTest, TheFirstDeleteGoesThroughOnTheProgramsDrive) {
    std::string why;
    ASSERT_TRUE(drives_.mount(drive_, 8 * kMiB, &why)) << why;
    install_and_start();
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna_), 0u);
    // The room let go is free for the try that follows at once, and the next change keeps it
    // again: every round's Delete goes through, without a restart in between.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        delete_on_the_full_drive(drive_);
    }
}

TEST_F(RealFullDriveTest, TheFirstDeleteGoesThroughOnAMirrorMountedOnItsContainerFolder) {
    add_containers(1);
    install_and_start();
    server_stop();
    // The mirror's drive is mounted on its container folder, with what the folder held.
    const std::string mirror = container(1);
    fs::rename(mirror, mirror + ".held");
    fs::create_directory(mirror);
    std::string why;
    ASSERT_TRUE(drives_.mount(mirror, 8 * kMiB, &why)) << why;
    fs::copy(mirror + ".held", mirror, fs::copy_options::recursive);
    fs::remove_all(mirror + ".held");
    const std::set<std::string> beside = names_in(root_);
    ASSERT_EQ(server_start(), 0);
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna_), 0u);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        delete_on_the_full_drive(mirror);
        restart();
    }
    // Nothing of the store lies beside its containers.
    EXPECT_EQ(names_in(root_), beside);
}

}  // namespace
