/*
 * Checks the configuration document and the login store. SetUp points the runtime and temporary
 * folders at a fresh folder of its own and builds the default document there. Each fixture test
 * then reads values back through path queries with names, indexes, predicates and printf-style
 * arguments. The death test runs with no fixture, so no document exists when it asks. The login
 * tests need no folder: they set four fields, read them back, and check that each field is cut to
 * sixteen UTF-16 units and that the password is wiped.
 */
#include "foundation/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Gives the program a private temporary folder of the test's own.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder the tests were started with: the environment is changed below.
        static const fs::path base = fs::temp_directory_path();
        std::string pattern = (base / "config_test_XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in the string's own buffer and creates the folder; a null
        // result stops SetUp through ASSERT.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // Both variables name root_, so the document's home and temp folders land inside it; the
        // expected values below, such as root_ + "/stickVaulto" for temp_dir, rest on this.
        setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
        setenv("TMPDIR", root_.c_str(), 1);
        // The first argument becomes program/name, as RebuildingStartsFromScratch shows by passing
        // "other".
        ASSERT_EQ(Config::create_default("stickVaulto", "stickVaulto", u"Kovács Éva",
                                         u"/media/stick/stickVaultoContainer"),
                  0);
        home_ = root_ + "/stickVaulto/stickVaulto";
    }
    // remove_all also takes the module folders that create_default made on disk.
    void TearDown() override { fs::remove_all(root_); }

    std::string root_;
    std::string home_;
};

// googletest runs suites whose names end in DeathTest before the others, so no earlier test has
// built a document in this process; the escaped dots match literal dots in the message.
TEST(ConfigDeathTest, GetBeforeTheDocumentExistsEndsTheProcess) {
    EXPECT_DEATH(Config::get("program/name"), "Config: Invalid config\\.\\.\\.");
}

TEST_F(ConfigTest, DefaultDocumentValues) {
    const std::string log = home_ + "/Log", control = home_ + "/Control";
    // Store, Authent and Control share one home folder. module[5] is empty because the indexes of
    // the five modules run 0 to 4. container[0] and container[primary=yes] reach the same element.
    struct Case {
        const char* path;
        std::string expected;
    } cases[] = {
        {"program/name", "stickVaulto"},
        {"program/home_dir", home_},
        {"program/temp_dir", root_ + "/stickVaulto"},
        {"holder/holder_name", "Kovács Éva"},
        {"main_store/store_id", "00"},
        {"main_store/container/primary", "yes"},
        {"main_store/container[primary=yes]/path", "/media/stick/stickVaultoContainer"},
        {"main_store/container[0]/path", "/media/stick/stickVaultoContainer"},
        {"module[name=Log]/home_dir", log},
        {"module[name=Store]/home_dir", control},
        {"module[name=Authent]/home_dir", control},
        {"module[name=Control]/home_dir", control},
        {"module[name=State]/home_dir", home_ + "/State"},
        {"module[4]/name", "State"},
        {"module[5]/name", ""},
        {"no/such/element", ""},
        {"program", ""},  // an element with children has no text
    };
    // Streaming the path names the failing case in the message.
    for (const Case& c : cases) EXPECT_EQ(Config::get(c.path), c.expected) << c.path;
    // create_default makes the module folders as well as the document: three distinct folders,
    // since Store, Authent and Control share Control.
    for (const char* folder : {"Log", "Control", "State"})
        EXPECT_TRUE(fs::is_directory(home_ + "/" + folder)) << folder;
}

TEST_F(ConfigTest, FormattedPathsAndTheCursorMoveThatStays) {
    EXPECT_EQ(Config::get("module[name=%s]/home_dir", "State"), home_ + "/State");
    // After module[name=State], a bare "module" resolves to that same element; selecting Log below
    // moves it again.
    EXPECT_EQ(Config::get("module/home_dir"), home_ + "/State") << "the predicate's move stays";
    EXPECT_EQ(Config::get("module[name=%s]/home_dir", "Log"), home_ + "/Log");
    EXPECT_EQ(Config::get("module/home_dir"), home_ + "/Log");
    EXPECT_EQ(Config::get("main_store/container[%d]/primary", 0), std::string("yes"));

    // An argument may not bring brackets of its own, and an over-long path is no path.
    EXPECT_STREQ(Config::get("module[name=%s]/home_dir", "Log]/name[0"), "");
    // The path is 8 + 370 = 378 characters, too long for get, which returns "" instead of a cut
    // path.
    std::string long_path = "program/" + std::string(370, 'n');
    EXPECT_STREQ(Config::get("%s", long_path.c_str()), "");
    const char* no_format = nullptr;
    EXPECT_STREQ(Config::get(no_format), "");
}

TEST_F(ConfigTest, RebuildingStartsFromScratch) {
    // Building again over an existing document replaces it: the name changes and the module count
    // stays five, not ten.
    ASSERT_EQ(Config::create_default("other", "stickVaulto", u"x", u"/c"), 0);
    EXPECT_STREQ(Config::get("program/name"), "other");
    EXPECT_STREQ(Config::get("module[4]/name"), "State");
    EXPECT_STREQ(Config::get("module[5]/name"), "") << "still five modules";
}

TEST(ConfigLogin, FieldsKeepSixteenWholeCharacters) {
    auto times = [](int n, const std::string& s) {
        std::string text;
        for (int i = 0; i < n; ++i) text += s;
        return text;
    };
    struct Case {
        std::string given, kept;
    } cases[] = {
        {"", ""},
        {"abcdefghijklmnop", "abcdefghijklmnop"},
        {"abcdefghijklmnopqrst", "abcdefghijklmnop"},
        {"Árvíztűrő_tükör!", "Árvíztűrő_tükör!"},  // 22 bytes
        {"Árvíztűrő_tükörfúró!", "Árvíztűrő_tükörf"},
        {times(16, "€"), times(16, "€")},  // 48 bytes, the most a field holds
        {times(17, "€"), times(16, "€")},
        {times(8, "😀"), times(8, "😀")},  // a surrogate pair each
        {times(9, "😀"), times(8, "😀")},
        {std::string(15, 'a') + "😀", std::string(15, 'a')},  // the pair is not split
        {std::string(14, 'a') + "😀b", std::string(14, 'a') + "😀"},
        {std::string(20, '\xFF'), std::string(16, '\xFF')},  // malformed bytes kept as they are
    };
    // Each field in turn gets the case's text and the other three get one letter each, so text
    // spilling from one field into another would show.
    for (const Case& c : cases) {
        for (int field = 0; field < 4; ++field) {
            Config::set_login(
                field == 0 ? c.given.c_str() : "v", field == 1 ? c.given.c_str() : "u",
                field == 2 ? c.given.c_str() : "i", field == 3 ? c.given.c_str() : "p");
            // Each slot must hold the largest kept field, 48 bytes, with its terminator, since
            // EXPECT_EQ reads it as a C string.
            char out[4][Config::kLoginFieldSize];
            Config::get_login(out[0], out[1], out[2], out[3]);
            EXPECT_EQ(out[field], c.kept) << c.given << " in field " << field;
            int other = (field + 1) % 4;
            // "vuip"[other] picks the one-letter filler that the neighbouring field was given.
            EXPECT_EQ(out[other], std::string(1, "vuip"[other])) << "the other fields are apart";
        }
    }
}

TEST(ConfigLogin, NullLeavesAFieldAndThePasswordIsWiped) {
    Config::set_login("stickVaulto", "eva", "eva01", "a long password!");
    // Null leaves vault, user and id as they were; only the password is set, to a text shorter
    // than the old one.
    Config::set_login(nullptr, nullptr, nullptr, "new");
    char vault[Config::kLoginFieldSize], user[Config::kLoginFieldSize];
    char id[Config::kLoginFieldSize], password[Config::kLoginFieldSize];
    // Filling with 'X' makes any byte that get_login does not write show up in the checks below.
    memset(password, 'X', sizeof password);
    Config::get_login(vault, user, id, password);
    EXPECT_STREQ(vault, "stickVaulto");
    EXPECT_STREQ(user, "eva");
    EXPECT_STREQ(id, "eva01");
    EXPECT_STREQ(password, "new");
    // From index 3 on, the terminator and every later byte must be zero, so neither the old
    // password's tail nor the 'X' fill survives.
    for (size_t i = 3; i < sizeof password; ++i)
        EXPECT_EQ(password[i], 0) << "no byte of the older password lingers at " << i;

    Config::clear_password();
    memset(password, 'X', sizeof password);
    // Null outputs are skipped, so vault and id can be left out.
    Config::get_login(nullptr, user, nullptr, password);
    EXPECT_EQ(std::string(password, sizeof password), std::string(sizeof password, '\0'));
    EXPECT_STREQ(user, "eva") << "logout keeps the names";
}

}  // namespace
