#include "codecs/lzss.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/coder_samples.h"
#include "codecs/memory_stream.h"

namespace {

const auto kGoOn = [](uint32_t) { return true; };

std::vector<uint8_t> encode(const std::vector<uint8_t>& in) {
    BufferSource source(in.data(), in.size());
    BufferSink sink;
    EXPECT_EQ(lzss_encode(source, sink, static_cast<uint32_t>(in.size()), kGoOn), LzResult::done);
    return sink.bytes;
}

LzResult decode(const std::vector<uint8_t>& coded, uint32_t count, std::vector<uint8_t>* out) {
    BufferSource source(coded.data(), coded.size());
    BufferSink sink;
    const LzResult result = lzss_decode(source, sink, count, kGoOn);
    if (out) *out = sink.bytes;
    return result;
}

// 9-bit codes packed most significant bit first; a partial last byte is dropped, as the encoder's
// final code leaves it.
std::vector<uint8_t> pack(const std::vector<uint32_t>& codes) {
    std::vector<uint8_t> out;
    uint32_t bits = 0, count = 0;
    for (uint32_t code : codes) {
        for (int i = 8; i >= 0; --i) {
            bits = (bits << 1) | ((code >> i) & 1);
            if (++count == 8) {
                out.push_back(static_cast<uint8_t>(bits));
                bits = count = 0;
            }
        }
    }
    return out;
}

// Match code pair: length 3..33, distance 1..4095.
std::vector<uint32_t> match(uint32_t length, uint32_t distance) {
    return {256 + ((length - 2) << 3) + ((distance - 1) >> 9), (distance - 1) & 511};
}

std::vector<uint32_t> concat(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(Lzss, RoundTrips) {
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
    };
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"ten bytes", samples::bytes_of("0123456789")},
        {"zeros", std::vector<uint8_t>(5000, 0)},
        {"run of 100", std::vector<uint8_t>(100, 'a')},
        {"text", samples::text_bytes(50000)},
        {"random", samples::random_bytes(20000)},
        {"runs", samples::run_bytes(30000)},
        {"ring - lookahead", samples::text_bytes(4063)},
        {"ring - lookahead + 1", samples::text_bytes(4064)},
        {"ring - 1", samples::random_bytes(4095)},
        {"ring", samples::text_bytes(4096)},
        {"ring + 1", samples::run_bytes(4097)},
        {"ring + lookahead", samples::text_bytes(4096 + 33)},
        {"two rings", samples::text_bytes(8192)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto coded = encode(c.input);
        std::vector<uint8_t> back;
        ASSERT_EQ(decode(coded, static_cast<uint32_t>(c.input.size()), &back), LzResult::done);
        EXPECT_EQ(back, c.input);
    }
}

TEST(Lzss, ExactCodes) {
    // Empty input: the look-ahead is 33 zero bytes, a literal and a 32-byte match, then code 0.
    EXPECT_EQ(encode({}), pack({0, 256 + (30 << 3), 0, 0}));
    EXPECT_EQ(encode({}), (std::vector<uint8_t>{0x00, 0x7c, 0x00, 0x00}));
    // A run of 100: one literal and three matches of 33 at distance 1.
    EXPECT_EQ(encode(std::vector<uint8_t>(100, 'a')),
              pack(concat({{'a'}, match(33, 1), match(33, 1), match(33, 1), {0}})));
    // A repeat far back uses the high distance bits of the first code.
    std::vector<uint8_t> far = samples::random_bytes(1500, 9);
    far.insert(far.end(), far.begin(), far.begin() + 33);
    const auto coded = encode(far);
    std::vector<uint32_t> expect(far.begin(), far.begin() + 1500);
    expect = concat({expect, match(33, 1500), {0}});
    EXPECT_EQ(coded, pack(expect));
}

TEST(Lzss, PinnedStream) {
    // Fingerprints of the coded bytes: any change to match finding or code packing shows here.
    struct Case {
        std::vector<uint8_t> input;
        size_t coded_size;
        uint64_t fingerprint;
    };
    const Case cases[] = {
        {samples::text_bytes(100000), 27217, 0x842a19a4fe4fc697ull},
        {samples::run_bytes(50000), 6003, 0x2915b3677bd3e839ull},
    };
    for (const auto& c : cases) {
        const auto coded = encode(c.input);
        EXPECT_EQ(coded.size(), c.coded_size);
        EXPECT_EQ(samples::fnv1a(coded), c.fingerprint) << std::hex << samples::fnv1a(coded);
    }
}

TEST(Lzss, DecodesOnlyWhatIsAsked) {
    // Ten bytes: the codes of the padding that follows them are never read.
    const auto ten = samples::bytes_of("abcdefghij");
    const auto coded = encode(ten);
    BufferSource source(coded.data(), coded.size());
    BufferSink sink;
    ASSERT_EQ(lzss_decode(source, sink, 10, kGoOn), LzResult::done);
    EXPECT_EQ(sink.bytes, ten);
    EXPECT_GT(source.remaining(), 0u);
    // A match that runs past the requested size is cut.
    std::vector<uint8_t> out;
    ASSERT_EQ(decode(encode(std::vector<uint8_t>(100, 'z')), 50, &out), LzResult::done);
    EXPECT_EQ(out, std::vector<uint8_t>(50, 'z'));
    ASSERT_EQ(decode(coded, 0, &out), LzResult::done);
    EXPECT_TRUE(out.empty());
}

TEST(Lzss, RefusesBadStreams) {
    const auto text = samples::text_bytes(20000);
    const auto coded = encode(text);
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        uint32_t count;
    };
    const Case cases[] = {
        {"empty stream", {}, 1},
        {"cut in half", std::vector<uint8_t>(coded.begin(), coded.begin() + coded.size() / 2),
         20000},
        {"one byte short of a code", pack({'a', 'b'}), 3},
        {"match before anything was written", pack(concat({match(3, 1), {0}})), 3},
        {"match reaching before the first byte", pack(concat({{'a', 'b'}, match(3, 3), {0}})), 5},
        {"largest distance at the start", pack(concat({{'a'}, {256 + 8 + 7, 511}, {0}})), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.stream, c.count, nullptr), LzResult::bad_data);
    }
    // The same references are fine once enough has been written.
    std::vector<uint8_t> out;
    EXPECT_EQ(decode(pack(concat({{'a', 'b'}, match(3, 2), {0}})), 5, &out), LzResult::done);
    EXPECT_EQ(out, samples::bytes_of("ababa"));
}

TEST(Lzss, EarlierRunsLeaveNoTrace) {
    const auto big = samples::random_bytes(10000, 5);
    const auto small = samples::bytes_of("tiny");
    const auto alone = encode(small);
    encode(big);
    EXPECT_EQ(encode(small), alone);
}

TEST(Lzss, ProgressEveryMebibyte) {
    const uint32_t size = 3u << 20;
    auto input = samples::run_bytes(size, 7);
    const auto coded = encode(input);

    // Decoder: at 1, 2 and 3 MiB written, whether they fall on literals or inside matches.
    std::vector<uint32_t> seen;
    {
        BufferSource source(coded.data(), coded.size());
        BufferSink sink;
        auto record = [&](uint32_t value) {
            seen.push_back(value);
            return true;
        };
        ASSERT_EQ(lzss_decode(source, sink, size, record), LzResult::done);
        EXPECT_EQ(sink.bytes, input);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{1u << 20, 2u << 20, 3u << 20}));

    // Encoder: bytes read so far, whenever the unread rest is a whole number of MiB.
    seen.clear();
    {
        BufferSource source(input.data(), input.size());
        BufferSink sink;
        auto record = [&](uint32_t value) {
            seen.push_back(value);
            return true;
        };
        ASSERT_EQ(lzss_encode(source, sink, size, record), LzResult::done);
        EXPECT_EQ(sink.bytes, coded);
    }
    ASSERT_FALSE(seen.empty());
    for (uint32_t v : seen) EXPECT_EQ((size - v) % (1u << 20), 0u) << v;
    EXPECT_EQ(seen.back(), size);

    // Less than 1 MiB reports nothing; a false answer stops either direction.
    int calls = 0;
    auto count_calls = [&](uint32_t) { return ++calls, true; };
    const auto small = samples::text_bytes((1u << 20) - 1);
    BufferSource small_source(small.data(), small.size());
    BufferSink small_sink;
    lzss_encode(small_source, small_sink, static_cast<uint32_t>(small.size()), count_calls);
    EXPECT_EQ(calls, 0);

    auto stop = [](uint32_t) { return false; };
    BufferSource source(input.data(), input.size());
    BufferSink sink;
    EXPECT_EQ(lzss_encode(source, sink, size, stop), LzResult::stopped);
    BufferSource coded_source(coded.data(), coded.size());
    BufferSink out;
    EXPECT_EQ(lzss_decode(coded_source, out, size, stop), LzResult::stopped);
    EXPECT_EQ(out.bytes.size(), 1u << 20);
}

}  // namespace
