// Keyed digests of a text's blocks, kept in place of the text itself: the client compares the next
// copy of the vault catalog with the one it merged last through them, block by block from the
// beginning and from the end, without holding the last copy's bytes.
//
// A block's digest is NH (the sum of products of key-offset word pairs, as in UMAC) under a key
// drawn from the system's random source once per process and never shown: two different blocks
// of the same length have the same digest with a chance of about 2^-64, whatever they hold,
// since what they hold cannot depend on a key that stays in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/mem_buf.h"

namespace text_digests {

constexpr size_t kBlock = 512;

struct Digest {
    uint64_t low = 0;
    uint64_t high = 0;
    bool operator==(const Digest&) const = default;
};

// The digests of a text of length bytes.
struct BlockDigests {
    size_t length = 0;
    HugeList<Digest> front;     // block k: bytes [k * kBlock, (k + 1) * kBlock)
    HugeList<Digest> back;      // block k: bytes [length - (k + 1) * kBlock, length - k * kBlock)
    Digest tail;                // the bytes after the last whole front block, zero-filled
    // The text's first and last kBlock bytes (all of a shorter text), for the common ends of a
    // change that lies in the first or the last block.
    std::string first_bytes, last_bytes;
    bool operator==(const BlockDigests&) const = default;
};

// Draws the key at the first call; false (and no digest can be had) when the system's random
// source gives none.
bool ready();

// The digest of kBlock bytes at block. Only after ready() returned true.
Digest of_block(const char* block);

// The digest of text's bytes after its last whole block (BlockDigests::tail).
Digest tail_of(const char* text, size_t length);

// A length, at most limit, of a beginning that text has in common with the held text: the longest
// run of whole blocks whose digests are those of held's front, or, when not even the first block
// is, the common beginning with held's first bytes. own, when given, holds the digests of this
// very text (taken as it arrived), which are then compared in place of digesting its blocks.
size_t same_front(const BlockDigests& held, const char* text, size_t limit,
                  const BlockDigests* own = nullptr);
// The same for an end that the text ending at end has in common with the held one.
size_t same_back(const BlockDigests& held, const char* end, size_t limit,
                 const BlockDigests* own = nullptr);

// Wipes and forgets the digests and the bytes kept with them.
void clear(BlockDigests* digests);

// Makes *digests those of text[0, length): keeps its first keep_front front blocks and its first
// keep_back back blocks, which the caller knows to be the same bytes at the same places in the new
// text (counted from its beginning and its end), and digests the others. Nothing is kept from a
// *digests that is empty.
void update(BlockDigests* digests, const char* text, size_t length, size_t keep_front,
            size_t keep_back);

// The digests of a text taken while it arrives front to back, its length known from the first
// bytes on (a copy being decrypted): each call digests the front and the back blocks that lie
// wholly in what has arrived, so that little is left when the last bytes come. Once the whole text
// is there, digests() are what update makes of it with nothing kept. Only after ready() returned
// true.
class Arriving {
public:
    Arriving() = default;
    ~Arriving() { clear(&digests_); }
    Arriving(const Arriving&) = delete;
    Arriving& operator=(const Arriving&) = delete;

    // The first `arrived` bytes of the text (length bytes in all) are there, at text. A length
    // other than the one given before starts over.
    void take(const char* text, size_t arrived, size_t length);
    // True once the whole text has arrived and it is length bytes long.
    bool whole(size_t length) const { return whole_ && digests_.length == length; }
    // The digests, to be read or moved away (only once whole).
    BlockDigests& digests() { return digests_; }

private:
    BlockDigests digests_;
    size_t front_done_ = 0;  // front blocks digested, from the first on
    size_t back_done_ = 0;   // back blocks digested, from the one nearest the beginning on
    bool started_ = false;
    bool whole_ = false;
};

}  // namespace text_digests
