/*
 * Connects the arithmetic-coded dictionary coder to compress_input and compress_output, and holds
 * the out-of-line parts of its two models: the search of the fixed distance table, and the
 * adaptive character model's reset, update and search. Model::start must run before update or
 * find. update keeps the ranks in falling frequency order, which find's binary search over the
 * falling cum_ depends on.
 */
#include "codecs/lzari.h"

#include "codecs/compress_stream.h"

LzResult lzari_encode(ProgressCallback callback) {
    return lzari_encode(compress_input, compress_output,
                        static_cast<uint32_t>(compress_input.size()),
                        progress_item_position(callback));
}

LzResult lzari_decode(uint32_t count, ProgressCallback callback) {
    return lzari_decode(compress_input, compress_output, count, progress_item_position(callback));
}

namespace lzari {

uint32_t find_position(uint32_t target) {
    uint32_t lo = 1;
    uint32_t hi = 4096;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        // position_cum falls as the index grows, so this finds the first index whose count is at
        // most target; the position before it owns target. For target 0, only index 4096 qualifies
        // (index 4095 holds 2), giving position 4095.
        if (position_cum[mid] > target)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo - 1;
}

void Model::start() {
    for (uint32_t ch = 0; ch < kChars; ++ch) {
        char_to_rank_[ch] = static_cast<uint16_t>(ch + 1);
        rank_to_char_[ch + 1] = static_cast<uint16_t>(ch);
    }
    rank_to_char_[0] = 0;
    // freq_[0] stays 0: it stops the search for the first rank of equal frequency.
    freq_[0] = 0;
    cum_[kChars] = 0;
    for (uint32_t rank = kChars; rank >= 1; --rank) {
        freq_[rank] = 1;
        cum_[rank - 1] = cum_[rank] + freq_[rank];
    }
}

void Model::update(uint32_t rank) {
    if (cum_[0] >= kMaxCum) {
        uint32_t sum = 0;
        for (uint32_t i = kChars; i > 0; --i) {
            cum_[i] = sum;
            // Rounding up keeps every count at least 1, so no character loses its interval: 1
            // stays 1, and 3 becomes 2.
            freq_[i] = (freq_[i] + 1) / 2;
            sum += freq_[i];
        }
        cum_[0] = sum;
    }
    // Move the character to the first rank of its frequency, so the ranks stay sorted.
    uint32_t i = rank;
    while (freq_[i - 1] == freq_[i]) --i;
    if (i < rank) {
        const uint16_t ch_i = rank_to_char_[i];
        const uint16_t ch_rank = rank_to_char_[rank];
        rank_to_char_[i] = ch_rank;
        rank_to_char_[rank] = ch_i;
        char_to_rank_[ch_i] = static_cast<uint16_t>(rank);
        char_to_rank_[ch_rank] = static_cast<uint16_t>(i);
    }
    ++freq_[i];
    while (i > 0) ++cum_[--i];
}

uint32_t Model::find(uint32_t target) const {
    uint32_t lo = 1;
    uint32_t hi = kChars;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (cum_[mid] > target)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

}  // namespace lzari
