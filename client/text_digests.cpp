// Keyed block digests of a text (text_digests.h).
#include "client/text_digests.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "foundation/file_helpers.h"
#include "foundation/mem_buf.h"
#include "foundation/work_behind.h"

namespace text_digests {

namespace {

// 64 eight-byte words per 512-byte block.
constexpr size_t kWords = kBlock / 8;
// The back blocks to digest from which a helper takes them (a megabyte).
constexpr size_t kBlocksBeside = 2048;
// A 128-bit accumulator keeps each 64×64-bit product whole; the sum wraps modulo 2^128.
__extension__ typedef unsigned __int128 Wide;
// Words are taken in pairs, so a block must hold an even number of them.
static_assert(kBlock % 16 == 0);

// drawn stays false when the random source failed; the words are then unusable.
struct Key {
    uint64_t words[kWords] = {};
    bool drawn = false;
};

Key& key() {
    static Key k;
    static std::once_flag once;
    // call_once draws the key once even when update's helper thread reaches of_block at the same
    // time.
    std::call_once(once, [] { k.drawn = random_bytes(k.words, sizeof k.words) == 0; });
    return k;
}

}  // namespace

bool ready() {
    return key().drawn;
}

Digest of_block(const char* block) {
    const uint64_t* k = key().words;
    Wide sum = 0;
    for (size_t i = 0; i < kWords; i += 2) {
        uint64_t a, b;
        memcpy(&a, block + 8 * i, 8);
        memcpy(&b, block + 8 * i + 8, 8);
        // Each word plus its key word wraps modulo 2^64 before the two are multiplied.
        sum += static_cast<Wide>(a + k[i]) * (b + k[i + 1]);
    }
    return Digest{static_cast<uint64_t>(sum), static_cast<uint64_t>(sum >> 64)};
}

// With length 1300, whole is 1024 and the 276 bytes after it are copied into a zeroed block. A
// length that is a multiple of kBlock copies nothing and digests an all-zero block.
Digest tail_of(const char* text, size_t length) {
    const size_t whole = length / kBlock * kBlock;
    char block[kBlock] = {};
    memcpy(block, text + whole, length - whole);
    return of_block(block);
}

// Whole blocks are compared from the first on, until the first digest that differs.
size_t same_front(const BlockDigests& held, const char* text, size_t limit,
                  const BlockDigests* own) {
    const size_t blocks = std::min(limit / kBlock, held.front.size());
    size_t k = 0;
    if (own != nullptr)
        while (k < blocks && own->front[k] == held.front[k]) ++k;
    else
        while (k < blocks && of_block(text + k * kBlock) == held.front[k]) ++k;
    // Once any block matches, the result is a whole number of blocks; common bytes inside the next
    // block are not counted.
    if (k > 0) return k * kBlock;
    // Only when not even block 0 matches are bytes compared one by one, against at most kBlock
    // kept bytes and never past limit.
    const size_t n = std::min(limit, held.first_bytes.size());
    size_t i = 0;
    while (i < n && text[i] == held.first_bytes[i]) ++i;
    return i;
}

size_t same_back(const BlockDigests& held, const char* end, size_t limit,
                 const BlockDigests* own) {
    const size_t blocks = std::min(limit / kBlock, held.back.size());
    size_t k = 0;
    if (own != nullptr)
        while (k < blocks && own->back[k] == held.back[k]) ++k;
    else
        while (k < blocks && of_block(end - (k + 1) * kBlock) == held.back[k]) ++k;
    if (k > 0) return k * kBlock;
    const size_t n = std::min(limit, held.last_bytes.size());
    const char* held_end = held.last_bytes.data() + held.last_bytes.size();
    size_t i = 0;
    // Bytes are compared from the last one backward, the text's end against the end of the kept
    // last bytes.
    while (i < n && end[-1 - static_cast<ptrdiff_t>(i)] == held_end[-1 - static_cast<ptrdiff_t>(i)])
        ++i;
    return i;
}

// The kept copies of the text's edges are zeroed before the object is reset.
void clear(BlockDigests* digests) {
    secure_zero(digests->first_bytes.data(), digests->first_bytes.size());
    secure_zero(digests->last_bytes.data(), digests->last_bytes.size());
    *digests = BlockDigests();
}

void update(BlockDigests* digests, const char* text, size_t length, size_t keep_front,
            size_t keep_back) {
    const size_t blocks = length / kBlock;
    // An empty digest set has nothing to keep.
    if (digests->front.empty() && digests->back.empty()) keep_front = keep_back = 0;
    // Keep counts are clamped to the new block count and to what the old lists hold, before
    // resizing, which keeps the first entries.
    keep_front = std::min({keep_front, blocks, digests->front.size()});
    keep_back = std::min({keep_back, blocks, digests->back.size()});
    digests->front.resize(blocks);
    digests->back.resize(blocks);
    // A long text's back blocks are digested on a helper while this thread takes the front ones.
    const char* end = text + length;
    Digest* back = digests->back.data();
    // back is taken after the last resize, so the helper writes into storage that does not move.
    auto back_blocks = [back, end, keep_back, blocks] {
        for (size_t k = keep_back; k < blocks; ++k) back[k] = of_block(end - (k + 1) * kBlock);
    };
    WorkBehind helper;
    // Below 2048 remaining back blocks, they are digested on this thread after the front ones.
    const bool beside = blocks - keep_back >= kBlocksBeside;
    if (beside) helper.start(back_blocks);
    for (size_t k = keep_front; k < blocks; ++k) digests->front[k] = of_block(text + k * kBlock);
    // The helper is waited for before the tail is taken and before it leaves scope.
    if (beside)
        helper.wait();
    else
        back_blocks();
    digests->tail = tail_of(text, length);
    const size_t edge = std::min(length, kBlock);
    // The old edge bytes are wiped before assign overwrites or reallocates them.
    secure_zero(digests->first_bytes.data(), digests->first_bytes.size());
    secure_zero(digests->last_bytes.data(), digests->last_bytes.size());
    digests->first_bytes.assign(text, edge);
    digests->last_bytes.assign(text + length - edge, edge);
    digests->length = length;
}

void Arriving::take(const char* text, size_t arrived, size_t length) {
    // On the first call, or when the length changes, everything digested so far is dropped.
    if (!started_ || digests_.length != length) {
        clear(&digests_);
        digests_.length = length;
        digests_.front.resize(length / kBlock);
        digests_.back.resize(length / kBlock);
        front_done_ = back_done_ = 0;
        started_ = true;
        whole_ = false;
    }
    arrived = std::min(arrived, length);
    const size_t blocks = length / kBlock;
    for (; front_done_ < arrived / kBlock; ++front_done_)
        digests_.front[front_done_] = of_block(text + front_done_ * kBlock);
    // Back block k holds [length - (k + 1) * kBlock, length - k * kBlock): it has arrived once
    // k * kBlock >= length - arrived. They come in from the highest k down.
    const size_t lowest = (length - arrived + kBlock - 1) / kBlock;
    // The back_done_ < blocks test comes first, so blocks - back_done_ - 1 never wraps below zero.
    for (; back_done_ < blocks && blocks - back_done_ - 1 >= lowest; ++back_done_) {
        const size_t k = blocks - back_done_ - 1;
        digests_.back[k] = of_block(text + length - (k + 1) * kBlock);
    }
    // The tail and the edge bytes are taken only once, when the last bytes arrive; later calls
    // with the same length redo nothing.
    if (arrived < length || whole_) return;
    digests_.tail = tail_of(text, length);
    const size_t edge = std::min(length, kBlock);
    digests_.first_bytes.assign(text, edge);
    digests_.last_bytes.assign(text + length - edge, edge);
    whole_ = true;
}

}  // namespace text_digests
