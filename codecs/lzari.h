// The arithmetic-coded dictionary coder (method string "lz "): the sliding window of lz_window.h
// with a 16-byte look-ahead; literals and match lengths share one adaptive model of 269
// characters (0 .. 255 bytes, 256 .. 268 matches of 4 .. 16 bytes, character = 252 + length)
// and match distances use a fixed model that favours near positions. Both feed a binary
// arithmetic coder of 17-bit precision whose bits are packed most significant bit first. The
// stream has no end marker: the decoder is told how many bytes to produce.
//
// Progress: only for inputs of at least 1 MiB. The encoder reports the bytes read so far
// whenever the bytes still unread are a multiple of 65,536, once per token; the decoder reports
// the bytes written whenever they reach a multiple of 65,536. A false answer stops the run
// (LzResult::stopped); the encoder then writes no closing bits.
#pragma once

#include <array>
#include <cstdint>

#include "codecs/lz_window.h"
#include "codecs/progress.h"

namespace lzari {

constexpr uint32_t kLookahead = 16;
constexpr uint32_t kThreshold = 3;  // matches up to this length are sent as literals
constexpr uint32_t kStart = 4096 - kLookahead;
constexpr uint32_t kChars = 256 - kThreshold + kLookahead;  // 269
constexpr uint32_t kProgressStep = 65536;

// Coder precision: the interval lives in [0, kQ4).
constexpr uint64_t kQ1 = 0x8000;
constexpr uint64_t kQ2 = 2 * kQ1;
constexpr uint64_t kQ3 = 3 * kQ1;
constexpr uint64_t kQ4 = 4 * kQ1;
constexpr uint32_t kMaxCum = 32767;
constexpr uint32_t kValueBits = 17;

using Window = LzWindow<kLookahead, kThreshold + 1, true>;

// Cumulative counts of the distance model: position p (distance - 1) owns
// [position_cum[p + 1], position_cum[p]) of position_cum[0].
constexpr std::array<uint16_t, 4097> make_position_cum() {
    std::array<uint16_t, 4097> cum{};
    for (uint32_t i = 4096; i >= 1; --i)
        cum[i - 1] = static_cast<uint16_t>(cum[i] + 10000 / (i + 200));
    return cum;
}
inline constexpr std::array<uint16_t, 4097> position_cum = make_position_cum();

// The position whose interval holds target (target < position_cum[0]).
uint32_t find_position(uint32_t target);

// The adaptive model of the 269 characters. Characters are kept sorted by falling frequency as
// ranks 1 .. 269; cum(rank) is the count of all ranks above it, so rank s owns
// [cum(s), cum(s - 1)) of total() = cum(0).
class Model {
public:
    void start();
    uint32_t rank_of(uint32_t ch) const { return char_to_rank_[ch]; }
    uint32_t char_of(uint32_t rank) const { return rank_to_char_[rank]; }
    uint32_t cum(uint32_t rank) const { return cum_[rank]; }
    uint32_t total() const { return cum_[0]; }
    // Counts one more occurrence of rank (halving all counts first when the total is full).
    void update(uint32_t rank);
    // The first rank whose cum is not above target (target < total()).
    uint32_t find(uint32_t target) const;

private:
    uint32_t freq_[kChars + 1];
    uint32_t cum_[kChars + 1];
    uint16_t char_to_rank_[kChars];
    uint16_t rank_to_char_[kChars + 1];
};

template <class Sink>
class Encoder {
public:
    explicit Encoder(Sink& out) : out_(out) {}

    void encode_char(Model& model, uint32_t ch) {
        const uint32_t rank = model.rank_of(ch);
        narrow(model.cum(rank - 1), model.cum(rank), model.total());
        model.update(rank);
    }
    void encode_position(uint32_t position) {
        narrow(position_cum[position], position_cum[position + 1], position_cum[0]);
    }
    // Sends enough bits to single out the final interval and the last partial byte.
    void finish() {
        ++shifts_;
        emit(low_ >= kQ1);
        if (mask_ != 0x80) out_.put_byte(static_cast<uint8_t>(byte_));
        mask_ = 0x80;
        byte_ = 0;
    }

private:
    void narrow(uint64_t cum_high, uint64_t cum_low, uint64_t total) {
        const uint64_t range = high_ - low_;
        high_ = low_ + range * cum_high / total;
        low_ = low_ + range * cum_low / total;
        for (;;) {
            if (high_ <= kQ2) {
                emit(false);
            } else if (low_ >= kQ2) {
                emit(true);
                low_ -= kQ2;
                high_ -= kQ2;
            } else if (low_ >= kQ1 && high_ <= kQ3) {
                ++shifts_;
                low_ -= kQ1;
                high_ -= kQ1;
            } else {
                break;
            }
            low_ <<= 1;
            high_ <<= 1;
        }
    }
    void emit(bool bit) {
        put_bit(bit);
        for (; shifts_ > 0; --shifts_) put_bit(!bit);
    }
    void put_bit(bool bit) {
        if (bit) byte_ |= mask_;
        mask_ >>= 1;
        if (mask_ == 0) {
            out_.put_byte(static_cast<uint8_t>(byte_));
            byte_ = 0;
            mask_ = 0x80;
        }
    }

    Sink& out_;
    uint64_t low_ = 0;
    uint64_t high_ = kQ4;
    uint64_t shifts_ = 0;
    uint32_t byte_ = 0;
    uint32_t mask_ = 0x80;
};

// The decoder's value register looks kValueBits ahead of the interval. At the end of a stream
// that look-ahead runs past the last byte written, so up to kValueBits missing bits are read as
// zeros; the interval was closed so that they cannot change the result. Needing more means the
// input was cut short: failed() turns true.
template <class Source>
class Decoder {
public:
    explicit Decoder(Source& in) : in_(in) {
        for (uint32_t i = 0; i < kValueBits; ++i) value_ = (value_ << 1) | get_bit();
    }
    bool failed() const { return missing_bits_ > kValueBits; }

    uint32_t decode_char(Model& model) {
        const uint32_t rank = model.find(target(model.total()));
        narrow(model.cum(rank - 1), model.cum(rank), model.total());
        const uint32_t ch = model.char_of(rank);
        model.update(rank);
        return ch;
    }
    uint32_t decode_position() {
        const uint32_t position = find_position(target(position_cum[0]));
        narrow(position_cum[position], position_cum[position + 1], position_cum[0]);
        return position;
    }

private:
    // Where the value lies in [0, total); low_ <= value_ < high_ holds throughout.
    uint32_t target(uint64_t total) const {
        return static_cast<uint32_t>(((value_ - low_ + 1) * total - 1) / (high_ - low_));
    }
    void narrow(uint64_t cum_high, uint64_t cum_low, uint64_t total) {
        const uint64_t range = high_ - low_;
        high_ = low_ + range * cum_high / total;
        low_ = low_ + range * cum_low / total;
        for (;;) {
            if (low_ >= kQ2) {
                value_ -= kQ2;
                low_ -= kQ2;
                high_ -= kQ2;
            } else if (low_ >= kQ1 && high_ <= kQ3) {
                value_ -= kQ1;
                low_ -= kQ1;
                high_ -= kQ1;
            } else if (high_ > kQ2) {
                break;
            }
            low_ <<= 1;
            high_ <<= 1;
            value_ = (value_ << 1) | get_bit();
        }
    }
    uint64_t get_bit() {
        if (mask_ == 0) {
            const int c = in_.get_byte();
            byte_ = c < 0 ? 0 : static_cast<uint32_t>(c);
            past_end_ = c < 0;
            mask_ = 0x80;
        }
        if (past_end_) ++missing_bits_;
        const uint64_t bit = (byte_ & mask_) != 0;
        mask_ >>= 1;
        return bit;
    }

    Source& in_;
    uint64_t low_ = 0;
    uint64_t high_ = kQ4;
    uint64_t value_ = 0;
    uint32_t byte_ = 0;
    uint32_t mask_ = 0;
    uint32_t missing_bits_ = 0;
    bool past_end_ = false;
};

}  // namespace lzari

// Codes all of in (size bytes, used for progress only) to out. The look-ahead is padded to 16
// bytes, so short inputs code some zero bytes beyond their end. progress(bytes_read) -> bool.
template <class Source, class Sink, class Progress>
LzResult lzari_encode(Source& in, Sink& out, uint32_t size, Progress&& progress) {
    lzari::Window window;
    lzari::Model model;
    window.start(in);
    model.start();
    lzari::Encoder<Sink> coder(out);
    const bool report = size >= (1u << 20);
    for (;;) {
        if (report) {
            const uint32_t unread = window.bytes_read < size ? size - window.bytes_read : 0;
            if ((unread & (lzari::kProgressStep - 1)) == 0 && !progress(window.bytes_read))
                return LzResult::stopped;
        }
        uint32_t length = window.match_length < window.k ? window.match_length : window.k;
        if (length > lzari::kThreshold) {
            coder.encode_char(model, 256 - lzari::kThreshold - 1 + length);
            coder.encode_position(window.match_distance - 1);
        } else {
            length = 1;
            coder.encode_char(model, window.ring[window.r]);
        }
        window.advance(in, length);
        if (window.k < 1) {
            coder.finish();
            return LzResult::done;
        }
    }
}

// Decodes exactly count bytes from in to out. bad_data when the input ends early or a match
// reaches back before the first byte written. progress(bytes_written) -> bool.
template <class Source, class Sink, class Progress>
LzResult lzari_decode(Source& in, Sink& out, uint32_t count, Progress&& progress) {
    lzari::Model model;
    model.start();
    lzari::Decoder<Source> coder(in);
    LzHistory<lzari::kProgressStep, Sink, Progress> history(out, progress,
                                                                           count >= (1u << 20));
    while (history.written < count) {
        const uint32_t ch = coder.decode_char(model);
        if (coder.failed()) return LzResult::bad_data;
        if (ch < 256) {
            if (!history.put(static_cast<uint8_t>(ch))) return LzResult::stopped;
            continue;
        }
        const uint32_t distance = coder.decode_position() + 1;
        if (coder.failed() || distance > history.written) return LzResult::bad_data;
        uint32_t length = ch - (256 - lzari::kThreshold - 1);
        if (length > count - history.written) length = count - history.written;
        if (!history.copy(distance, length)) return LzResult::stopped;
    }
    return LzResult::done;
}

// The coder on the engine's streams (compress_stream.h): compress_input to compress_output,
// reporting progress code 28 (ItemPosition) through callback, which may be null.
LzResult lzari_encode(ProgressCallback callback);
LzResult lzari_decode(uint32_t count, ProgressCallback callback);
