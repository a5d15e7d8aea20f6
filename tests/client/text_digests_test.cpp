// The block digests the client keeps of a catalog copy, against byte-by-byte comparison.
#include "client/text_digests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

using text_digests::kBlock;

size_t exact_front(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

size_t exact_back(const std::string& a, const std::string& b, size_t limit) {
    const size_t n = std::min({a.size(), b.size(), limit});
    size_t i = 0;
    while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
    return i;
}

text_digests::BlockDigests digests_of(const std::string& text) {
    text_digests::BlockDigests d;
    text_digests::update(&d, text.data(), text.size(), 0, 0);
    return d;
}

// For edits at the edges of blocks, at both ends and in the middle of a text of some blocks: the
// common ends the digests give are common ends indeed, and they miss at most what lies in the
// block where the texts part (nothing when they part within the first or the last block). Digests
// updated from the old ones keeping those ends equal the digests made anew.
TEST(TextDigests, CommonEndsAreTrueAndWholeBlockTight) {
    ASSERT_TRUE(text_digests::ready());
    std::mt19937 random(7);
    std::string old_text(5 * kBlock + 77, ' ');
    for (char& c : old_text) c = static_cast<char>('a' + random() % 26);
    const text_digests::BlockDigests held = digests_of(old_text);

    struct Edit {
        const char* what;
        size_t at;
        size_t removed;
        std::string put;
    };
    const size_t n = old_text.size();
    const Edit edits[] = {
        {"nothing", 0, 0, ""},
        {"the first byte changed", 0, 1, "#"},
        {"a byte put at the start", 0, 0, "#"},
        {"the last byte changed", n - 1, 1, "#"},
        {"a byte put at the end", n, 0, "#"},
        {"the first byte of the second block", kBlock, 1, "#"},
        {"the last byte of the first block", kBlock - 1, 1, "#"},
        {"a block's worth put in the middle", 2 * kBlock + 5, 0, std::string(kBlock, '#')},
        {"a byte taken from the middle", 3 * kBlock + 1, 1, ""},
        {"the last whole block changed", n - kBlock - 10, 3, "###"},
        {"all but a byte at each end", 1, n - 2, "##"},
        {"everything", 0, n, "#"},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        std::string text = old_text;
        text.replace(edit.at, edit.removed, edit.put);
        const size_t shorter = std::min(n, text.size());
        const size_t front = text_digests::same_front(held, text.data(), shorter);
        const size_t true_front = exact_front(old_text, text);
        EXPECT_LE(front, true_front);
        EXPECT_EQ(front, true_front < kBlock ? true_front : true_front / kBlock * kBlock);
        const size_t back =
            text_digests::same_back(held, text.data() + text.size(), shorter - front);
        const size_t true_back = exact_back(old_text, text, shorter - front);
        EXPECT_LE(back, true_back);
        EXPECT_EQ(back, true_back < kBlock ? true_back : true_back / kBlock * kBlock);

        text_digests::BlockDigests updated = held;
        text_digests::update(&updated, text.data(), text.size(), front / kBlock, back / kBlock);
        EXPECT_TRUE(updated == digests_of(text));
        EXPECT_EQ(updated == held, text == old_text);

        // The new text's own digests, where they are at hand, give the very same ends.
        EXPECT_EQ(text_digests::same_front(held, text.data(), shorter, &updated), front);
        EXPECT_EQ(text_digests::same_back(held, text.data() + text.size(), shorter - front,
                                          &updated),
                  back);
    }
}

// Digests taken while a text arrives, in pieces of any size that need not end on a block, are
// those of the whole text, and are whole only once the last byte is there. The bytes still to come
// are others meanwhile, so that a block digested before it is whole shows.
TEST(TextDigests, DigestsTakenAsATextArrivesAreThoseOfTheWholeText) {
    ASSERT_TRUE(text_digests::ready());
    std::mt19937 random(13);
    for (size_t length : {size_t{0}, size_t{1}, kBlock - 1, kBlock, kBlock + 1, 7 * kBlock + 77,
                          40 * kBlock}) {
        std::string text(length, ' ');
        for (char& c : text) c = static_cast<char>('a' + random() % 26);
        for (size_t piece : {length + 1, size_t{1}, size_t{17}, kBlock, 3 * kBlock + 5}) {
            SCOPED_TRACE(std::to_string(length) + " bytes arriving " + std::to_string(piece) +
                         " at a time");
            text_digests::Arriving arriving;
            std::string buffer(length, '#');
            size_t arrived = 0;
            do {
                EXPECT_FALSE(arriving.whole(length));
                const size_t from = arrived;
                arrived = std::min(length, arrived + piece);
                buffer.replace(from, arrived - from, text, from, arrived - from);
                arriving.take(buffer.data(), arrived, length);
            } while (arrived < length);
            ASSERT_TRUE(arriving.whole(length));
            EXPECT_FALSE(arriving.whole(length + 1));
            EXPECT_TRUE(arriving.digests() == digests_of(text));
        }
    }
}

// A text long enough for its back blocks to be digested on a helper: every block's digest is the
// digest of its own bytes, kept or made anew.
TEST(TextDigests, ALongTextsBlocksAreDigestedWhereTheyLie) {
    ASSERT_TRUE(text_digests::ready());
    std::mt19937 random(11);
    std::string old_text(3000 * kBlock + 123, ' ');
    for (char& c : old_text) c = static_cast<char>('a' + random() % 26);
    text_digests::BlockDigests d = digests_of(old_text);
    std::string text = old_text;
    text.insert(1000 * kBlock + 7, "a new entry's bytes");
    const size_t front = text_digests::same_front(d, text.data(), old_text.size());
    const size_t back =
        text_digests::same_back(d, text.data() + text.size(), old_text.size() - front);
    EXPECT_EQ(front, 1000 * kBlock);
    EXPECT_EQ(back, (old_text.size() - 1000 * kBlock - 7) / kBlock * kBlock);
    text_digests::update(&d, text.data(), text.size(), front / kBlock, back / kBlock);
    const size_t blocks = text.size() / kBlock;
    ASSERT_EQ(d.front.size(), blocks);
    ASSERT_EQ(d.back.size(), blocks);
    for (size_t k = 0; k < blocks; ++k) {
        ASSERT_TRUE(d.front[k] == text_digests::of_block(text.data() + k * kBlock)) << k;
        ASSERT_TRUE(d.back[k] == text_digests::of_block(text.data() + text.size() - (k + 1) * kBlock))
            << k;
    }
}

}  // namespace
