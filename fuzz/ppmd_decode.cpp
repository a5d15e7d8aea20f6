// Compressed streams come from files and pack members: the decoder must refuse what no encoder
// wrote (ERR_BAD_DATA) without reading or writing out of bounds, looping or growing without
// limit. Whatever it does decode must survive a round trip, and so must any input the encoder
// is given: the first byte chooses between the two, the next three give the order and the
// number of bytes to decode.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/memory_stream.h"
#include "codecs/ppmd.h"
#include "fuzz/seeds.h"

namespace {

// A small model so that the fuzzer reaches restarts and the allocator's rare paths quickly.
constexpr uint32_t kModelMb = 1;

bool round_trip(const uint8_t* data, size_t size, uint32_t order) {
    BufferSource src(data, size);
    BufferSink stream;
    if (ppmd_encode(src, stream, uint32_t(size), order, kModelMb) != 0) return false;
    BufferSource again(stream.bytes.data(), stream.bytes.size());
    BufferSink back;
    if (ppmd_decode(again, back, uint32_t(size), order, kModelMb) != 0) return false;
    return back.bytes.size() == size &&
           (size == 0 || std::equal(back.bytes.begin(), back.bytes.end(), data));
}

}  // namespace

// Seeds: the encoder's own streams of a repetitive and a short text at a low and a high order, to
// decode, and the same texts to encode.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) == nullptr) return 0;
    std::string repetitive;
    for (int i = 0; i < 40; ++i) repetitive += "line " + std::to_string(i % 7) + " of a member\n";
    std::vector<std::string> seeds;
    for (const std::string& plain :
         {repetitive, std::string("K\xc3\xa9pek, sz\xc3\xa1ml\xc3\xa1k")}) {
        for (uint32_t order : {4u, 16u}) {
            BufferSource src(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
            BufferSink stream;
            if (ppmd_encode(src, stream, uint32_t(plain.size()), order, kModelMb) != 0)
                __builtin_trap();
            const std::string head = {char(order - PPMD_MIN_ORDER), char(plain.size() & 0xff),
                                      char(plain.size() >> 8)};
            seeds.push_back('\1' + head + std::string(stream.bytes.begin(), stream.bytes.end()));
            seeds.push_back('\0' + head + plain);
        }
    }
    fuzz_write_seeds(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const bool decode_first = data[0] & 1;
    const uint32_t order = PPMD_MIN_ORDER + data[1] % (PPMD_MAX_ORDER - PPMD_MIN_ORDER + 1);
    const uint32_t count = data[2] | uint32_t(data[3]) << 8;
    data += 4;
    size -= 4;

    if (!decode_first) {
        if (!round_trip(data, size, order)) abort();
        return 0;
    }
    BufferSource src(data, size);
    BufferSink sink;
    last_error = 0;
    const int r = ppmd_decode(src, sink, count, order, kModelMb);
    if (r != 0 && last_error != ERR_BAD_DATA) abort();
    const std::vector<uint8_t>& plain = sink.bytes;
    if (plain.size() > count || (r == 0 && plain.size() != count)) abort();
    if (r == 0 && !round_trip(plain.data(), plain.size(), order)) abort();
    return 0;
}
