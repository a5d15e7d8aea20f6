// The body shared by the dictionary coders' fuzz targets: decodes arbitrary bytes as a coded
// stream, and checks that arbitrary bytes survive a round trip.
// Input: one mode byte, then (mode even) a 2-byte little-endian count and the stream, or (mode odd)
// the plain bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codecs/lz_window.h"
#include "codecs/memory_stream.h"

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
