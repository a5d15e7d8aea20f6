#include "codecs/ppmd.h"

#include "codecs/compress_stream.h"

#include <cstdlib>
#include <iterator>

#include "foundation/mem_buf.h"

namespace {

constexpr PpmdModel::Tables make_tables() {
    PpmdModel::Tables t{};
    // Block sizes in units: steps of 1, 2 and 3 for the small sizes, then of 4 up to 128.
    uint32_t units = 1;
    for (uint32_t i = 0; i < PpmdModel::N_INDEXES; ++i) {
        t.indx2units[i] = uint8_t(units);
        units += i < 3 ? 1 : i < 7 ? 2 : i < 11 ? 3 : 4;
    }
    for (uint32_t nu = 1, i = 0; nu <= 128; ++nu) {
        while (t.indx2units[i] < nu) ++i;
        t.units2indx[nu - 1] = uint8_t(i);
    }
    t.ns2bsindx[0] = 0;
    t.ns2bsindx[1] = 2;
    for (uint32_t i = 2; i < 11; ++i) t.ns2bsindx[i] = 4;
    for (uint32_t i = 11; i < 256; ++i) t.ns2bsindx[i] = 6;
    // Quantised symbol counts: 0 to 4 as they are, then each value one time more than the one
    // before (5 once, 6 twice, 7 three times, ...).
    for (uint32_t i = 0; i < 5; ++i) t.qtable[i] = uint8_t(i);
    for (uint32_t i = 5, value = 5, step = 1, left = 1; i < 260; ++i) {
        t.qtable[i] = uint8_t(value);
        if (--left == 0) {
            left = ++step;
            ++value;
        }
    }
    return t;
}

constexpr uint16_t INIT_BIN_ESC[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                      0x64A1, 0x5ABC, 0x6632, 0x6051};

// Units handed out by the rare path before free blocks are merged again.
constexpr uint32_t GLUE_PERIOD = 8192;
// Stamp of a block on a free list.
constexpr uint32_t FREE_STAMP = 0xFFFFFFFFu;

PpmdModel g_model;

}  // namespace

constinit const PpmdModel::Tables PpmdModel::tables = make_tables();
constinit const uint8_t PpmdModel::exp_escape[16] = {50, 28, 18, 14, 10, 10, 8, 8,
                                                     8,  6,  6,  6,  4,  4,  4, 4};

PpmdModel& ppmd_model() {
    return g_model;
}
int ppmd_init_model(uint32_t order, uint32_t mb) {
    return g_model.init(order, mb);
}
bool ppmd_alloc_heap(uint32_t mb) {
    return g_model.alloc_heap(mb);
}
void ppmd_restart_model() {
    if (g_model.heap_ != nullptr) g_model.restart();
}
uint32_t ppmd_heap_mb() {
    return g_model.heap_mb();
}
bool ppmd_running() {
    return g_model.running_;
}

int ppmd_encode(ProgressCallback callback) {
    const uint64_t size = compress_input.size();
    if (size > UINT32_MAX) return fail(ERR_BAD_PARAMETER);
    return ppmd_encode(compress_input, compress_output, uint32_t(size), PPMD_WRITE_ORDER,
                       PPMD_WRITE_MB, callback);
}

int ppmd_decode(uint32_t size, uint32_t order, uint32_t mb, ProgressCallback callback) {
    return ppmd_decode(compress_input, compress_output, size, order, mb, callback);
}

PpmdModel::~PpmdModel() {
    release_heap();
}

namespace {

// The heap's mapping: the heap and one spare unit after it.
size_t heap_length(uint32_t mb) {
    return (size_t(mb) << 20) + PpmdModel::UNIT_SIZE;
}

}  // namespace

void PpmdModel::release_heap() {
    if (heap_ != nullptr) page_free(heap_, heap_length(heap_mb_));
    heap_ = nullptr;
    heap_mb_ = 0;
}

int PpmdModel::init(uint32_t order, uint32_t mb) {
    if (!ppmd_parameters_valid(order, mb)) return fail(ERR_BAD_PARAMETER);
    if (!alloc_heap(mb)) return fail(ERR_MEMORY);
    order_ = order;
    restart();
    restarts_ = 0;
    return 0;
}

bool PpmdModel::alloc_heap(uint32_t mb) {
    if (heap_ && heap_mb_ == mb) return true;
    release_heap();
    if (!ppmd_parameters_valid(PPMD_MIN_ORDER, mb)) return false;
    const uint64_t bytes = uint64_t(mb) << 20;
    // A fresh anonymous mapping reads as zeros, which is what a new text area must hold; one
    // spare unit after the heap stays zero and stops the merging of free blocks there. The model
    // jumps all over its heap, so it asks for huge pages (a large mapping starts on one) to spare
    // the translation buffers; without them it works the same.
    const size_t length = heap_length(mb);
    heap_ = static_cast<uint8_t*>(page_alloc(length));
    if (heap_ == nullptr) return false;
    page_advise_huge(heap_, length);
    heap_mb_ = mb;
    size_ = uint32_t(bytes);
    units_start0_ = units_start_ = size_ - (size_ / 96) * 84;
    text_top_ = 0;
    return true;
}

void PpmdModel::restart() {
    ++restarts_;
    // The text area must read as zeros again: successor creation may look at a text position
    // that has not been written in this model's life, and what it finds there shapes the stream.
    std::memset(heap_, 0, std::min(text_top_, units_start0_));
    if (units_start_ < units_start0_)
        std::memset(heap_ + units_start_, 0, units_start0_ - units_start_);

    std::memset(free_, 0, sizeof free_);
    filled_lists_ = 0;
    text_ = 0;
    text_top_ = 0;
    hi_unit_ = size_;
    lo_unit_ = units_start_ = units_start0_ = size_ - (size_ / 96) * 84;
    glue_count_ = 0;

    init_esc_ = 25;
    init_rl_ = -int32_t(std::min<uint32_t>(order_, 12)) - 1;
    run_length_ = init_rl_;
    order_fall_ = order_;
    prev_success_ = 0;
    num_masked_ = 0;

    // The order-0 context holds every symbol once.
    const uint32_t root = alloc_context();
    const uint32_t st = alloc_units(128);
    num_stats(root) = 255;
    flags(root) = 0;
    set_summ(root, 257);
    set_stats(root, st);
    set_suffix(root, 0);
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t s = st + i * STATE_SIZE;
        sym(s) = uint8_t(i);
        freq(s) = 1;
        set_succ(s, 0);
    }
    min_ctx_ = max_ctx_ = root;
    found_ = st;

    for (uint32_t m = 0, i = 0; m < 25; ++m) {
        while (tables.qtable[i] == m) ++i;
        for (uint32_t k = 0; k < 8; ++k) {
            const uint16_t v = uint16_t(BIN_SCALE - INIT_BIN_ESC[k] / (i + 1));
            for (uint32_t j = 0; j < 64; j += 8) bin_summ_[m][k + j] = v;
        }
    }
    for (uint32_t m = 0, i = 0; m < 24; ++m) {
        while (tables.qtable[i + 3] == m + 3) ++i;
        for (PpmdSee& see : see_[m]) see = {uint16_t((2 * i + 5) << 3), 3, 7};
    }
    // Only reached for contexts that hold all 256 symbols; its period never adapts.
    dummy_see_ = {0xAF8F, 0xAC, 0x84};
}

uint32_t PpmdModel::find_state(uint32_t c, uint8_t symbol) {
    const PpmdHeapView v = view();
    const uint8_t* const first = v.h + v.stats(c);
    // Two states per step: an array always has room for an even number of them (whole units),
    // so the second may be the spare slot; a match there counts only inside the array.
    const uint8_t* const end = first + (v.num_stats(c) + 1u) * STATE_SIZE;
    for (const uint8_t* p = first; p < end; p += 2 * STATE_SIZE) {
        if (p[0] == symbol) return uint32_t(p - v.h);
        if (p[STATE_SIZE] == symbol)
            return p + STATE_SIZE < end ? uint32_t(p + STATE_SIZE - v.h) : 0;
    }
    return 0;
}

void PpmdModel::update_model() {
    const PpmdHeapView v = view();
    const uint32_t fs = found_;
    const uint8_t fsym = v.sym(fs);
    const uint32_t ffreq = v.freq(fs);
    uint32_t fsucc = v.succ(fs);
    const uint32_t minc = min_ctx_;

    // The symbol gains in the next shorter context too, while it is still rare here.
    uint32_t hint = 0;
    if (ffreq < MAX_FREQ / 4 && v.suffix(minc) != 0) {
        const uint32_t c = v.suffix(minc);
        if (v.num_stats(c) == 0) {
            hint = one_state(c);
            if (v.freq(hint) < 32) ++v.freq(hint);
        } else {
            hint = find_state(c, fsym);
            if (hint == 0) return restart();
            if (hint != v.stats(c) && v.freq(hint) >= v.freq(hint - STATE_SIZE)) {
                v.swap_states(hint, hint - STATE_SIZE);
                hint -= STATE_SIZE;
            }
            if (v.freq(hint) < MAX_FREQ - 9) {
                v.freq(hint) = uint8_t(v.freq(hint) + 2);
                v.set_summ(c, v.summ(c) + 2);
            }
        }
    }

    if (order_fall_ == 0 && fsucc != 0) {
        const uint32_t cs = create_successors(true, hint, minc);
        if (cs == 0) return restart();
        v.set_succ(fs, cs);
        max_ctx_ = cs;
        return;
    }

    v.h[text_++] = fsym;
    uint32_t successor = text_;
    if (text_ > text_top_) text_top_ = text_;
    if (text_ >= units_start_) return restart();

    if (fsucc == 0) {
        fsucc = reduce_order(hint, minc);
        if (fsucc == 0) return restart();
    } else if (fsucc < units_start_) {
        fsucc = create_successors(false, hint, minc);
        if (fsucc == 0) return restart();
    }
    if (--order_fall_ == 0) {
        successor = fsucc;
        text_ -= (max_ctx_ != min_ctx_);
    }

    // Add the symbol to every context that escaped, from the longest down.
    const uint32_t min_ns = v.num_stats(minc);
    const uint32_t s0 = v.summ(minc) - min_ns - ffreq;
    const uint8_t flag = fsym >= 0x40 ? 0x08 : 0;
    for (uint32_t c = max_ctx_; c != minc && c != 0; c = v.suffix(c)) {
        const uint32_t ns = v.num_stats(c);
        if (ns != 0) {
            if (ns & 1) {
                const uint32_t st = expand_units(v.stats(c), (ns + 1) >> 1);
                if (st == 0) return restart();
                v.set_stats(c, st);
            }
            v.set_summ(c, v.summ(c) + (3 * ns + 1 < min_ns));
        } else {
            const uint32_t st = alloc_units(1);
            if (st == 0) return restart();
            std::memcpy(v.h + st, v.h + one_state(c), STATE_SIZE);
            v.set_stats(c, st);
            const uint32_t f = v.freq(st) < MAX_FREQ / 4 - 1 ? v.freq(st) * 2u : MAX_FREQ - 4;
            v.freq(st) = uint8_t(f);
            v.set_summ(c, f + init_esc_ + (min_ns > 2));
        }
        uint32_t sum = v.summ(c);
        uint32_t cf = 2 * ffreq * (sum + 6);
        const uint32_t sf = s0 + sum;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            sum += 4;
        } else {
            cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
            sum += cf;
        }
        v.set_summ(c, sum);
        const uint32_t s = v.stats(c) + (ns + 1) * STATE_SIZE;
        v.sym(s) = fsym;
        v.freq(s) = uint8_t(cf);
        v.set_succ(s, successor);
        v.flags(c) |= flag;
        v.num_stats(c) = uint8_t(ns + 1);
    }
    max_ctx_ = min_ctx_ = fsucc;
}

// Builds the chain of contexts that found_'s successor (a text position) stands for, from the
// shortest missing one up. skip: found_ itself gets no new context. hint: the state for the
// symbol in c's suffix when the caller has it. 0 when memory runs out, or when the chain would
// leave the model in a state it cannot use (the model is then started again).
uint32_t PpmdModel::create_successors(bool skip, uint32_t hint, uint32_t c) {
    const PpmdHeapView v = view();
    const uint32_t up = v.succ(found_);
    const uint8_t fsym = v.sym(found_);
    uint32_t pending[PPMD_MAX_ORDER + 1];
    uint32_t n = 0;
    if (!skip) pending[n++] = found_;
    while (v.suffix(c) != 0) {
        c = v.suffix(c);
        uint32_t s;
        if (hint != 0) {
            s = hint;
            hint = 0;
        } else if (v.num_stats(c) != 0) {
            s = find_state(c, fsym);
            if (s == 0) return 0;
            if (v.freq(s) < MAX_FREQ - 9) {
                ++v.freq(s);
                v.set_summ(c, v.summ(c) + 1);
            }
        } else {
            s = one_state(c);
            if (v.freq(s) < 24 && v.num_stats(v.suffix(c)) == 0) ++v.freq(s);
        }
        const uint32_t next = v.succ(s);
        if (next != up) {
            if (next < units_start_) return 0;  // not a context to grow from
            c = next;
            if (n == 0) return c;
            break;
        }
        if (n == std::size(pending)) return 0;
        pending[n++] = s;
    }
    if (n == 0) return c;

    // Every new context predicts the symbol that followed in the text.
    const uint32_t up_succ = up + 1;
    if (up_succ >= units_start_) return 0;  // would read as a context
    if (up_succ > text_top_) text_top_ = up_succ;
    const uint8_t up_sym = v.h[up];
    const uint8_t up_flags = uint8_t((fsym >= 0x40 ? 0x10 : 0) | (up_sym >= 0x40 ? 0x08 : 0));
    uint32_t up_freq;
    if (v.num_stats(c) == 0) {
        up_freq = v.freq(one_state(c));
    } else {
        const uint32_t s = find_state(c, up_sym);
        if (s == 0) return 0;
        const uint32_t cf = v.freq(s) - 1u;
        const uint32_t s0 = v.summ(c) - v.num_stats(c) - cf;
        if (s0 == 0) return 0;
        up_freq = 1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / s0));
    }
    do {
        const uint32_t nc = alloc_context();
        if (nc == 0) return 0;
        v.num_stats(nc) = 0;
        v.flags(nc) = up_flags;
        v.sym(one_state(nc)) = up_sym;
        v.freq(one_state(nc)) = uint8_t(up_freq);
        v.set_succ(one_state(nc), up_succ);
        v.set_suffix(nc, c);
        v.set_succ(pending[--n], nc);
        c = nc;
    } while (n != 0);
    return c;
}

// found_ has no successor: it and the states for its symbol in the shorter contexts that have
// none either are pointed at the text just written, up to the first state that has one; that
// one's contexts are built when it points into the text. Returns that successor, 0 when memory
// ran out.
uint32_t PpmdModel::reduce_order(uint32_t hint, uint32_t c) {
    const PpmdHeapView v = view();
    const uint32_t c1 = c;
    const uint32_t up = text_;
    const uint8_t fsym = v.sym(found_);
    v.set_succ(found_, up);
    ++order_fall_;
    uint32_t s = hint;
    for (;;) {
        if (s != 0) {
            c = v.suffix(c);
        } else {
            if (v.suffix(c) == 0) return c;
            c = v.suffix(c);
            if (v.num_stats(c) != 0) {
                s = find_state(c, fsym);
                if (s == 0) return 0;
                if (v.freq(s) < MAX_FREQ - 9) {
                    v.freq(s) = uint8_t(v.freq(s) + 2);
                    v.set_summ(c, v.summ(c) + 2);
                }
            } else {
                s = one_state(c);
                if (v.freq(s) < 32) ++v.freq(s);
            }
        }
        if (v.succ(s) != 0) break;
        v.set_succ(s, up);
        ++order_fall_;
        s = 0;
    }
    uint32_t next = v.succ(s);
    if (next < units_start_) {
        const uint32_t saved = found_;
        found_ = s;
        next = create_successors(false, 0, c);
        v.set_succ(s, next);
        found_ = saved;
        if (next == 0) return 0;
    }
    if (order_fall_ == 1 && c1 == max_ctx_) {
        v.set_succ(found_, next);
        --text_;
    }
    return next;
}

// Halves the frequencies of min_ctx_ after one passed MAX_FREQ, keeping the states sorted by
// falling frequency with found_ first; states that reach 0 leave the context.
void PpmdModel::rescale() {
    const PpmdHeapView v = view();
    const uint32_t ctx = min_ctx_;
    const uint32_t st = v.stats(ctx);
    const uint32_t old_ns = v.num_stats(ctx);
    for (uint32_t p = found_; p != st; p -= STATE_SIZE) v.swap_states(p, p - STATE_SIZE);
    v.freq(st) = uint8_t(v.freq(st) + 4);
    v.set_summ(ctx, v.summ(ctx) + 4);
    int32_t esc = int32_t(v.summ(ctx)) - v.freq(st);
    // The order-0 context never loses a symbol: it must be able to code every byte.
    const uint32_t adder = (order_fall_ != 0 || v.suffix(ctx) == 0) ? 1 : 0;
    uint32_t sum = (v.freq(st) + adder) >> 1;
    v.freq(st) = uint8_t(sum);
    for (uint32_t i = 1; i <= old_ns; ++i) {
        const uint32_t p = st + i * STATE_SIZE;
        esc -= v.freq(p);
        const uint32_t f = (v.freq(p) + adder) >> 1;
        v.freq(p) = uint8_t(f);
        sum += f;
        if (f > v.freq(p - STATE_SIZE)) {
            uint8_t moving[STATE_SIZE];
            std::memcpy(moving, v.h + p, STATE_SIZE);
            uint32_t q = p;
            do {
                std::memcpy(v.h + q, v.h + q - STATE_SIZE, STATE_SIZE);
                q -= STATE_SIZE;
            } while (q != st && f > v.freq(q - STATE_SIZE));
            std::memcpy(v.h + q, moving, STATE_SIZE);
        }
    }
    uint32_t ns = old_ns;
    if (v.freq(st + ns * STATE_SIZE) == 0) {
        uint32_t zeros = 0;
        while (v.freq(st + ns * STATE_SIZE) == 0) {
            ++zeros;
            --ns;
        }
        esc += int32_t(zeros);
        v.num_stats(ctx) = uint8_t(ns);
        if (ns == 0) {
            // One symbol left: the context becomes binary.
            uint8_t one[STATE_SIZE];
            std::memcpy(one, v.h + st, STATE_SIZE);
            const uint32_t e = uint32_t(std::max(esc, 1));
            const uint32_t f = (2 * uint32_t(one[1]) + e - 1) / e;
            one[1] = uint8_t(std::min<uint32_t>(f, MAX_FREQ / 3));
            free_units(st, (old_ns + 2) >> 1);
            std::memcpy(v.h + one_state(ctx), one, STATE_SIZE);
            v.flags(ctx) = uint8_t((v.flags(ctx) & 0x10) + (one[0] >= 0x40 ? 0x08 : 0));
            found_ = one_state(ctx);
            return;
        }
    }
    v.set_summ(ctx, sum + uint32_t(esc - (esc >> 1)));
    uint32_t nst = st;
    const uint32_t n0 = (old_ns + 2) >> 1, n1 = (ns + 2) >> 1;
    if (n0 != n1) {
        nst = shrink_units(st, n0, n1);
        v.set_stats(ctx, nst);
    }
    uint8_t fl = uint8_t((v.flags(ctx) & ~0x08) | 0x04);
    for (uint32_t i = 0; i <= ns; ++i)
        if (v.sym(nst + i * STATE_SIZE) >= 0x40) {
            fl |= 0x08;
            break;
        }
    v.flags(ctx) = fl;
    found_ = nst;
}

// ---------------------------------------------------------------------------------------------
// Sub-allocator. Free blocks: stamp (u32, all ones), unit count (u32), next block (u32).

void PpmdModel::insert_node(uint32_t block, uint32_t index) {
    st32(heap_ + block, FREE_STAMP);
    st32(heap_ + block + 4, tables.indx2units[index]);
    st32(heap_ + block + 8, free_[index]);
    free_[index] = block;
    filled_lists_ |= uint64_t(1) << index;
}

uint32_t PpmdModel::remove_node(uint32_t index) {
    const uint32_t block = free_[index];
    free_[index] = ld32(heap_ + block + 8);
    if (free_[index] == 0) filled_lists_ &= ~(uint64_t(1) << index);
    return block;
}

void PpmdModel::split_block(uint32_t block, uint32_t old_index, uint32_t new_index) {
    uint32_t diff = tables.indx2units[old_index] - tables.indx2units[new_index];
    uint32_t p = block + tables.indx2units[new_index] * UNIT_SIZE;
    uint32_t i = tables.units2indx[diff - 1];
    if (tables.indx2units[i] != diff) {
        --i;
        insert_node(p, i);
        p += tables.indx2units[i] * UNIT_SIZE;
        diff -= tables.indx2units[i];
    }
    insert_node(p, tables.units2indx[diff - 1]);
}

uint32_t PpmdModel::alloc_index(uint32_t index) {
    if (free_[index] != 0) return remove_node(index);
    const uint32_t bytes = tables.indx2units[index] * UNIT_SIZE;
    if (hi_unit_ - lo_unit_ >= bytes) {
        const uint32_t block = lo_unit_;
        lo_unit_ += bytes;
        return block;
    }
    return alloc_units_rare(index);
}

uint32_t PpmdModel::alloc_context() {
    if (hi_unit_ != lo_unit_) return hi_unit_ -= UNIT_SIZE;
    if (free_[0] != 0) return remove_node(0);
    return alloc_units_rare(0);
}

uint32_t PpmdModel::alloc_units_rare(uint32_t index) {
    if (glue_count_ == 0) {
        glue_count_ = GLUE_PERIOD;
        glue_free_blocks();
        if (free_[index] != 0) return remove_node(index);
    }
    // The smallest larger block on a list, split.
    const uint64_t larger = filled_lists_ & ~((uint64_t(2) << index) - 1);
    if (larger == 0) {
        // Take the units from the top of the text area, while it keeps room above every text
        // position a state may refer to.
        --glue_count_;
        const uint32_t bytes = tables.indx2units[index] * UNIT_SIZE;
        const uint32_t top = std::max(text_, text_top_);
        if (units_start_ - top > bytes) return units_start_ -= bytes;
        return 0;
    }
    const uint32_t i = uint32_t(std::countr_zero(larger));
    const uint32_t block = remove_node(i);
    split_block(block, i, index);
    return block;
}

uint32_t PpmdModel::expand_units(uint32_t old, uint32_t old_nu) {
    const uint32_t i0 = tables.units2indx[old_nu - 1];
    const uint32_t i1 = tables.units2indx[old_nu];
    if (i0 == i1) return old;
    const uint32_t block = alloc_index(i1);
    if (block != 0) {
        std::memcpy(heap_ + block, heap_ + old, old_nu * UNIT_SIZE);
        insert_node(old, i0);
    }
    return block;
}

uint32_t PpmdModel::shrink_units(uint32_t old, uint32_t old_nu, uint32_t new_nu) {
    const uint32_t i0 = tables.units2indx[old_nu - 1];
    const uint32_t i1 = tables.units2indx[new_nu - 1];
    if (i0 == i1) return old;
    if (free_[i1] != 0) {
        const uint32_t block = remove_node(i1);
        std::memcpy(heap_ + block, heap_ + old, new_nu * UNIT_SIZE);
        insert_node(old, i0);
        return block;
    }
    split_block(old, i0, i1);
    return old;
}

// Merges every free block with the free blocks that follow it in memory and files the results
// again, as 128-unit pieces and a remainder cut to sizes the lists hold.
void PpmdModel::glue_free_blocks() {
    // The gap between the two allocation fronts is not free: a zero stamp stops merging there.
    // The spare unit after the heap does the same at its end.
    if (lo_unit_ != hi_unit_) st32(heap_ + lo_unit_, 0);

    uint32_t head = 0, tail = 0;
    for (uint32_t i = 0; i < N_INDEXES; ++i) {
        while (free_[i] != 0) {
            const uint32_t block = remove_node(i);
            st32(heap_ + block + 8, 0);
            if (tail != 0)
                st32(heap_ + tail + 8, block);
            else
                head = block;
            tail = block;
        }
    }
    for (uint32_t b = head; b != 0; b = ld32(heap_ + b + 8)) {
        uint32_t nu = ld32(heap_ + b + 4);
        if (nu == 0) continue;
        for (;;) {
            const uint32_t next = b + nu * UNIT_SIZE;
            if (ld32(heap_ + next) != FREE_STAMP) break;
            const uint32_t more = ld32(heap_ + next + 4);
            if (more == 0) break;
            nu += more;
            st32(heap_ + next + 4, 0);  // swallowed
        }
        st32(heap_ + b + 4, nu);
    }
    // Keep only the blocks that were not swallowed: the others lie inside them and are about to
    // be overwritten.
    uint32_t kept = 0, last = 0;
    for (uint32_t b = head, next; b != 0; b = next) {
        next = ld32(heap_ + b + 8);
        if (ld32(heap_ + b + 4) == 0) continue;
        if (last != 0)
            st32(heap_ + last + 8, b);
        else
            kept = b;
        last = b;
    }
    if (last != 0) st32(heap_ + last + 8, 0);

    for (uint32_t b = kept, next; b != 0; b = next) {
        next = ld32(heap_ + b + 8);
        uint32_t nu = ld32(heap_ + b + 4);
        uint32_t p = b;
        for (; nu > 128; nu -= 128, p += 128 * UNIT_SIZE) insert_node(p, N_INDEXES - 1);
        uint32_t i = tables.units2indx[nu - 1];
        if (tables.indx2units[i] != nu) {
            --i;
            const uint32_t rest = nu - tables.indx2units[i];
            insert_node(p + (nu - rest) * UNIT_SIZE, tables.units2indx[rest - 1]);
        }
        insert_node(p, i);
    }
}
