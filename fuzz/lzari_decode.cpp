// Decodes arbitrary bytes as an LZARI stream, and checks that arbitrary bytes survive a round trip,
// and compares its window with the plain model (input layout in lz_round_trip.h).
#include "codecs/lzari.h"
#include "fuzz/lz_round_trip.h"
#include "fuzz/seeds.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) != nullptr)
        fuzz_write_seeds(*argc, *argv,
                         lz_fuzz_seeds([](auto& in, auto& out, uint32_t n, auto&& go_on) {
                             return lzari_encode(in, out, n, go_on);
                         }));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Reference = LzReferenceWindow<lzari::kLookahead, lzari::kThreshold + 1, true>;
    lz_fuzz_windows<lzari::Window, Reference>(data, size, lzari::kThreshold + 1);
    return lz_fuzz_one(
        data, size,
        [](auto& in, auto& out, uint32_t n, auto&& go_on) {
            return lzari_encode(in, out, n, go_on);
        },
        [](auto& in, auto& out, uint32_t n, auto&& go_on) {
            return lzari_decode(in, out, n, go_on);
        });
}
