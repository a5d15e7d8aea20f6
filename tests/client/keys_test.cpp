/*
 * Checks DataMan's key functions using a stubbed vault-open check, fixed expected strings and key
 * files written into a scratch folder. Generated keys are checked by a local shape rule. The held
 * key is set, read and cleared through DataMan's process-wide state, and digests are compared with
 * fixed Base64 codes. Key files are written and read back. They are also reopened through the xml
 * document class, saved again in other forms or rewritten by hand, to show what the reader
 * refuses. The held-key test installs vault_open before reading, because get_vaulto_key consults
 * it. The KeyFiles fixture resets hooks around each test so that recorded message questions start
 * empty.
 */
#include "client/keys.h"
#include "client/held_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>

#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "helpers/scratch_folder.h"

namespace {

// Two full-length keys used as stored and held keys. kOtherKey differs from kKey, so an overwrite
// that kept the old key would show in the read-back.
constexpr char kKey[] = "0123456789ABCDEFGHJKLMNPQRSTUVWX";
constexpr char kOtherKey[] = "ZYXWVUTSRQPNMLKJHGFEDCBA98765432";

// What the installed vault-open check answers; tests set it to false to make DataMan see a closed
// vault.
bool g_vault_open = true;
bool vault_open() {
    return g_vault_open;
}

// Shape rule for a freshly generated key: exactly 32 characters, each from kKeyAlphabet, and every
// third position after the first (3, 6, ..., 30) a decimal digit. Position 0 is free, which the
// letter count in the first test relies on.
bool valid_new_key(const std::string& key) {
    if (key.size() != 32) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        // strchr also matches the terminating NUL, so without the explicit c == 0 test a zero byte
        // would pass as an alphabet member.
        if (strchr(DataMan::kKeyAlphabet, c) == nullptr || c == 0) return false;
        // Example: i = 3 and i = 30 need a digit, while i = 0, 4 and 31 may hold any alphabet
        // character.
        if (i != 0 && i % 3 == 0 && (c < '0' || c > '9')) return false;
    }
    return true;
}

TEST(Keys, GeneratedKeysAreWellFormedAndDistinct) {
    std::set<std::string> seen;
    size_t letters_at_zero = 0;
    // 2000 draws; a repeated key makes the set insert return false and fails the expectation with
    // that key.
    for (int i = 0; i < 2000; ++i) {
        // kVaultoKeySize must hold the 32 characters plus the terminator; the 32-byte buffer below
        // is refused.
        char key[DataMan::kVaultoKeySize];
        ASSERT_EQ(DataMan::generate_vaulto_key(key, sizeof key), 0);
        ASSERT_TRUE(valid_new_key(key)) << key;
        EXPECT_TRUE(seen.insert(key).second) << key;
        // Counts draws whose first character is a letter. Digits sort below 'A' in ASCII, so only
        // letters reach the comparison.
        letters_at_zero += key[0] >= 'A';
    }
    // Position 0 draws from the whole alphabet (24 letters of 34).
    EXPECT_GT(letters_at_zero, 1000u);
    // With 24 of 34 symbols being letters, about 2000 × 24 / 34 ≈ 1412 hits are expected. The 1000
    // to 1800 window allows for random spread, but not for a first position drawn only from
    // digits.
    EXPECT_LT(letters_at_zero, 1800u);

    char16_t wide[DataMan::kVaultoKeySize];
    // The UTF-16 variant takes its size in characters: 33 fits the key and its terminator, and 32
    // fails. The two generators report a short buffer differently: -1 from the narrow one, 1 with
    // ERR_BAD_PARAMETER from the wide one.
    ASSERT_EQ(DataMan::new_vaulto_key(wide, 33), 0);
    EXPECT_TRUE(valid_new_key(N(wide)));
    char small[32];
    EXPECT_EQ(DataMan::generate_vaulto_key(small, sizeof small), -1);
    EXPECT_EQ(DataMan::new_vaulto_key(wide, 32), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
}

// key_random reseeds on a nonzero argument and continues the sequence on 0. Two runs from seed 77
// must match term by term, and every value must be below 34, the alphabet size.
TEST(Keys, OldGeneratorIsRepeatableAfterReseed) {
    uint32_t first[8], second[8];
    first[0] = DataMan::key_random(77);
    for (int i = 1; i < 8; ++i) first[i] = DataMan::key_random(0);
    second[0] = DataMan::key_random(77);
    for (int i = 1; i < 8; ++i) second[i] = DataMan::key_random(0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(first[i], second[i]);
        EXPECT_LT(first[i], 34u);
    }
}

TEST(Keys, HeldKeyIsSetReplacedAndCleared) {
    // The check must be installed before the key is read, because get_vaulto_key fails with
    // ERR_OPEN when it answers false.
    DataMan::set_vault_open_check(vault_open);
    g_vault_open = true;
    char out[DataMan::kVaultoKeySize];
    ASSERT_EQ(DataMan::set_vaulto_key(kKey), 0);
    ASSERT_EQ(DataMan::get_vaulto_key(out, sizeof out), 0);
    EXPECT_STREQ(out, kKey);

    // Cleared first, so the checks that follow show two things: keys of 31 or 33 characters are
    // refused with -1 without touching last_error, and the held kKey survives the refusals.
    last_error = 0;
    EXPECT_EQ(DataMan::set_vaulto_key(std::string(31, 'A').c_str()), -1);
    EXPECT_EQ(DataMan::set_vaulto_key(std::string(33, 'A').c_str()), -1);
    EXPECT_EQ(last_error, 0u);
    ASSERT_EQ(DataMan::get_vaulto_key(out, sizeof out), 0);
    EXPECT_STREQ(out, kKey);

    // A 32-byte buffer leaves no room for the terminator, so reading fails with ERR_BUFFER_LENGTH.
    // With the vault closed, reading fails with ERR_OPEN even when the buffer fits.
    EXPECT_EQ(DataMan::get_vaulto_key(out, 32), 1);
    EXPECT_EQ(last_error, ERR_BUFFER_LENGTH);
    g_vault_open = false;
    EXPECT_EQ(DataMan::get_vaulto_key(out, sizeof out), 1);
    EXPECT_EQ(last_error, ERR_OPEN);
    g_vault_open = true;

    // An empty string is accepted and clears the held key. Reading afterwards succeeds with an
    // empty result rather than failing.
    EXPECT_EQ(DataMan::set_vaulto_key(""), 0);
    EXPECT_FALSE(DataMan::has_vaulto_key());
    ASSERT_EQ(DataMan::get_vaulto_key(out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    ASSERT_EQ(DataMan::set_vaulto_key(kKey), 0);
    DataMan::clear_vaulto_key();
    EXPECT_FALSE(DataMan::has_vaulto_key());
}

// Each login and password pair digests to a fixed Base64 code. A null password yields the same
// code as an empty one, and non-ASCII text is accepted.
TEST(Keys, DigestsMatchIndependentVectors) {
    // Expected values from Python's hashlib and base64.
    struct Case {
        const char* login;
        const char* password;
        const char* code;
    };
    const Case cases[] = {
        {"abc", "def", "DQbF3+y/xvh3Kc7R6xQN+0y5Jco="},
        {"admin", "", "9UcUXOPUAAbBiwqCXFVEdiaQyW0="},
        {"admin", nullptr, "9UcUXOPUAAbBiwqCXFVEdiaQyW0="},
        {"jános", "jelszó", "713ViIRXxNnekVOrKe7LZ5vIh10="},
    };
    char out[DataMan::kDigestSize];
    for (const Case& c : cases) {
        ASSERT_EQ(DataMan::digest_password(c.login, c.password, out, sizeof out), 0);
        EXPECT_STREQ(out, c.code) << c.login;
    }
    // A null text digests like empty text; the same code appears below for an element path that
    // does not exist.
    ASSERT_EQ(DataMan::digest_text(nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");
    ASSERT_EQ(DataMan::digest_text("hello", out, sizeof out), 0);
    EXPECT_STREQ(out, "qvTGHdzF6KLavt4PO0gs2a6pQ00=");
    // key_stamp combines a key with a login name. A key of the wrong length is refused with 1
    // instead of being stamped.
    ASSERT_EQ(DataMan::key_stamp(kKey, "vault1", out, sizeof out), 0);
    EXPECT_STREQ(out, "Wl39zVNjtKVfM/1dBSyiY8oUZZg=");
    EXPECT_EQ(DataMan::key_stamp("short", "vault1", out, sizeof out), 1);

    // digest_element digests an element's text, so "a/b" holding "hello" yields the
    // digest_text("hello") code.
    xml doc;
    ASSERT_EQ(doc.parse(nullptr, "<a><b>hello</b></a>"), 0);
    ASSERT_EQ(DataMan::digest_element("a/b", &doc, out, sizeof out), 0);
    EXPECT_STREQ(out, "qvTGHdzF6KLavt4PO0gs2a6pQ00=");
    ASSERT_EQ(DataMan::digest_element("a/missing", &doc, out, sizeof out), 0);
    EXPECT_STREQ(out, "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");

    // Each code is 28 Base64 characters, so a 28-byte buffer lacks room for the terminator and
    // fails with ERR_BUFFER_LENGTH.
    EXPECT_EQ(DataMan::digest_text("hello", out, 28), 1);
    EXPECT_EQ(last_error, ERR_BUFFER_LENGTH);
}

// A scratch folder with a "keys" subfolder. Hooks are reset on both sides of each test, so message
// questions from one test never reach another.
class KeyFiles : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        hooks_reset();
        std::filesystem::create_directory(at("keys"));
    }
    void TearDown() override {
        hooks_reset();
        ScratchFolder::TearDown();
    }
    // Reads a key file into a buffer prefilled with "x" and returns the key text. Any nonzero
    // result becomes "failed", so callers compare one string for both outcomes.
    std::string read_key(const std::u16string& path, const char* password,
                         const char16_t* login = u"vault1") {
        char buffer[DataMan::kVaultoKeySize] = "x";
        const int result =
            DataMan::read_key_file(login, path.c_str(), password, buffer, sizeof buffer);
        if (result != 0) return "failed";
        return buffer;
    }
};

TEST_F(KeyFiles, RoundTripWrongPasswordAndOtherLogin) {
    const std::u16string file = wat("keys/k1.vtk");
    ASSERT_EQ(DataMan::write_key_file(kKey, u"vault1", file.c_str(), "secret"), 0);
    EXPECT_EQ(read_key(file, "secret"), kKey);
    // The key never stands in the file in the clear, and the file is read-only.
    EXPECT_EQ(read_text(at("keys/k1.vtk")).find(kKey), std::string::npos);
    // The file exists but must hold no plain copy of kKey, and its owner-write bit must be clear.
    EXPECT_NE(access(at("keys/k1.vtk").c_str(), F_OK), -1);
    struct stat st;
    ASSERT_EQ(stat(at("keys/k1.vtk").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IWUSR, 0u);

    // The password is case-sensitive. A file written for vault1 is refused for vault2 with
    // ERR_BAD_PARAMETER, and a missing file also fails.
    EXPECT_EQ(read_key(file, "Secret"), "failed");
    EXPECT_EQ(read_key(file, "secret", u"vault2"), "failed");
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    EXPECT_EQ(read_key(wat("keys/none.vtk"), "secret"), "failed");

    // The stored key characters are masked into printable characters XML needs not escape.
    xml doc;
    // Opens the key file directly with the xml class's encrypted-file loader under the same
    // password and root name KeyFile, to inspect what was stored.
    ASSERT_EQ(doc.load_from_encrypted_file(nullptr, file.c_str(), "KeyFile", "secret"), 0);
    char masked[64];
    ASSERT_EQ(doc.get_text(0, "KeyFile/key", masked, sizeof masked), 0);
    ASSERT_EQ(strlen(masked), 32u);
    for (size_t i = 0; i < 32; ++i) {
        // Each masked character is printable ASCII above space, is none of < > & " ', and never
        // equals the key character at that position.
        EXPECT_TRUE(masked[i] > ' ' && masked[i] < 0x7F && !strchr("<>&\"'", masked[i]));
        EXPECT_NE(masked[i], kKey[i]);
    }
    char login[32];
    ASSERT_EQ(doc.get_text(0, "KeyFile/vaulto_login_name", login, sizeof login), 0);
    EXPECT_STREQ(login, "vault1");
}

TEST_F(KeyFiles, OnlyACryptFileUnderThePasswordIsAKeyFile) {
    // A key file written, then its document saved again in each unencrypted form: the plain text
    // and the compress wrapper name the right vault and hold a sound masked key.
    const std::u16string file = wat("keys/k.vtk");
    ASSERT_EQ(DataMan::write_key_file(kKey, u"vault1", file.c_str(), "secret"), 0);
    xml doc;
    ASSERT_EQ(doc.load_from_encrypted_file(nullptr, file.c_str(), "KeyFile", "secret"), 0);
    // Plain and compressed saves of the same document must both be refused with ERR_BAD_DATA,
    // whether the right password or another is given.
    for (uint32_t mode : {XML_SAVE_PLAIN, XML_SAVE_COMPRESSED}) {
        SCOPED_TRACE(mode);
        const std::u16string plain = wat("keys/plain.vtk");
        ASSERT_EQ(doc.save(0, plain.c_str(), mode, nullptr), 0);
        for (const char* password : {"secret", "anything"}) {
            last_error = 0;
            EXPECT_EQ(read_key(plain, password), "failed");
            EXPECT_EQ(last_error, ERR_BAD_DATA);
        }
    }
    // Encrypted with the built-in key rather than the password: no key either.
    ASSERT_EQ(doc.save(0, wat("keys/default.vtk").c_str(), XML_SAVE_ENCRYPTED, nullptr), 0);
    // The original key file still reads, so loading and re-saving its document left it intact.
    EXPECT_EQ(read_key(wat("keys/default.vtk"), "secret"), "failed");
    EXPECT_EQ(read_key(file, "secret"), kKey);
}

// A second write over the read-only file replaces it. Only the new password opens it, and the
// rewritten file is read-only again.
TEST_F(KeyFiles, OverwritingReadOnlyKeyFileKeepsItReadOnly) {
    const std::u16string file = wat("keys/k.vtk");
    ASSERT_EQ(DataMan::write_key_file(kKey, u"vault1", file.c_str(), "one"), 0);
    ASSERT_EQ(DataMan::write_key_file(kOtherKey, u"vault1", file.c_str(), "two"), 0);
    EXPECT_EQ(read_key(file, "two"), kOtherKey);
    EXPECT_EQ(read_key(file, "one"), "failed");
    struct stat st;
    ASSERT_EQ(stat(at("keys/k.vtk").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IWUSR, 0u);
}

TEST_F(KeyFiles, RefusesWhatWouldWeakenOrBreakTheFile) {
    const std::u16string file = wat("keys/k.vtk");
    struct Case {
        const char* key;
        const char16_t* login;
        const char* password;
    };
    // Each case must return 1 with ERR_BAD_PARAMETER and leave no file. The last key is 32
    // characters long with a 0x1C byte at index 16.
    const Case cases[] = {
        {kKey, u"vault1", ""},            // would select the built-in key
        {kKey, u"vault1", nullptr},       // likewise
        {kKey, u"", "pw"},                // no login name
        {"0123456789", u"vault1", "pw"},  // short key
        {"0123456789ABCDEF\x1c"
         "HJKLMNPQRSTUVWX",
         u"vault1", "pw"},  // byte that masks to 0
    };
    for (const Case& c : cases) {
        last_error = 0;
        EXPECT_EQ(DataMan::write_key_file(c.key, c.login, file.c_str(), c.password), 1);
        EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
        EXPECT_FALSE(std::filesystem::exists(at("keys/k.vtk")));
    }
    // A sound file still cannot be read with an empty password, and a 32-byte output buffer is
    // refused.
    ASSERT_EQ(DataMan::write_key_file(kKey, u"vault1", file.c_str(), "pw"), 0);
    EXPECT_EQ(read_key(file, ""), "failed");
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    char tiny[32];
    EXPECT_EQ(DataMan::read_key_file(u"vault1", file.c_str(), "pw", tiny, sizeof tiny), 1);
}

// A key text that is not exactly 32 UTF-16 characters is refused, also when a longer one would be
// cut to 32 on reading (32 characters and one outside the basic plane).
TEST_F(KeyFiles, KeyOfAnyOtherLengthIsRefused) {
    const std::u16string file = wat("keys/k.vtk");
    // The masked text from a real key file is read back, rewritten with other lengths, saved under
    // the same password and read again.
    ASSERT_EQ(DataMan::write_key_file(kKey, u"vault1", file.c_str(), "pw"), 0);
    xml doc;
    ASSERT_EQ(doc.load_from_encrypted_file(nullptr, file.c_str(), "KeyFile", "pw"), 0);
    char masked[64];
    ASSERT_EQ(doc.get_text(0, "KeyFile/key", masked, sizeof masked), 0);
    const std::string key(masked);
    // Four UTF-8 bytes for one character outside the basic plane. Appended to the key it gives 34
    // UTF-16 units; appended to 31 characters it gives 33.
    const std::string astral = "\xF0\x9F\x98\x80";  // two UTF-16 units
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {{key, true},
                          {key.substr(0, 31), false},
                          {key + "A", false},
                          {key + astral, false},
                          {key.substr(0, 31) + astral, false}};
    for (const Case& c : cases) {
        std::filesystem::remove(at("keys/k.vtk"));
        // The file is removed before each save, so every read sees only that round's document.
        ASSERT_EQ(doc.set_text(0, "KeyFile/key", c.text.c_str()), 0);
        ASSERT_EQ(doc.save(0, file.c_str(), XML_SAVE_ENCRYPTED, "pw"), 0);
        EXPECT_EQ(read_key(file, "pw"), c.accepted ? kKey : "failed") << c.text;
    }
}

TEST_F(KeyFiles, CreateResolvesFoldersByTheirDots) {
    std::filesystem::create_directory(at("keys/a.b"));
    struct Case {
        std::string path;     // as given
        std::string written;  // the file that must appear
    };
    // A folder path, with or without a trailing / or \, gets a file named after the login plus
    // ".stickVaultoKey". A path whose last part is not an existing folder is used as the file name
    // itself.
    const Case cases[] = {
        {"keys", "keys/vault1.stickVaultoKey"},
        {"keys/a.b/", "keys/a.b/vault1.stickVaultoKey"},
        {"keys/a.b\\", "keys/a.b/vault1.stickVaultoKey"},
        {"keys/12345_7.~~~", "keys/12345_7.~~~"},
    };
    for (const Case& c : cases) {
        const std::u16string path = W(at(c.path));
        // Key and password are passed as UTF-16 strings, and the password has non-ASCII
        // characters.
        ASSERT_EQ(DataMan::create_key_file(u"vault1", path.c_str(), W(kKey).c_str(), u"jelszó"), 0)
            << c.path;
        ASSERT_TRUE(std::filesystem::exists(at(c.written))) << c.path;
        // Reading accepts the folder as well as the file.
        EXPECT_EQ(read_key(W(at(c.written)), "jelszó"), kKey);
    }
    // Given only the folder, reading finds the file named after the login.
    EXPECT_EQ(read_key(wat("keys"), "jelszó"), kKey);
    // Successful creates raise no message.
    EXPECT_TRUE(hook_questions().empty());
}

TEST_F(KeyFiles, CreateReportsFailuresWithAMessage) {
    // An empty password is refused: "Operation failed".
    EXPECT_EQ(DataMan::create_key_file(u"vault1", wat("keys").c_str(), W(kKey).c_str(), u""), 1);
    // An empty password fails with ERR_BAD_DATA and raises exactly one message.
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    ASSERT_EQ(hook_questions().size(), 1u);
    EXPECT_EQ(hook_questions()[0].text, u"Operation failed");

    // A key of the wrong length is refused before anything is written.
    EXPECT_EQ(DataMan::create_key_file(u"vault1", wat("keys").c_str(), u"ABC", u"pw"), 1);
    // A key that is not 32 characters long is refused with ERR_BAD_PARAMETER.
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);

    // A file that cannot be created names itself.
    write_text(at("blocker"), "x");
    // "blocker" is a regular file, so nothing can be created beneath it. The failure is
    // ERR_BAD_DATA, and the third recorded message contains the path.
    EXPECT_EQ(
        DataMan::create_key_file(u"vault1", wat("blocker/k.vtk").c_str(), W(kKey).c_str(), u"pw"),
        1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    ASSERT_EQ(hook_questions().size(), 3u);
    EXPECT_NE(hook_questions()[2].text.find(u"blocker/k.vtk"), std::u16string::npos)
        << N(hook_questions()[2].text);
}

}  // namespace
