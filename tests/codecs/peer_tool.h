// What the codec tests need around the independent tools they compare against: starting one
// with input and captured output (bench/peer_process.h), hex text and reproducible data.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/peer_process.h"

namespace peer {

// Runs argv with input on its standard input (empty data included: the peer never reads the
// test's own); true when it exits with status 0. Its standard output lands in out.
inline bool run(const std::vector<std::string>& argv, const void* input, size_t length,
                std::string* out) {
    return run(argv, Streams{input != nullptr ? input : "", length, out, false});
}

inline std::string hex(const void* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    const uint8_t* p = static_cast<const uint8_t*>(data);
    std::string s;
    for (size_t i = 0; i < length; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::vector<uint8_t> unhex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Reproducible pseudo-random bytes.
inline std::vector<uint8_t> random_bytes(size_t length, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(length);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

}  // namespace peer
