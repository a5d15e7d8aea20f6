/*
 * Tests the base64 codec: known vectors in both directions, how encoder and decoder treat an
 * output buffer that is too small, which texts the decoder accepts, and agreement with the system
 * base64 tool on random data. The encode helper sizes its buffer from base64_encoded_length and is
 * reused to build expected text. A failing call is expected to return 1 and set last_error to a
 * specific code, so tests reset last_error to 0 first and a stale value cannot pass the check.
 */
#include "codecs/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/sha1.h"
#include "foundation/last_error.h"
#include "peer_tool.h"

namespace {

std::string encode(const std::string& bytes) {
    // One byte beyond the encoded length leaves room for the NUL. With capacity exactly the
    // encoded length, no NUL is written, as EncodeRespectsCapacity shows.
    std::vector<char> buf(base64_encoded_length(bytes.size()) + 1);
    size_t n = 0;
    EXPECT_EQ(base64_encode(bytes.data(), bytes.size(), buf.data(), buf.size(), &n), 0);
    // The string is built from n rather than from the NUL, so it holds exactly the reported
    // characters.
    return std::string(buf.data(), n);
}

TEST(Base64, PublishedVectorsBothWays) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, text] : cases) {
        EXPECT_EQ(encode(plain), text);
        char buf[16];
        // n starts at 99 so that a decoder which never stores a length fails the comparison
        // instead of passing by chance.
        size_t n = 99;
        ASSERT_EQ(base64_decode(text.data(), text.size(), buf, sizeof(buf), &n), 0) << text;
        EXPECT_EQ(std::string(buf, n), plain);
        // Every plain text here is at most 6 bytes and buf holds 16, so there is room for the NUL,
        // and the decoder must write it.
        EXPECT_EQ(buf[n], '\0');
    }
}

TEST(Base64, EncodeRespectsCapacity) {
    uint8_t digest[kSha1DigestSize];
    sha1_digest("abc", 3, digest);
    // A digest text is 28 characters ending in one "="; a NUL follows only when it fits.
    char buf[30];
    std::memset(buf, '#', sizeof(buf));
    size_t n = 0;
    // The capacity equals the text length, so all 28 characters fit but the NUL does not, and
    // buf[28] must keep its '#'.
    ASSERT_EQ(base64_encode(digest, sizeof(digest), buf, kSha1TextLength, &n), 0);
    EXPECT_EQ(n, kSha1TextLength);
    EXPECT_EQ(std::string(buf, 28), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
    EXPECT_EQ(buf[28], '#');
    // One more byte of capacity, and the NUL lands right after the text.
    ASSERT_EQ(base64_encode(digest, sizeof(digest), buf, 29, &n), 0);
    EXPECT_EQ(buf[28], '\0');

    struct Case {
        size_t length;
        size_t capacity;
        size_t kept;  // characters written before the failing group
    };
    // Example {6, 7, 4}: six bytes make two 4-character groups. Capacity 7 holds the first group
    // but not the second, so exactly 4 characters are written before the call fails. {1, 3, 0}:
    // even one group does not fit in 3. {3, 0, 0}: zero capacity writes nothing.
    for (const Case c : {Case{1, 3, 0}, Case{6, 7, 4}, Case{4, 4, 4}, Case{3, 0, 0}}) {
        std::memset(buf, '#', sizeof(buf));
        last_error = 0;
        EXPECT_EQ(base64_encode("foobar", c.length, buf, c.capacity, &n), 1);
        EXPECT_EQ(last_error, ERR_BUFFER_LENGTH);
        EXPECT_EQ(std::string(buf, c.kept),
                  encode(std::string("foobar", c.length)).substr(0, c.kept));
        EXPECT_EQ(buf[c.kept], '#') << "nothing beyond the groups that fit";
    }
    // An empty input writes only the NUL.
    ASSERT_EQ(base64_encode("", 0, buf, 1, &n), 0);
    // For empty input a capacity of 1 is enough, and the reported length is 0.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(buf[0], '\0');
}

TEST(Base64, DecodeAcceptance) {
    struct Case {
        std::string text;
        bool ok;
        std::string bytes;
    };
    const Case cases[] = {
        // A padded group does not end the text.
        {"Zg==Zm9v", true, "ffoo"},
        // With a padding third character the fourth only has to be an alphabet character.
        {"Zg=v", true, "f"},
        // Bits below the last whole byte are not checked.
        {"Zh==", true, "f"},
        {"Zm9", false, ""},
        {"Zm9vY", false, ""},
        {"Zm9v\nZm8=", false, ""},
        {"Zm 9", false, ""},
        {"=m9v", false, ""},
        {"Z=9v", false, ""},
        {"Zm9-", false, ""},
        {"Zg=\n", false, ""},
        {std::string("Zm\0v", 4), false, ""},
        {"\xc3\xa9m9v", false, ""},
    };
    for (const auto& c : cases) {
        uint8_t buf[16];
        // The marker value must survive every failing case, which shows that out_length is only
        // written on success.
        size_t n = 12345;
        last_error = 0;
        const int rc = base64_decode(c.text.data(), c.text.size(), buf, sizeof(buf), &n);
        if (c.ok) {
            ASSERT_EQ(rc, 0) << c.text;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), c.bytes) << c.text;
        } else {
            EXPECT_EQ(rc, 1) << c.text;
            EXPECT_EQ(last_error, ERR_BAD_DATA) << c.text;
            EXPECT_EQ(n, 12345u) << "out_length is left alone on failure";
        }
    }
}

TEST(Base64, DecodeRespectsCapacity) {
    const std::string text = "Zm9vYmFyYg==";  // "foobarb"
    uint8_t buf[8];
    std::memset(buf, '#', sizeof(buf));
    size_t n = 0;
    // Seven decoded bytes fit exactly, so the call succeeds but no NUL is added.
    ASSERT_EQ(base64_decode(text.data(), text.size(), buf, 7, &n), 0);
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(buf[7], '#') << "no NUL without room for it";
    last_error = 0;
    // One byte short fails. Unlike the encoder, the decoder reports ERR_BAD_DATA here.
    EXPECT_EQ(base64_decode(text.data(), text.size(), buf, 6, &n), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    EXPECT_EQ(base64_decode(text.data(), text.size(), nullptr, 0, &n), 1);
    // A null input with a nonzero length is refused, and last_error is then ERR_BAD_PARAMETER.
    EXPECT_EQ(base64_decode(nullptr, 4, buf, sizeof(buf), &n), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
}

TEST(Base64, MatchesCoreutils) {
    // The test is skipped rather than failed when the tool is absent. Lengths 1, 2 and 3 cover
    // every final group size.
    if (!peer::available("base64")) GTEST_SKIP() << "base64 not available";
    for (size_t length : {1, 2, 3, 20, 100, 4096, 65537}) {
        // The seed is derived from the length, so each length gets its own data, and that data is
        // the same on every run.
        const auto data = peer::random_bytes(length, static_cast<uint32_t>(length) + 11);
        std::string expected;
        // "-w 0" asks the tool for unwrapped output, which is then compared with encode as one
        // string.
        ASSERT_TRUE(peer::run({"base64", "-w", "0"}, data.data(), data.size(), &expected));
        const std::string text = encode(std::string(data.begin(), data.end()));
        EXPECT_EQ(text, expected) << "length " << length;

        // The buffer is sized by base64_decoded_capacity and trimmed to n afterwards, because the
        // capacity can exceed the real byte count.
        std::vector<uint8_t> back(base64_decoded_capacity(text.size()));
        size_t n = 0;
        ASSERT_EQ(base64_decode(text.data(), text.size(), back.data(), back.size(), &n), 0);
        back.resize(n);
        EXPECT_EQ(back, data);
    }
}

}  // namespace
