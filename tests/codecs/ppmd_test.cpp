/*
 * Tests the PPMd coder by round-tripping generated data through ppmd_encode and ppmd_decode over
 * in-memory streams, pinning exact stream bytes with SHA-1 hashes so streams already written keep
 * decoding, and checking that damaged streams and out-of-range parameters are refused. The coder
 * keeps its model and heap between calls, so several tests inspect ppmd_model() and ppmd_heap_mb()
 * to check that the heap is reused and that no earlier stream leaves a trace. A progress callback
 * records reported positions in globals and cancels at a chosen call. A fixture then drives the
 * same coder through the Compress file entry points in a temporary directory, including compress
 * files built by hand.
 */
#include "codecs/ppmd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/base64.h"
#include "codecs/compress.h"
#include "codecs/memory_stream.h"
#include "codecs/sha1.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "peer_tool.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Words from a small vocabulary in a fixed pseudo-random order: text-like, compressible input.
Bytes words(size_t length, uint32_t seed) {
    // Twenty-four entries; the word index comes from bit 16 upward of the generator state, not
    // from its low bits.
    static const char* const vocabulary[] = {
        "the ",        "vault ", "keeps ",     "packs ",   "of ",      "files ",
        "compressed ", "and ",   "encrypted ", "together", ", ",       "in ",
        "a ",          "store ", ".\n",        "which ",   "mirrors ", "container ",
        "folders ",    "with ",  "each ",      "user's ",  "key ",     "0x1F "};
    Bytes out;
    uint32_t x = seed;
    while (out.size() < length) {
        // A 32-bit linear congruential step that wraps modulo 2^32, so one seed always yields the
        // same word sequence.
        x = x * 1103515245u + 12345u;
        const char* w = vocabulary[(x >> 16) % std::size(vocabulary)];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    // The last word can run past length and is cut, e.g. length 5 with "vault " first gives
    // "vault".
    out.resize(length);
    return out;
}

// The defaults are what compress_file writes, since StandardCompress compares its payload with
// encode(data). A failed encode is reported but still returns whatever reached the sink.
Bytes encode(const Bytes& in, uint32_t order = PPMD_WRITE_ORDER, uint32_t mb = PPMD_WRITE_MB) {
    BufferSource src(in.data(), in.size());
    BufferSink sink;
    EXPECT_EQ(ppmd_encode(src, sink, uint32_t(in.size()), order, mb), 0) << last_error;
    return sink.bytes;
}

// Decodes size bytes; the result code and last_error go to *code.
Bytes decode(const Bytes& stream, size_t size, uint32_t order = PPMD_WRITE_ORDER,
             uint32_t mb = PPMD_WRITE_MB, uint32_t* code = nullptr) {
    BufferSource src(stream.data(), stream.size());
    BufferSink sink;
    // After the reset, a failure reports only what ppmd_decode itself stored in last_error.
    last_error = 0;
    const int r = ppmd_decode(src, sink, uint32_t(size), order, mb);
    if (code != nullptr) *code = r == 0 ? 0 : last_error;
    // Partial output is returned even when decoding fails.
    return sink.bytes;
}

// Lowercase hex of the stream's SHA-1, compared against the pinned strings below.
std::string sha1_hex(const Bytes& b) {
    uint8_t d[kSha1DigestSize];
    sha1_digest(b.data(), b.size(), d);
    return peer::hex(d, sizeof d);
}

TEST(Ppmd, RoundTrips) {
    // 60000 text bytes followed by 40000 random bytes, so one stream moves from compressible to
    // incompressible input.
    Bytes mixed = words(60000, 3);
    const Bytes noise = peer::random_bytes(40000, 11);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    struct Case {
        const char* name;
        Bytes data;
        uint32_t order, mb;
    };
    // Single byte, a long run, text, noise, the switch between them, both order limits with a 1
    // MiB model, and order 8 with 10 MiB.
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
        // Starts nonzero so the check below passes only if decode wrote 0.
        uint32_t code = 1;
        EXPECT_EQ(decode(stream, c.data.size(), c.order, c.mb, &code), c.data) << c.name;
        EXPECT_EQ(code, 0u) << c.name;
    }
}

TEST(Ppmd, EmptyInputIsOnlyTheFlushAndDecodingNothingReadsNothing) {
    // With no symbols, only the coder's four-byte flush is written, all zero.
    EXPECT_EQ(encode({}), Bytes(4, 0));
    const uint8_t stream[4] = {};
    BufferSource src(stream, sizeof stream);
    BufferSink sink;
    EXPECT_EQ(ppmd_decode(src, sink, 0, 16, 20), 0);
    EXPECT_TRUE(sink.bytes.empty());
    // All four bytes remain, so a zero-size decode reads none of the stream.
    EXPECT_EQ(src.remaining(), sizeof stream);
}

TEST(Ppmd, RestartsWhenTheModelIsFullAndStillDecodes) {
    // A small model fills up after a few hundred KiB of varied input; the whole model starts
    // again, several times here, and both sides must do so at the same symbol.
    Bytes data = words(400000, 8);
    const Bytes noise = peer::random_bytes(500000, 9);
    data.insert(data.end(), noise.begin(), noise.end());
    const Bytes stream = encode(data, 16, 1);
    // restarts_ counts full-model restarts; checking it again after decoding shows the decoder
    // restarted too.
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
    // Appends 4096 bytes of (i*7) ^ (i>>3) truncated to 8 bits; for i = 9 that is 63 ^ 1 = 62.
    for (int i = 0; i < 4096; ++i) data.push_back(uint8_t(i * 7 ^ (i >> 3)));
    const Bytes stream = encode(data);
    // The size is pinned alongside the hash, so a mismatch shows at once whether the length moved.
    EXPECT_EQ(stream.size(), 7719u);
    EXPECT_EQ(sha1_hex(stream), "f3f4d0c208c3061ea57e89da301fdeaf4a1fc6dc");
}

TEST(Ppmd, SameInputGivesTheSameStreamWhateverCameBefore) {
    // The heap is kept between calls; nothing from an earlier stream may leak into the next.
    const Bytes a = words(80000, 31);
    const Bytes first = encode(a, 16, 1);
    // Output discarded; this run only has to change the model's state between the two encodes of
    // a.
    encode(peer::random_bytes(700000, 32), 16, 1);
    EXPECT_EQ(encode(a, 16, 1), first);
}

TEST(Ppmd, HeapIsKeptAndReplacedOnlyForAnotherSize) {
    const Bytes data = words(20000, 41);
    // Order changes alone keep the heap: the second encode uses order 12 with the same 20 MiB and
    // the pointer stays the same.
    encode(data, 16, 20);
    const uint8_t* heap = ppmd_model().heap_;
    EXPECT_EQ(ppmd_heap_mb(), 20u);
    encode(data, 12, 20);
    EXPECT_EQ(ppmd_model().heap_, heap);
    // A different model size replaces the heap, and the decoder works on the new one.
    const Bytes stream = encode(data, 8, 10);
    EXPECT_EQ(ppmd_heap_mb(), 10u);
    EXPECT_EQ(decode(stream, data.size(), 8, 10), data);
    // The default size brings the heap back to 20 MiB, so PPMD_WRITE_MB is 20.
    encode(data);
    EXPECT_EQ(ppmd_heap_mb(), 20u);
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
        // data.size() is requested, so every truncated stream runs out before all bytes are
        // produced.
        decode(c.stream, data.size(), 16, 20, &code);
        EXPECT_EQ(code, uint32_t(ERR_BAD_DATA)) << c.name;
    }
    // Flipped bits early in the stream throw the counts out of their totals soon after.
    for (size_t at : {size_t(0), size_t(5), stream.size() / 3, stream.size() / 2}) {
        Bytes bad = stream;
        // Flips bit 4 of a single byte.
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
    } cases[] = {{0, 20},    {1, 20},    {PPMD_MAX_ORDER + 1, 20}, {255, 20}, {16, 0}, {16, 257},
                 {16, 4095}, {16, 4096}, {16, 0xFFFFFFFFu}};
    for (const auto& c : cases) {
        uint32_t code = 0;
        decode(stream, 1000, c.order, c.mb, &code);
        EXPECT_EQ(code, uint32_t(ERR_BAD_DATA)) << c.order << " " << c.mb;
        BufferSource src(nullptr, 0);
        BufferSink sink;
        // The encoder rejects the same values with an empty source and size 0, reporting
        // ERR_BAD_PARAMETER, while the decoder reports ERR_BAD_DATA.
        EXPECT_EQ(ppmd_encode(src, sink, 0, c.order, c.mb), 1);
        EXPECT_EQ(last_error, uint32_t(ERR_BAD_PARAMETER));
    }
}

TEST(Ppmd, EncoderInputShorterThanItsSizeFails) {
    const Bytes data = words(5000, 91);
    BufferSource src(data.data(), data.size());
    BufferSink sink;
    // One byte more is requested than the source holds, so the encoder runs out of input and fails
    // with ERR_READ.
    EXPECT_EQ(ppmd_encode(src, sink, uint32_t(data.size() + 1), 16, 20), 1);
    EXPECT_EQ(last_error, uint32_t(ERR_READ));
}

// Progress answers: the values seen, and the call (counted from 1) that answers false.
std::vector<int32_t> g_positions;
// Zero never matches: the vector holds at least one value when compared, so the callback never
// stops.
size_t g_stop_at = 0;

bool record_progress(uint32_t code, const char16_t* text, int32_t value) {
    EXPECT_EQ(code, uint32_t(ItemPosition));
    EXPECT_EQ(text, nullptr);
    g_positions.push_back(value);
    // Returning false on call number g_stop_at cancels the coder.
    return g_positions.size() != g_stop_at;
}

TEST(Ppmd, ProgressEvery64KiBFromOneMiBAndStop) {
    // One byte under PPMD_PROGRESS_MIN_SIZE gets no reports at all.
    Bytes small(PPMD_PROGRESS_MIN_SIZE - 1, 'a');
    g_positions.clear();
    g_stop_at = 0;
    {
        BufferSource src(small.data(), small.size());
        BufferSink sink;
        ASSERT_EQ(ppmd_encode(src, sink, uint32_t(small.size()), 16, 20, record_progress), 0);
    }
    EXPECT_TRUE(g_positions.empty());

    const Bytes data = words(PPMD_PROGRESS_MIN_SIZE, 81);
    Bytes out;
    {
        BufferSource src(data.data(), data.size());
        BufferSink sink;
        ASSERT_EQ(ppmd_encode(src, sink, uint32_t(data.size()), 16, 20, record_progress), 0);
        out = sink.bytes;
    }
    // The running flag stays set after an encode completes and clears only on cancellation.
    EXPECT_TRUE(ppmd_running());
    std::vector<int32_t> expected;
    // Reports are multiples of PPMD_PROGRESS_STEP starting at 0, each made before the block at
    // that position is coded.
    for (int32_t v = 0; v < int32_t(PPMD_PROGRESS_MIN_SIZE); v += PPMD_PROGRESS_STEP)
        expected.push_back(v);
    EXPECT_EQ(g_positions, expected);

    // The decoder reports the same way; stopping it at the third report leaves the running
    // flag clear and exactly the bytes before that report written.
    g_positions.clear();
    g_stop_at = 3;
    Bytes back;
    {
        BufferSource src(out.data(), out.size());
        BufferSink sink;
        EXPECT_EQ(ppmd_decode(src, sink, uint32_t(data.size()), 16, 20, record_progress), 1);
        back = sink.bytes;
    }
    EXPECT_EQ(last_error, uint32_t(ERR_CANCELLED));
    EXPECT_FALSE(ppmd_running());
    // The third report carries position 2*STEP; refusing it leaves just the two blocks before it.
    EXPECT_EQ(back, Bytes(data.begin(), data.begin() + 2 * PPMD_PROGRESS_STEP));

    // A stopped encoder flushes: its output decodes to the bytes coded before the stop.
    g_positions.clear();
    g_stop_at = 2;
    Bytes partial;
    {
        BufferSource src(data.data(), data.size());
        BufferSink sink;
        EXPECT_EQ(ppmd_encode(src, sink, uint32_t(data.size()), 16, 20, record_progress), 1);
        partial = sink.bytes;
    }
    EXPECT_EQ(last_error, uint32_t(ERR_CANCELLED));
    EXPECT_FALSE(ppmd_running());
    // Refusing the second report leaves one block coded, which the flush makes decodable on its
    // own.
    EXPECT_EQ(decode(partial, PPMD_PROGRESS_STEP),
              Bytes(data.begin(), data.begin() + PPMD_PROGRESS_STEP));
    // A decode that runs to completion sets the running flag again.
    EXPECT_TRUE(ppmd_running());
}

// Through the engine's streams, as the compress entry points run the coder.
class PpmdFileTest : public ::testing::Test {
protected:
    // Makes a unique directory under TMPDIR, or /tmp when TMPDIR is unset or empty, and points the
    // engine's temp directory at its "temp" subfolder.
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/ppmd_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ASSERT_EQ(mkdir((dir_ + "/temp").c_str(), 0700), 0);
        ASSERT_EQ(temp_set_dir(u16(dir_ + "/temp").c_str()), 0);
    }
    // Removes the whole directory through the shell, with the path in single quotes.
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Widens each byte to one char16_t, which gives the right path only for ASCII.
    static std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    static Bytes read(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    static void write(const std::string& p, const Bytes& data) {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    // The payload of a compress file: what follows its header.
    static Bytes payload(const Bytes& file) {
        const std::string text(file.begin(), file.end());
        // 11 is the length of "</compress>"; without that tag the payload is empty.
        const size_t end = text.find("</compress>");
        return end == std::string::npos ? Bytes()
                                        : Bytes(file.begin() + long(end) + 11, file.end());
    }
    static std::string method(const Bytes& file) {
        const std::string text(file.begin(), file.end());
        // 9 is the length of "<method/>"; the method runs up to the next '<'.
        const size_t at = text.find("<method/>") + 9;
        return text.substr(at, text.find('<', at) - at);
    }
    // A compress file made by hand: header, payload and its checksum.
    static Bytes compress_file_of(const std::string& method, size_t size, const Bytes& body) {
        // Base64 of a 20-byte SHA-1 digest is 28 characters, so the zeros reserve the checksum
        // field. The hash covers the header with zeros plus the body, then its text overwrites the
        // zeros.
        const std::string zeros(28, '0');
        const std::string header =
            "<compress><method/>" + method + "<name/>x<size/>" + std::to_string(size) +
            "<datetime/>2020-01-02T03:04:05Z<checksum/>" + zeros + "</compress>";
        Bytes file(header.begin(), header.end());
        file.insert(file.end(), body.begin(), body.end());
        uint8_t digest[kSha1DigestSize];
        sha1_digest(file.data(), file.size(), digest);
        char text[28];
        base64_encode(digest, sizeof digest, text, sizeof text, nullptr);
        std::copy(text, text + 28, file.begin() + long(header.find(zeros)));
        return file;
    }
    // Always writes to "in" and compresses to "in.cmp" inside the test directory.
    int compress(const Bytes& data, uint32_t type = COMPRESS_PPMD) {
        write(path("in"), data);
        return Compress::compress_file(u16(path("in")).c_str(), u16(path("in.cmp")).c_str(),
                                       nullptr, nullptr, type);
    }
    int decompress(const std::string& file, const std::string& out) {
        return Compress::decompress_file(u16(file).c_str(), u16(out).c_str(), nullptr);
    }

    std::string dir_;
};

TEST_F(PpmdFileTest, StandardCompressWritesTheSameStreamAndReadsItBack) {
    // Larger than a stream buffer, so the coder's reads and writes cross buffer ends.
    const Bytes data = words(1300000, 101);
    ASSERT_EQ(compress(data), 0) << last_error;
    const Bytes file = read(path("in.cmp"));
    // The method string records the default order 16 and model size 20.
    EXPECT_EQ(method(file), "d o16 m20");
    EXPECT_EQ(payload(file), encode(data));
    ASSERT_EQ(decompress(path("in.cmp"), path("out")), 0) << last_error;
    EXPECT_EQ(read(path("out")), data);
}

TEST_F(PpmdFileTest, InputThatDoesNotShrinkIsStored) {
    // Random data does not shrink, so the file records method "n" and holds the input unchanged.
    const Bytes data = peer::random_bytes(50000, 102);
    ASSERT_EQ(compress(data), 0) << last_error;
    const Bytes file = read(path("in.cmp"));
    EXPECT_EQ(method(file), "n");
    EXPECT_EQ(payload(file), data);
}

TEST_F(PpmdFileTest, MethodStringChoosesOrderAndModelSize) {
    const Bytes data = words(40000, 103);
    // An upper-case "D" method is accepted, and o8 m10 choose the order and model size, replacing
    // the heap with a 10 MiB one.
    write(path("a.cmp"), compress_file_of("D o8 m10", data.size(), encode(data, 8, 10)));
    ASSERT_EQ(decompress(path("a.cmp"), path("a")), 0) << last_error;
    EXPECT_EQ(read(path("a")), data);
    EXPECT_EQ(ppmd_heap_mb(), 10u);

    // Damaged payloads, and parameters the model cannot hold, leave no output behind.
    Bytes bad = encode(data);
    bad.resize(bad.size() / 2);
    write(path("b.cmp"), compress_file_of("d o16 m20", data.size(), bad));
    EXPECT_EQ(decompress(path("b.cmp"), path("b")), 1);
    EXPECT_EQ(last_error, uint32_t(ERR_BAD_DATA));
    // A failed decompress leaves no output file.
    EXPECT_FALSE(file_exists(u16(path("b")).c_str()));
    // Order 99 is beyond PPMD_MAX_ORDER, so decompressing the otherwise valid payload fails with
    // ERR_BAD_DATA.
    write(path("c.cmp"), compress_file_of("d o99 m20", data.size(), encode(data)));
    EXPECT_EQ(decompress(path("c.cmp"), path("c")), 1);
    EXPECT_EQ(last_error, uint32_t(ERR_BAD_DATA));
    EXPECT_FALSE(file_exists(u16(path("c")).c_str()));
}

}  // namespace
