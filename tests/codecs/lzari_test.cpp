/*
 * Tests the LZARI coder through in-memory streams: round trips over many input shapes, the
 * adaptive model's starting intervals and one update, which tokens the encoder chooses, the
 * window's tie rule against the LZSS window, pinned output, refusal of malformed streams,
 * independence between runs, and progress reports. encode and decode wrap lzari_encode and
 * lzari_decode with a callback that always answers true. code_tokens builds a stream from an
 * explicit token list, so a test can state the encoder's expected choices or craft bad input
 * without going through the match finder.
 */
#include "codecs/lzari.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codecs/coder_samples.h"
#include "codecs/lzss.h"
#include "codecs/memory_stream.h"

namespace {

// Always answers true; ProgressEvery64KiB shows that answering false ends a run with
// LzResult::stopped.
const auto kGoOn = [](uint32_t) { return true; };

std::vector<uint8_t> encode(const std::vector<uint8_t>& in) {
    BufferSource source(in.data(), in.size());
    BufferSink sink;
    // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_EQ(lzari_encode(source, sink, static_cast<uint32_t>(in.size()), kGoOn), LzResult::done);
    return sink.bytes;
}

// out may be null when only the result matters; otherwise it gets whatever the sink holds, even
// after a failure.
LzResult decode(const std::vector<uint8_t>& coded, uint32_t count, std::vector<uint8_t>* out) {
    BufferSource source(coded.data(), coded.size());
    BufferSink sink;
    const LzResult result = lzari_decode(source, sink, count, kGoOn);
    if (out) *out = sink.bytes;
    return result;
}

// A token as the encoder would send it: a byte, or a match of length 4..16 at a distance.
struct Token {
    uint32_t byte_or_length;
    uint32_t distance = 0;  // 0 for a literal
};

// The stream of a given token sequence, coded independently of the match finder.
std::vector<uint8_t> code_tokens(const std::vector<Token>& tokens) {
    BufferSink sink;
    lzari::Model model;
    model.start();
    lzari::Encoder<BufferSink> coder(sink);
    for (const Token& t : tokens) {
        if (t.distance == 0) {
            coder.encode_char(model, t.byte_or_length);
        } else {
            // Lengths share the symbol alphabet with bytes: length 4 becomes symbol 256 and length
            // 16 becomes 268, after the 256 byte symbols.
            coder.encode_char(model, 252 + t.byte_or_length);
            // Distances 1..4096 are sent as positions 0..4095.
            coder.encode_position(t.distance - 1);
        }
    }
    coder.finish();
    return sink.bytes;
}

TEST(Lzari, RoundTrips) {
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
    };
    // Sizes sit around the 16-byte look-ahead and the 4096-byte ring: 4080 is the ring minus the
    // look-ahead, and 8192 + 16 fills the ring twice plus one look-ahead.
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"fifteen bytes", samples::bytes_of("0123456789abcde")},
        {"sixteen bytes", samples::bytes_of("0123456789abcdef")},
        {"zeros", std::vector<uint8_t>(5000, 0)},
        {"text", samples::text_bytes(60000)},
        {"random", samples::random_bytes(20000)},
        {"runs", samples::run_bytes(30000)},
        {"ring - lookahead", samples::text_bytes(4080)},
        {"ring - 1", samples::random_bytes(4095)},
        {"ring", samples::text_bytes(4096)},
        {"ring + 1", samples::run_bytes(4097)},
        {"two rings", samples::text_bytes(8192 + 16)},
        // Enough adaptation to halve the model's counts many times.
        {"long text", samples::text_bytes(400000, 11)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto coded = encode(c.input);
        std::vector<uint8_t> back;
        // The decoder is told the original size; ASSERT stops the case before comparing output of
        // a failed decode.
        ASSERT_EQ(decode(coded, static_cast<uint32_t>(c.input.size()), &back), LzResult::done);
        EXPECT_EQ(back, c.input);
    }
}

TEST(Lzari, ModelIntervals) {
    lzari::Model model;
    model.start();
    // 'A' starts at rank 66 and owns [203, 204) of 269.
    EXPECT_EQ(model.rank_of(0x41), 66u);
    // Intervals run downward with rank: rank 66 owns [cum(66), cum(65)), one count wide.
    EXPECT_EQ(model.cum(66), 203u);
    EXPECT_EQ(model.cum(65), 204u);
    // 269 is one count each for the 256 bytes and the 13 lengths 4..16.
    EXPECT_EQ(model.total(), 269u);
    EXPECT_EQ(model.find(203), 66u);
    // After one 'A' it moves to the first rank of its frequency and the total grows.
    model.update(66);
    EXPECT_EQ(model.rank_of(0x41), 1u);
    // The byte that held rank 1 (byte 0) takes over the rank 'A' left.
    EXPECT_EQ(model.char_of(66), 0u);
    EXPECT_EQ(model.total(), 270u);
    // Rank 1's width is now 'A''s count of 2.
    EXPECT_EQ(model.cum(0) - model.cum(1), 2u);
    // The distance model: near positions get the widest intervals.
    EXPECT_EQ(lzari::position_cum[4096], 0u);
    // Position 0's width is 10000 / 201, which is 49 in integer division.
    EXPECT_EQ(lzari::position_cum[0] - lzari::position_cum[1], 10000u / 201);
    EXPECT_EQ(lzari::find_position(lzari::position_cum[0] - 1), 0u);
    // A cumulative value of 0 lies in the last interval, since position_cum[4096] is 0.
    EXPECT_EQ(lzari::find_position(0), 4095u);
}

TEST(Lzari, TokensChosen) {
    // A run: one literal, then matches of 16 at distance 1.
    EXPECT_EQ(encode(std::vector<uint8_t>(49, 'q')),
              code_tokens({{'q'}, {16, 1}, {16, 1}, {16, 1}}));
    // One byte: the 15 padding zeros follow it as a literal and a 14-byte match.
    EXPECT_EQ(encode({0x41}), code_tokens({{0x41}, {0}, {14, 1}}));
    // Matches of three bytes are literals.
    EXPECT_EQ(encode(samples::bytes_of("xyz1xyz2xyz3xyz4")), code_tokens({{'x'},
                                                                          {'y'},
                                                                          {'z'},
                                                                          {'1'},
                                                                          {'x'},
                                                                          {'y'},
                                                                          {'z'},
                                                                          {'2'},
                                                                          {'x'},
                                                                          {'y'},
                                                                          {'z'},
                                                                          {'3'},
                                                                          {'x'},
                                                                          {'y'},
                                                                          {'z'},
                                                                          {'4'}}));
}

TEST(Lzari, NearerMatchWinsATie) {
    // The look-ahead "abcdQ" has four-byte matches 300 bytes back ("abcdR") and 5 bytes back
    // ("abcdP"); the nearer one is recorded. The LZSS window keeps the first one it met.
    auto filler = [](size_t n, uint64_t seed) {
        auto v = samples::random_bytes(n, seed);
        // Setting the high bit keeps filler bytes from matching the ASCII letters, so the planted
        // strings give the only four-byte matches.
        for (auto& b : v) b |= 0x80;
        return v;
    };
    std::vector<uint8_t> in = filler(20, 1);
    for (const char* part : {"abcdR", "", "abcdP", "abcdQ"}) {
        if (*part == 0) {
            const auto f = filler(290, 2);
            in.insert(in.end(), f.begin(), f.end());
        }
        for (; *part; ++part) in.push_back(static_cast<uint8_t>(*part));
    }
    const auto tail = filler(40, 3);
    in.insert(in.end(), tail.begin(), tail.end());
    // 20 filler bytes, "abcdR", 290 filler bytes and "abcdP" put "abcdQ" at byte 320: 300 bytes
    // after "abcdR" at 20 and 5 after "abcdP" at 315.
    const uint32_t at = 320;
    ASSERT_EQ(in[at + 4], 'Q');

    BufferSource source(in.data(), in.size());
    lzari::Window window;
    window.start(source);
    // 320 single steps bring the current string to byte 320.
    for (uint32_t i = 0; i < at; ++i) window.advance(source, 1);
    EXPECT_EQ(window.match_length, 4u);
    EXPECT_EQ(window.match_distance, 5u);

    BufferSource source2(in.data(), in.size());
    lzss::Window first;
    first.start(source2);
    for (uint32_t i = 0; i < at; ++i) first.advance(source2, 1);
    EXPECT_EQ(first.match_length, 4u);
    EXPECT_EQ(first.match_distance, 300u);
}

// Fixes the exact coded size and FNV-1a hash, so any change in the model, the coder or the match
// choices fails here; the message prints the new hash in hex to update the table.
TEST(Lzari, PinnedStream) {
    struct Case {
        std::vector<uint8_t> input;
        size_t coded_size;
        uint64_t fingerprint;
    };
    const Case cases[] = {
        {samples::text_bytes(100000), 24036, 0xe9cc05615246e185ull},
        {samples::run_bytes(50000), 6845, 0x689f71798803c3daull},
    };
    for (const auto& c : cases) {
        const auto coded = encode(c.input);
        EXPECT_EQ(coded.size(), c.coded_size);
        EXPECT_EQ(samples::fnv1a(coded), c.fingerprint) << std::hex << samples::fnv1a(coded);
    }
}

TEST(Lzari, RefusesBadStreams) {
    const auto coded = encode(samples::text_bytes(20000));
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        uint32_t count;
    };
    const Case cases[] = {
        {"empty stream", {}, 1},
        {"cut in half", std::vector<uint8_t>(coded.begin(), coded.begin() + coded.size() / 2),
         20000},
        {"match before anything was written", code_tokens({{16, 1}}), 16},
        {"match reaching before the first byte", code_tokens({{'a'}, {'b'}, {4, 3}}), 6},
        {"largest distance at the start", code_tokens({{'a'}, {4, 4096}}), 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.stream, c.count, nullptr), LzResult::bad_data);
    }
    std::vector<uint8_t> out;
    // A match may overlap its own output: "ab" plus four bytes copied from two back gives the six
    // bytes "ababab".
    EXPECT_EQ(decode(code_tokens({{'a'}, {'b'}, {4, 2}}), 6, &out), LzResult::done);
    EXPECT_EQ(out, samples::bytes_of("ababab"));
}

// A larger input encoded in between must leave the small input's stream unchanged, so no state may
// carry from one call to the next.
TEST(Lzari, EarlierRunsLeaveNoTrace) {
    const auto small = samples::bytes_of("tiny");
    const auto alone = encode(small);
    encode(samples::random_bytes(10000, 5));
    EXPECT_EQ(encode(small), alone);
}

TEST(Lzari, ProgressEvery64KiB) {
    const uint32_t size = 1u << 20;
    const auto input = samples::run_bytes(size, 13);
    const auto coded = encode(input);
    std::vector<uint32_t> seen;
    auto record = [&](uint32_t value) {
        seen.push_back(value);
        return true;
    };
    BufferSource source(coded.data(), coded.size());
    BufferSink sink;
    ASSERT_EQ(lzari_decode(source, sink, size, record), LzResult::done);
    EXPECT_EQ(sink.bytes, input);
    std::vector<uint32_t> expect;
    // 1 MiB is 16 blocks, so the decoder reports 65536, 131072 and so on up to 1048576.
    for (uint32_t v = 65536; v <= size; v += 65536) expect.push_back(v);
    EXPECT_EQ(seen, expect);

    seen.clear();
    BufferSource plain(input.data(), input.size());
    BufferSink recoded;
    ASSERT_EQ(lzari_encode(plain, recoded, size, record), LzResult::done);
    EXPECT_EQ(recoded.bytes, coded);
    ASSERT_FALSE(seen.empty());
    // The encoder's reports are checked only as lying a whole number of 64 KiB blocks from the
    // total size.
    for (uint32_t v : seen) EXPECT_EQ((size - v) % 65536, 0u) << v;

    // Below 1 MiB nothing is reported, even at 65,536 bytes.
    seen.clear();
    const auto small = samples::text_bytes(65536);
    const auto small_coded = encode(small);
    BufferSource small_source(small_coded.data(), small_coded.size());
    BufferSink small_sink;
    ASSERT_EQ(lzari_decode(small_source, small_sink, 65536, record), LzResult::done);
    EXPECT_TRUE(seen.empty());

    auto stop = [](uint32_t) { return false; };
    BufferSource again(coded.data(), coded.size());
    BufferSink partial;
    EXPECT_EQ(lzari_decode(again, partial, size, stop), LzResult::stopped);
    // The decoder stops at its first report, having written exactly the first 64 KiB.
    EXPECT_EQ(partial.bytes.size(), 65536u);
    BufferSource plain_again(input.data(), input.size());
    BufferSink none;
    EXPECT_EQ(lzari_encode(plain_again, none, size, stop), LzResult::stopped);
}

}  // namespace
