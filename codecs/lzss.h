// The "Fast compress" coder (method string "lt "): a dictionary coder with a 4096-byte sliding
// window whose tokens are 9-bit codes packed most significant bit first:
//   0 .. 255                     a literal byte;
//   256 + ((L - 2) << 3) + (D >> 9), then D & 511
//                                a match of L bytes (3 to 33) starting D + 1 bytes back.
// The stream has no end marker: the decoder is told how many bytes to produce.
//
// Progress: only for inputs of at least 1 MiB. The encoder reports the bytes read so far
// whenever the bytes still unread are a multiple of 1 MiB (0 included), once per token; the
// decoder reports the bytes written whenever they reach a multiple of 1 MiB. A false answer
// stops the run (LzResult::stopped); the encoder then writes no final code.
#pragma once

#include <cstdint>

#include "codecs/lz_window.h"
#include "codecs/progress.h"

namespace lzss {

constexpr uint32_t kLookahead = 33;             // longest match
constexpr uint32_t kMinMatch = 3;               // shorter matches are sent as literals
constexpr uint32_t kStart = 4096 - kLookahead;  // first ring position
constexpr uint32_t kProgressStep = 1u << 20;

using Window = LzWindow<kLookahead, 1, false>;

// Packs 9-bit codes into bytes, most significant bit first; at most 7 bits stay pending. The
// bytes collect in a block that goes to the sink with one write: flush() sends what is complete.
template <class Sink>
class CodeWriter {
public:
    explicit CodeWriter(Sink& out) : out_(out) {}
    CodeWriter(const CodeWriter&) = delete;
    CodeWriter& operator=(const CodeWriter&) = delete;

    void put(uint32_t code) {
        bits_ = (bits_ << 9) | code;
        count_ += 9;
        if (count_ < 32) return;
        // Four whole bytes are ready; at most 8 bits stay behind them.
        count_ -= 32;
        const uint32_t word = static_cast<uint32_t>(bits_ >> count_);
        bits_ &= (uint64_t(1) << count_) - 1;
        block_[used_] = static_cast<uint8_t>(word >> 24);
        block_[used_ + 1] = static_cast<uint8_t>(word >> 16);
        block_[used_ + 2] = static_cast<uint8_t>(word >> 8);
        block_[used_ + 3] = static_cast<uint8_t>(word);
        used_ += 4;
        if (used_ == sizeof block_) {
            out_.write(block_, used_);
            used_ = 0;
        }
    }

    // Sends every complete byte; the bits of an incomplete one stay pending.
    void flush() {
        while (count_ >= 8) {
            count_ -= 8;
            block_[used_++] = static_cast<uint8_t>(bits_ >> count_);
        }
        bits_ &= (uint64_t(1) << count_) - 1;
        if (used_ != 0) out_.write(block_, used_);
        used_ = 0;
    }

private:
    Sink& out_;
    uint64_t bits_ = 0;
    uint32_t count_ = 0;
    uint32_t used_ = 0;
    uint8_t block_[4096];
};

// Reads 9-bit codes, taking input bytes only as they are needed; -1 when the input ends first.
template <class Source>
class CodeReader {
public:
    explicit CodeReader(Source& in) : in_(in) {}
    int get() {
        while (count_ < 9) {
            const int c = in_.get_byte();
            if (c < 0) return -1;
            bits_ = (bits_ << 8) | static_cast<uint32_t>(c);
            count_ += 8;
        }
        count_ -= 9;
        const uint32_t code = (bits_ >> count_) & 511;
        bits_ &= (1u << count_) - 1;
        return static_cast<int>(code);
    }

private:
    Source& in_;
    uint32_t bits_ = 0;
    uint32_t count_ = 0;
};

}  // namespace lzss

// Codes all of in (size bytes, used for progress only) to out. The look-ahead is padded to 33
// bytes, so short inputs code some zero bytes beyond their end; a final code 0 pushes out the
// pending bits. progress(bytes_read) -> bool.
template <class Source, class Sink, class Progress>
LzResult lzss_encode(Source& in, Sink& out, uint32_t size, Progress&& progress) {
    lzss::Window window;
    lzss::CodeWriter<Sink> codes(out);
    window.start(in);
    const bool report = size >= lzss::kProgressStep;
    for (;;) {
        if (report) {
            const uint32_t unread = window.bytes_read < size ? size - window.bytes_read : 0;
            if ((unread & (lzss::kProgressStep - 1)) == 0) {
                codes.flush();
                if (!progress(window.bytes_read)) return LzResult::stopped;
            }
        }
        uint32_t length = window.match_length < window.k ? window.match_length : window.k;
        if (length >= lzss::kMinMatch) {
            const uint32_t d = window.match_distance - 1;
            codes.put(256 + ((length - 2) << 3) + (d >> 9));
            codes.put(d & 511);
        } else {
            length = 1;
            codes.put(window.ring[window.r]);
        }
        window.advance(in, length);
        if (window.k < 1) {
            codes.put(0);
            codes.flush();
            return LzResult::done;
        }
    }
}

// Decodes exactly count bytes from in to out. bad_data when the input ends early or a match
// reaches back before the first byte written. progress(bytes_written) -> bool.
template <class Source, class Sink, class Progress>
LzResult lzss_decode(Source& in, Sink& out, uint32_t count, Progress&& progress) {
    lzss::CodeReader<Source> codes(in);
    LzHistory<lzss::kProgressStep, Sink, Progress> history(
        out, progress, count >= lzss::kProgressStep);
    while (history.written < count) {
        const int c = codes.get();
        if (c < 0) return LzResult::bad_data;
        if (c < 256) {
            if (!history.put(static_cast<uint8_t>(c))) return LzResult::stopped;
            continue;
        }
        const int low = codes.get();
        if (low < 0) return LzResult::bad_data;
        const uint32_t distance = ((static_cast<uint32_t>(c & 7) << 9) | uint32_t(low)) + 1;
        if (distance > history.written) return LzResult::bad_data;
        uint32_t length = ((static_cast<uint32_t>(c) >> 3) & 31) + 2;
        if (length > count - history.written) length = count - history.written;
        if (!history.copy(distance, length)) return LzResult::stopped;
    }
    return LzResult::done;
}

// The coder on the engine's streams (compress_stream.h): compress_input to compress_output,
// reporting progress code 28 (ItemPosition) through callback, which may be null.
LzResult lzss_encode(ProgressCallback callback);
LzResult lzss_decode(uint32_t count, ProgressCallback callback);
