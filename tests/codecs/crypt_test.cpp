#include "codecs/crypt.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "codecs/base64.h"
#include "codecs/peer_tool.h"
#include "codecs/sha1.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::u16string u16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

std::string key_text_of(const char* key_string) {
    CryptCipher cipher;
    EXPECT_EQ(Crypt::make_key_text(key_string, &cipher), 0);
    return std::string(cipher.key_text, sizeof(cipher.key_text));
}

bool have_peers() {
    return peer::available("openssl") && peer::available("sha1sum");
}

// Runs fn in a child process whose files may not grow beyond limit bytes, so a write fails the
// way a full disk makes it fail. Returns the child's last_error when fn failed, else 0.
template <typename Fn>
uint32_t run_with_file_limit(rlim_t limit, Fn fn) {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        signal(SIGXFSZ, SIG_IGN);
        rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        const uint32_t code = fn() == 0 ? 0 : last_error;
        if (write(fds[1], &code, sizeof(code)) != sizeof(code)) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    uint32_t code = 1;
    if (read(fds[0], &code, sizeof(code)) != sizeof(code)) code = 1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return code;
}

class CryptFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/crypt_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        for (const auto& name : names()) unlink((dir_ + "/" + name).c_str());
        rmdir(dir_.c_str());
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Every name in the folder: a replacement left behind would show here.
    std::set<std::string> names() const {
        std::set<std::string> out;
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    out.insert(e->d_name);
            }
            closedir(d);
        }
        return out;
    }
    int encrypt(const std::string& src, const std::string& dst, const char* key,
                const char* pack_info = nullptr, const char* owner = nullptr,
                ProgressCallback cb = nullptr) {
        return Crypt::encrypt_file(u16(src).c_str(), u16(dst).c_str(), key, pack_info, owner, cb);
    }
    int decrypt(const std::string& src, const std::string& dst, const char* key,
                ProgressCallback cb = nullptr) {
        return Crypt::decrypt_file(u16(src).c_str(), u16(dst).c_str(), key, cb);
    }
    int verify(const std::string& file) { return Crypt::verify_file(u16(file).c_str()); }

    std::string dir_;
};

// --- Keys -------------------------------------------------------------------------------------

TEST(CryptKeyTest, KeyStringsRepeatToThirtyTwoBytes) {
    auto repeat = [](const std::string& unit) {
        std::string s;
        while (s.size() < 64) s += unit;
        return s.substr(0, 64);
    };
    const char* long_key = "0123456789abcdefghijklmnopqrstuvwxyz";
    const struct {
        const char* key;
        std::string key_text;
    } cases[] = {
        {"ab", repeat("6162")},
        {"abab", repeat("6162")},      // the same 32 bytes give the same key
        {"\xc3\xa9", repeat("c3a9")},  // bytes above 0x7f are taken unsigned
        {"\xff", repeat("ff")},
        {"abc", repeat("616263")},            // 32 is no multiple of 3: the last round is cut
        {long_key, peer::hex(long_key, 32)},  // only the first 32 bytes count
    };
    for (const auto& c : cases) EXPECT_EQ(key_text_of(c.key), c.key_text) << c.key;
}

TEST(CryptKeyTest, NullAndEmptySelectTheBuiltInKey) {
    const std::string builtin = key_text_of(nullptr);
    EXPECT_EQ(key_text_of(""), builtin);
    ASSERT_EQ(builtin.size(), 64u);
    for (char c : builtin) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
    EXPECT_NE(builtin, key_text_of("0"));
}

// --- Encrypted strings -------------------------------------------------------------------------

// The same text through openssl: AES-256-ECB with its standard block padding, base64 on one line.
std::string openssl_encrypt_string(const std::string& text, const char* key) {
    std::string out;
    const std::string plain = text + std::string(1, '\0');
    EXPECT_TRUE(peer::run({"openssl", "enc", "-aes-256-ecb", "-K", key_text_of(key), "-a", "-A"},
                          plain.data(), plain.size(), &out));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(CryptStringTest, MatchesOpensslAndRoundTrips) {
    if (!peer::available("openssl")) {
        GTEST_SKIP() << "openssl not installed";
    }
    std::string long_text;
    for (int i = 0; i < 5000; ++i) long_text += static_cast<char>('a' + i % 26);
    const struct {
        std::string text;
        const char* key;
        size_t encoded_length;  // 0: not checked
    } cases[] = {
        {"x", nullptr, 24},
        {"fifteen chars!!", "vault key", 44},  // the NUL fills the block, padding adds one
        {"sixteen chars!!!", "", 44},
        {"\xc3\xa1rv\xc3\xadzt\xc5\xb1r\xc5\x91 <&>", "p\xc3\xa4ssw\xc3\xb6rd", 0},
        {long_text, "k", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        char* encrypted = nullptr;
        ASSERT_EQ(Crypt::encrypt_string(c.text.c_str(), &encrypted, c.key), 0);
        ASSERT_NE(encrypted, nullptr);
        EXPECT_EQ(std::string(encrypted), openssl_encrypt_string(c.text, c.key));
        if (c.encoded_length != 0) {
            EXPECT_EQ(std::strlen(encrypted), c.encoded_length);
        }

        char* plain = nullptr;
        size_t length = 99;
        ASSERT_EQ(Crypt::decrypt_string(encrypted, &plain, c.key, &length), 0);
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(std::string(plain), c.text);
        EXPECT_EQ(length, c.text.size());
        std::free(plain);

        // A cipher made once decrypts as the key string does, and again when used again.
        CryptCipher cipher;
        ASSERT_EQ(Crypt::init_cipher(&cipher, AES_DECRYPT, c.key), 0);
        for (int round = 0; round < 2; ++round) {
            plain = nullptr;
            ASSERT_EQ(Crypt::decrypt_string_with(encrypted, &plain, &cipher, &length), 0);
            ASSERT_NE(plain, nullptr);
            EXPECT_EQ(std::string(plain), c.text);
            EXPECT_EQ(length, c.text.size());
            std::free(plain);
        }

        // Another key either fails the padding check or yields some terminated text.
        plain = nullptr;
        if (Crypt::decrypt_string(encrypted, &plain, "another key", &length) == 0) {
            ASSERT_NE(plain, nullptr);
            EXPECT_EQ(std::strlen(plain), length);
            EXPECT_NE(std::string(plain), c.text);
        } else {
            EXPECT_EQ(last_error, ERR_BAD_DATA);
            EXPECT_EQ(plain, nullptr);
        }
        std::free(plain);
        std::free(encrypted);
    }
}

// Many texts decrypted into one block, each into the room decrypt_string_capacity gives it: each
// reads back whole and terminated, a bad one leaves "" in its room, none writes past its room,
// and a room too small is refused before anything is written.
TEST(CryptStringTest, TextsDecryptedSideBySideStayInTheirRooms) {
    const std::vector<std::string> texts = {"", "a", std::string(15, 'b'), std::string(16, 'c'),
                                            std::string(1000, 'd')};
    std::vector<std::string> encrypted;
    for (const std::string& text : texts) {
        char* out = nullptr;
        ASSERT_EQ(Crypt::encrypt_string(text.c_str(), &out, "k"), 0);
        encrypted.push_back(out != nullptr ? out : "");
        std::free(out);
    }
    encrypted.push_back("QUJD");  // base64, but no whole block
    CryptCipher cipher;
    ASSERT_EQ(Crypt::init_cipher(&cipher, AES_DECRYPT, "k"), 0);
    std::vector<size_t> at;
    size_t total = 0;
    for (const std::string& e : encrypted) {
        at.push_back(total);
        total += Crypt::decrypt_string_capacity(e.size()) + 1;  // and a guard byte
    }
    std::vector<uint8_t> block(total, 0xA5);
    for (size_t k = 0; k < encrypted.size(); ++k) {
        const size_t room = Crypt::decrypt_string_capacity(encrypted[k].size());
        size_t length = 99;
        const uint32_t code = Crypt::decrypt_string_into(
            encrypted[k].data(), encrypted[k].size(), block.data() + at[k], room, &cipher, &length);
        const char* plain = reinterpret_cast<const char*>(block.data() + at[k]);
        if (k < texts.size()) {
            EXPECT_EQ(code, 0u) << k;
            EXPECT_EQ(std::string(plain), texts[k]);
            EXPECT_EQ(length, texts[k].size());
        } else {
            EXPECT_EQ(code, ERR_BAD_DATA);
            EXPECT_STREQ(plain, "");
        }
        EXPECT_EQ(block[at[k] + room], 0xA5) << "written past the room of text " << k;
    }
    std::vector<uint8_t> small(Crypt::decrypt_string_capacity(encrypted[4].size()) - 1, 0xA5);
    EXPECT_EQ(Crypt::decrypt_string_into(encrypted[4].data(), encrypted[4].size(), small.data(),
                                         small.size(), &cipher),
              ERR_BAD_PARAMETER);
    EXPECT_EQ(small[0], 0xA5);
}

TEST(CryptStringTest, EmptyTextGivesNoString) {
    for (const char* text : {static_cast<const char*>(nullptr), ""}) {
        char* out = reinterpret_cast<char*>(1);
        EXPECT_EQ(Crypt::encrypt_string(text, &out, "k"), 0);
        EXPECT_EQ(out, nullptr);
        out = reinterpret_cast<char*>(1);
        size_t length = 7;
        EXPECT_EQ(Crypt::decrypt_string(text, &out, "k", &length), 0);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(length, 0u);
    }
}

// Ciphertexts made by openssl whose plain bytes pass the padding check without a NUL of their
// own: the result must still end inside its block.
TEST(CryptStringTest, DecryptedTextIsAlwaysTerminated) {
    if (!peer::available("openssl")) {
        GTEST_SKIP() << "openssl not installed";
    }
    const std::string key = key_text_of("k");
    const struct {
        std::string plain;
        bool padded;  // openssl adds its padding block
        std::string text;
    } cases[] = {
        {std::string(16, 'A'), true, std::string(16, 'A')},
        {std::string(31, 'B') + '\x01', false, std::string(31, 'B')},
        {std::string("AB\0DEFGHIJKLMNOP", 16) + std::string(15, 'C') + '\0', false, "AB"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {"openssl", "enc", "-aes-256-ecb", "-K", key, "-a", "-A"};
        if (!c.padded) argv.push_back("-nopad");
        std::string encrypted;
        ASSERT_TRUE(peer::run(argv, c.plain.data(), c.plain.size(), &encrypted));
        while (!encrypted.empty() && encrypted.back() == '\n') encrypted.pop_back();
        char* out = nullptr;
        size_t length = 0;
        ASSERT_EQ(Crypt::decrypt_string(encrypted.c_str(), &out, "k", &length), 0);
        EXPECT_EQ(std::string(out), c.text);
        EXPECT_EQ(length, c.text.size());
        std::free(out);
    }
}

TEST(CryptStringTest, BadTextFailsWithBadData) {
    if (!peer::available("openssl")) {
        GTEST_SKIP() << "openssl not installed";
    }
    // One block whose last byte (a blank, 32) is no padding.
    std::string bad_padding;
    const std::string blanks(16, ' ');
    ASSERT_TRUE(
        peer::run({"openssl", "enc", "-aes-256-ecb", "-K", key_text_of("k"), "-nopad", "-a", "-A"},
                  blanks.data(), blanks.size(), &bad_padding));
    while (!bad_padding.empty() && bad_padding.back() == '\n') bad_padding.pop_back();
    for (const std::string& text : {std::string("abc"), std::string("ab!d"), std::string("QUJD"),
                                    std::string("QUJD\nQUJD"), bad_padding}) {
        char* out = reinterpret_cast<char*>(1);
        last_error = 0;
        EXPECT_EQ(Crypt::decrypt_string(text.c_str(), &out, "k"), 1) << text;
        EXPECT_EQ(last_error, ERR_BAD_DATA) << text;
        EXPECT_EQ(out, nullptr);
        CryptCipher cipher;
        ASSERT_EQ(Crypt::init_cipher(&cipher, AES_DECRYPT, "k"), 0);
        out = reinterpret_cast<char*>(1);
        last_error = 0;
        EXPECT_EQ(Crypt::decrypt_string_with(text.c_str(), &out, &cipher), 1) << text;
        EXPECT_EQ(last_error, ERR_BAD_DATA) << text;
        EXPECT_EQ(out, nullptr);
    }
}

// --- Crypt files -------------------------------------------------------------------------------

std::string header_for(size_t size, const std::string& checksum, const char* owner_escaped,
                       const char* pack_info) {
    std::string h = "<crypt><method/>AES<size/>" + std::to_string(size) + "<checksum/>" + checksum;
    if (owner_escaped != nullptr) h += std::string("<owner/>") + owner_escaped;
    if (pack_info != nullptr) h += std::string("<pack_info/>") + pack_info;
    return h + "</crypt>";
}

TEST_F(CryptFileTest, FormatMatchesOpensslAndSha1sum) {
    if (!have_peers()) {
        GTEST_SKIP() << "openssl or sha1sum not installed";
    }
    const struct {
        size_t size;
        const char* key;
        const char* owner;
        const char* owner_escaped;
        const char* pack_info;
    } cases[] = {
        {1, "vault key", nullptr, nullptr, nullptr},
        {15, nullptr, nullptr, nullptr, nullptr},
        {16, "", "vault-7", "vault-7", nullptr},
        {17, "k", nullptr, nullptr, "QUJDRA=="},
        {1048560, "k", nullptr, nullptr, nullptr},  // one chunk, exactly
        {1048561, "k", nullptr, nullptr, nullptr},  // one chunk padded to fill the buffer
        {1048577, "p\xc3\xa4ss", "a&b<c>\"d'", "a&amp;b&lt;c&gt;&quot;d&apos;", "UEk="},
        {3 * 1048576 + 5, "k", nullptr, nullptr, nullptr},
    };
    const std::string src = path("plain.bin"), dst = path("crypt.bin"), out = path("out.bin");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes plain = peer::random_bytes(c.size, static_cast<uint32_t>(c.size));
        write_bytes(src, plain);
        ASSERT_EQ(encrypt(src, dst, c.key, c.pack_info, c.owner), 0) << last_error;
        Bytes file = read_bytes(dst);

        // Header, byte for byte, around the 28 checksum characters.
        const std::string prefix =
            "<crypt><method/>AES<size/>" + std::to_string(c.size) + "<checksum/>";
        ASSERT_GT(file.size(), prefix.size() + 28);
        const std::string checksum(file.begin() + static_cast<long>(prefix.size()),
                                   file.begin() + static_cast<long>(prefix.size() + 28));
        const std::string header = header_for(c.size, checksum, c.owner_escaped, c.pack_info);
        ASSERT_EQ(std::string(file.begin(), file.begin() + static_cast<long>(header.size())),
                  header);

        // Data part: the zero-padded plain data under the key, nothing more.
        const size_t padded = (c.size + 15) / 16 * 16;
        ASSERT_EQ(file.size(), header.size() + padded);
        std::string opened;
        ASSERT_TRUE(
            peer::run({"openssl", "enc", "-d", "-aes-256-ecb", "-nopad", "-K", key_text_of(c.key)},
                      file.data() + header.size(), padded, &opened));
        Bytes expected = plain;
        expected.resize(padded, 0);
        ASSERT_EQ(opened.size(), padded);
        EXPECT_TRUE(std::memcmp(opened.data(), expected.data(), padded) == 0);

        // Checksum: SHA-1 of the file with the checksum characters zeroed.
        std::memset(file.data() + prefix.size(), '0', 28);
        std::string digest_line;
        ASSERT_TRUE(peer::run({"sha1sum"}, file.data(), file.size(), &digest_line));
        const Bytes digest = peer::unhex(digest_line.substr(0, 40));
        char text[29] = {};
        ASSERT_EQ(base64_encode(digest.data(), digest.size(), text, sizeof(text), nullptr), 0);
        EXPECT_EQ(checksum, text);

        EXPECT_EQ(verify(dst), 0);
        ASSERT_EQ(decrypt(dst, out, c.key), 0) << last_error;
        EXPECT_TRUE(read_bytes(out) == plain);
    }
}

TEST_F(CryptFileTest, EmptySourceLeavesNoDestination) {
    write_bytes(path("empty"), {});
    write_bytes(path("old"), {1, 2, 3});
    EXPECT_EQ(encrypt(path("empty"), path("old"), "k"), 0);
    EXPECT_EQ(names(), std::set<std::string>{"empty"});
}

TEST_F(CryptFileTest, WrongKeyPassesTheChecksumButNotTheData) {
    const Bytes plain = peer::random_bytes(1000, 5);
    write_bytes(path("plain"), plain);
    ASSERT_EQ(encrypt(path("plain"), path("crypt"), "right"), 0);
    ASSERT_EQ(decrypt(path("crypt"), path("out"), "wrong"), 0);
    const Bytes out = read_bytes(path("out"));
    EXPECT_EQ(out.size(), plain.size());
    EXPECT_FALSE(out == plain);
}

// Every header byte, and a choice of data bytes and lengths: the damaged file is refused and a
// destination that existed stays as it was, with nothing left beside it.
TEST_F(CryptFileTest, AnyDamageFailsWithBadData) {
    const Bytes plain = peer::random_bytes(100, 9);
    write_bytes(path("plain"), plain);
    ASSERT_EQ(encrypt(path("plain"), path("good"), "k", "UEk=", "owner"), 0);
    const Bytes good = read_bytes(path("good"));
    const Bytes old = {'o', 'l', 'd'};
    const size_t header_length = good.size() - 112;

    struct Damage {
        std::string what;
        Bytes file;
    };
    std::vector<Damage> damages;
    for (size_t i = 0; i < header_length; ++i) {
        for (uint8_t mask : {0x01, 0x80}) {
            Bytes f = good;
            f[i] ^= mask;
            damages.push_back({"header byte " + std::to_string(i), f});
        }
    }
    for (size_t i : {header_length, header_length + 15, header_length + 16, good.size() - 1}) {
        Bytes f = good;
        f[i] ^= 0x40;
        damages.push_back({"data byte " + std::to_string(i), f});
    }
    for (long delta : {-1L, -16L, 1L, 16L}) {
        Bytes f = good;
        f.resize(static_cast<size_t>(static_cast<long>(good.size()) + delta), 0);
        damages.push_back({"length change " + std::to_string(delta), f});
    }
    damages.push_back(
        {"header only", Bytes(good.begin(), good.begin() + static_cast<long>(header_length))});
    damages.push_back({"one byte", Bytes{'<'}});
    // The checksum is no secret: files whose data part does not fit their size are refused even
    // with a checksum made right for them.
    const std::string text(good.begin(), good.end());
    const size_t checksum_at = text.find("<checksum/>") + 11;
    auto with_checksum = [checksum_at](Bytes f) {
        std::memset(f.data() + checksum_at, '0', 28);
        uint8_t digest[20];
        sha1_digest(f.data(), f.size(), digest);
        base64_encode(digest, 20, reinterpret_cast<char*>(f.data() + checksum_at), 28, nullptr);
        return f;
    };
    ASSERT_TRUE(with_checksum(good) == good);
    for (long delta : {-16L, -1L, 1L, 16L}) {
        Bytes f = good;
        f.resize(static_cast<size_t>(static_cast<long>(good.size()) + delta), 0);
        damages.push_back({"checksummed length change " + std::to_string(delta), with_checksum(f)});
    }
    for (const char* size : {"200", "080", "x00", "-10"}) {
        Bytes f = good;
        std::memcpy(f.data() + text.find("<size/>") + 7, size, 3);
        damages.push_back({std::string("checksummed size ") + size, with_checksum(f)});
    }

    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        write_bytes(path("bad"), d.file);
        write_bytes(path("dest"), old);
        last_error = 0;
        EXPECT_EQ(verify(path("bad")), 1);
        EXPECT_EQ(last_error, ERR_BAD_DATA);
        last_error = 0;
        EXPECT_EQ(decrypt(path("bad"), path("dest"), "k"), 1);
        EXPECT_EQ(last_error, ERR_BAD_DATA);
        EXPECT_TRUE(read_bytes(path("dest")) == old);
        EXPECT_EQ(names(), (std::set<std::string>{"bad", "dest", "good", "plain"}));
        uint8_t* buffer = nullptr;
        size_t capacity = 0, length = 0;
        const uint8_t* data = nullptr;
        last_error = 0;
        EXPECT_EQ(Crypt::decrypt_to_buffer(u16(path("bad")).c_str(), "k", &buffer, &capacity, &data,
                                           &length),
                  1);
        EXPECT_EQ(last_error, ERR_BAD_DATA);
        EXPECT_EQ(data, nullptr);
        Crypt::free_buffer(buffer, capacity);
    }
}

// Reads the crypt file with key "k" into the kept buffer: the plain bytes, followed by a NUL
// inside the buffer; decrypt_to_memory must give the same bytes. Whoever listens to the plain data
// arriving hears of a growing beginning of it, each time as it will be handed out, and of all of
// it last.
void expect_both_reads_give(const std::string& file, const Bytes& plain, uint8_t** buffer,
                            size_t* capacity) {
    const uint8_t* data = nullptr;
    size_t length = 0;
    std::vector<size_t> heard;
    const uint8_t* heard_at = nullptr;
    const Crypt::PlainArriving listen = [&](const uint8_t* bytes, size_t ready, size_t whole) {
        heard_at = bytes;
        EXPECT_EQ(whole, plain.size());
        EXPECT_TRUE(heard.empty() || ready >= heard.back());
        EXPECT_LE(ready, whole);
        if (ready <= plain.size()) {
            EXPECT_EQ(std::memcmp(bytes, plain.data(), ready), 0);
        }
        heard.push_back(ready);
    };
    ASSERT_EQ(
        Crypt::decrypt_to_buffer(u16(file).c_str(), "k", buffer, capacity, &data, &length, listen),
        0)
        << last_error;
    ASSERT_TRUE(data != nullptr && data >= *buffer && data + length < *buffer + *capacity);
    EXPECT_TRUE(Bytes(data, data + length) == plain);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), plain.size());
    EXPECT_EQ(heard_at, data);
    EXPECT_EQ(data[length], 0);
    uint8_t* whole = nullptr;
    size_t whole_length = 0;
    ASSERT_EQ(Crypt::decrypt_to_memory(u16(file).c_str(), "k", &whole, &whole_length), 0);
    EXPECT_TRUE(Bytes(whole, whole + whole_length) == plain);
    free_wiped(whole, whole_length);
}

TEST_F(CryptFileTest, ABufferKeptFromCallToCallTakesEachFileAsMemoryDoes) {
    uint8_t* buffer = nullptr;
    size_t capacity = 0;
    uint8_t* first_buffer = nullptr;
    // A file, a shorter one into the same buffer, a much longer one into a bigger buffer.
    for (size_t size : {5000u, 17u, 200000u}) {
        SCOPED_TRACE(size);
        const Bytes plain = peer::random_bytes(size, static_cast<uint32_t>(size));
        write_bytes(path("plain"), plain);
        ASSERT_EQ(encrypt(path("plain"), path("enc"), "k"), 0);
        ASSERT_NO_FATAL_FAILURE(expect_both_reads_give(path("enc"), plain, &buffer, &capacity));
        if (size == 5000) first_buffer = buffer;
        if (size == 17) {
            EXPECT_EQ(buffer, first_buffer);
        }
    }
    Crypt::free_buffer(buffer, capacity);
}

TEST_F(CryptFileTest, ParameterAndOpenFaults) {
    write_bytes(path("plain"), {1});
    write_bytes(path("empty"), {});
    const struct {
        const char* what;
        std::function<int()> call;
        uint32_t code;
    } cases[] = {
        {"empty source path", [&] { return encrypt("", path("x"), "k"); }, ERR_BAD_PARAMETER},
        {"empty target path", [&] { return encrypt(path("plain"), "", "k"); }, ERR_BAD_PARAMETER},
        {"target ends in /", [&] { return decrypt(path("plain"), path("d/"), "k"); },
         ERR_BAD_PARAMETER},
        {"missing source", [&] { return encrypt(path("missing"), path("x"), "k"); }, ERR_OPEN},
        {"missing crypt file", [&] { return decrypt(path("missing"), path("x"), "k"); }, ERR_OPEN},
        {"verify missing", [&] { return verify(path("missing")); }, ERR_OPEN},
        {"empty crypt file", [&] { return decrypt(path("empty"), path("x"), "k"); }, ERR_BAD_DATA},
        {"verify empty", [&] { return verify(path("empty")); }, ERR_BAD_DATA},
    };
    for (const auto& c : cases) {
        last_error = 0;
        EXPECT_EQ(c.call(), 1) << c.what;
        EXPECT_EQ(last_error, c.code) << c.what;
    }
    EXPECT_EQ(names(), (std::set<std::string>{"empty", "plain"}));
}

// A write that fails part way (the file-size limit stands in for a full disk) leaves the
// previous destination in place and nothing beside it.
TEST_F(CryptFileTest, FailedWriteKeepsThePreviousDestination) {
    const Bytes plain = peer::random_bytes(300000, 3);
    write_bytes(path("plain"), plain);
    ASSERT_EQ(encrypt(path("plain"), path("crypt"), "k"), 0);
    const Bytes old = peer::random_bytes(5000, 4);
    const struct {
        const char* what;
        bool encrypting;
    } cases[] = {{"encrypt", true}, {"decrypt", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(path("dest"), old);
        const uint32_t code = run_with_file_limit(65536, [&] {
            return c.encrypting ? encrypt(path("plain"), path("dest"), "k")
                                : decrypt(path("crypt"), path("dest"), "k");
        });
        EXPECT_EQ(code, ERR_WRITE);
        EXPECT_TRUE(read_bytes(path("dest")) == old);
        EXPECT_EQ(names(), (std::set<std::string>{"crypt", "dest", "plain"}));
    }
    // Without the limit both replace the destination.
    ASSERT_EQ(decrypt(path("crypt"), path("dest"), "k"), 0);
    EXPECT_TRUE(read_bytes(path("dest")) == plain);
}

// --- Progress ----------------------------------------------------------------------------------

struct Call {
    uint32_t code;
    int32_t value;
    bool operator==(const Call&) const = default;
};
std::vector<Call> g_calls;

bool record(uint32_t code, const char16_t* text, int32_t value) {
    EXPECT_EQ(text, nullptr);
    g_calls.push_back({code, value});
    return false;  // the crypt functions take no answer: a "stop" changes nothing
}

TEST_F(CryptFileTest, ProgressOfTwoChunks) {
    const size_t size = 1048577;
    const Bytes plain = peer::random_bytes(size, 11);
    write_bytes(path("plain"), plain);
    g_calls.clear();
    ASSERT_EQ(encrypt(path("plain"), path("crypt"), "k", nullptr, nullptr, record), 0);
    const auto s = static_cast<int32_t>(size);
    EXPECT_EQ(g_calls,
              (std::vector<Call>{
                  {7, s}, {27, s}, {34, 0}, {28, 0}, {34, 0}, {28, 1048576}, {30, -1}, {9, -1}}));

    const auto f = static_cast<int32_t>(read_bytes(path("crypt")).size());
    g_calls.clear();
    ASSERT_EQ(decrypt(path("crypt"), path("out"), "k", record), 0);
    EXPECT_EQ(g_calls, (std::vector<Call>{{19, f},
                                          {27, f},
                                          {34, 0},
                                          {28, 1048576 / 12},
                                          {34, 0},
                                          {28, f / 12},
                                          {34, 0},
                                          {28, f - 11},
                                          {34, 0},
                                          {28, f},
                                          {30, -1},
                                          {21, -1}}));
    EXPECT_TRUE(read_bytes(path("out")) == plain);

    // A damaged checksum: the failure is reported as such, no decrypting pass.
    Bytes file = read_bytes(path("crypt"));
    file[file.size() - 1] ^= 1;
    write_bytes(path("crypt"), file);
    g_calls.clear();
    EXPECT_EQ(decrypt(path("crypt"), path("out"), "k", record), 1);
    EXPECT_EQ(g_calls, (std::vector<Call>{{19, f},
                                          {27, f},
                                          {34, 0},
                                          {28, 1048576 / 12},
                                          {34, 0},
                                          {28, f / 12},
                                          {30, -1},
                                          {22, -1}}));
}

}  // namespace

namespace {

// A crypt file made in memory, or streamed into an open file, is the file encrypt_file writes,
// byte for byte, however its plain data is cut into pieces, and its checksum is the one its
// header carries.
TEST_F(CryptFileTest, MemoryImageIsTheFileEncryptFileWrites) {
    const struct {
        size_t size;
        std::vector<size_t> cuts;  // where the plain data is cut into pieces
        const char* key;
    } cases[] = {
        {1, {}, "vault key"},
        {15, {7}, nullptr},
        {16, {0, 16}, ""},
        {17, {1}, "k"},
        {65535, {65535}, "k"},       // one block of the gathering buffer short
        {65537, {3, 65536}, "k"},    // a piece across the buffer's end
        {1048577, {100, 200}, "k"},  // past the file functions' chunk
        {200003, {65536, 131072, 131073}, nullptr},
        // Streamed in chunks of 1 MiB: a piece across a chunk's end, a block across pieces, an
        // empty piece, and a last chunk of one padded block.
        {2 * 1048576 + 5, {1048570, 1048590, 1048590, 2 * 1048576 + 1}, "k"},
        {1048576 + 16, {}, nullptr},
    };
    const std::string src = path("plain.bin"), dst = path("crypt.bin");
    const std::string streamed = path("streamed.bin");
    CryptImage image;  // reused from case to case, as its callers do
    Crypt::StreamJob stream_job;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes plain = peer::random_bytes(c.size, static_cast<uint32_t>(c.size) + 7);
        write_bytes(src, plain);
        ASSERT_EQ(encrypt(src, dst, c.key), 0) << last_error;
        std::vector<CryptPiece> pieces;
        size_t from = 0;
        for (size_t cut : c.cuts) {
            pieces.push_back({plain.data() + from, cut - from});
            from = cut;
        }
        pieces.push_back({plain.data() + from, c.size - from});
        ASSERT_EQ(Crypt::encrypt_to_memory(pieces.data(), pieces.size(), c.key, &image), 0)
            << last_error;
        const Bytes file = read_bytes(dst);
        ASSERT_EQ(image.size, file.size());
        EXPECT_TRUE(std::memcmp(image.data, file.data(), file.size()) == 0);
        CryptHeader header;
        ASSERT_EQ(Crypt::parse_header(image.data, std::min(image.size, Crypt::kChunkSize),
                                      image.size, &header),
                  0);
        EXPECT_TRUE(std::memcmp(header.digest, image.digest, kSha1DigestSize) == 0);
        {
            FileGuard out;
            ASSERT_EQ(file_create(out.out(), u16(streamed).c_str()), 0);
            ASSERT_EQ(Crypt::encrypt_to_handle(pieces.data(), pieces.size(), c.key, out.get()), 0)
                << last_error;
        }
        EXPECT_TRUE(read_bytes(streamed) == file);
        {
            // Encrypted into a new file a chunk at a time on a helper, by one job used for case
            // after case: the file, byte for byte.
            std::remove(streamed.c_str());
            FileGuard out;
            ASSERT_EQ(file_create(out.out(), u16(streamed).c_str()), 0);
            ASSERT_EQ(stream_job.prepare(pieces.data(), pieces.size(), c.key, out.get()), 0)
                << last_error;
            ASSERT_EQ(stream_job.file_size(), file.size());
            uint32_t error = 1;
            {
                WorkBehind work;
                work.start([&] { error = stream_job.run(); });
            }
            EXPECT_EQ(error, 0u);
        }
        EXPECT_TRUE(read_bytes(streamed) == file);
        {
            // Made on a helper and copied out a stretch at a time as each is published, as the
            // store writes it: what was copied, with the checksum put in at the end, is the file.
            CryptImage growing;
            Crypt::ImageJob job;
            ASSERT_EQ(job.prepare(pieces.data(), pieces.size(), c.key, &growing), 0);
            ASSERT_EQ(job.file_size(), file.size());
            std::atomic<size_t> ready{0};
            Bytes copied(job.file_size(), 0xEE);
            {
                WorkBehind work;
                work.start([&] { job.fill(&ready); });
                for (size_t done = 0; done < copied.size();) {
                    size_t seen = ready.load(std::memory_order_acquire);
                    if (seen == done) {
                        ready.wait(seen, std::memory_order_acquire);
                        continue;
                    }
                    ASSERT_GT(seen, done);
                    ASSERT_LE(seen, copied.size());
                    std::memcpy(copied.data() + done, growing.data + done, seen - done);
                    done = seen;
                }
                work.wait();
            }
            job.finish_header();
            std::memcpy(copied.data() + job.checksum_offset(), growing.data + job.checksum_offset(),
                        kSha1TextLength);
            EXPECT_TRUE(copied == file);
        }
    }
    // Nothing to encrypt, or a missing piece: refused, the image left empty.
    const CryptPiece none{nullptr, 0}, missing{nullptr, 5};
    EXPECT_EQ(Crypt::encrypt_to_memory(&none, 1, nullptr, &image), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    EXPECT_EQ(image.size, 0u);
    EXPECT_EQ(Crypt::encrypt_to_memory(&missing, 1, nullptr, &image), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
}

}  // namespace

namespace {

// The streamed read hands on exactly the plain data, in order, whether the file fits one chunk
// (read and decrypted in turn) or spans several (hashed and decrypted on a second thread while
// the caller takes the plain chunks), and the two-pass file reader agrees with it. Damage
// anywhere, a cut file, or a sink that stops early never makes it answer otherwise.
TEST_F(CryptFileTest, StreamedReadIsTheFileAtEverySizeAndRefusesDamage) {
    constexpr size_t kChunk = Crypt::kChunkSize;
    auto streamed = [](const std::string& file, Bytes* out, size_t stop_after = SIZE_MAX) {
        out->clear();
        size_t calls = 0;
        return Crypt::decrypt_stream(u16(file).c_str(), "k", nullptr,
                                     [&](const uint8_t* data, size_t n) {
                                         out->insert(out->end(), data, data + n);
                                         return ++calls < stop_after;
                                     });
    };
    for (size_t size :
         {size_t{0}, size_t{1}, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk + 7, 6 * kChunk + 100}) {
        SCOPED_TRACE(size);
        const Bytes plain = peer::random_bytes(size, static_cast<uint32_t>(size + 3));
        Bytes good;
        if (size == 0) {
            // No writer makes an empty crypt file; the format allows one all the same.
            const std::string header = header_for(0, std::string(28, '0'), nullptr, nullptr);
            good.assign(header.begin(), header.end());
            uint8_t digest[20];
            sha1_digest(good.data(), good.size(), digest);
            char* checksum = reinterpret_cast<char*>(good.data() + header.find("<checksum/>") + 11);
            base64_encode(digest, 20, checksum, 28, nullptr);
            write_bytes(path("crypt"), good);
        } else {
            write_bytes(path("plain"), plain);
            ASSERT_EQ(encrypt(path("plain"), path("crypt"), "k", "UEk=", "owner"), 0);
            good = read_bytes(path("crypt"));
            ASSERT_EQ(decrypt(path("crypt"), path("serial"), "k"), 0);
            EXPECT_TRUE(read_bytes(path("serial")) == plain);
        }
        Bytes out;
        ASSERT_EQ(streamed(path("crypt"), &out), 0) << last_error;
        EXPECT_TRUE(out == plain);
        // A sink that has what it wants stops the decrypting; the checksum is still taken.
        ASSERT_EQ(streamed(path("crypt"), &out, 1), 0) << last_error;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin()));

        const size_t data_at = good.size() - (size + 15) / 16 * 16;
        std::vector<std::pair<std::string, Bytes>> damages;
        for (size_t at : {size_t{3}, data_at - 1, data_at, good.size() / 2, good.size() - 1}) {
            if (at >= good.size()) continue;
            Bytes f = good;
            f[at] ^= 0x10;
            damages.push_back({"byte " + std::to_string(at), f});
        }
        for (size_t cut : {size_t{16}, good.size() / 2}) {
            if (cut > good.size()) continue;
            damages.push_back({"cut by " + std::to_string(cut),
                               Bytes(good.begin(), good.end() - static_cast<long>(cut))});
        }
        for (const auto& [what, file] : damages) {
            SCOPED_TRACE(what);
            write_bytes(path("bad"), file);
            last_error = 0;
            EXPECT_EQ(streamed(path("bad"), &out), 1);
            EXPECT_EQ(last_error, ERR_BAD_DATA);
        }
    }
}

// The buffer kept from call to call is read a chunk at a time, each chunk hashed on a helper
// while the next is read and decrypted once hashed. Files that end just before, on and just after
// a chunk's end, or span several, give the plain data as the serial decrypter writes it; damage
// in the header, in the first or the last chunk, on either side of a chunk's end, or a cut file is
// refused with nothing handed out, and the buffer keeps no plain data of a refused file.
TEST_F(CryptFileTest, ABufferKeptFromCallToCallIsTheFileAroundItsChunksAndRefusesDamage) {
    constexpr size_t kChunk = Crypt::kChunkSize;
    uint8_t* buffer = nullptr;
    size_t capacity = 0;
    for (size_t file_size : {size_t{300}, kChunk - 1, kChunk, kChunk + 1, kChunk + 16,
                             2 * kChunk - 5, 3 * kChunk + 7}) {
        SCOPED_TRACE(file_size);
        // The plain size leaves room for the header; the owner's length makes up the rest, so
        // that the file has exactly file_size bytes. Plain sizes off the block size are padded.
        const size_t plain_size = (file_size - 150) / 16 * 16 - (file_size % 3 == 0 ? 0 : 5);
        const size_t padded = (plain_size + 15) / 16 * 16;
        const size_t bare = header_for(plain_size, std::string(28, '0'), "", nullptr).size();
        ASSERT_GE(file_size, bare + padded);
        const std::string owner(file_size - bare - padded, 'o');
        const Bytes plain = peer::random_bytes(plain_size, static_cast<uint32_t>(file_size));
        write_bytes(path("plain"), plain);
        ASSERT_EQ(encrypt(path("plain"), path("crypt"), "k", nullptr, owner.c_str()), 0);
        const Bytes good = read_bytes(path("crypt"));
        ASSERT_EQ(good.size(), file_size);
        ASSERT_EQ(decrypt(path("crypt"), path("serial"), "k"), 0);
        ASSERT_TRUE(read_bytes(path("serial")) == plain);

        ASSERT_NO_FATAL_FAILURE(expect_both_reads_give(path("crypt"), plain, &buffer, &capacity));

        const size_t data_at = file_size - padded;
        std::vector<std::pair<std::string, Bytes>> damages;
        for (size_t at : {size_t{3}, data_at - bare / 2, data_at, data_at + 40, kChunk - 1, kChunk,
                          file_size / 2, file_size - 17, file_size - 1}) {
            if (at >= file_size) continue;
            Bytes f = good;
            f[at] ^= 0x08;
            damages.push_back({"byte " + std::to_string(at), f});
        }
        for (size_t cut : {size_t{16}, file_size - kChunk, file_size / 2}) {
            if (cut == 0 || cut > file_size) continue;
            damages.push_back({"cut by " + std::to_string(cut),
                               Bytes(good.begin(), good.end() - static_cast<long>(cut))});
        }
        for (const auto& [what, file] : damages) {
            SCOPED_TRACE(what);
            write_bytes(path("bad"), file);
            // What the good file left in the buffer goes first, so that only this call shows.
            std::memset(buffer, 0, capacity);
            // Set, so that the failing calls are seen to clear them.
            const uint8_t* data = buffer;
            size_t length = 1;
            uint8_t* whole = buffer;
            size_t whole_length = 1;
            // The plain data of a refused file never arrives whole.
            bool heard_whole = false;
            const Crypt::PlainArriving listen = [&](const uint8_t*, size_t ready, size_t whole) {
                heard_whole = heard_whole || ready == whole;
            };
            last_error = 0;
            EXPECT_EQ(Crypt::decrypt_to_buffer(u16(path("bad")).c_str(), "k", &buffer, &capacity,
                                               &data, &length, listen),
                      1);
            EXPECT_EQ(last_error, ERR_BAD_DATA);
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(length, 0u);
            EXPECT_FALSE(heard_whole);
            // Nothing decrypted stays behind: no piece of the plain data is in the buffer where
            // it would have been decrypted, in the first chunk, the middle or the last.
            for (size_t at : {size_t{0}, plain_size / 2, plain_size - 32}) {
                if (data_at + at + 32 <= capacity) {
                    EXPECT_NE(std::memcmp(buffer + data_at + at, plain.data() + at, 32), 0) << at;
                }
            }
            last_error = 0;
            EXPECT_EQ(
                Crypt::decrypt_to_memory(u16(path("bad")).c_str(), "k", &whole, &whole_length), 1);
            EXPECT_EQ(last_error, ERR_BAD_DATA);
            EXPECT_EQ(whole, nullptr);
        }
    }
    Crypt::free_buffer(buffer, capacity);
}

}  // namespace

namespace {

// A checksum taken piece by piece on the helper is the checksum of the whole, whatever the pieces.
TEST(HashBehindTest, PiecesHashedOnTheHelperGiveTheWholesDigest) {
    const Bytes data = peer::random_bytes(3 * 1048576 + 5, 21);
    for (size_t piece : {size_t{1}, size_t{63}, size_t{65535}, size_t{65536}, size_t{1048577}}) {
        SCOPED_TRACE(piece);
        HashBehind behind;
        Sha1Context sha;
        sha1_init(&sha);
        size_t done = 0;
        // Up to 200 pieces of that size, then the rest as one.
        for (int i = 0; done < data.size(); ++i) {
            const size_t n = std::min(i < 200 ? piece : data.size() - done, data.size() - done);
            behind.start(&sha, data.data() + done, n);
            behind.wait();
            done += n;
        }
        uint8_t got[20], expected[20];
        sha1_final(&sha, got);
        sha1_digest(data.data(), data.size(), expected);
        EXPECT_EQ(std::memcmp(got, expected, 20), 0);
    }
}

}  // namespace
