// The sliding window shared by the two dictionary coders (lzss.h, lzari.h): a 4096-byte ring
// with a copy of its first F - 1 bytes behind its end, so that an F-byte string can be read at
// any position, and one binary search tree of window positions per first byte, which finds the
// longest earlier match of the look-ahead while the window slides. LzHistory is the decoders'
// side: the bytes produced and the ring their matches copy from.
//
// Sources and sinks of the coders are plain objects with inline byte access (no virtual calls):
//   Source: int get_byte()          the next byte, or -1 at the end of the input;
//   Sink:   void put_byte(uint8_t)  appends one byte.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// How a coding run ended.
enum class LzResult {
    done,      // all of the input was coded / the requested count was decoded
    stopped,   // the progress callback answered false
    bad_data,  // the coded input ended early or referred to bytes never written
};

// F: look-ahead (longest match); min_match: shortest match worth recording; prefer_nearer: an
// equally long match at a smaller distance replaces the recorded one.
template <uint32_t F, uint32_t min_match, bool prefer_nearer>
class LzWindow {
public:
    static constexpr uint32_t kSize = 4096;
    static constexpr uint32_t kMask = kSize - 1;
    static constexpr uint32_t kLookahead = F;
    static constexpr uint32_t kStart = kSize - F;  // first position coded, in both directions

    // The ring, including the mirror of its first F - 1 bytes.
    uint8_t ring[kSize + F - 1];
    uint32_t r = 0;               // current position (start of the look-ahead)
    uint32_t k = 0;               // valid bytes in the look-ahead
    uint32_t bytes_read = 0;      // input bytes taken so far
    uint32_t match_length = 0;    // longest match of the last inserted position
    uint32_t match_distance = 0;  // its distance back, 1 to 4095

    // Empties the ring and the trees, reads the first F input bytes to the look-ahead at kStart
    // (zeros stand for missing bytes; k is F regardless) and inserts that one position. Clearing
    // the ring keeps the coded output a function of the input alone.
    template <class Source>
    void start(Source& in) {
        std::memset(ring, 0, sizeof ring);
        for (uint32_t i = kSize + 1; i <= kSize + 256; ++i) right_[i] = kNil;
        for (uint32_t i = 0; i < kSize; ++i) parent_[i] = kNil;
        s_ = 0;
        r = kStart;
        bytes_read = 0;
        exhausted_ = false;
        for (uint32_t i = 0; i < F; ++i) {
            const int c = in.get_byte();
            if (c < 0) {
                exhausted_ = true;
                break;
            }
            ring[kStart + i] = static_cast<uint8_t>(c);
            ++bytes_read;
        }
        k = F;
        insert(r);
    }

    // Slides the window by count positions (count <= k). While input remains, each new byte
    // replaces the oldest window position; once it is exhausted the look-ahead only shrinks.
    template <class Source>
    void advance(Source& in, uint32_t count) {
        while (count-- > 0) {
            if (!exhausted_) {
                const int c = in.get_byte();
                if (c >= 0) {
                    remove(s_);
                    ring[s_] = static_cast<uint8_t>(c);
                    if (s_ < F - 1) ring[s_ + kSize] = static_cast<uint8_t>(c);
                    s_ = (s_ + 1) & kMask;
                    r = (r + 1) & kMask;
                    ++bytes_read;
                    insert(r);
                    continue;
                }
                exhausted_ = true;
            }
            r = (r + 1) & kMask;
            if (--k > 0) insert(r);
        }
    }

private:
    static constexpr uint16_t kNil = kSize;  // empty link; kSize + 1 + c is the root of byte c

    // Adds position node to the tree of its first byte and records the longest match met on the
    // way down. A full F-byte match takes the old position's place in the tree.
    void insert(uint32_t node) {
        const uint8_t* key = &ring[node];
        uint32_t p = kSize + 1 + key[0];
        int cmp = 1;
        left_[node] = right_[node] = kNil;
        match_length = 0;
        for (;;) {
            uint16_t& next = cmp >= 0 ? right_[p] : left_[p];
            if (next == kNil) {
                next = static_cast<uint16_t>(node);
                parent_[node] = static_cast<uint16_t>(p);
                return;
            }
            p = next;
            const uint32_t i = common_length(key, &ring[p], cmp);
            if (i >= min_match) {
                const uint32_t distance = (node - p) & kMask;
                if (i > match_length) {
                    match_length = i;
                    match_distance = distance;
                    if (i >= F) break;
                } else if (prefer_nearer && i == match_length && distance < match_distance) {
                    match_distance = distance;
                }
            }
        }
        // node replaces p, which leaves the tree.
        parent_[node] = parent_[p];
        left_[node] = left_[p];
        right_[node] = right_[p];
        parent_[left_[p]] = static_cast<uint16_t>(node);
        parent_[right_[p]] = static_cast<uint16_t>(node);
        relink_parent(p, node);
        parent_[p] = kNil;
    }

    // Length of the common prefix of two F-byte strings whose first bytes are equal (F when they
    // are equal), and in cmp the difference of the first differing bytes (0 when none). Compares
    // eight bytes at a time; the last word may overlap bytes already found equal.
    static uint32_t common_length(const uint8_t* a, const uint8_t* b, int& cmp) {
        static_assert(F > 8);
        uint32_t i = 1;
        for (;;) {
            if (i + 8 > F) i = F - 8;
            uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) {
                if constexpr (std::endian::native == std::endian::little) {
                    i += static_cast<uint32_t>(std::countr_zero(x ^ y)) / 8;
                } else {
                    while (a[i] == b[i]) ++i;
                }
                cmp = int(a[i]) - int(b[i]);
                return i;
            }
            i += 8;
            if (i >= F) {
                cmp = 0;
                return F;
            }
        }
    }

    // Takes position p out of its tree (nothing when it is not in one).
    void remove(uint32_t p) {
        if (parent_[p] == kNil) return;
        uint32_t q;
        if (right_[p] == kNil) {
            q = left_[p];
        } else if (left_[p] == kNil) {
            q = right_[p];
        } else {
            // Replace p by its in-order predecessor.
            q = left_[p];
            if (right_[q] != kNil) {
                do q = right_[q];
                while (right_[q] != kNil);
                right_[parent_[q]] = left_[q];
                parent_[left_[q]] = parent_[q];
                left_[q] = left_[p];
                parent_[left_[p]] = static_cast<uint16_t>(q);
            }
            right_[q] = right_[p];
            parent_[right_[p]] = static_cast<uint16_t>(q);
        }
        parent_[q] = parent_[p];
        relink_parent(p, q);
        parent_[p] = kNil;
    }

    // The parent of old points to replacement instead (roots hang on their right link).
    void relink_parent(uint32_t old, uint32_t replacement) {
        const uint32_t up = parent_[old];
        if (right_[up] == old)
            right_[up] = static_cast<uint16_t>(replacement);
        else
            left_[up] = static_cast<uint16_t>(replacement);
    }

    // parent_[kNil] and left_[kNil] absorb the writes made through an empty link.
    uint16_t left_[kSize + 1];
    uint16_t right_[kSize + 257];
    uint16_t parent_[kSize + 1];
    uint32_t s_ = 0;  // oldest window position, overwritten by the next input byte
    bool exhausted_ = false;
};

// The decoders' end of the window: every byte produced goes to the sink and into a 4096-byte
// ring (cleared, first byte at position start) that later matches copy from. With report set,
// progress(written) is asked whenever the bytes written reach a multiple of step (a power of
// two); a false answer makes put and copy answer false at once.
template <uint32_t start, uint32_t step, class Sink, class Progress>
class LzHistory {
public:
    LzHistory(Sink& out, Progress& progress, bool report)
        : out_(out), progress_(progress), report_(report) {}

    uint32_t written = 0;

    bool put(uint8_t byte) {
        out_.put_byte(byte);
        ring_[r_] = byte;
        r_ = (r_ + 1) & 4095;
        ++written;
        return !report_ || (written & (step - 1)) != 0 || progress_(written);
    }

    // Repeats length bytes beginning distance back (1 .. written); a match may overlap itself.
    // The position and count live in locals meanwhile: byte stores through the sink may alias
    // any member, which would force a reload per byte.
    bool copy(uint32_t distance, uint32_t length) {
        uint32_t r = r_;
        uint32_t n = written;
        uint32_t from = (r - distance) & 4095;
        bool go_on = true;
        while (length-- > 0) {
            const uint8_t byte = ring_[from];
            out_.put_byte(byte);
            ring_[r] = byte;
            from = (from + 1) & 4095;
            r = (r + 1) & 4095;
            ++n;
            if (report_ && (n & (step - 1)) == 0 && !progress_(n)) {
                go_on = false;
                break;
            }
        }
        r_ = r;
        written = n;
        return go_on;
    }

private:
    Sink& out_;
    Progress& progress_;
    const bool report_;
    uint32_t r_ = start;
    uint8_t ring_[4096] = {};
};
