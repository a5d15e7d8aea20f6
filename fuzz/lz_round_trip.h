// The body shared by the dictionary coders' fuzz targets: decodes arbitrary bytes as a coded
// stream, and checks that arbitrary bytes survive a round trip and that the coder's window finds
// the matches the plain model of it finds (tests/codecs/lz_reference_window.h).
// Input: one mode byte, then (mode even) a 2-byte little-endian count and the stream, or (mode odd)
// the plain bytes; mode bit 1 lets the window slide by pseudo-random counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/lz_window.h"
#include "codecs/memory_stream.h"
#include "tests/codecs/lz_reference_window.h"

// encode(source, sink, size, progress) and decode(source, sink, count, progress) are the coder's
// stream functions, passed as generic lambdas.
template <class Encode, class Decode>
int lz_fuzz_one(const uint8_t* data, size_t size, Encode encode, Decode decode) {
    if (size < 1) return 0;
    auto go_on = [](uint32_t) { return true; };
    if ((data[0] & 1) == 0) {
        if (size < 3) return 0;
        const uint32_t count = data[1] | (uint32_t(data[2]) << 8);
        BufferSource source(data + 3, size - 3);
        BufferSink sink;
        const LzResult result = decode(source, sink, count, go_on);
        if (sink.bytes.size() > count) abort();
        if (result == LzResult::done && sink.bytes.size() != count) abort();
        return 0;
    }
    BufferSource plain(data + 1, size - 1);
    BufferSink coded;
    if (encode(plain, coded, uint32_t(size - 1), go_on) != LzResult::done) abort();
    BufferSource source(coded.bytes.data(), coded.bytes.size());
    BufferSink back;
    if (decode(source, back, uint32_t(size - 1), go_on) != LzResult::done) abort();
    if (back.bytes.size() != size - 1) abort();
    for (size_t i = 0; i + 1 < size; ++i)
        if (back.bytes[i] != data[i + 1]) abort();
    return 0;
}

// Seeds: the coder's own streams of repetitive and of plain text (even modes, count first), and
// the same texts to code (odd modes, once with a sliding window).
template <class Encode>
std::vector<std::string> lz_fuzz_seeds(Encode encode) {
    std::string repetitive;
    for (int i = 0; i < 40; ++i) repetitive += "line " + std::to_string(i % 7) + " of a member\n";
    std::vector<std::string> seeds;
    for (const std::string& plain :
         {repetitive, std::string("K\xc3\xa9pek, sz\xc3\xa1ml\xc3\xa1k"), std::string(300, 'a')}) {
        BufferSource source(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
        BufferSink coded;
        if (encode(source, coded, uint32_t(plain.size()), [](uint32_t) { return true; }) !=
            LzResult::done)
            __builtin_trap();
        std::string seed = {'\0', char(plain.size() & 0xff), char(plain.size() >> 8)};
        seed.append(coded.bytes.begin(), coded.bytes.end());
        seeds.push_back(seed);
        seeds.push_back('\1' + plain);
        seeds.push_back('\3' + plain);
    }
    return seeds;
}

// Aborts when Window and Reference disagree on the plain bytes of an odd-mode input.
template <class Window, class Reference>
void lz_fuzz_windows(const uint8_t* data, size_t size, uint32_t threshold) {
    if (size < 1 || (data[0] & 1) == 0) return;
    BufferSource plain(data + 1, size - 1);
    if (!lz_windows_agree<Window, Reference>(plain, plain, threshold, (data[0] & 2) != 0)) abort();
}
