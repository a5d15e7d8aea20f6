/*
 * Tests the settings store, a single encrypted XML file in which each value becomes an element
 * under a registry-like path of hive and key elements. The fixture points settings_set_file_path
 * at a file in a scratch folder before each test and passes null afterwards, so no test touches
 * the default file. The tests cover turning names into paths, the default location, creating the
 * file on first write and keeping it owner-only. They also cover text and whole-document values,
 * treating a damaged file as empty and reporting failed saves through last_error.
 */
#include "codecs/settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "codecs/crypt.h"
#include "codecs/xml_protected.h"
#include "foundation/last_error.h"
#include "helpers/scratch_folder.h"

namespace {

// This is the element path a value gets with hive 0 and no key path; tests append the converted
// value name to it.
constexpr char kBase[] = "Registry/HKEY_CURRENT_USER/Software/Kelmarant_Kft/stickVaulto/Settings/";

class Settings : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        file_ = wat("stickVaultoContainer/Settings.dat");
        // Every settings call in these tests goes to this file, so this must succeed first.
        ASSERT_EQ(settings_set_file_path(file_.c_str()), 0);
    }
    void TearDown() override {
        // Passing null restores the default location for the tests that follow.
        settings_set_file_path(nullptr);
        ScratchFolder::TearDown();
    }
    // The settings document as the file holds it (built-in key).
    bool load(xml& doc) {
        // A null key selects the built-in key, and the root must be Registry or the load fails.
        return doc.load_from_encrypted_file(nullptr, file_.c_str(), "Registry", nullptr) == 0;
    }
    std::u16string read(const char* name, size_t capacity = 256, bool encrypted = true) {
        // The buffer is filled with '?' so that a read which writes nothing shows up. c_str() cuts
        // the result at the first terminator the read wrote.
        std::u16string buffer(capacity, u'?');
        EXPECT_EQ(settings_read_string(name, buffer.data(), capacity, 0, nullptr, encrypted), 0);
        return buffer.c_str();
    }
    std::u16string file_;
};

TEST(SettingsPath, ValueNamesBecomeElementNames) {
    struct Case {
        const char* value;
        uint32_t hive;
        const char* key_path;
        const char* expected;
    };
    // Each byte that cannot appear in an element name becomes one underscore. The two-byte é in
    // Név therefore gives N__v, and <, > and & give x_y__z. Hive 1 gives HKEY_LOCAL_MACHINE, hive
    // 7 gives HKEY_CURRENT_USER, and a given key path replaces the default, each backslash
    // starting a new element.
    const Case cases[] = {
        {"Color", 0, nullptr,
         "Registry/HKEY_CURRENT_USER/Software/Kelmarant_Kft/stickVaulto/Settings/Color"},
        {"My value", 0, nullptr,
         "Registry/HKEY_CURRENT_USER/Software/Kelmarant_Kft/stickVaulto/Settings/My_value"},
        {"Név", 0, nullptr,
         "Registry/HKEY_CURRENT_USER/Software/Kelmarant_Kft/stickVaulto/Settings/N__v"},
        {"x", 1, "A\\b c\\d-e", "Registry/HKEY_LOCAL_MACHINE/A/b_c/d_e/x"},
        {"x<y>&z", 7, "K", "Registry/HKEY_CURRENT_USER/K/x_y__z"},
    };
    char out[400];
    for (const Case& c : cases) {
        ASSERT_EQ(settings_value_path(c.value, c.hive, c.key_path, out, sizeof out), 0);
        EXPECT_STREQ(out, c.expected);
    }
    // The full path for Color is far longer than 20 bytes, so the call fails with
    // ERR_BUFFER_LENGTH instead of cutting the path short.
    EXPECT_EQ(settings_value_path("Color", 0, nullptr, out, 20), 1);
    EXPECT_EQ(last_error, ERR_BUFFER_LENGTH);
    EXPECT_EQ(settings_value_path(nullptr, 0, nullptr, out, sizeof out), 1);
}

TEST(SettingsPath, DefaultFileLiesBesideTheProgram) {
    // This is a plain test with no fixture, so it clears any earlier override itself.
    settings_set_file_path(nullptr);
    char16_t path[kPathCapacity];
    ASSERT_EQ(settings_file_path(path, kPathCapacity), 0);
    // /proc/self/exe is the Linux link to the running test program, whose folder is where the
    // default file must lie.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(N(path), (exe.parent_path() / "stickVaultoContainer/Settings.dat").string());
}

TEST_F(Settings, MissingFileReadsEmptyAndFirstWriteCreatesIt) {
    // A missing file is not an error for text reads: they succeed and give an empty string.
    EXPECT_EQ(read("Language"), u"");
    xml doc;
    // Reading a document is different: it returns 1, sets last_error to 1 and leaves doc with no
    // open root.
    EXPECT_EQ(settings_read_document("Settings", &doc, "Settings"), 1);
    EXPECT_EQ(last_error, 1u);
    EXPECT_FALSE(doc.is_open(0));

    ASSERT_EQ(settings_write_string("Color", u"blue"), 0);
    xml file;
    ASSERT_TRUE(load(file));
    char* text = nullptr;
    // Compact output has no whitespace, so the nested path can be matched as one prefix at
    // position 0.
    ASSERT_EQ(file.to_string(0, nullptr, &text, XML_COMPACT), 0);
    const std::string stored = text;
    free(text);
    EXPECT_EQ(stored.find("<Registry><HKEY_CURRENT_USER><Software><Kelmarant_Kft><stickVaulto>"
                          "<Settings><Color/>"),
              0u)
        << stored;
    // The value text is encrypted, so its plain form must not appear anywhere in the document.
    EXPECT_EQ(stored.find("blue"), std::string::npos);  // encrypted
    EXPECT_EQ(read("Color"), u"blue");
    // The file itself is a crypt file: no element names in the clear.
    EXPECT_EQ(read_text(N(file_)).find("Kelmarant"), std::string::npos);
}

TEST_F(Settings, FileIsTheOwnersAlone) {
    // Whatever the user's umask lets through, the file is made and rewritten owner-only, as
    // every file of the store.
    const mode_t umask_before = umask(0);
    struct stat st {};
    // The first write creates the file and the second rewrites it; both must leave it owner-only.
    for (const char* value : {"blue", "red"}) {
        ASSERT_EQ(settings_write_string("Color", W(value).c_str()), 0);
        ASSERT_EQ(stat(N(file_).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << value;
    }
    xml doc;
    ASSERT_EQ(doc.parse(nullptr, "<Settings/>"), 0);
    // Whole-document writes must keep the same owner-only mode.
    ASSERT_EQ(settings_write_document("Settings", &doc), 0);
    ASSERT_EQ(stat(N(file_).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    umask(umask_before);
}

TEST_F(Settings, TextValuesRoundTrip) {
    struct Case {
        const char* name;
        std::u16string value;
        bool encrypt;
    };
    // The cases cover a blank and an accented character in the name, an accented value, a value
    // stored unencrypted and a 3000-character value.
    const Case cases[] = {
        {"Language", u"magyar", true},
        {"Value with blank", u"árvíztűrő tükörfúrógép", true},
        {"Kézi", u"accented name", true},
        {"PrimaryContainer", u"/media/stick/stickVaultoContainer", false},
        {"progress", std::u16string(3000, u'x'), true},
    };
    for (const Case& c : cases)
        ASSERT_EQ(settings_write_string(c.name, c.value.c_str(), 0, nullptr, c.encrypt), 0);
    // Capacity 4000 fits the 3000-character value and its terminator. Each value is read back with
    // the same encryption flag it was written with.
    for (const Case& c : cases) EXPECT_EQ(read(c.name, 4000, c.encrypt), c.value) << c.name;

    // A plain value stands as it is; reading an encrypted one without decrypting gives base64.
    xml doc;
    ASSERT_TRUE(load(doc));
    char stored[256];
    ASSERT_EQ(
        doc.get_text(0, (std::string(kBase) + "PrimaryContainer").c_str(), stored, sizeof stored),
        0);
    EXPECT_STREQ(stored, "/media/stick/stickVaultoContainer");
    // Reading an encrypted value without decrypting gives its stored base64 text, which differs
    // from the original.
    EXPECT_NE(read("Language", 256, false), u"magyar");

    // Sixteen characters of room give the first fifteen.
    EXPECT_EQ(read("Value with blank", 16), u"árvíztűrő tükör");

    // An empty value removes the element.
    ASSERT_EQ(settings_write_string("Language", u""), 0);
    // A null value removes the element the same way an empty string does.
    ASSERT_EQ(settings_write_string("Kézi", nullptr), 0);
    EXPECT_EQ(read("Language"), u"");
    xml after;
    ASSERT_TRUE(load(after));
    uint32_t n = 0;
    ASSERT_EQ(after.count(0, (std::string(kBase) + "Language").c_str(), &n), 0);
    EXPECT_EQ(n, 0u);
    // Kézi is stored under K__zi, following the byte-per-underscore rule above.
    ASSERT_EQ(after.count(0, (std::string(kBase) + "K__zi").c_str(), &n), 0);
    EXPECT_EQ(n, 0u);
    // Color was never written in this test's fresh file, so it reads empty.
    EXPECT_EQ(read("Color"), u"");
}

TEST_F(Settings, DocumentValues) {
    xml login;
    ASSERT_EQ(
        login.parse(nullptr, "<login_profile><user>anna</user><last>2024</last></login_profile>"),
        0);
    // A whole document is stored as one value and read back by its expected root name.
    ASSERT_EQ(settings_write_document("Login", &login), 0);
    xml back;
    ASSERT_EQ(settings_read_document("Login", &back, "login_profile"), 0);
    char user[16];
    ASSERT_EQ(back.get_text(0, "login_profile/user", user, sizeof user), 0);
    EXPECT_STREQ(user, "anna");

    // Another root reads as an empty document of the expected root, successfully.
    xml settings;
    ASSERT_EQ(settings.parse(nullptr, "<Settings><a>1</a></Settings>"), 0);
    ASSERT_EQ(settings_write_document("Login", &settings), 0);
    // A stored document with a different root still reads successfully, but as an empty document
    // with the expected root. n starts at 5 so the test can see count reset it to 0.
    ASSERT_EQ(settings_read_document("Login", &back, "login_profile"), 0);
    char root[32];
    ASSERT_EQ(back.root_name(0, root, sizeof root), 0);
    EXPECT_STREQ(root, "login_profile");
    uint32_t n = 5;
    ASSERT_EQ(back.count(0, "login_profile/user", &n), 0);
    EXPECT_EQ(n, 0u);

    // A text that decrypts but does not parse: failure, empty document of the expected root.
    char* garbage = nullptr;
    // The text is encrypted here and then stored with encryption off. The stored value therefore
    // decrypts, but what comes out is not XML.
    ASSERT_EQ(Crypt::encrypt_string("no xml here", &garbage, nullptr), 0);
    const std::u16string wide = W(garbage);
    free(garbage);
    ASSERT_EQ(settings_write_string("Commands", wide.c_str(), 0, nullptr, false), 0);
    // Parse failure returns 1 with ERR_SYNTAX, and back is reset to an empty document with the
    // expected root.
    EXPECT_EQ(settings_read_document("Commands", &back, "commands"), 1);
    EXPECT_EQ(last_error, ERR_SYNTAX);
    ASSERT_EQ(back.root_name(0, root, sizeof root), 0);
    EXPECT_STREQ(root, "commands");

    // A value that is no encrypted text: failure, the document untouched.
    ASSERT_EQ(settings_write_string("Customize", u"plain!", 0, nullptr, false), 0);
    ASSERT_EQ(back.parse(nullptr, "<kept/>"), 0);
    EXPECT_EQ(settings_read_document("Customize", &back, "Customize"), 1);
    ASSERT_EQ(back.root_name(0, root, sizeof root), 0);
    EXPECT_STREQ(root, "kept");
}

TEST_F(Settings, DamagedFileCountsAsEmptyAndIsReplaced) {
    ASSERT_EQ(settings_write_string("Color", u"red"), 0);
    ASSERT_EQ(settings_write_string("Language", u"hu"), 0);
    // Both damages, text that is not XML and XML with a different root, count as an empty store.
    // Old values such as Color are gone, and the next write rebuilds the file holding only the new
    // value.
    for (const std::string& damage :
         {std::string("not a settings file"), std::string("<Other><x>1</x></Other>")}) {
        write_text(N(file_), damage);
        EXPECT_EQ(read("Color"), u"");
        ASSERT_EQ(settings_write_string("Language", u"en"), 0);
        EXPECT_EQ(read("Language"), u"en");
        EXPECT_EQ(read("Color"), u"");
    }
}

TEST_F(Settings, FailedSaveIsReported) {
    // A regular file named blocker means blocker/Settings.dat cannot be created, because its
    // parent is not a folder.
    write_text(at("blocker"), "x");
    const std::u16string bad = wat("blocker/Settings.dat");
    ASSERT_EQ(settings_set_file_path(bad.c_str()), 0);
    EXPECT_EQ(settings_write_string("Color", u"red"), 1);
    EXPECT_NE(last_error, 0u);
    xml doc;
    ASSERT_EQ(doc.parse(nullptr, "<Settings/>"), 0);
    EXPECT_EQ(settings_write_document("Settings", &doc), 1);
    // A failed save must not leave a temporary file behind.
    EXPECT_TRUE(std::filesystem::is_empty(temp_));
}

}  // namespace
