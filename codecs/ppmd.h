// The "Standard compress" coder: prediction by partial matching with information inheritance
// (a binary-context and secondary-escape-estimation model over a carry-less range coder), with
// model order 16 and a 20 MiB model when writing, and a full restart of the model whenever its
// memory runs out.
//
// The whole model lives in one heap and refers to its records by 32-bit offsets from the heap's
// start (12-byte units, 6-byte symbol states, 12-byte contexts, little-endian fields), so the
// coded stream is the same on every machine whatever its pointer size or byte order. The heap is
// process-wide: it stays allocated between calls and is replaced only when another size is
// asked for. One coding call at a time.
//
// The coders are templates over the byte sources and sinks the other coders use (lz_window.h):
// plain objects with inline byte access, such as the engine's streams (compress_stream.h) and
// the buffers of memory_stream.h:
//   Source: int get_byte()          the next byte, or -1 at the end of the input;
//   Sink:   void put_byte(uint8_t)  appends one byte.
//
// The stream has no length and no end marker: the decoder is told how many bytes to produce.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/progress.h"
#include "foundation/last_error.h"

// Orders and model sizes a stream may ask for. Successor creation keeps one stack entry per
// order (64 is the model's own limit). The size comes from the file being read, so it is held
// to what our writer uses (20 MiB) with a wide margin: a hostile method string must not make
// the reader take gigabytes.
inline constexpr uint32_t PPMD_MIN_ORDER = 2;
inline constexpr uint32_t PPMD_MAX_ORDER = 64;
inline constexpr uint32_t PPMD_MIN_MB = 1;
inline constexpr uint32_t PPMD_MAX_MB = 256;
// The parameters of the method string "d o16 m20" that the writer uses.
inline constexpr uint32_t PPMD_WRITE_ORDER = 16;
inline constexpr uint32_t PPMD_WRITE_MB = 20;
// Inputs of at least this size report their progress every PPMD_PROGRESS_STEP bytes.
inline constexpr uint32_t PPMD_PROGRESS_MIN_SIZE = 1048576;
inline constexpr uint32_t PPMD_PROGRESS_STEP = 65536;

// ---------------------------------------------------------------------------------------------
// The model

// One secondary escape estimator: a running sum of escape frequencies and its averaging period.
struct PpmdSee {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;

    // The current escape estimate; the sum loses what it hands out.
    uint32_t mean() {
        uint32_t r = uint32_t(summ >> shift);
        summ = uint16_t(summ - r);
        return r + (r == 0);
    }
    // After a symbol was found: the period doubles from time to time, up to 2^7.
    void update() {
        if (shift < 7 && --count == 0) {
            summ = uint16_t(summ * 2);
            count = uint8_t(3 << shift++);
        }
    }
};

// Field access to the records of a model heap. Multi-byte fields are little-endian and
// unaligned. Held in a local, the base pointer stays in a register: the compiler cannot take the
// model's byte stores for changes to it.
struct PpmdHeapView {
    uint8_t* h;

    static uint16_t ld16(const uint8_t* p) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
        return v;
    }
    static uint32_t ld32(const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
        return v;
    }
    static void st16(uint8_t* p, uint32_t v) {
        uint16_t w = uint16_t(v);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap16(w);
        std::memcpy(p, &w, 2);
    }
    static void st32(uint8_t* p, uint32_t v) {
        if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
        std::memcpy(p, &v, 4);
    }

    // Context: NumStats (u8, symbols - 1), Flags (u8), SummFreq (u16) and Stats (u32), or in a
    // binary context the one state in their place, then Suffix (u32).
    uint8_t& num_stats(uint32_t c) const { return h[c]; }
    uint8_t& flags(uint32_t c) const { return h[c + 1]; }
    uint32_t summ(uint32_t c) const { return ld16(h + c + 2); }
    void set_summ(uint32_t c, uint32_t v) const { st16(h + c + 2, v); }
    uint32_t stats(uint32_t c) const { return ld32(h + c + 4); }
    void set_stats(uint32_t c, uint32_t v) const { st32(h + c + 4, v); }
    uint32_t suffix(uint32_t c) const { return ld32(h + c + 8); }
    void set_suffix(uint32_t c, uint32_t v) const { st32(h + c + 8, v); }
    static uint32_t one_state(uint32_t c) { return c + 2; }
    // State: Symbol (u8), Freq (u8), Successor (u32: a context, or a position in the text area).
    uint8_t& sym(uint32_t s) const { return h[s]; }
    uint8_t& freq(uint32_t s) const { return h[s + 1]; }
    uint32_t succ(uint32_t s) const { return ld32(h + s + 2); }
    void set_succ(uint32_t s, uint32_t v) const { st32(h + s + 2, v); }
    void swap_states(uint32_t a, uint32_t b) const {
        uint8_t t[6];
        std::memcpy(t, h + a, 6);
        std::memcpy(h + a, h + b, 6);
        std::memcpy(h + b, t, 6);
    }
};

// The model's state and its maintenance. The coder templates below read and update it symbol by
// symbol; everything that reshapes the model (new contexts, new symbols, rescaling, memory) is
// in ppmd.cpp. Records are addressed by heap offsets; offset 0 is never a record.
class PpmdModel {
public:
    static constexpr uint32_t UNIT_SIZE = 12;
    static constexpr uint32_t STATE_SIZE = 6;
    static constexpr uint32_t N_INDEXES = 38;
    static constexpr uint32_t MAX_FREQ = 124;
    static constexpr uint32_t INTERVAL = 256;  // binary contexts: adaptation step
    static constexpr uint32_t TOT_BITS = 15;   // binary contexts: probability scale 2^15
    static constexpr uint32_t BIN_SCALE = 1u << TOT_BITS;

    struct Tables {
        uint8_t indx2units[N_INDEXES];
        uint8_t units2indx[128];
        uint8_t ns2bsindx[256];
        uint8_t qtable[260];
    };
    static const Tables tables;
    static const uint8_t exp_escape[16];

    PpmdModel() = default;
    ~PpmdModel();
    PpmdModel(const PpmdModel&) = delete;
    PpmdModel& operator=(const PpmdModel&) = delete;

    // Checks order and size, keeps or replaces the heap and starts the model. 1 with
    // ERR_BAD_PARAMETER for values the model cannot hold, ERR_MEMORY when the heap cannot be had.
    int init(uint32_t order, uint32_t mb);
    // The heap for mb MiB: kept when it already has that size. False when it cannot be had (the
    // old heap is gone then).
    bool alloc_heap(uint32_t mb);
    // Starts the model afresh, as at the beginning of a stream.
    void restart();
    // Updates the model after a symbol was found (found_ in min_ctx_) and moves to the next
    // context. Restarts the model when its memory runs out.
    void next_context() {
        const uint32_t s = succ(found_);
        // Most often the next context; its first bytes arrive while the model is updated.
        __builtin_prefetch(heap_ + s);
        if (order_fall_ == 0 && s >= units_start_) {
            max_ctx_ = s;
        } else {
            update_model();
        }
        min_ctx_ = max_ctx_;
    }
    void rescale();

    // Field access through the heap view (see PpmdHeapView).
    PpmdHeapView view() const { return PpmdHeapView{heap_}; }
    static uint32_t ld16(const uint8_t* p) { return PpmdHeapView::ld16(p); }
    static uint32_t ld32(const uint8_t* p) { return PpmdHeapView::ld32(p); }
    static void st16(uint8_t* p, uint32_t v) { PpmdHeapView::st16(p, v); }
    static void st32(uint8_t* p, uint32_t v) { PpmdHeapView::st32(p, v); }
    uint8_t& num_stats(uint32_t c) { return heap_[c]; }
    uint8_t& flags(uint32_t c) { return heap_[c + 1]; }
    uint32_t summ(uint32_t c) const { return view().summ(c); }
    void set_summ(uint32_t c, uint32_t v) { view().set_summ(c, v); }
    uint32_t stats(uint32_t c) const { return view().stats(c); }
    void set_stats(uint32_t c, uint32_t v) { view().set_stats(c, v); }
    uint32_t suffix(uint32_t c) const { return view().suffix(c); }
    void set_suffix(uint32_t c, uint32_t v) { view().set_suffix(c, v); }
    static uint32_t one_state(uint32_t c) { return c + 2; }
    uint8_t& sym(uint32_t s) { return heap_[s]; }
    uint8_t& freq(uint32_t s) { return heap_[s + 1]; }
    uint32_t succ(uint32_t s) const { return view().succ(s); }
    void set_succ(uint32_t s, uint32_t v) { view().set_succ(s, v); }
    void swap_states(uint32_t a, uint32_t b) { view().swap_states(a, b); }

    // Per-symbol steps shared by the encoder and the decoder.

    // The probability of the one symbol of a binary context.
    uint16_t& bin_prob(uint32_t ctx, uint32_t s) {
        const auto& t = tables;
        return bin_summ_[t.qtable[freq(s) - 1]][t.ns2bsindx[num_stats(suffix(ctx))] +
                                                prev_success_ + flags(ctx) +
                                                ((run_length_ >> 26) & 0x20)];
    }
    // After a hit in a binary context whose probability was b.
    void bin_hit(uint16_t& bs, uint32_t b, uint32_t s) {
        bs = uint16_t(b + INTERVAL - ((b + 32) >> 7));
        freq(s) = uint8_t(freq(s) + (freq(s) < 128));
        found_ = s;
        prev_success_ = 1;
        run_length_ = int32_t(uint32_t(run_length_) + 1);
    }
    // After an escape from a binary context whose probability was b.
    void bin_miss(uint16_t& bs, uint32_t b, uint32_t s) {
        const uint32_t nb = b - ((b + 32) >> 7);
        bs = uint16_t(nb);
        init_esc_ = exp_escape[std::min<uint32_t>(nb >> 10, 15)];
        open_all();
        char_mask_[sym(s)] = 0;
        num_masked_ = 0;
        prev_success_ = 0;
    }
    // After the first symbol of ctx (frequency f, total the context's SummFreq) was found.
    void first_hit(uint32_t ctx, uint32_t s, uint32_t f, uint32_t total) {
        prev_success_ = 2 * f >= total;
        run_length_ = int32_t(uint32_t(run_length_) + prev_success_);
        freq(s) = uint8_t(f + 4);
        set_summ(ctx, total + 4);
        found_ = s;
        if (f + 4 > MAX_FREQ) rescale();
    }
    // After another symbol of ctx was found on the first try: it moves ahead of its neighbour
    // when it became more frequent.
    void update1(uint32_t ctx, uint32_t s) {
        const uint32_t f = freq(s) + 4u;
        freq(s) = uint8_t(f);
        set_summ(ctx, summ(ctx) + 4);
        if (f > freq(s - STATE_SIZE)) {
            swap_states(s, s - STATE_SIZE);
            s -= STATE_SIZE;
        }
        found_ = s;
        if (f > MAX_FREQ) rescale();
    }
    // After a symbol was found in a context with masked symbols.
    void update2(uint32_t ctx, uint32_t s) {
        const uint32_t f = freq(s) + 4u;
        freq(s) = uint8_t(f);
        set_summ(ctx, summ(ctx) + 4);
        found_ = s;
        if (f > MAX_FREQ) rescale();
        run_length_ = init_rl_;
    }
    // The first escape of a symbol: every symbol is possible again.
    void open_all() { std::memset(char_mask_, 0xFF, sizeof char_mask_); }
    // An escape from ctx rules out all of its symbols.
    void mask_all(uint32_t ctx) {
        const uint32_t ns = num_stats(ctx);
        const uint8_t* p = heap_ + stats(ctx);
        const uint8_t* const end = p + (ns + 1) * STATE_SIZE;
        uint8_t* const mask = char_mask_;
        for (; p != end; p += STATE_SIZE) mask[p[0]] = 0;
        num_masked_ = uint8_t(ns);
    }
    // The sum of the frequencies of the states from p to end whose symbols are not masked.
    static uint32_t open_sum(const uint8_t* p, const uint8_t* end, const uint8_t* mask) {
        uint32_t sum = 0;
#pragma GCC unroll 4
        for (; p != end; p += STATE_SIZE) sum += p[1] & mask[p[0]];
        return sum;
    }
    // The same for all of ctx's states.
    uint32_t unmasked_sum(uint32_t ctx) {
        const uint8_t* p = heap_ + stats(ctx);
        return open_sum(p, p + (num_stats(ctx) + 1u) * STATE_SIZE, char_mask_);
    }
    // The secondary estimator of a context with masked symbols and its escape frequency.
    PpmdSee* see_for(uint32_t ctx, uint32_t& scale) {
        const uint32_t ns = num_stats(ctx);
        if (ns == 255) {
            scale = 1;
            return &dummy_see_;
        }
        PpmdSee* see =
            &see_[tables.qtable[ns + 2] - 3]
                 [flags(ctx) + 2 * (2 * ns < uint32_t(num_stats(suffix(ctx))) + num_masked_) +
                  (summ(ctx) > 11 * (ns + 1))];
        scale = see->mean();
        return see;
    }

    uint32_t heap_mb() const { return heap_ ? heap_mb_ : 0; }

    // Heap and sub-allocator.
    uint8_t* heap_ = nullptr;  // a mapping of heap_length(heap_mb_) bytes
    uint32_t heap_mb_ = 0;
    uint32_t size_ = 0;      // heap bytes in use; one spare unit follows as a stop mark
    uint32_t text_ = 0;      // next free byte of the text area
    uint32_t text_top_ = 0;  // highest text position any state may refer to
    uint32_t units_start_ = 0;
    uint32_t units_start0_ = 0;  // units_start_ at the model's start
    uint32_t lo_unit_ = 0;
    uint32_t hi_unit_ = 0;
    uint32_t glue_count_ = 0;
    uint32_t free_[N_INDEXES] = {};
    uint64_t filled_lists_ = 0;  // bit i: free_[i] holds a block
    uint32_t restarts_ = 0;      // restarts for want of memory since the coding call began

    // Model.
    uint32_t order_ = 0;
    uint32_t min_ctx_ = 0;
    uint32_t max_ctx_ = 0;
    uint32_t found_ = 0;
    uint32_t order_fall_ = 0;
    int32_t run_length_ = 0;
    int32_t init_rl_ = 0;
    uint32_t init_esc_ = 0;
    uint8_t num_masked_ = 0;
    uint8_t prev_success_ = 0;
    bool running_ = false;
    // While a symbol escapes: 0xFF for the symbols still possible, 0 for those ruled out.
    uint8_t char_mask_[256] = {};
    uint16_t bin_summ_[25][64] = {};
    PpmdSee see_[24][32] = {};
    PpmdSee dummy_see_ = {};

private:
    void release_heap();
    void update_model();
    uint32_t create_successors(bool skip, uint32_t hint, uint32_t c);
    uint32_t reduce_order(uint32_t hint, uint32_t c);
    uint32_t find_state(uint32_t c, uint8_t symbol);

    uint32_t alloc_index(uint32_t index);
    uint32_t alloc_units(uint32_t nu) { return alloc_index(tables.units2indx[nu - 1]); }
    uint32_t alloc_context();
    uint32_t alloc_units_rare(uint32_t index);
    uint32_t expand_units(uint32_t old, uint32_t old_nu);
    uint32_t shrink_units(uint32_t old, uint32_t old_nu, uint32_t new_nu);
    void free_units(uint32_t block, uint32_t nu) { insert_node(block, tables.units2indx[nu - 1]); }
    void insert_node(uint32_t block, uint32_t index);
    uint32_t remove_node(uint32_t index);
    void split_block(uint32_t block, uint32_t old_index, uint32_t new_index);
    void glue_free_blocks();
};

// The process-wide model.
PpmdModel& ppmd_model();

// True when the model can be set up with this order and size (the limits above).
inline bool ppmd_parameters_valid(uint32_t order, uint32_t mb) {
    return order >= PPMD_MIN_ORDER && order <= PPMD_MAX_ORDER && mb >= PPMD_MIN_MB &&
           mb <= PPMD_MAX_MB;
}

// Sets the order, gets the heap (kept when its size is unchanged) and starts the model.
// 1 with ERR_BAD_PARAMETER for an order or size outside the limits above, ERR_MEMORY when the
// heap cannot be had.
int ppmd_init_model(uint32_t order, uint32_t mb);
// The heap for mb MiB, kept when it has that size already; false when it cannot be had.
bool ppmd_alloc_heap(uint32_t mb);
// Starts the model afresh; nothing happens without a heap.
void ppmd_restart_model();
// Size of the heap now held in MiB, 0 when there is none.
uint32_t ppmd_heap_mb();
// Set at the start of each coding call; cleared only when the progress function stops it.
bool ppmd_running();

// ---------------------------------------------------------------------------------------------
// The coders

template <class Sink>
class PpmdEncoder {
public:
    PpmdEncoder(PpmdModel& m, Sink& out) : m_(m), out_(out) {}

    // Codes one symbol and updates the model. False when the symbol cannot be coded (a defect
    // the model guards against: no context holds it, or the coder's range collapsed).
    [[gnu::always_inline]] bool encode_symbol(uint32_t c) {
        PpmdModel& m = m_;
        uint32_t ctx = m.min_ctx_;
        const uint32_t ns = m.num_stats(ctx);
        if (ns != 0) {
            const uint8_t* const h = m.heap_;
            const uint32_t st = m.stats(ctx);
            const uint32_t total = m.summ(ctx);
            const uint8_t* p = h + st;
            uint32_t lo = p[1];
            if (p[0] == c) {
                encode(0, lo, total);
                m.first_hit(ctx, st, lo, total);
                return finish();
            }
            m.prev_success_ = 0;
            const uint8_t* const last = p + ns * PpmdModel::STATE_SIZE;
            do {
                p += PpmdModel::STATE_SIZE;
                if (p[0] == c) {
                    encode(lo, lo + p[1], total);
                    m.update1(ctx, uint32_t(p - h));
                    return finish();
                }
                lo += p[1];
            } while (p != last);
            encode(lo, total, total);
            m.open_all();
            m.mask_all(ctx);
        } else {
            const uint32_t s = PpmdModel::one_state(ctx);
            uint16_t& bs = m.bin_prob(ctx, s);
            const uint32_t b = bs;
            if (m.sym(s) == c) {
                encode_bin(0, b);
                m.bin_hit(bs, b, s);
                return finish();
            }
            encode_bin(b, PpmdModel::BIN_SCALE);
            m.bin_miss(bs, b, s);
        }
        for (;;) {
            do {
                ++m.order_fall_;
                ctx = m.suffix(ctx);
                if (ctx == 0) return false;
            } while (m.num_stats(ctx) <= m.num_masked_);
            m.min_ctx_ = ctx;
            if (encode_masked(ctx, c)) return finish();
        }
    }

    // Writes the four bytes that settle the last interval.
    void flush() {
        for (int i = 0; i < 4; ++i) {
            out_.put_byte(uint8_t(low_ >> 24));
            low_ <<= 8;
        }
    }

private:
    static constexpr uint32_t TOP = 1u << 24;
    static constexpr uint32_t BOT = 1u << 15;

    bool finish() {
        m_.next_context();
        return !broken_;
    }

    // Most symbols leave the top byte open; only then is a byte written.
    void normalize() {
        if ((low_ ^ (low_ + range_)) >= TOP && range_ >= BOT) [[likely]]
            return;
        shift_out();
    }
    [[gnu::noinline]] void shift_out() {
        for (;;) {
            if ((low_ ^ (low_ + range_)) >= TOP) {
                if (range_ >= BOT) return;
                range_ = (0u - low_) & (BOT - 1);
            }
            out_.put_byte(uint8_t(low_ >> 24));
            low_ <<= 8;
            range_ <<= 8;
        }
    }
    void encode(uint32_t lo, uint32_t hi, uint32_t total) {
        const uint32_t r = range_ / total;
        // A total above the range would leave no room for any symbol; the stream would be
        // lost, so the call fails instead.
        if (r == 0) [[unlikely]]
            broken_ = true;
        low_ += lo * r;
        range_ = r * (hi - lo);
        normalize();
    }
    void encode_bin(uint32_t lo, uint32_t hi) {
        const uint32_t r = range_ >> PpmdModel::TOT_BITS;
        low_ += lo * r;
        range_ = r * (hi - lo);
        normalize();
    }

    // A context reached by escapes: the symbols already ruled out are skipped and the escape
    // frequency comes from the secondary estimator. True when c was found here.
    bool encode_masked(uint32_t ctx, uint32_t c) {
        PpmdModel& m = m_;
        uint32_t scale;
        PpmdSee* see = m.see_for(ctx, scale);
        const uint8_t* const h = m.heap_;
        const uint8_t* const mask = m.char_mask_;
        const uint8_t* p = h + m.stats(ctx);
        const uint8_t* const end = p + (m.num_stats(ctx) + 1u) * PpmdModel::STATE_SIZE;
        uint32_t sum = 0;
        if (mask[c]) {
            for (; p != end; p += PpmdModel::STATE_SIZE) {
                if (p[0] == c) {
                    const uint32_t lo = sum;
                    sum += PpmdModel::open_sum(p, end, mask);
                    encode(lo, lo + p[1], sum + scale);
                    see->update();
                    m.update2(ctx, uint32_t(p - h));
                    return true;
                }
                sum += p[1] & mask[p[0]];
            }
        } else {
            sum = PpmdModel::open_sum(p, end, mask);
        }
        const uint32_t total = sum + scale;
        encode(sum, total, total);
        see->summ = uint16_t(see->summ + total);
        m.mask_all(ctx);
        return false;
    }

    PpmdModel& m_;
    Sink& out_;
    uint32_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    bool broken_ = false;
};

template <class Source>
class PpmdDecoder {
public:
    PpmdDecoder(PpmdModel& m, Source& in) : m_(m), in_(in) {}

    // Reads the first four bytes of the stream. False when the input ends before them.
    bool start() {
        for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | byte();
        return !bad_;
    }

    // Decodes one symbol and updates the model: the symbol, or -1 when the stream cannot be
    // one the encoder wrote (a count outside its total, an escape past the last context, a
    // collapsed range, or input that ended early).
    [[gnu::always_inline]] int decode_symbol() {
        PpmdModel& m = m_;
        uint32_t ctx = m.min_ctx_;
        const uint32_t ns = m.num_stats(ctx);
        if (ns != 0) {
            const uint8_t* const h = m.heap_;
            const uint32_t st = m.stats(ctx);
            const uint32_t total = m.summ(ctx);
            const uint32_t count = get_count(total);
            if (bad_) [[unlikely]]
                return -1;
            const uint8_t* p = h + st;
            uint32_t hi = p[1];
            if (count < hi) {
                remove(0, hi);
                m.first_hit(ctx, st, hi, total);
                return finish();
            }
            m.prev_success_ = 0;
            const uint8_t* const last = p + ns * PpmdModel::STATE_SIZE;
            do {
                p += PpmdModel::STATE_SIZE;
                hi += p[1];
                if (hi > count) {
                    remove(hi - p[1], hi);
                    m.update1(ctx, uint32_t(p - h));
                    return finish();
                }
            } while (p != last);
            remove(hi, total);
            m.open_all();
            m.mask_all(ctx);
        } else {
            const uint32_t s = PpmdModel::one_state(ctx);
            uint16_t& bs = m.bin_prob(ctx, s);
            const uint32_t b = bs;
            range_ >>= PpmdModel::TOT_BITS;
            const uint32_t count = (code_ - low_) / range_;
            if (count < b) {
                range_ *= b;
                normalize();
                m.bin_hit(bs, b, s);
                return finish();
            }
            if (count >= PpmdModel::BIN_SCALE) [[unlikely]]
                return -1;
            low_ += b * range_;
            range_ *= PpmdModel::BIN_SCALE - b;
            normalize();
            m.bin_miss(bs, b, s);
        }
        for (;;) {
            do {
                ++m.order_fall_;
                ctx = m.suffix(ctx);
                if (ctx == 0) return -1;
            } while (m.num_stats(ctx) <= m.num_masked_);
            m.min_ctx_ = ctx;
            const int r = decode_masked(ctx);
            if (r > 0) return finish();
            if (r < 0) return -1;
        }
    }

private:
    static constexpr uint32_t TOP = 1u << 24;
    static constexpr uint32_t BOT = 1u << 15;

    int finish() {
        const int c = m_.sym(m_.found_);
        m_.next_context();
        return bad_ ? -1 : c;
    }

    uint32_t byte() {
        const int c = in_.get_byte();
        if (c < 0) [[unlikely]] {
            bad_ = true;
            return 0;
        }
        return uint32_t(c);
    }
    void normalize() {
        if ((low_ ^ (low_ + range_)) >= TOP && range_ >= BOT) [[likely]]
            return;
        shift_in();
    }
    [[gnu::noinline]] void shift_in() {
        for (;;) {
            if ((low_ ^ (low_ + range_)) >= TOP) {
                if (range_ >= BOT) return;
                range_ = (0u - low_) & (BOT - 1);
            }
            code_ = (code_ << 8) | byte();
            low_ <<= 8;
            range_ <<= 8;
        }
    }
    // The count of the next symbol within total; sets bad_ when no encoder could have written
    // it.
    uint32_t get_count(uint32_t total) {
        range_ /= total;
        if (range_ == 0) [[unlikely]] {
            bad_ = true;
            return 0;
        }
        const uint32_t count = (code_ - low_) / range_;
        if (count >= total) [[unlikely]]
            bad_ = true;
        return count;
    }
    void remove(uint32_t lo, uint32_t hi) {
        low_ += lo * range_;
        range_ *= hi - lo;
        normalize();
    }

    // 1 when a symbol was found in ctx, 0 for an escape, -1 for a stream no encoder wrote.
    int decode_masked(uint32_t ctx) {
        PpmdModel& m = m_;
        uint32_t scale;
        PpmdSee* see = m.see_for(ctx, scale);
        const uint32_t hi = m.unmasked_sum(ctx);
        const uint32_t total = hi + scale;
        const uint32_t count = get_count(total);
        if (bad_) return -1;
        if (count < hi) {
            const uint8_t* const h = m.heap_;
            const uint8_t* const mask = m.char_mask_;
            const uint8_t* p = h + m.stats(ctx);
            uint32_t acc = p[1] & mask[p[0]];
            while (acc <= count) {
                p += PpmdModel::STATE_SIZE;
                acc += p[1] & mask[p[0]];
            }
            remove(acc - p[1], acc);
            see->update();
            m.update2(ctx, uint32_t(p - h));
            return 1;
        }
        remove(hi, total);
        see->summ = uint16_t(see->summ + total);
        m.mask_all(ctx);
        return 0;
    }

    PpmdModel& m_;
    Source& in_;
    uint32_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint32_t code_ = 0;
    bool bad_ = false;
};

// Compresses size bytes read from in into out with a model of the given order and size in MiB.
// Inputs of at least 1 MiB report ItemPosition (bytes done) before every 65,536th byte, the
// first included; a false answer stops the coder, which flushes what it wrote and leaves the
// running flag clear. Returns 0, or 1 with last_error: ERR_BAD_PARAMETER or ERR_MEMORY (model
// not set up), ERR_READ (input shorter than size), ERR_CANCELLED (stopped), ERR_COMPRESS (the
// model could not code a symbol; the output is unusable).
template <class Source, class Sink>
int ppmd_encode(Source& in, Sink& out, uint32_t size, uint32_t order, uint32_t mb,
                ProgressCallback callback = nullptr) {
    if (ppmd_init_model(order, mb)) return 1;
    PpmdModel& m = ppmd_model();
    m.running_ = true;
    PpmdEncoder<Sink> enc(m, out);
    const bool report = size >= PPMD_PROGRESS_MIN_SIZE;
    uint32_t done = 0;
    int result = 0;
    while (done < size && result == 0) {
        if (report && !progress_report(callback, ItemPosition, nullptr, progress_bytes(done))) {
            m.running_ = false;
            result = fail(ERR_CANCELLED);
            break;
        }
        const uint32_t end =
            uint32_t(std::min<uint64_t>(size, uint64_t(done) + PPMD_PROGRESS_STEP));
        for (; done < end; ++done) {
            const int c = in.get_byte();
            if (c < 0) [[unlikely]] {
                result = fail(ERR_READ);
                break;
            }
            if (!enc.encode_symbol(uint32_t(c))) [[unlikely]] {
                result = fail(ERR_COMPRESS);
                break;
            }
        }
    }
    enc.flush();
    return result;
}

// Decodes exactly size bytes from in into out; order and mb come from the method string. The
// same progress rule as ppmd_encode. Returns 0, or 1 with last_error: ERR_BAD_DATA (order or
// size the model cannot hold, or a stream the encoder cannot have written, including one that
// ends early), ERR_MEMORY (no heap), ERR_CANCELLED (stopped; the running flag is clear). An
// empty output reads nothing.
template <class Source, class Sink>
int ppmd_decode(Source& in, Sink& out, uint32_t size, uint32_t order, uint32_t mb,
                ProgressCallback callback = nullptr) {
    if (ppmd_init_model(order, mb)) {
        if (last_error == ERR_BAD_PARAMETER) last_error = ERR_BAD_DATA;
        return 1;
    }
    PpmdModel& m = ppmd_model();
    m.running_ = true;
    if (size == 0) return 0;
    PpmdDecoder<Source> dec(m, in);
    int result = dec.start() ? 0 : fail(ERR_BAD_DATA);
    const bool report = size >= PPMD_PROGRESS_MIN_SIZE;
    uint32_t done = 0;
    while (done < size && result == 0) {
        if (report && !progress_report(callback, ItemPosition, nullptr, progress_bytes(done))) {
            m.running_ = false;
            result = fail(ERR_CANCELLED);
            break;
        }
        const uint32_t end =
            uint32_t(std::min<uint64_t>(size, uint64_t(done) + PPMD_PROGRESS_STEP));
        for (; done < end; ++done) {
            const int c = dec.decode_symbol();
            if (c < 0) [[unlikely]] {
                result = fail(ERR_BAD_DATA);
                break;
            }
            out.put_byte(uint8_t(c));
        }
    }
    return result;
}

// The same over the engine's streams (compress_stream.h): compresses the whole of compress_input
// into compress_output with order 16 and a 20 MiB model, and decodes size bytes of
// compress_input into compress_output with the order and size of its method string.
int ppmd_encode(ProgressCallback callback);
int ppmd_decode(uint32_t size, uint32_t order, uint32_t mb, ProgressCallback callback);
