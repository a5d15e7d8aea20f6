/*
 * Checks the SHA-1 code against published digests, against hashing in pieces with a reused
 * context, and against the system sha1sum. Each of these checks runs once for every implementation
 * that sha1_select_path can choose. The fixture skips an implementation the processor cannot run
 * and selects sha1_best_path again afterwards, so later tests use the default. A last test checks
 * that sha1_final clears the buffered input and the counters.
 */
#include "codecs/sha1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/last_error.h"
#include "peer_tool.h"

namespace {

// This hashes in one call and formats the digest as 40 lowercase hex digits for comparison.
std::string digest_hex(const void* data, size_t length) {
    uint8_t d[kSha1DigestSize];
    sha1_digest(data, length, d);
    return peer::hex(d, sizeof(d));
}

// Every test runs once per implementation; a path the processor lacks is skipped.
class Sha1PathTest : public ::testing::TestWithParam<Sha1Path> {
protected:
    void SetUp() override {
        // A nonzero return means this processor lacks the implementation, so the test is skipped
        // rather than failed.
        if (sha1_select_path(GetParam()) != 0) GTEST_SKIP() << "path not supported here";
    }
    void TearDown() override { sha1_select_path(sha1_best_path()); }
};

TEST_P(Sha1PathTest, PublishedVectors) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(digest_hex(c.message.data(), c.message.size()), c.digest)
            << "message length " << c.message.size();
    }
}

TEST_P(Sha1PathTest, PiecesAndReuseGiveTheSameDigest) {
    const auto data = peer::random_bytes(1000, 7);
    const std::string whole = digest_hex(data.data(), data.size());
    Sha1Context ctx;
    sha1_init(&ctx);
    // One context is reused for all four piece sizes with no new sha1_init, which relies on
    // sha1_final resetting it. Sizes 1, 63, 64 and 65 land pieces on both sides of the 64-byte
    // block boundary.
    for (size_t piece : {1, 63, 64, 65}) {
        for (size_t pos = 0; pos < data.size(); pos += piece) {
            // The last piece is clipped; for example, with 64-byte pieces 1000 bytes is 15 full
            // pieces followed by one of 40 bytes.
            EXPECT_EQ(sha1_update(&ctx, data.data() + pos, std::min(piece, data.size() - pos)), 0);
        }
        // The context is ready for the next message right after sha1_final.
        uint8_t d[kSha1DigestSize];
        sha1_final(&ctx, d);
        EXPECT_EQ(peer::hex(d, sizeof(d)), whole) << "pieces of " << piece;
    }
}

TEST_P(Sha1PathTest, MatchesSha1sum) {
    if (!peer::available("sha1sum")) GTEST_SKIP() << "sha1sum not available";
    // Fifty-five bytes leave just room for the padding byte and the 8-byte length in one block (55
    // + 1 + 8 = 64), but 56 need a second block; 119 and 120 are the same edge one block later.
    // The length doubles as the random seed, so each length gets different data.
    for (size_t length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 4097, (1 << 20) + 17}) {
        const auto data = peer::random_bytes(length, static_cast<uint32_t>(length));
        std::string out;
        ASSERT_TRUE(peer::run({"sha1sum"}, data.data(), data.size(), &out));
        // sha1sum prints the 40 hex digits first, then the input name, so only the first 40
        // characters are compared.
        EXPECT_EQ(digest_hex(data.data(), data.size()), out.substr(0, 40)) << "length " << length;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha1PathTest,
                         ::testing::Values(Sha1Path::Portable, Sha1Path::ShaNi),
                         [](const auto& info) {
                             // These names label each instance of the tests in the output.
                             return info.param == Sha1Path::Portable ? "Portable" : "ShaNi";
                         });

TEST(Sha1, FinalWipesTheBufferedInput) {
    Sha1Context ctx;
    sha1_init(&ctx);
    const char secret[] = "hunter2-password";
    sha1_update(&ctx, secret, sizeof(secret) - 1);
    uint8_t d[kSha1DigestSize];
    sha1_final(&ctx, d);
    // The block schedule held the secret's bytes, so after sha1_final every byte of it must be
    // zero.
    const auto* raw = reinterpret_cast<const uint8_t*>(ctx.schedule);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + sizeof(ctx.schedule)),
              std::vector<uint8_t>(sizeof(ctx.schedule), 0));
    EXPECT_EQ(ctx.byte_count, 0u);
    EXPECT_EQ(ctx.block_fill, 0);
}

}  // namespace
