// Deterministic sample inputs and small helpers shared by the coder tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/memory_stream.h"

namespace samples {

// A fixed pseudo-random sequence (64-bit LCG, high bits), the same on every machine.
class Lcg {
public:
    explicit Lcg(uint64_t seed) : state_(seed) {}
    uint32_t next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state_ >> 33);
    }

private:
    uint64_t state_;
};

inline std::vector<uint8_t> random_bytes(size_t n, uint64_t seed = 1) {
    Lcg g(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(g.next());
    return v;
}

// Words drawn from a small vocabulary: compressible like prose.
inline std::vector<uint8_t> text_bytes(size_t n, uint64_t seed = 2) {
    static const char* const words[] = {
        "the",  "vault",  "pack",   "file", "of",      "and",  "a",     "store", "key",
        "user", "folder", "member", "is",   "written", "read", "every", "with",  "checksum",
        "to",   "in",     "name",   "size", "time",    "it",   "when",  "not",   "\n"};
    Lcg g(seed);
    std::vector<uint8_t> v;
    v.reserve(n + 16);
    while (v.size() < n) {
        const char* w = words[g.next() % (sizeof words / sizeof words[0])];
        for (; *w; ++w) v.push_back(static_cast<uint8_t>(*w));
        v.push_back(' ');
    }
    v.resize(n);
    return v;
}

// Runs of repeated bytes of varying length separated by short random stretches.
inline std::vector<uint8_t> run_bytes(size_t n, uint64_t seed = 3) {
    Lcg g(seed);
    std::vector<uint8_t> v;
    v.reserve(n + 300);
    while (v.size() < n) {
        const uint8_t b = static_cast<uint8_t>(g.next());
        v.insert(v.end(), g.next() % 200 + 1, b);
        for (uint32_t i = g.next() % 8; i > 0; --i) v.push_back(static_cast<uint8_t>(g.next()));
    }
    v.resize(n);
    return v;
}

inline std::vector<uint8_t> bytes_of(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// FNV-1a, 64 bits: a compact fingerprint of a coded stream.
inline uint64_t fnv1a(const std::vector<uint8_t>& v) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : v) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace samples
