/*
 * Checks the AES codec against fixed example vectors, a running openssl process and its own round
 * trips. AesPathTest cases run once for each implementation path chosen with aes_select_path;
 * paths the processor lacks are skipped, and aes_best_path is restored afterwards. The plain Aes
 * tests run on whichever path is current. The helpers wrap ECB block calls, whose lengths are
 * given in bits, and KeyPair builds a matching encryption and decryption key from one hex string
 * and clears both at scope exit.
 */
#include "codecs/aes256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/last_error.h"
#include "peer_tool.h"

namespace {

// One shared ECB descriptor for every call here; its second member is left value-initialised.
constexpr AesCipher kEcb = {AES_MODE_ECB, {}};

// FIPS-197 example vector for a 256-bit key, and the key of its key-expansion example.
const char kFipsKey[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const char kFipsPlain[] = "00112233445566778899aabbccddeeff";
const char kFipsCipher[] = "8ea2b7ca516745bfeafc49904b496089";
const char kExpansionKey[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

// Readable suffix for the parameterised test names; "?" covers a value outside the three listed
// enumerators.
std::string path_name(AesPath p) {
    switch (p) {
        case AesPath::Portable:
            return "Portable";
        case AesPath::AesNi:
            return "AesNi";
        case AesPath::Vaes512:
            return "Vaes512";
    }
    return "?";
}

// EXPECT rather than ASSERT lets a constructor report a failed key and still finish; the
// destructor wipes both keys however the test ends.
struct KeyPair {
    AesKey enc;
    AesKey dec;
    explicit KeyPair(const std::string& text) {
        EXPECT_EQ(aes_set_key(&enc, AES_ENCRYPT, 256, text.c_str()), 0);
        EXPECT_EQ(aes_set_key(&dec, AES_DECRYPT, 256, text.c_str()), 0);
    }
    ~KeyPair() {
        aes_clear_key(&enc);
        aes_clear_key(&dec);
    }
};

// Encrypts a copy in place and returns it. The length argument is in bits, so 16 bytes pass as
// 128.
std::vector<uint8_t> encrypt(const AesKey& key, std::vector<uint8_t> data) {
    EXPECT_EQ(aes_encrypt_blocks(&kEcb, &key, data.data(), int64_t(data.size()) * 8, data.data()),
              0);
    return data;
}

// Same as encrypt, but with aes_decrypt_blocks; the key must have been set for AES_DECRYPT.
std::vector<uint8_t> decrypt(const AesKey& key, std::vector<uint8_t> data) {
    EXPECT_EQ(aes_decrypt_blocks(&kEcb, &key, data.data(), int64_t(data.size()) * 8, data.data()),
              0);
    return data;
}

// Every test runs once per implementation; a path the processor lacks is skipped.
class AesPathTest : public ::testing::TestWithParam<AesPath> {
protected:
    void SetUp() override {
        if (aes_select_path(GetParam()) != 0) GTEST_SKIP() << "path not supported here";
    }
    // Restores the default path so the later non-parameterised tests do not inherit the path this
    // case forced.
    void TearDown() override { aes_select_path(aes_best_path()); }
};

TEST_P(AesPathTest, FipsVectors) {
    // The program only uses 256-bit keys; the smaller sizes check the general key expansion.
    struct Case {
        int32_t bits;
        const char* cipher;
    };
    // All three sizes reuse the 64-digit key text and plaintext, and only the expected ciphertext
    // changes per size.
    for (const Case c : {Case{256, kFipsCipher}, Case{192, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                         Case{128, "69c4e0d86a7b0430d8cdb78070b4c55a"}}) {
        AesKey enc, dec;
        ASSERT_EQ(aes_set_key(&enc, AES_ENCRYPT, c.bits, kFipsKey), 0);
        ASSERT_EQ(aes_set_key(&dec, AES_DECRYPT, c.bits, kFipsKey), 0);
        EXPECT_EQ(peer::hex(encrypt(enc, peer::unhex(kFipsPlain)).data(), 16), c.cipher);
        EXPECT_EQ(peer::hex(decrypt(dec, peer::unhex(c.cipher)).data(), 16), kFipsPlain);
    }
}

TEST_P(AesPathTest, KeyScheduleMatchesFipsExpansion) {
    AesKey key;
    ASSERT_EQ(aes_set_key(&key, AES_ENCRYPT, 256, kExpansionKey), 0);
    // A 256-bit key gives 14 rounds, so the schedule holds 4 * (14 + 1) = 60 words and index 59 is
    // the last.
    EXPECT_EQ(key.rounds, 14);
    EXPECT_EQ(std::string(key.key_text), kExpansionKey);
    // Words 0 to 7 are the key digits read as big-endian 32-bit words, so word 0 is the first
    // eight digits; expansion starts at word 8.
    EXPECT_EQ(key.schedule[0], 0x603deb10u);
    EXPECT_EQ(key.schedule[7], 0x0914dff4u);
    EXPECT_EQ(key.schedule[8], 0x9ba35411u);
    EXPECT_EQ(key.schedule[9], 0x8e6925afu);
    EXPECT_EQ(key.schedule[59], 0x706c631eu);

    // Upper-case digits give the same schedule; the decryption key keeps the encryption one too.
    std::string upper = kExpansionKey;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    AesKey dec;
    ASSERT_EQ(aes_set_key(&dec, AES_DECRYPT, 256, upper.c_str()), 0);
    // A decryption key also stores the plain encryption schedule; memcmp over 60 words shows it
    // matches the one built from lower-case text.
    EXPECT_EQ(std::memcmp(dec.encryption_schedule, key.schedule, sizeof(key.schedule)), 0);
    // Decryption round 0 is the last encryption round; the inner ones differ (InvMixColumns).
    EXPECT_EQ(std::memcmp(dec.schedule, key.schedule + 56, 16), 0);
    // Word offsets: the 4 words at 56..59 of one schedule must equal the 4 words at 0..3 of the
    // other, in both directions.
    EXPECT_EQ(std::memcmp(dec.schedule + 56, key.schedule, 16), 0);
}

TEST_P(AesPathTest, MatchesOpensslBothWays) {
    if (!peer::available("openssl")) GTEST_SKIP() << "openssl not available";
    // Each key and each buffer gets its own seed, so every block count uses fresh data.
    uint32_t seed = 1;
    // Block counts around the 8- and 32-block pipelines, and a large buffer.
    for (size_t blocks : {1, 7, 8, 9, 31, 32, 33, 65541}) {
        const auto key_bytes = peer::random_bytes(32, seed++);
        const std::string key_hex = peer::hex(key_bytes.data(), key_bytes.size());
        const auto data = peer::random_bytes(blocks * 16, seed++);
        KeyPair k(key_hex);
        // -nopad makes openssl do raw ECB, so decryption of random bytes needs no valid padding.
        for (bool enc : {true, false}) {
            std::vector<std::string> argv = {"openssl", "enc", "-aes-256-ecb",
                                             "-nopad",  "-K",  key_hex};
            if (!enc) argv.push_back("-d");
            std::string expected;
            ASSERT_TRUE(peer::run(argv, data.data(), data.size(), &expected));
            const auto got = enc ? encrypt(k.enc, data) : decrypt(k.dec, data);
            ASSERT_EQ(std::string(got.begin(), got.end()), expected)
                << (enc ? "encrypt " : "decrypt ") << blocks << " blocks";
        }
    }
}

// Without -nopad, openssl pads, so its output size and bytes must equal aes_encrypt_padded's.
TEST_P(AesPathTest, PaddedMatchesOpensslAndRoundTrips) {
    if (!peer::available("openssl")) GTEST_SKIP() << "openssl not available";
    const auto key_bytes = peer::random_bytes(32, 99);
    const std::string key_hex = peer::hex(key_bytes.data(), key_bytes.size());
    KeyPair k(key_hex);
    for (size_t length : {1, 15, 16, 17, 31, 32, 200}) {
        const auto data = peer::random_bytes(length, static_cast<uint32_t>(length));
        std::string expected;
        ASSERT_TRUE(peer::run({"openssl", "enc", "-aes-256-ecb", "-K", key_hex}, data.data(),
                              data.size(), &expected));
        // Output is always rounded up to the next whole block: 16 gives 32, 17 gives 32, 15 gives
        // 16.
        std::vector<uint8_t> out(length / 16 * 16 + 16);
        size_t n = 0;
        ASSERT_EQ(aes_encrypt_padded(&kEcb, &k.enc, data.data(), length, out.data(), &n), 0);
        EXPECT_EQ(n, out.size());
        EXPECT_EQ(std::string(out.begin(), out.end()), expected) << "length " << length;

        std::vector<uint8_t> back(out.size());
        // n goes in as the ciphertext length and comes back as the unpadded length.
        ASSERT_EQ(aes_decrypt_padded(&kEcb, &k.dec, out.data(), n, back.data(), &n), 0);
        back.resize(n);
        EXPECT_EQ(back, data);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, AesPathTest,
                         ::testing::Values(AesPath::Portable, AesPath::AesNi, AesPath::Vaes512),
                         [](const auto& info) { return path_name(info.param); });

// Empty input leaves n at 0 rather than writing a lone padding block; n starts at 7 to show it is
// overwritten.
TEST(Aes, PaddingEdges) {
    KeyPair k(kFipsKey);
    uint8_t out[48];
    size_t n = 7;
    ASSERT_EQ(aes_encrypt_padded(&kEcb, &k.enc, out, 0, out, &n), 0);
    EXPECT_EQ(n, 0u);

    // The padding itself, seen through the raw block decryption.
    struct Case {
        size_t length;
        size_t out;
        uint8_t pad;
    };
    // Each pad byte equals the pad count: 15 bytes need 0x01, a full 16 adds a block of 0x10, and
    // 1 byte adds fifteen 0x0f.
    for (const Case c : {Case{15, 16, 0x01}, Case{16, 32, 0x10}, Case{1, 16, 0x0f}}) {
        const auto data = peer::random_bytes(c.length, 3);
        ASSERT_EQ(aes_encrypt_padded(&kEcb, &k.enc, data.data(), c.length, out, &n), 0);
        ASSERT_EQ(n, c.out);
        // Raw block decryption keeps the padding, so the tail can be compared byte by byte.
        const auto plain = decrypt(k.dec, std::vector<uint8_t>(out, out + n));
        EXPECT_EQ(std::vector<uint8_t>(plain.begin(), plain.begin() + c.length), data);
        EXPECT_EQ(std::vector<uint8_t>(plain.begin() + c.length, plain.end()),
                  std::vector<uint8_t>(n - c.length, c.pad));
    }

    // Padded decryption of hand-made last blocks.
    struct Tail {
        std::vector<uint8_t> block;  // the plain last block
        int rc;
        size_t out;
    };
    std::vector<uint8_t> last_zero(16, 0xAB);
    last_zero[15] = 0;
    std::vector<uint8_t> bad_run(16, 0x03);
    // A last byte of 3 claims bytes 13 to 15 as padding, and byte 13 holding 4 breaks the run.
    bad_run[13] = 0x04;
    const Tail tails[] = {
        {last_zero, 0, 16},                    // a last byte of 0: taken as unpadded
        {std::vector<uint8_t>(16, 17), 1, 0},  // above 16
        {bad_run, 1, 0},                       // padding bytes that disagree
        {std::vector<uint8_t>(16, 16), 0, 0},  // a whole padding block
    };
    for (const auto& t : tails) {
        const auto cipher = encrypt(k.enc, t.block);
        uint8_t plain[16];
        size_t got = 99;
        // Reset so a failure must be the call's own doing, not a leftover code.
        last_error = 0;
        EXPECT_EQ(aes_decrypt_padded(&kEcb, &k.dec, cipher.data(), 16, plain, &got), t.rc);
        if (t.rc == 0) {
            EXPECT_EQ(got, t.out);
            EXPECT_EQ(std::memcmp(plain, t.block.data(), got), 0);
        } else {
            EXPECT_EQ(last_error, ERR_BAD_DATA);
        }
    }
    // 17 bytes is not a whole number of blocks, so padded decryption refuses it.
    EXPECT_EQ(aes_decrypt_padded(&kEcb, &k.dec, out, 17, out, &n), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
}

TEST(Aes, InPlaceAndPartialBlocks) {
    KeyPair k(kExpansionKey);
    // Padded encryption in place: the buffer holds the padded size.
    auto data = peer::random_bytes(48, 5);
    std::vector<uint8_t> separate(48);
    size_t n1 = 0, n2 = 0;
    // 40 bytes pad to 48, which fits the 48-byte buffer, so the in-place result must equal the
    // separate one.
    ASSERT_EQ(aes_encrypt_padded(&kEcb, &k.enc, data.data(), 40, separate.data(), &n1), 0);
    ASSERT_EQ(aes_encrypt_padded(&kEcb, &k.enc, data.data(), 40, data.data(), &n2), 0);
    EXPECT_EQ(data, separate);
    // A remainder of less than one block is left alone.
    std::vector<uint8_t> buf(40, 0x5A);
    // 320 bits is two full blocks plus 8 bytes; only bytes 0 to 31 change.
    ASSERT_EQ(aes_encrypt_blocks(&kEcb, &k.enc, buf.data(), 40 * 8, buf.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 32, buf.end()), std::vector<uint8_t>(8, 0x5A));
    // Either a null input or a null output is accepted with a return of 0 here.
    EXPECT_EQ(aes_encrypt_blocks(&kEcb, &k.enc, nullptr, 128, buf.data()), 0);
    EXPECT_EQ(aes_encrypt_blocks(&kEcb, &k.enc, buf.data(), 0, nullptr), 0);
}

TEST(Aes, RefusesBadParameters) {
    AesKey key;
    std::string bad = kFipsKey;
    // Position 63 is the last digit, made non-hex, while short_text is two digits short of 64.
    bad[63] = 'g';
    std::string short_text = kFipsKey;
    short_text.resize(62);
    struct SetKey {
        uint32_t direction;
        int32_t bits;
        const char* text;
    };
    for (const SetKey c :
         {SetKey{0, 256, bad.c_str()}, SetKey{0, 256, short_text.c_str()}, SetKey{2, 256, kFipsKey},
          SetKey{0, 255, kFipsKey}, SetKey{1, 512, kFipsKey}, SetKey{0, 256, nullptr}}) {
        // Filling with 0x77 first shows that a refused call itself writes the empty key text.
        std::memset(&key, 0x77, sizeof(key));
        last_error = 0;
        EXPECT_EQ(aes_set_key(&key, c.direction, c.bits, c.text), 1);
        EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
        EXPECT_EQ(key.key_text[0], '\0') << "a refused key leaves nothing behind";
    }

    KeyPair k(kFipsKey);
    uint8_t buf[32] = {};
    size_t n = 0;
    const AesCipher cbc = {AES_MODE_CBC, {}};
    const AesCipher none = {0, {}};
    struct Call {
        int (*fn)(const AesCipher*, const AesKey*, const uint8_t*, size_t, uint8_t*, size_t*);
        const AesCipher* cipher;
        const AesKey* key;
        size_t* out;
    };
    // Each row breaks one rule: a key of the wrong direction, a null output count, a mode other
    // than ECB, or a null cipher or key.
    for (const Call c :
         {Call{aes_encrypt_padded, &kEcb, &k.dec, &n}, Call{aes_decrypt_padded, &kEcb, &k.enc, &n},
          Call{aes_encrypt_padded, &kEcb, &k.enc, nullptr},
          Call{aes_decrypt_padded, &kEcb, &k.dec, nullptr},
          Call{aes_encrypt_padded, &cbc, &k.enc, &n}, Call{aes_decrypt_padded, &none, &k.dec, &n},
          Call{aes_encrypt_padded, nullptr, &k.enc, &n},
          Call{aes_decrypt_padded, &kEcb, nullptr, &n}}) {
        last_error = 0;
        EXPECT_EQ(c.fn(c.cipher, c.key, buf, 16, buf, c.out), 1);
        EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    }
    // No reset before these three, so last_error is read only after the final call.
    EXPECT_EQ(aes_encrypt_blocks(&kEcb, &k.dec, buf, 128, buf), 1);
    EXPECT_EQ(aes_decrypt_blocks(&kEcb, &k.enc, buf, 128, buf), 1);
    EXPECT_EQ(aes_encrypt_blocks(&cbc, &k.enc, buf, 128, buf), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
}

TEST(Aes, AllPathsBuildTheSameSchedules) {
    std::vector<AesKey> keys;
    // Keys go in as pairs, encryption then decryption, one pair per supported path.
    for (AesPath p : {AesPath::Portable, AesPath::AesNi, AesPath::Vaes512}) {
        if (aes_select_path(p) != 0) continue;
        for (uint32_t dir : {AES_ENCRYPT, AES_DECRYPT}) {
            AesKey key;
            ASSERT_EQ(aes_set_key(&key, dir, 256, kExpansionKey), 0);
            keys.push_back(key);
        }
    }
    aes_select_path(aes_best_path());
    // i % 2 compares each key with the first path's key of the same direction; with one supported
    // path the loop does nothing.
    for (size_t i = 2; i < keys.size(); ++i) {
        EXPECT_EQ(std::memcmp(keys[i].schedule, keys[i % 2].schedule, sizeof(keys[i].schedule)), 0);
        EXPECT_EQ(std::memcmp(keys[i].encryption_schedule, keys[i % 2].encryption_schedule,
                              sizeof(keys[i].encryption_schedule)),
                  0);
    }
}

TEST(Aes, ClearKeyWipesTheRecord) {
    AesKey key;
    ASSERT_EQ(aes_set_key(&key, AES_DECRYPT, 256, kFipsKey), 0);
    aes_clear_key(&key);
    const auto* raw = reinterpret_cast<const uint8_t*>(&key);
    // sizeof(key) covers every byte of the record, padding included.
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + sizeof(key)), std::vector<uint8_t>(sizeof(key), 0));
}

}  // namespace
