/*
 * Exercises init_data_install, which turns an init document into the stored files of a first
 * installation, and init_data_is_alnum. The fixture supplies a ready init document, a container
 * path, a home folder and a temporary folder, and it records the questions the installer raises
 * through its hook. The tests check what is stored, and that faulty documents are refused with a
 * specific error before any folder appears. They also check that an existing container is left as
 * it is and that a failure removes only what the installer made.
 */
#include "client/init_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "helpers/installed_server.h"

namespace {

namespace fs = std::filesystem;

class InitDataTest : public InstalledServer {
protected:
    // A stored file of the first container, loaded.
    bool load_stored(const std::string& name, const char* root, xml* doc) {
        // Stored files sit three folders deep, named by the first one, two and three characters of
        // the file name: authent-database-00.adb lies under a/au/aut.
        std::string path = container_ + "/" + name.substr(0, 1) + "/" + name.substr(0, 2) + "/" +
                           name.substr(0, 3) + "/" + name;
        // Returns false for a missing file as well as for a document that fails to load or lacks
        // the expected root.
        return fs::exists(path) && document_load(doc, W(path).c_str(), root) == 0;
    }
    std::string text(xml* doc, const char* path) {
        char value[256] = {};
        // A missing field reads as "".
        (void)doc->get_text(0, path, value, sizeof(value));
        return value;
    }
};

// One install must produce the authentication database, the store catalog, the user state table
// and the vault catalog in the first container.
TEST_F(InitDataTest, TheStoreHoldsCodesRightsAndTheFirstCatalog) {
    ASSERT_EQ(init_data_install(&init_), 0);
    xml db, catalog, state, vaulto;
    ASSERT_TRUE(load_stored("authent-database-00.adb", "authent_database", &db));
    ASSERT_TRUE(load_stored("store-catalog-00.dat", "store_catalog", &catalog));
    ASSERT_TRUE(load_stored("userstate-table-00.dat", "userstate_table", &state));
    ASSERT_TRUE(load_stored("stickVaulto-00.vto", "vaulto_catalog", &vaulto));

    // Only the code of the password is kept, and nowhere the password itself.
    EXPECT_EQ(text(&db, "authent_database/users/user[user_id=anna]/authentication/password_code"),
              password_code("anna", "anna-pw"));
    // The whole database is serialized and searched, so neither the password texts, which end in
    // -pw, nor a password element may appear anywhere.
    char* all = nullptr;
    ASSERT_EQ(db.to_string(0, nullptr, &all, XML_COMPACT), 0);
    EXPECT_EQ(std::string(all).find("-pw"), std::string::npos);
    EXPECT_EQ(std::string(all).find("<password>"), std::string::npos);
    free(all);

    struct Rights {
        const char* user;
        const char* vaulto;
        const char* admin;
        const char* key_manager;
        const char* right;
    } rights[] = {
        {"anna", "stickVaulto", "true", "true", "w"},
        {"zoltan", "other", "true", "true", "w"},
        {"oper", "operator", "", "", ""},
    };
    // find2 looks up the rights record matching both the user and the vault. The reads below
    // expect that record's values, with the operator's rights fields all empty.
    for (const Rights& r : rights) {
        SCOPED_TRACE(r.user);
        ASSERT_EQ(db.find2(0, "authent_database/rights/user_rights", "user_id", r.user, "vaulto_id",
                           r.vaulto),
                  0);
        EXPECT_EQ(text(&db, "authent_database/rights/user_rights/admin_right"), r.admin);
        EXPECT_EQ(text(&db, "authent_database/rights/user_rights/key_manager_right"),
                  r.key_manager);
        EXPECT_EQ(text(&db, "authent_database/rights/user_rights/vaulto_right"), r.right);
    }
    // Membership entries on both sides.
    EXPECT_EQ(text(&db, "authent_database/users/user[user_id=bela]/vaulto/client_name"),
              "Kovacs Anna");
    EXPECT_EQ(text(&db, "authent_database/vaultos/vaulto[vaulto_id=stickVaulto]/user[1]/user_name"),
              "Szabo Bela");
    EXPECT_FALSE(text(&db, "authent_database/vaultos/vaulto[vaulto_id=other]/from_date").empty());

    // A fresh store starts its pack id counter at 1 and has no user states. Its vault catalog
    // carries the vault key stamp and no packs, and no hook questions are raised.
    EXPECT_EQ(text(&catalog, "store_catalog/pack_id_counter"), "1");
    EXPECT_EQ(text(&catalog, "store_catalog/store/container/primary"), "yes");
    uint32_t children = 0;
    EXPECT_EQ(0, state.count(0, "userstate_table/user", &children));
    EXPECT_EQ(children, 0u);
    EXPECT_EQ(text(&vaulto, "vaulto_catalog/vaulto_key_stamp"), kVaultStamp);
    EXPECT_EQ(0, vaulto.count(0, "vaulto_catalog/pack", &children));
    EXPECT_EQ(children, 0u);
    EXPECT_TRUE(hook_questions().empty());
}

// Each case breaks one field of an otherwise valid document. The expected error separates missing
// data, ERR_BAD_DATA, from data of the wrong form, ERR_INVALID_DATA.
TEST_F(InitDataTest, FaultyDocumentsAreRefusedBeforeAnythingIsMade) {
    struct Case {
        const char* what;
        const char* path;  // the text set (or removed, for a null value)
        const char* value;
        uint32_t code;
    } cases[] = {
        {"no program name", "init/program_name", nullptr, ERR_BAD_DATA},
        {"program name with a blank", "init/program_name", "stick Vaulto", ERR_INVALID_DATA},
        {"no home", "init/program/home_dir", "", ERR_BAD_DATA},
        {"user id leaving its folder", "init/authent_database/users/user[1]/user_id", "../bela",
         ERR_INVALID_DATA},
        {"login name with a bracket", "init/authent_database/users/user[1]/user_login_name",
         "be]la", ERR_INVALID_DATA},
        {"user id of 17 characters", "init/authent_database/users/user[0]/user_id",
         "abcdefghijklmnopq", ERR_INVALID_DATA},
        {"vault id with a slash", "init/authent_database/vaultos/vaulto[1]/vaulto_id", "a/b",
         ERR_INVALID_DATA},
        {"membership of no vault", "init/authent_database/users/user[2]/vaulto/vaulto_id",
         "nowhere", ERR_INVALID_DATA},
        {"no password", "init/authent_database/users/user[0]/authentication/password", "",
         ERR_BAD_DATA},
        {"no client name", "init/authent_database/vaultos/vaulto[0]/client/name", "", ERR_BAD_DATA},
        {"no container", "init/store_catalog/store/container/path", "", ERR_BAD_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        xml init;
        build_init(&init);
        // A null value removes the element instead of emptying it, so absent fields are covered as
        // well as empty ones.
        if (c.value == nullptr) {
            EXPECT_EQ(0, init.remove(0, c.path));
        } else {
            EXPECT_EQ(0, init.set_text(0, c.path, c.value));
        }
        EXPECT_EQ(init_data_install(&init), 1);
        EXPECT_EQ(last_error, c.code);
        // No container folder may exist afterwards, so checking has to finish before anything is
        // created.
        EXPECT_FALSE(fs::exists(container_));
    }
    EXPECT_TRUE(hook_questions().empty());
}

TEST_F(InitDataTest, ARecordThatCannotBeWrittenWhollyFailsAndLeavesNothing) {
    // Each document brings an element with children where the installer writes a value of its
    // own, so that value cannot be written: the database would lack it.
    struct Case {
        const char* what;
        const char* path;  // set to "x", which gives its parent a child element
    } cases[] = {
        {"a vault's start date", "init/authent_database/vaultos/vaulto[1]/from_date/b"},
        {"a password code", "init/authent_database/users/user[0]/authentication/password_code/b"},
        {"a membership's client name", "init/authent_database/users/user[1]/vaulto/client_name/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        xml init;
        build_init(&init);
        // A path ending in /b creates the child element b, so the named element holds a child
        // rather than text.
        ASSERT_EQ(0, init.set_text(0, c.path, "x"));
        EXPECT_EQ(init_data_install(&init), 1);
        EXPECT_EQ(last_error, ERR_BAD_DATA);
        EXPECT_FALSE(fs::exists(container_));
    }
    EXPECT_TRUE(hook_questions().empty());
}

// The container already exists and holds a file. Install fails with ERR_ALREADY_EXIST and asks one
// hook question naming the folder. The file, its content and its place as the first entry stay as
// they were.
TEST_F(InitDataTest, AnExistingContainerIsNeverTouched) {
    fs::create_directories(container_);
    write_text(container_ + "/mine.txt", "keep");
    EXPECT_EQ(init_data_install(&init_), 1);
    EXPECT_EQ(last_error, ERR_ALREADY_EXIST);
    ASSERT_EQ(hook_questions().size(), 1u);
    EXPECT_EQ(N(hook_questions()[0].text), "Directory " + container_ + " already exist.");
    EXPECT_EQ(read_text(container_ + "/mine.txt"), "keep");
    EXPECT_EQ(fs::directory_iterator(container_)->path().filename(), "mine.txt");
}

TEST_F(InitDataTest, AFailureRemovesOnlyWhatTheInstallerMade) {
    // A second container below a plain file cannot be made: the first container is made, then
    // the second fails. The home folder and the program's temporary folder were there before.
    std::string blocker = at("blocker");
    write_text(blocker, "a file, not a folder");
    EXPECT_EQ(0, init_.append(0, "init/store_catalog/store/container"));
    EXPECT_EQ(0, init_.set_text(0, "init/store_catalog/store/container/path",
                                (blocker + "/second").c_str()));
    // The program's temporary folder existed before the install, so this file must survive the
    // cleanup.
    write_text(program_temp_ + "/work.~~~", "in use");
    EXPECT_EQ(init_data_install(&init_), 1);
    EXPECT_EQ(last_error, ERR_CREATE);
    EXPECT_FALSE(fs::exists(container_));
    EXPECT_TRUE(fs::exists(program_temp_ + "/work.~~~"));
    ASSERT_EQ(hook_questions().size(), 1u);
    EXPECT_EQ(N(hook_questions()[0].text), "Can't create directory " + blocker + "/second.");

    // A home folder the installer made itself goes with the failure.
    std::string own_home = temp_ + "/fresh-home";
    EXPECT_EQ(0, init_.set_text(0, "init/program/home_dir", own_home.c_str()));
    EXPECT_EQ(init_data_install(&init_), 1);
    EXPECT_FALSE(fs::exists(own_home));
    EXPECT_FALSE(fs::exists(container_));

    // With the fault gone the same document installs into both containers.
    fs::remove(blocker);
    EXPECT_EQ(init_data_install(&init_), 0);
    // Both containers get the same three-level layout. blocker/second can now be made because the
    // file named blocker is gone.
    EXPECT_TRUE(fs::exists(blocker + "/second/a/au/aut/authent-database-00.adb"));
    EXPECT_TRUE(fs::exists(container_ + "/a/au/aut/authent-database-00.adb"));
}

// An empty text counts as letters and digits only. Each refused text holds at least one character
// that is neither.
TEST(InitDataAlnum, LettersAndDigitsOnly) {
    EXPECT_TRUE(init_data_is_alnum("stickVaulto2"));
    EXPECT_TRUE(init_data_is_alnum(""));
    for (const char* text : {"stick-Vaulto", "a b", "\xc3\xa9v", "x/", "\x7f"})
        EXPECT_FALSE(init_data_is_alnum(text)) << text;
}

}  // namespace
