// A plain model of the dictionary coders' sliding window (codecs/lz_window.h), written for
// clarity rather than speed: every position is inserted on its own, walking its tree one byte
// comparison at a time and recording its match. LzWindow takes many shortcuts to find the same
// matches; the tests and fuzz targets run both side by side and compare what the coders read.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

template <uint32_t F, uint32_t min_match, bool prefer_nearer>
class LzReferenceWindow {
public:
    static constexpr uint32_t N = 4096;
    static constexpr uint32_t kNil = N;  // empty link; N + 1 + c is the root of byte c

    uint8_t ring[N + F - 1];
    uint32_t r = 0;
    uint32_t k = 0;
    uint32_t bytes_read = 0;
    uint32_t match_length = 0;
    uint32_t match_distance = 0;

    LzReferenceWindow() : left_(N + 257, kNil), right_(N + 257, kNil), parent_(N + 1, kNil) {}

    template <class Source>
    void start(Source& in) {
        std::memset(ring, 0, sizeof ring);
        r = N - F;
        for (uint32_t i = 0; i < F; ++i) {
            const int c = in.get_byte();
            if (c < 0) {
                exhausted_ = true;
                break;
            }
            ring[r + i] = static_cast<uint8_t>(c);
            ++bytes_read;
        }
        k = F;
        insert(r);
    }

    template <class Source>
    void advance(Source& in, uint32_t count) {
        for (; count > 0; --count) {
            if (!exhausted_) {
                const int c = in.get_byte();
                if (c >= 0) {
                    remove(s_);
                    ring[s_] = static_cast<uint8_t>(c);
                    if (s_ < F - 1) ring[s_ + N] = static_cast<uint8_t>(c);
                    s_ = (s_ + 1) % N;
                    r = (r + 1) % N;
                    ++bytes_read;
                    insert(r);
                    continue;
                }
                exhausted_ = true;
            }
            r = (r + 1) % N;
            if (--k > 0) insert(r);
        }
    }

private:
    // Walks down the tree of the string's first byte, recording the longest match met on the
    // way, and hangs the position where the walk ends; a string equal in all F bytes to one in
    // the tree takes that one's place.
    void insert(uint32_t node) {
        const uint8_t* key = &ring[node];
        uint32_t best = 0;
        uint32_t best_distance = 0;
        uint32_t p = N + 1 + key[0];
        bool go_right = true;
        left_[node] = right_[node] = kNil;
        for (;;) {
            std::vector<uint16_t>& links = go_right ? right_ : left_;
            if (links[p] == kNil) {
                links[p] = static_cast<uint16_t>(node);
                parent_[node] = static_cast<uint16_t>(p);
                break;
            }
            p = links[p];
            uint32_t i = 1;
            while (i < F && key[i] == ring[p + i]) ++i;
            const uint32_t distance = (node - p) % N;
            if (i >= min_match &&
                (i > best || (prefer_nearer && i == best && distance < best_distance))) {
                best = i;
                best_distance = distance;
            }
            if (i == F) {
                replace(p, node);
                break;
            }
            go_right = key[i] > ring[p + i];
        }
        match_length = best;
        if (best_distance != 0) match_distance = best_distance;
    }

    // node takes p's place in its tree; p leaves it.
    void replace(uint32_t p, uint32_t node) {
        left_[node] = left_[p];
        right_[node] = right_[p];
        parent_[left_[p]] = static_cast<uint16_t>(node);
        parent_[right_[p]] = static_cast<uint16_t>(node);
        relink(p, node);
        parent_[node] = parent_[p];
        parent_[p] = kNil;
    }

    // Takes p out of its tree; with two children, its in-order predecessor takes its place.
    void remove(uint32_t p) {
        if (parent_[p] == kNil) return;
        uint32_t q;
        if (right_[p] == kNil) {
            q = left_[p];
        } else if (left_[p] == kNil) {
            q = right_[p];
        } else {
            q = left_[p];
            if (right_[q] != kNil) {
                while (right_[q] != kNil) q = right_[q];
                right_[parent_[q]] = left_[q];
                parent_[left_[q]] = parent_[q];
                left_[q] = left_[p];
                parent_[left_[p]] = static_cast<uint16_t>(q);
            }
            right_[q] = right_[p];
            parent_[right_[p]] = static_cast<uint16_t>(q);
        }
        parent_[q] = parent_[p];
        relink(p, q);
        parent_[p] = kNil;
    }

    // The parent of old points to replacement instead.
    void relink(uint32_t old, uint32_t replacement) {
        const uint32_t up = parent_[old];
        if (right_[up] == old)
            right_[up] = static_cast<uint16_t>(replacement);
        else
            left_[up] = static_cast<uint16_t>(replacement);
    }

    std::vector<uint16_t> left_, right_;  // positions, kNil, then the 256 roots
    std::vector<uint16_t> parent_;        // kNil (also at index kNil) when not in a tree
    uint32_t s_ = 0;
    bool exhausted_ = false;
};

// Slides both windows over input the way a coder does (the match when it is at least threshold
// long, else one byte), or by the counts a pseudo-random sequence picks when wander is set, and
// answers false at the first step where they disagree on anything a coder reads.
template <class Window, class Reference, class Source>
bool lz_windows_agree(Source in_a, Source in_b, uint32_t threshold, bool wander) {
    Window a;
    Reference b;
    a.start(in_a);
    b.start(in_b);
    uint64_t state = 0x9e3779b97f4a7c15ull;
    for (;;) {
        if (a.r != b.r || a.k != b.k || a.bytes_read != b.bytes_read) return false;
        if (a.k < 1) return true;
        if (a.match_length != b.match_length || a.ring[a.r] != b.ring[b.r]) return false;
        if (a.match_length > 0 && a.match_distance != b.match_distance) return false;
        uint32_t count = a.match_length < a.k ? a.match_length : a.k;
        if (count < threshold) count = 1;
        if (wander) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            count = 1 + static_cast<uint32_t>(state >> 33) % a.k;
        }
        a.advance(in_a, count);
        b.advance(in_b, count);
    }
}
