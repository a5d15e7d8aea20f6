#include "codecs/lz_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/coder_samples.h"
#include "codecs/lz_reference_window.h"
#include "codecs/lzari.h"
#include "codecs/lzss.h"
#include "codecs/memory_stream.h"

namespace {

// Inputs that reach the window's shortcuts: repeats longer than the look-ahead (a position takes
// the place of the one after its predecessor's match), repeats that end one byte short of it,
// runs of one byte, few distinct bytes (crowded trees, long shared prefixes), and sizes around
// the look-ahead and the ring.
std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs() {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> all = {
        {"empty", {}},
        {"one byte", {'x'}},
        {"text", samples::text_bytes(30000)},
        {"runs", samples::run_bytes(30000)},
        {"random", samples::random_bytes(12000)},
    };
    for (size_t period : {1, 2, 7, 32, 33, 34, 61, 100}) {
        const auto base = samples::random_bytes(period, period);
        std::vector<uint8_t> v;
        for (size_t i = 0; i < 20000; ++i) v.push_back(base[i % period]);
        all.push_back({"period " + std::to_string(period), v});
    }
    samples::Lcg g(5);
    for (uint32_t alphabet : {2, 3, 4}) {
        std::vector<uint8_t> v(20000);
        for (auto& b : v) b = static_cast<uint8_t>('a' + g.next() % alphabet);
        all.push_back({"alphabet " + std::to_string(alphabet), v});
    }
    // Long copies of earlier stretches, each with its last byte changed now and then.
    std::vector<uint8_t> copies = samples::text_bytes(3000, 9);
    while (copies.size() < 40000) {
        const size_t from = g.next() % (copies.size() - 200);
        const size_t length = 20 + g.next() % 120;
        for (size_t i = 0; i < length; ++i) copies.push_back(copies[from + i]);
        if (g.next() % 2) copies.back() ^= 1;
    }
    all.push_back({"copies", copies});
    for (size_t n : {32, 33, 34, 4062, 4063, 4096, 4097, 8200}) {
        all.push_back({"text of " + std::to_string(n), samples::text_bytes(n, n)});
    }
    return all;
}

template <class Window, class Reference>
void expect_agreement(uint32_t threshold) {
    for (const auto& [name, in] : inputs()) {
        for (bool wander : {false, true}) {
            BufferSource source(in.data(), in.size());
            EXPECT_TRUE((lz_windows_agree<Window, Reference>(source, source, threshold, wander)))
                << name << (wander ? ", wandering" : "");
        }
    }
}

TEST(LzWindow, FindsWhatThePlainModelFinds) {
    expect_agreement<lzss::Window, LzReferenceWindow<lzss::kLookahead, 1, false>>(lzss::kMinMatch);
    expect_agreement<lzari::Window,
                     LzReferenceWindow<lzari::kLookahead, lzari::kThreshold + 1, true>>(
        lzari::kThreshold + 1);
}

}  // namespace
