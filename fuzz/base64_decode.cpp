// Base64 text from outside (documents, requests, settings values) must never make the decoder
// read or write past its buffers, and whatever it accepts must survive a re-encoding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <string>
#include <vector>

#include "codecs/base64.h"
#include "codecs/sha1.h"
#include "fuzz/seeds.h"

namespace {

// The base64 text the program writes for bytes: every length of a last group, and a digest as
// checksums carry it.
std::vector<std::string> make_seeds() {
    std::vector<std::string> seeds;
    uint8_t digest[kSha1DigestSize];
    sha1_digest("seed", 4, digest);
    const std::string texts[] = {"a", "ab", "abc", "K\xc3\xa9pek 2026\n",
                                 std::string(reinterpret_cast<char*>(digest), sizeof digest)};
    for (const std::string& bytes : texts) {
        std::string text(base64_encoded_length(bytes.size()), '\0');
        size_t written = 0;
        if (base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), &written) != 0)
            __builtin_trap();
        text.resize(written);
        seeds.push_back(text);
    }
    return seeds;
}

// A heap block of exactly n bytes, so that AddressSanitizer catches a write one past it.
std::unique_ptr<uint8_t[]> block(size_t n) {
    return std::unique_ptr<uint8_t[]>(new uint8_t[n]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) != nullptr) fuzz_write_seeds(*argc, *argv, make_seeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const size_t capacity = base64_decoded_capacity(size);
    auto wide = block(capacity);
    size_t n = 0;
    if (base64_decode(text, size, wide.get(), capacity, &n) != 0) return 0;
    if (n > capacity) abort();

    // The exact size decodes the same bytes; one byte less is refused.
    auto exact = block(n);
    size_t m = 0;
    if (base64_decode(text, size, exact.get(), n, &m) != 0 || m != n) abort();
    if (n > 0 && std::memcmp(exact.get(), wide.get(), n) != 0) abort();
    if (n > 0 && base64_decode(text, size, exact.get(), n - 1, &m) == 0) abort();

    // Re-encoded, the bytes decode to themselves.
    const size_t length = base64_encoded_length(n);
    auto encoded = block(length);
    size_t written = 0;
    if (base64_encode(exact.get(), n, reinterpret_cast<char*>(encoded.get()), length, &written) !=
            0 ||
        written != length) {
        abort();
    }
    auto again = block(n);
    if (base64_decode(reinterpret_cast<char*>(encoded.get()), length, again.get(), n, &m) != 0 ||
        m != n || (n > 0 && std::memcmp(again.get(), exact.get(), n) != 0)) {
        abort();
    }
    return 0;
}
