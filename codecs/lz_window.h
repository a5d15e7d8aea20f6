// The sliding window shared by the two dictionary coders (lzss.h, lzari.h): a 4096-byte ring
// with a copy of its first F - 1 bytes behind its end, so that an F-byte string can be read at
// any position, and one binary search tree of window positions per first byte, which finds the
// longest earlier match of the look-ahead while the window slides. LzHistory is the decoders'
// side: the bytes produced, which their matches copy from.
//
// Sources and sinks of the coders are plain objects with inline byte access (no virtual calls):
//   Source: int get_byte()                          the next byte, or -1 at the end of the input;
//   Sink:   void put_byte(uint8_t)                  appends one byte;
//           void write(const void*, uint32_t count) appends count bytes.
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
//
// Every input byte costs one walk down a tree, and a step of a walk is a chain of dependent reads,
// so the steps are kept short and the branches few:
// - each position keeps, beside its two links, the eight bytes that follow its string's first
//   byte as one number that orders like the bytes (head_, an array of its own so that a step
//   reaches links and head with plain indexed reads); most steps decide the way on from it
//   alone, without reading the ring, and pick the next node with a selection, not a branch;
// - only the last position of a slide has its match recorded: the coders read no other;
// - two consecutive positions whose trees differ, and whose trees the removal between them does
//   not touch, are walked side by side in one loop; their links are then made in the order a
//   position at a time would make them, so the trees, and with them the matches found, are
//   exactly the same;
// - inside a repeat longer than F, position r + 1 usually equals, in all F bytes, the position
//   after the one r replaced: one byte decides it, and r + 1 takes that position's place without
//   a walk (see chained()).
template <uint32_t F, uint32_t min_match, bool prefer_nearer>
class LzWindow {
    static_assert(F > 9);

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
        for (uint32_t i = kSize + 1; i <= kSize + 256; ++i) node_[i].child[1] = kNil;
        node_[kNil].child[0] = node_[kNil].child[1] = kNil;
        for (uint32_t i = kNil; i <= kSize + 256; ++i) head_[i] = 0;
        for (uint32_t i = 0; i < kSize; ++i) parent_[i] = kNil;
        s_ = 0;
        r = kStart;
        bytes_read = 0;
        exhausted_ = false;
        chain_node_ = kNoChain;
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
        insert<true>(r);
    }

    // Slides the window by count positions (count <= k). While input remains, each new byte
    // replaces the oldest window position; once it is exhausted the look-ahead only shrinks.
    template <class Source>
    void advance(Source& in, uint32_t count) {
        while (count > 0) {
            if (!exhausted_) {
                const int c = in.get_byte();
                if (c >= 0) {
                    take(static_cast<uint8_t>(c));
                    if (count >= 2) {
                        const int next = in.get_byte();
                        if (next >= 0) {
                            if (count == 2)
                                insert_two<true>(static_cast<uint8_t>(next));
                            else
                                insert_two<false>(static_cast<uint8_t>(next));
                            count -= 2;
                            continue;
                        }
                        exhausted_ = true;
                    }
                    --count;
                    insert_current(count == 0);
                    continue;
                }
                exhausted_ = true;
            }
            r = (r + 1) & kMask;
            --count;
            if (--k > 0) insert_current(count == 0);
        }
    }

private:
    static constexpr uint16_t kNil = kSize;  // empty link; kSize + 1 + c is the root of byte c

    // A window position in its tree. The bytes of a position's string stay put while it is in a
    // tree (a ring byte is overwritten only after every string holding it has left), so its head
    // stays valid as long as the node is linked.
    struct Node {
        uint16_t child[2];  // left and right links, kNil when empty
    };

    // Where a walk down a tree stands, and what it found.
    struct Walk {
        const uint8_t* key;      // the new position's string
        uint64_t head;           // its bytes 1 to 8
        uint32_t node;           // the new position
        uint32_t p;              // the last node visited
        uint32_t side;           // at the last node whose head equalled head: 1 if the new
                                 // string is the larger one, else 0 (finish() reads it)
        uint32_t next;           // the node to visit next, kNil at the end
        uint32_t best;           // longest match so far
        uint32_t best_distance;  // its distance; 0 while none was recorded
        bool full;               // p matched all F bytes: the new position takes its place
    };

    // x, hidden from the optimizer, so that masks built from it stay masks instead of becoming
    // branches on hard-to-foresee conditions.
    static uint32_t opaque(uint32_t x) {
#if defined(__GNUC__)
        asm("" : "+r"(x));
#endif
        return x;
    }

    // c ? a : b, without a branch.
    static uint32_t pick(bool c, uint32_t a, uint32_t b) {
        const uint32_t m = opaque(0u - static_cast<uint32_t>(c));
        return (a & m) | (b & ~m);
    }

    // The eight bytes at p as a number that orders like the bytes themselves.
    static uint64_t load_big_endian(const uint8_t* p) {
        uint64_t x;
        std::memcpy(&x, p, 8);
        if constexpr (std::endian::native == std::endian::little) x = __builtin_bswap64(x);
        return x;
    }

    // Stores the next input byte over the oldest position, which leaves its tree first.
    void take(uint8_t c) {
        remove(s_);
        ring[s_] = c;
        if (s_ < F - 1) ring[s_ + kSize] = c;
        s_ = (s_ + 1) & kMask;
        r = (r + 1) & kMask;
        ++bytes_read;
    }

    // Inserts position r; only the last position of a slide needs its match.
    void insert_current(bool last) {
        if (last)
            insert<true>(r);
        else
            insert<false>(r);
    }

    // Adds position node to the tree of its first byte and, with track set, records the longest
    // match met on the way down. A full F-byte match takes the old position's place in the tree.
    template <bool track>
    void insert(uint32_t node) {
        if (chained(&ring[node], node)) {
            replace_chained<track>(&ring[node], node);
            return;
        }
        Walk w = begin(&ring[node], node);
        if (w.next != kNil) {
            while (step<track>(w)) {
            }
        }
        finish(w);
    }

    // Inserts position r and, after taking the byte next (whose removal of the oldest position
    // comes between the two), position r + 1, recording the second one's match with track set.
    template <bool track>
    void insert_two(uint8_t next) {
        const uint32_t first = r;
        const uint32_t second = (r + 1) & kMask;
        // The trees the second walk must not share: the first position's and that of the
        // position removed before the second one goes in.
        if (ring[second] == ring[first] || ring[second] == ring[s_] ||
            chained(&ring[first], first)) {
            insert<false>(first);
            take(next);
            insert<track>(second);
            return;
        }
        // The second string ends with next, which cannot go to the ring yet: the position it
        // replaces is still linked, and the first walk may read it.
        uint8_t key2[F];
        std::memcpy(key2, &ring[second], F - 1);
        key2[F - 1] = next;
        Walk a = begin(&ring[first], first);
        Walk b = begin(key2, second);
        bool go_a = a.next != kNil;
        bool go_b = b.next != kNil;
        while (go_a | go_b) {
            go_a = step<false>(a);
            go_b = step<track>(b);
        }
        finish(a);
        take(next);
        finish(b);
    }

    Walk begin(const uint8_t* key, uint32_t node) const {
        const uint32_t root = kSize + 1 + key[0];  // roots hang on their right link
        return {key, load_big_endian(key + 1), node, root, 1, node_[root].child[1], 0, 0, false};
    }

    // Visits w.next: false once the walk has reached its end (an empty link, or a full match).
    // A walk that has ended stays at kNil and keeps what it found, so that two walks can share
    // one loop until both have ended.
    template <bool track>
    bool step(Walk& w) const {
        const uint32_t p = w.next;
        const bool live = p != kNil;
        const uint64_t other = head_[p];
        const uint32_t left = node_[p].child[0];
        const uint32_t right = node_[p].child[1];
        uint32_t length;
        if (w.head != other) [[likely]] {
            // The next node is picked with a selection: the chain from reading a node to reading
            // the next is then a compare and a move.
            w.next = w.head > other ? right : left;
            w.p = pick(live, p, w.p);
            if constexpr (!track) return w.next != kNil;
            length = 1 + static_cast<uint32_t>(std::countl_zero(w.head ^ other)) / 8;
        } else {
            if (!live) return false;
            w.p = p;
            length = compare_tail(w.key, &ring[p], &w.side);
            w.next = w.side ? right : left;
        }
        if constexpr (track) {
            // Masks rather than branches: which way these go is hard to foresee.
            const uint32_t distance = (w.node - p) & kMask;
            const bool longer = live && length >= min_match && length > w.best;
            const bool nearer = prefer_nearer && live && length >= min_match && length == w.best &&
                                distance < w.best_distance;
            const uint32_t take = opaque(0u - static_cast<uint32_t>(longer || nearer));
            const uint32_t grow = opaque(0u - static_cast<uint32_t>(longer));
            w.best_distance = (distance & take) | (w.best_distance & ~take);
            w.best = (length & grow) | (w.best & ~grow);
        }
        if (length >= F) {
            w.full = true;
            w.next = kNil;
            return false;
        }
        return w.next != kNil;
    }

    // Whether the string of node (whose bytes are at key) equals, in all F bytes, the position
    // after the one the previous position replaced. Those two strings share their first F - 1
    // bytes: they are the tails of two strings that were equal, and a linked position's bytes
    // stay put. A tree holds no two equal strings, so a walk for node would end at that position
    // with a full match, the only one it meets.
    bool chained(const uint8_t* key, uint32_t node) const {
        return node == chain_node_ && parent_[chain_q_] != kNil &&
               key[F - 1] == ring[chain_q_ + F - 1];
    }

    // Does what the walk of a chained position would do: take the matched position's place and,
    // with track set, record it as the longest match (the only one of F bytes).
    template <bool track>
    void replace_chained(const uint8_t* key, uint32_t node) {
        const uint32_t q = chain_q_;
        finish({key, load_big_endian(key + 1), node, q, 0, kNil, track ? F : 0,
                track ? (node - q) & kMask : 0, true});
    }

    // Links the new position where its walk ended and publishes what the walk found.
    void finish(const Walk& w) {
        match_length = w.best;
        if (w.best_distance != 0) match_distance = w.best_distance;
        const uint32_t node = w.node;
        const uint32_t p = w.p;
        head_[node] = w.head;
        chain_node_ = w.full ? (node + 1) & kMask : kNoChain;
        chain_q_ = (p + 1) & kMask;
        if (!w.full) {
            node_[node].child[0] = node_[node].child[1] = kNil;
            // The heads decide the side, unless they are equal: then the walk's last step, at p,
            // compared further and left the answer in w.side. A root's head is 0 and its walk
            // starts with side 1.
            const uint64_t other = head_[p];
            const uint32_t side = pick(w.head != other, w.head > other, w.side);
            node_[p].child[side] = static_cast<uint16_t>(node);
            parent_[node] = static_cast<uint16_t>(p);
            return;
        }
        // node replaces p, which leaves the tree.
        const uint32_t left = node_[p].child[0];
        const uint32_t right = node_[p].child[1];
        parent_[node] = parent_[p];
        node_[node].child[0] = static_cast<uint16_t>(left);
        node_[node].child[1] = static_cast<uint16_t>(right);
        parent_[left] = static_cast<uint16_t>(node);
        parent_[right] = static_cast<uint16_t>(node);
        relink_parent(p, node);
        parent_[p] = kNil;
    }

    // The common prefix length of two F-byte strings whose first nine bytes are equal (F when
    // they are equal) and in side, when they differ, 1 if the string at a has the larger first
    // differing byte, else 0. Eight bytes at a time; the last word may overlap bytes already
    // found equal.
    static uint32_t compare_tail(const uint8_t* a, const uint8_t* b, uint32_t* side) {
        uint32_t i = 9;
        for (;;) {
            if (i + 8 > F) i = F - 8;
            const uint64_t x = load_big_endian(a + i);
            const uint64_t y = load_big_endian(b + i);
            if (x != y) {
                *side = x > y ? 1 : 0;
                return i + static_cast<uint32_t>(std::countl_zero(x ^ y)) / 8;
            }
            i += 8;
            if (i >= F) return F;
        }
    }

    // Takes position p out of its tree (nothing when it is not in one).
    void remove(uint32_t p) {
        if (parent_[p] == kNil) return;
        Node& n = node_[p];
        const uint32_t l = n.child[0];
        const uint32_t rr = n.child[1];
        uint32_t q;
        if ((l == kNil) | (rr == kNil)) {
            q = l + rr - kNil;  // the one child, or kNil
        } else {
            // Replace p by its in-order predecessor. (Reading p's links again here, rather than
            // reusing l and rr, measured faster.)
            q = n.child[0];
            if (node_[q].child[1] != kNil) {
                do q = node_[q].child[1];
                while (node_[q].child[1] != kNil);
                Node& m = node_[q];
                node_[parent_[q]].child[1] = m.child[0];
                parent_[m.child[0]] = parent_[q];
                m.child[0] = n.child[0];
                parent_[n.child[0]] = static_cast<uint16_t>(q);
            }
            node_[q].child[1] = n.child[1];
            parent_[n.child[1]] = static_cast<uint16_t>(q);
        }
        parent_[q] = parent_[p];
        relink_parent(p, q);
        parent_[p] = kNil;
    }

    // The parent of old points to replacement instead (roots hang on their right link).
    void relink_parent(uint32_t old, uint32_t replacement) {
        Node& up = node_[parent_[old]];
        up.child[up.child[1] == old ? 1 : 0] = static_cast<uint16_t>(replacement);
    }

    // Positions 0 to 4095, then kNil, whose links absorb the writes made through an empty link,
    // then the 256 roots (kSize + 1 + c, on the right link).
    Node node_[kSize + 257];
    // Bytes 1 to 8 of each linked position's string, as load_big_endian gives them; 0 for kNil and
    // the roots. Apart from the links, so that a step reaches both with plain indexed loads.
    uint64_t head_[kSize + 257];
    uint16_t parent_[kSize + 1];  // kNil when the position is in no tree
    uint32_t s_ = 0;              // oldest window position, overwritten by the next input byte
    bool exhausted_ = false;
    // After a full match: the position expected to repeat one (kNoChain when there is none), and
    // the position it would repeat.
    static constexpr uint32_t kNoChain = 0xFFFFFFFF;
    uint32_t chain_node_ = kNoChain;
    uint32_t chain_q_ = 0;
};

// The decoders' end of the window: the bytes produced, of which later matches copy the last
// 4096. They collect in a block that goes to the sink with one write when it is full, when
// progress is reported and when the history goes out of scope, so the sink holds every byte
// produced whenever anyone else can look. With report set, progress(written) is asked whenever
// the bytes written reach a multiple of step (a power of two); a false answer makes put and copy
// answer false at once.
//
// Sink here also needs write(const void* bytes, uint32_t count).
template <uint32_t step, class Sink, class Progress>
class LzHistory {
    static constexpr uint32_t kHistory = 4096;  // how far back a match may reach
    static constexpr uint32_t kBlock = 32768;   // bytes collected before a write
    static constexpr uint32_t kLongest = 64;    // room kept for one match, with slack for copying

public:
    LzHistory(Sink& out, Progress& progress, bool report)
        : out_(out), progress_(progress), report_(report) {}
    ~LzHistory() { flush(); }
    LzHistory(const LzHistory&) = delete;
    LzHistory& operator=(const LzHistory&) = delete;

    uint32_t written = 0;

    bool put(uint8_t byte) {
        if (pos_ >= kHistory + kBlock) make_room();
        buffer_[pos_++] = byte;
        ++written;
        return !report_ || (written & (step - 1)) != 0 || report();
    }

    // Repeats length bytes (at most kLongest) beginning distance back (1 .. min(written, 4095));
    // a match may overlap itself.
    bool copy(uint32_t distance, uint32_t length) {
        if (pos_ >= kHistory + kBlock) make_room();
        if (report_ && ((written & (step - 1)) + length) >= step)
            return copy_reporting(distance, length);
        uint8_t* to = buffer_ + pos_;
        const uint8_t* from = to - distance;
        if (distance >= 8) {
            // Eight bytes at a time; the last word may run past the match into free room.
            for (uint32_t i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
        } else {
            for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
        }
        pos_ += length;
        written += length;
        return true;
    }

private:
    // Byte by byte, reporting at the multiples of step on the way.
    bool copy_reporting(uint32_t distance, uint32_t length) {
        while (length-- > 0) {
            buffer_[pos_] = buffer_[pos_ - distance];
            ++pos_;
            ++written;
            if ((written & (step - 1)) == 0 && !report()) return false;
        }
        return true;
    }

    bool report() {
        flush();
        return progress_(written);
    }

    void flush() {
        if (pos_ > flushed_) out_.write(buffer_ + flushed_, pos_ - flushed_);
        flushed_ = pos_;
    }

    // Writes out the block and moves the last kHistory bytes to the front.
    void make_room() {
        flush();
        std::memmove(buffer_, buffer_ + pos_ - kHistory, kHistory);
        pos_ = flushed_ = kHistory;
    }

    Sink& out_;
    Progress& progress_;
    const bool report_;
    uint32_t pos_ = kHistory;  // where the next byte goes; before it, the history
    uint32_t flushed_ = kHistory;
    uint8_t buffer_[kHistory + kBlock + kLongest];
};
