#include "client/vault_install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "client/keys.h"
#include "codecs/settings.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/text_table.h"
#include "helpers/scratch_folder.h"
#include "server/container_handler.h"
#include "server/document_files.h"
#include "server/store_handler.h"

namespace {

namespace fs = std::filesystem;

// A program folder "app" in the scratch tree, with the settings file in its container folder as
// the program keeps it.
class VaultInstallTest : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        hooks_reset();
        text_set_language(kLanguageEnglish);
        fs::create_directories(at("app"));
        container_ = at("app/stickVaultoContainer");
        ASSERT_EQ(settings_set_file_path(W(container_ + "/Settings.dat").c_str()), 0);
    }
    void TearDown() override {
        container_set_file_ops(nullptr);
        settings_set_file_path(nullptr);
        ScratchFolder::TearDown();
    }

    int install(const std::string& program_folder, const char16_t* password = u"secret1") {
        last_error = 0;
        return vault_install(W(program_folder).c_str(), u"Kovács Anna", u"anna", password, out_,
                             kPathCapacity);
    }
    std::string stored(const std::string& name) const {
        return container_ + "/" + name.substr(0, 1) + "/" + name.substr(0, 2) + "/" +
               name.substr(0, 3) + "/" + name;
    }
    std::string text(const std::string& file, const char* root, const char* path) {
        xml doc;
        if (document_load(&doc, W(file).c_str(), root) != 0) return "<not loaded>";
        char value[256] = {};
        // A missing field reads as "".
        (void)doc.get_text(0, path, value, sizeof value);
        return value;
    }
    // Every file below a folder, path relative to it.
    static std::vector<std::string> files_below(const std::string& folder) {
        std::vector<std::string> files;
        for (const auto& item : fs::recursive_directory_iterator(folder))
            if (item.is_regular_file()) files.push_back(fs::relative(item.path(), folder).string());
        std::sort(files.begin(), files.end());
        return files;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const HookQuestion& q : hook_questions()) texts.push_back(N(q.text));
        return texts;
    }
    std::string language() {
        char16_t value[8] = {};
        settings_read_string("Language", value, 8);
        return N(value);
    }

    std::string container_;
    char16_t out_[kPathCapacity] = {};
};

// The store, the first user's key file and the vault catalog holding the stamp of the key that
// key file carries; the password is kept only as its code; the store is closed again.
TEST_F(VaultInstallTest, TheStoreStandsWithTheFirstUsersKey) {
    ASSERT_EQ(install(at("app")), 0) << last_error;
    EXPECT_EQ(N(out_), container_);
    EXPECT_EQ(files_below(container_), (std::vector<std::string>{
                                           ".store-container",
                                           ".store-reserve",
                                           ".store-version",
                                           "Settings.dat",
                                           "a/an/ann/anna-00.vtk",
                                           "a/au/aut/authent-database-00.adb",
                                           "s/st/sti/stickVaulto-00.vto",
                                           "s/st/sto/store-catalog-00.dat",
                                           "u/us/use/userstate-table-00.dat",
                                       }));
    EXPECT_TRUE(messages().empty());
    EXPECT_FALSE(StoreHandler::catalog()->is_open(0));

    char key[DataMan::kVaultoKeySize] = {};
    ASSERT_EQ(DataMan::read_key_file(u"stickVaulto", W(stored("anna-00.vtk")).c_str(), "secret1",
                                     key, sizeof key),
              0);
    char stamp[DataMan::kDigestSize] = {};
    ASSERT_EQ(DataMan::key_stamp(key, "stickVaulto", stamp, sizeof stamp), 0);
    EXPECT_EQ(
        text(stored("stickVaulto-00.vto"), "vaulto_catalog", "vaulto_catalog/vaulto_key_stamp"),
        stamp);
    const std::string db = stored("authent-database-00.adb");
    char code[DataMan::kDigestSize] = {};
    ASSERT_EQ(DataMan::digest_password("anna", "secret1", code, sizeof code), 0);
    EXPECT_EQ(
        text(db, "authent_database", "authent_database/users/user/authentication/password_code"),
        code);
    EXPECT_EQ(text(db, "authent_database", "authent_database/users/user/authentication/password"),
              "");
    EXPECT_EQ(text(db, "authent_database", "authent_database/vaultos/vaulto/client/name"),
              "Kovács Anna");
    EXPECT_EQ(
        text(stored("store-catalog-00.dat"), "store_catalog", "store_catalog/store/container/path"),
        container_);
}

// A language chosen before the store existed is kept in the container folder's settings file;
// it survives the installation, which itself needs a new folder.
TEST_F(VaultInstallTest, SettingsWrittenBeforeTheStoreAreKept) {
    ASSERT_EQ(settings_write_string("Language", u"1"), 0);
    ASSERT_TRUE(container_holds_only_settings(W(container_).c_str()));
    ASSERT_EQ(install(at("app")), 0) << last_error;
    EXPECT_EQ(language(), "1");
    EXPECT_TRUE(fs::exists(stored("anna-00.vtk")));
    EXPECT_FALSE(container_holds_only_settings(W(container_).c_str()));
}

// The refusals before anything is made: a program folder where nothing can be created, and a
// container folder that already holds something (an existing store is never overwritten).
TEST_F(VaultInstallTest, AFolderThatCannotTakeANewStoreIsRefused) {
    write_text(at("plain"), "a file, not a folder");
    EXPECT_EQ(install(at("plain")), 1);
    EXPECT_NE(last_error, 0u);
    ASSERT_EQ(hook_questions().size(), 1u);
    EXPECT_EQ(messages()[0], "The application is not able to use the folder " + at("plain") +
                                 ". Please, choose another folder!");
    EXPECT_EQ(hook_questions()[0].icon, MessageIcon::Warning);
    EXPECT_EQ(read_text(at("plain")), "a file, not a folder");

    hooks_reset();
    fs::create_directories(container_);
    write_text(container_ + "/mine.txt", "keep");
    EXPECT_EQ(install(at("app")), 1);
    EXPECT_EQ(last_error, ERR_ALREADY_EXIST);
    EXPECT_EQ(messages(), std::vector<std::string>{"Directory " + container_ + " already exist."});
    EXPECT_EQ(files_below(container_), std::vector<std::string>{"mine.txt"});
    EXPECT_EQ(N(out_), "");
}

// A step that fails once the store stands takes the whole store back; the settings file held
// aside returns to its folder, and a second attempt then succeeds. A drive without room, or one
// that refused the write, is named in the message.
TEST_F(VaultInstallTest, AFailureAfterTheStoreTakesItBack) {
    static uint32_t refused_with = 0;
    static const ContainerFileOps refuse_key_files = {
        [](FileHandle* out, const char16_t* path) {
            if (N(path).find("-00.vtk") != std::string::npos) return fail(refused_with);
            return container_default_file_ops().create_file(out, path);
        },
        nullptr, nullptr, nullptr, nullptr};
    const std::string unsaved = N(text_get(27372));
    const struct {
        uint32_t error;
        uint32_t told;
        std::string message;
    } cases[] = {
        {ERR_CREATE, ERR_CONTAINER_FAILED,
         unsaved + "\n\nThe folder " + container_ +
             " of the store could not be written to: its drive reported an error there. Nothing "
             "was written. Check the drive for errors, for example with the disk utility of your "
             "system, then try again."},
        {ERR_DISK_FULL, ERR_DISK_FULL,
         unsaved + "\n\nNot enough space on disc '" + container_ + "'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        hooks_reset();
        ASSERT_EQ(settings_write_string("Language", u"1"), 0) << last_error;
        refused_with = c.error;
        container_set_file_ops(&refuse_key_files);
        EXPECT_EQ(install(at("app")), 1);
        EXPECT_EQ(last_error, c.told);
        EXPECT_EQ(messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(files_below(at("app")),
                  std::vector<std::string>{"stickVaultoContainer/Settings.dat"});
        EXPECT_EQ(language(), "1");
        EXPECT_FALSE(StoreHandler::catalog()->is_open(0));
        EXPECT_EQ(N(out_), "");
        container_set_file_ops(nullptr);
    }

    hooks_reset();
    ASSERT_EQ(install(at("app")), 0) << last_error;
    EXPECT_EQ(language(), "1");
    EXPECT_TRUE(messages().empty());
}

}  // namespace
