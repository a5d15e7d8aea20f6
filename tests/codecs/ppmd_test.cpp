#include "codecs/ppmd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/sha1.h"
#include "foundation/last_error.h"
#include "peer_tool.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Words from a small vocabulary in a fixed pseudo-random order: text-like, compressible input.
Bytes words(size_t length, uint32_t seed) {
    static const char* const vocabulary[] = {
        "the ",        "vault ", "keeps ",     "packs ",   "of ",      "files ",
        "compressed ", "and ",   "encrypted ", "together", ", ",       "in ",
        "a ",          "store ", ".\n",        "which ",   "mirrors ", "container ",
        "folders ",    "with ",  "each ",      "user's ",  "key ",     "0x1F "};
    Bytes out;
    uint32_t x = seed;
    while (out.size() < length) {
        x = x * 1103515245u + 12345u;
        const char* w = vocabulary[(x >> 16) % std::size(vocabulary)];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(length);
    return out;
}

Bytes encode(const Bytes& in, uint32_t order = PPMD_WRITE_ORDER, uint32_t mb = PPMD_WRITE_MB) {
    Bytes out;
    MemorySource src(in.data(), in.size());
    VectorSink sink(out);
    EXPECT_EQ(ppmd_encode(src, sink, uint32_t(in.size()), order, mb), 0) << last_error;
    return out;
}

// Decodes size bytes; the result code and last_error go to *code.
Bytes decode(const Bytes& stream, size_t size, uint32_t order = PPMD_WRITE_ORDER,
             uint32_t mb = PPMD_WRITE_MB, uint32_t* code = nullptr) {
    Bytes out;
    MemorySource src(stream.data(), stream.size());
    VectorSink sink(out);
    last_error = 0;
    const int r = ppmd_decode(src, sink, uint32_t(size), order, mb);
    if (code != nullptr) *code = r == 0 ? 0 : last_error;
    return out;
}

std::string sha1_hex(const Bytes& b) {
    uint8_t d[kSha1DigestSize];
    sha1_digest(b.data(), b.size(), d);
    return peer::hex(d, sizeof d);
}

TEST(Ppmd, RoundTrips) {
    Bytes mixed = words(60000, 3);
    const Bytes noise = peer::random_bytes(40000, 11);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    struct Case {
        const char* name;
        Bytes data;
        uint32_t order, mb;
    };
    const Case cases[] = {
        {"one byte", Bytes{0x41}, 16, 20},
        {"repeated byte", Bytes(200000, 0xE5), 16, 20},
        {"text", words(300000, 1), 16, 20},
        {"random bytes", peer::random_bytes(200000, 5), 16, 20},
        {"text then noise", mixed, 16, 20},
        {"shortest order", words(100000, 2), PPMD_MIN_ORDER, 1},
        {"longest order", words(100000, 4), PPMD_MAX_ORDER, 1},
        {"order 8, 10 MiB", words(100000, 5), 8, 10},
    };
    for (const auto& c : cases) {
        const Bytes stream = encode(c.data, c.order, c.mb);
        uint32_t code = 1;
        EXPECT_EQ(decode(stream, c.data.size(), c.order, c.mb, &code), c.data) << c.name;
        EXPECT_EQ(code, 0u) << c.name;
    }
}

TEST(Ppmd, EmptyInputIsOnlyTheFlushAndDecodingNothingReadsNothing) {
    EXPECT_EQ(encode({}), Bytes(4, 0));
    MemorySource src(nullptr, 0);
    Bytes out;
    VectorSink sink(out);
    EXPECT_EQ(ppmd_decode(src, sink, 0, 16, 20), 0);
    EXPECT_TRUE(out.empty());
}

TEST(Ppmd, RestartsWhenTheModelIsFullAndStillDecodes) {
    // A small model fills up after a few hundred KiB of varied input; the whole model starts
    // again, several times here, and both sides must do so at the same symbol.
    Bytes data = words(400000, 8);
    const Bytes noise = peer::random_bytes(500000, 9);
    data.insert(data.end(), noise.begin(), noise.end());
    const Bytes stream = encode(data, 16, 1);
    EXPECT_GE(ppmd_model().restarts_, 3u);
    EXPECT_EQ(decode(stream, data.size(), 16, 1), data);
    EXPECT_GE(ppmd_model().restarts_, 3u);
    // The restarts, the free-block merging and the text area are part of the stream's shape.
    EXPECT_EQ(sha1_hex(stream), "4bf3fb9ebefb1b9ce53c9b7f4d6aa78e3ce6e7da");
}

TEST(Ppmd, StreamShapeIsFixed) {
    // Any change to the model, the coder or the allocator shows here: files already written
    // must keep decoding.
    Bytes data = words(50000, 21);
    for (int i = 0; i < 4096; ++i) data.push_back(uint8_t(i * 7 ^ (i >> 3)));
    const Bytes stream = encode(data);
    EXPECT_EQ(stream.size(), 7719u);
    EXPECT_EQ(sha1_hex(stream), "f3f4d0c208c3061ea57e89da301fdeaf4a1fc6dc");
}

TEST(Ppmd, SameInputGivesTheSameStreamWhateverCameBefore) {
    // The heap is kept between calls; nothing from an earlier stream may leak into the next.
    const Bytes a = words(80000, 31);
    const Bytes first = encode(a, 16, 1);
    encode(peer::random_bytes(700000, 32), 16, 1);
    EXPECT_EQ(encode(a, 16, 1), first);
}

TEST(Ppmd, HeapIsKeptAndReplacedOnlyForAnotherSize) {
    const Bytes data = words(20000, 41);
    encode(data, 16, 20);
    const uint8_t* heap = ppmd_model().heap_;
    EXPECT_EQ(ppmd_heap_mb(), 20u);
    encode(data, 12, 20);
    EXPECT_EQ(ppmd_model().heap_, heap);
    const Bytes stream = encode(data, 8, 10);
    EXPECT_EQ(ppmd_heap_mb(), 10u);
    EXPECT_EQ(decode(stream, data.size(), 8, 10), data);
    encode(data);
    EXPECT_EQ(ppmd_heap_mb(), 20u);
}

TEST(Ppmd, BufferedSourceAndSinkGiveTheSameStream) {
    const Bytes data = words(150000, 51);
    const Bytes expected = encode(data);

    // Odd chunk sizes: the source refills in the middle of the coder's reads.
    size_t pos = 0;
    auto next = [&](const uint8_t*& p, uint32_t& n) {
        n = uint32_t(std::min<size_t>(7, data.size() - pos));
        p = data.data() + pos;
        pos += n;
    };
    Bytes stream;
    auto write = [&](const uint8_t* p, uint32_t n) { stream.insert(stream.end(), p, p + n); };
    {
        ChunkSource<decltype(next)> src(next);
        ChunkSink<decltype(write)> sink(write);
        ASSERT_EQ(ppmd_encode(src, sink, uint32_t(data.size()), 16, 20), 0);
    }
    EXPECT_EQ(stream, expected);

    size_t spos = 0;
    auto snext = [&](const uint8_t*& p, uint32_t& n) {
        n = uint32_t(std::min<size_t>(3, stream.size() - spos));
        p = stream.data() + spos;
        spos += n;
    };
    Bytes back;
    auto bwrite = [&](const uint8_t* p, uint32_t n) { back.insert(back.end(), p, p + n); };
    ChunkSource<decltype(snext)> src(snext);
    ChunkSink<decltype(bwrite)> sink(bwrite);
    ASSERT_EQ(ppmd_decode(src, sink, uint32_t(data.size()), 16, 20), 0);
    EXPECT_EQ(back, data);
}

TEST(Ppmd, DecoderRefusesStreamsNoEncoderWrote) {
    const Bytes data = words(30000, 61);
    const Bytes stream = encode(data);
    struct Case {
        const char* name;
        Bytes stream;
    };
    std::vector<Case> cases = {
        {"no bytes", {}},
        {"three bytes", Bytes(stream.begin(), stream.begin() + 3)},
        {"half", Bytes(stream.begin(), stream.begin() + stream.size() / 2)},
        {"last byte missing", Bytes(stream.begin(), stream.end() - 1)},
        // The first count lands on the root's escape: there is no shorter context to go to.
        {"escape past the root", Bytes{0xFE, 0xFF, 0xFF, 0x00, 0, 0, 0, 0}},
        // A count beyond the first total.
        {"count outside the total", Bytes(64, 0xFF)},
    };
    for (const auto& c : cases) {
        uint32_t code = 0;
        decode(c.stream, data.size(), 16, 20, &code);
        EXPECT_EQ(code, uint32_t(ERR_BAD_DATA)) << c.name;
    }
    // Flipped bits early in the stream throw the counts out of their totals soon after.
    for (size_t at : {size_t(0), size_t(5), stream.size() / 3, stream.size() / 2}) {
        Bytes bad = stream;
        bad[at] ^= 0x10;
        uint32_t code = 0;
        decode(bad, data.size(), 16, 20, &code);
        EXPECT_EQ(code, uint32_t(ERR_BAD_DATA)) << "flip at " << at;
    }
}

TEST(Ppmd, OrdersAndSizesTheModelCannotHoldAreRefused) {
    const Bytes stream = encode(words(1000, 71));
    const struct {
        uint32_t order, mb;
    } cases[] = {{0, 20}, {1, 20},    {PPMD_MAX_ORDER + 1, 20}, {255, 20},
                 {16, 0}, {16, 4096}, {16, 0xFFFFFFFFu}};
    for (const auto& c : cases) {
        uint32_t code = 0;
        decode(stream, 1000, c.order, c.mb, &code);
        EXPECT_EQ(code, uint32_t(ERR_BAD_DATA)) << c.order << " " << c.mb;
        MemorySource src(nullptr, 0);
        Bytes out;
        VectorSink sink(out);
        EXPECT_EQ(ppmd_encode(src, sink, 0, c.order, c.mb), 1);
        EXPECT_EQ(last_error, uint32_t(ERR_BAD_PARAMETER));
    }
}

TEST(Ppmd, MethodStringParameters) {
    const struct {
        const char* method;
        uint32_t order, mb;
    } cases[] = {
        {"d o16 m20", 16, 20},
        {"d m10 o8", 8, 10},
        {"d", PPMD_DEFAULT_ORDER, PPMD_DEFAULT_MB},
        {"D O16 M20", PPMD_DEFAULT_ORDER, PPMD_DEFAULT_MB},  // the search is case-sensitive
        {"d o16/m20", 16, PPMD_DEFAULT_MB},                  // nothing after a slash counts
        {"d o3 o9 m1", 3, 1},                                // the first one counts
        {"d o m", 0, 0},
        {"d o99999999999 m20", UINT32_MAX, 20},
        {nullptr, PPMD_DEFAULT_ORDER, PPMD_DEFAULT_MB},
    };
    for (const auto& c : cases) {
        uint32_t order = 1, mb = 1;
        ppmd_method_params(c.method, &order, &mb);
        EXPECT_EQ(order, c.order) << (c.method ? c.method : "null");
        EXPECT_EQ(mb, c.mb) << (c.method ? c.method : "null");
    }
}

TEST(Ppmd, EncoderInputShorterThanItsSizeFails) {
    const Bytes data = words(5000, 91);
    MemorySource src(data.data(), data.size());
    Bytes out;
    VectorSink sink(out);
    EXPECT_EQ(ppmd_encode(src, sink, uint32_t(data.size() + 1), 16, 20), 1);
    EXPECT_EQ(last_error, uint32_t(ERR_READ));
}

// Progress answers: the values seen, and the call (counted from 1) that answers false.
std::vector<int32_t> g_positions;
size_t g_stop_at = 0;

bool record_progress(uint32_t code, const char16_t* text, int32_t value) {
    EXPECT_EQ(code, uint32_t(ItemPosition));
    EXPECT_EQ(text, nullptr);
    g_positions.push_back(value);
    return g_positions.size() != g_stop_at;
}

TEST(Ppmd, ProgressEvery64KiBFromOneMiBAndStop) {
    Bytes small(PPMD_PROGRESS_MIN_SIZE - 1, 'a');
    Bytes out;
    g_positions.clear();
    g_stop_at = 0;
    {
        MemorySource src(small.data(), small.size());
        VectorSink sink(out);
        ASSERT_EQ(ppmd_encode(src, sink, uint32_t(small.size()), 16, 20, record_progress), 0);
    }
    EXPECT_TRUE(g_positions.empty());

    const Bytes data = words(PPMD_PROGRESS_MIN_SIZE, 81);
    out.clear();
    {
        MemorySource src(data.data(), data.size());
        VectorSink sink(out);
        ASSERT_EQ(ppmd_encode(src, sink, uint32_t(data.size()), 16, 20, record_progress), 0);
    }
    EXPECT_TRUE(ppmd_running());
    std::vector<int32_t> expected;
    for (int32_t v = 0; v < int32_t(PPMD_PROGRESS_MIN_SIZE); v += PPMD_PROGRESS_STEP)
        expected.push_back(v);
    EXPECT_EQ(g_positions, expected);

    // The decoder reports the same way; stopping it at the third report leaves the running
    // flag clear and exactly the bytes before that report written.
    g_positions.clear();
    g_stop_at = 3;
    Bytes back;
    {
        MemorySource src(out.data(), out.size());
        VectorSink sink(back);
        EXPECT_EQ(ppmd_decode(src, sink, uint32_t(data.size()), 16, 20, record_progress), 1);
    }
    EXPECT_EQ(last_error, uint32_t(ERR_CANCELLED));
    EXPECT_FALSE(ppmd_running());
    EXPECT_EQ(back, Bytes(data.begin(), data.begin() + 2 * PPMD_PROGRESS_STEP));

    // A stopped encoder flushes: its output decodes to the bytes coded before the stop.
    g_positions.clear();
    g_stop_at = 2;
    Bytes partial;
    {
        MemorySource src(data.data(), data.size());
        VectorSink sink(partial);
        EXPECT_EQ(ppmd_encode(src, sink, uint32_t(data.size()), 16, 20, record_progress), 1);
    }
    EXPECT_EQ(last_error, uint32_t(ERR_CANCELLED));
    EXPECT_FALSE(ppmd_running());
    EXPECT_EQ(decode(partial, PPMD_PROGRESS_STEP),
              Bytes(data.begin(), data.begin() + PPMD_PROGRESS_STEP));
    EXPECT_TRUE(ppmd_running());
}

}  // namespace
