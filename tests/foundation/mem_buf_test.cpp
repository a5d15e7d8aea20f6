#include "foundation/mem_buf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/last_error.h"

namespace {

constexpr uint32_t MiB = 1024 * 1024;

TEST(MemBuf, BlockSizeClamps) {
    struct Case {
        uint32_t asked, kept;
    } cases[] = {
        {0, 2048},
        {1000, 2048},
        {2048, 2048},
        {3000, 3000},
        {64 * MiB, 64 * MiB},
        {64 * MiB + 1, 16 * MiB},
        {70 * MiB, 16 * MiB},
    };
    for (const Case& c : cases) {
        MemBuf arena(c.asked);
        EXPECT_EQ(arena.block_size(), c.kept) << c.asked;
    }
}

TEST(MemBuf, SetBlockSizeOnlyGrowsAndClamps) {
    struct Case {
        uint32_t initial, raised, kept;
    } cases[] = {
        {4096, 1000, 4096},
        {4096, 10000, 10000},
        {4096, 64 * MiB, 64 * MiB},
        {4096, 70 * MiB, 16 * MiB},
    };
    for (const Case& c : cases) {
        MemBuf arena(c.initial);
        arena.set_block_size(c.raised);
        EXPECT_EQ(arena.block_size(), c.kept) << c.raised;
        arena.reset();
        EXPECT_EQ(arena.block_size(), c.kept) << "reset keeps the raised size";
    }
}

TEST(MemBuf, ZeroLengthAndCopies) {
    MemBuf arena(2048);
    char* a = static_cast<char*>(arena.alloc(nullptr, 0));
    char* b = static_cast<char*>(arena.alloc(nullptr, 1));
    EXPECT_EQ(b, a + 1) << "a zero-length request takes one byte";

    const char src[] = "0123456789";
    char* c = static_cast<char*>(arena.alloc(src, 10));
    EXPECT_EQ(std::memcmp(c, src, 10), 0);
    EXPECT_EQ(c, b + 1) << "blocks follow each other without alignment";

    EXPECT_STREQ(arena.strdup("name"), "name");
    const char* e1 = arena.strdup(nullptr);
    EXPECT_STREQ(e1, "");
    EXPECT_EQ(arena.strdup(nullptr), e1) << "null shares the arena's empty string";

    char16_t* w = arena.wcsdup(u"wide text");
    EXPECT_EQ(std::u16string(w), u"wide text");
    char16_t* empty = arena.wcsdup(nullptr);
    EXPECT_EQ(empty[0], 0);
    EXPECT_NE(empty, arena.wcsdup(nullptr)) << "each null gives a new empty string";

    // Typed records carved after an odd-sized block still start on their alignment, and two
    // records never overlap.
    arena.alloc(nullptr, 3);
    auto* r1 = static_cast<char*>(arena.alloc_aligned(24, 8));
    auto* r2 = static_cast<char*>(arena.alloc_aligned(24, 8));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r1) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r2) % 8, 0u);
    EXPECT_GE(r2, r1 + 24);
}

// Released blocks must be carved from one arena, so each case allocates its blocks first.
TEST(MemBuf, BestFitReuseAndTailSplit) {
    MemBuf arena(16384);
    char* b40 = static_cast<char*>(arena.alloc(nullptr, 40));
    char* b24 = static_cast<char*>(arena.alloc(nullptr, 24));
    char* b32 = static_cast<char*>(arena.alloc(nullptr, 32));
    arena.release(b40, 40);
    arena.release(b24, 24);
    arena.release(b32, 32);

    EXPECT_EQ(arena.alloc(nullptr, 20), b24) << "24 < 20 + 8: the whole block is handed out";
    EXPECT_EQ(arena.alloc(nullptr, 12), b32 + 20) << "the tail of the 32-byte block";
    EXPECT_EQ(arena.alloc(nullptr, 20), b32) << "the 20-byte front stayed on the list";
    EXPECT_EQ(arena.alloc(nullptr, 40), b40);
    char* fresh = static_cast<char*>(arena.alloc(nullptr, 8));
    EXPECT_TRUE(fresh < b40 || fresh >= b32 + 32) << "the free list is empty now";
}

TEST(MemBuf, ExactFitWinsAndTiesGoToLastReleased) {
    struct Case {
        std::vector<uint32_t> released;  // sizes, released in this order
        uint32_t request;
        int expected;     // index into released, -1 for a fresh block
        uint32_t offset;  // of the result inside that block
    } cases[] = {
        {{40, 24, 32}, 24, 1, 0},  {{40, 24, 32}, 20, 1, 0},
        {{40, 24, 32}, 12, 1, 12},  // 24 >= 12 + 8: split, smallest fitting block
        {{40, 24, 32}, 41, -1, 0}, {{16, 16}, 16, 1, 0},  // equal sizes: the one released last
        {{64, 32, 48}, 48, 2, 0},                         // exact fit
        {{64, 30, 48}, 28, 1, 0},                         // 30 < 36: whole
        {{5, 7}, 5, -1, 0},                               // too small to keep: abandoned
        {{100}, 8, 0, 92},
    };
    for (const Case& c : cases) {
        MemBuf arena(16384);
        std::vector<char*> blocks;
        for (uint32_t size : c.released)
            blocks.push_back(static_cast<char*>(arena.alloc(nullptr, size)));
        char* end = blocks.back() + c.released.back();
        for (size_t i = 0; i < blocks.size(); ++i) arena.release(blocks[i], c.released[i]);
        char* got = static_cast<char*>(arena.alloc(nullptr, c.request));
        if (c.expected < 0)
            EXPECT_EQ(got, end) << "bump allocation behind the released blocks, request "
                                << c.request;
        else
            EXPECT_EQ(got, blocks[c.expected] + c.offset) << "request " << c.request;
    }
}

// A request longer than every released block is served fresh without searching the list, and
// what the list holds is still found after such requests, after blocks it held were taken, cut
// down or released anew, and after a reset.
TEST(MemBuf, ReleasedBlocksAreFoundAfterLongerRequests) {
    MemBuf arena(16384);
    char* b100 = static_cast<char*>(arena.alloc(nullptr, 100));
    char* b20 = static_cast<char*>(arena.alloc(nullptr, 20));
    char* b300 = static_cast<char*>(arena.alloc(nullptr, 300));
    arena.release(b100, 100);
    arena.release(b20, 20);
    char* fresh = static_cast<char*>(arena.alloc(nullptr, 200));
    EXPECT_GE(fresh, b300 + 300) << "longer than every released block";
    EXPECT_EQ(arena.alloc(nullptr, 100), b100);
    EXPECT_GE(arena.alloc(nullptr, 21), fresh + 200) << "only 20 bytes are left on the list";
    EXPECT_EQ(arena.alloc(nullptr, 20), b20);
    arena.release(b300, 300);
    EXPECT_EQ(arena.alloc(nullptr, 250), b300 + 50) << "a block released after the searches";
    EXPECT_GE(arena.alloc(nullptr, 51), fresh + 200) << "its 50-byte front is all that is left";
    EXPECT_EQ(arena.alloc(nullptr, 50), b300);
    char* b64 = static_cast<char*>(arena.alloc(nullptr, 64));
    arena.release(b64, 64);
    arena.reset();
    char* after_reset = static_cast<char*>(arena.alloc(nullptr, 64));
    arena.release(after_reset, 64);
    EXPECT_EQ(arena.alloc(nullptr, 64), after_reset);
}

TEST(MemBuf, LargeRequestOpensChunkAndKeepsOldTail) {
    MemBuf arena(2048);
    char* small = static_cast<char*>(arena.alloc(nullptr, 100));
    char* big = static_cast<char*>(arena.alloc(nullptr, 3000));
    std::memset(big, 'x', 3000);
    char* from_tail = static_cast<char*>(arena.alloc(nullptr, 200));
    EXPECT_GE(from_tail, small + 100) << "served from the first chunk's unused tail";
    EXPECT_LE(from_tail + 200, small + 2048);
    // The new chunk holds the default size on top of the request.
    char* rest = static_cast<char*>(arena.alloc(nullptr, 2048));
    EXPECT_EQ(rest, big + 3000);
    std::memset(rest, 'y', 2048);
}

TEST(MemBuf, ManyAllocationsStayIntact) {
    MemBuf arena(2048);
    std::vector<std::pair<char*, std::string>> kept;
    for (int i = 0; i < 2000; ++i) {
        std::string s = "item-" + std::to_string(i) + std::string(i % 37, 'z');
        char* p = arena.strdup(s.c_str());
        if (i % 3 == 0)
            arena.release(p, static_cast<uint32_t>(s.size() + 1));
        else
            kept.emplace_back(p, s);
    }
    for (auto& [p, s] : kept) ASSERT_EQ(std::string(p), s);
}

TEST(MemBuf, InterningAndTableGrowth) {
    MemBuf arena(2048);
    const char* user = arena.intern("user", 4);
    EXPECT_STREQ(user, "user");
    EXPECT_EQ(arena.intern("user", 100), user) << "length beyond the NUL stops there";
    EXPECT_STREQ(arena.intern("user", 2), "us");
    EXPECT_NE(arena.intern("us", 2), user);
    EXPECT_EQ(arena.intern("us", 2), arena.intern("user", 2));
    EXPECT_STREQ(arena.intern(nullptr, 5), "");
    EXPECT_TRUE(arena.contains("user"));
    EXPECT_TRUE(arena.contains("us"));
    EXPECT_FALSE(arena.contains("use"));
    EXPECT_FALSE(arena.contains(nullptr));

    // Well past one table step, in an order that inserts everywhere in the sorted table.
    std::vector<std::pair<std::string, const char*>> names;
    for (int i = 0; i < 200; ++i) {
        std::string n = "n" + std::to_string((i * 7919) % 1000);
        names.emplace_back(n, arena.intern(n.c_str(), 2048));
    }
    for (auto& [n, p] : names) {
        EXPECT_STREQ(p, n.c_str());
        EXPECT_EQ(arena.intern(n.c_str(), 2048), p) << n;
    }
    EXPECT_EQ(arena.intern("user", 4), user);

    std::string long_name(3000, 'q');
    EXPECT_EQ(std::strlen(arena.intern(long_name.c_str(), 3000)), 2048u);

    arena.reset();
    EXPECT_FALSE(arena.contains("user"));
    EXPECT_STREQ(arena.intern("user", 4), "user");
}

TEST(MemBuf, ResetForgetsReleasedBlocks) {
    MemBuf arena(2048);
    char* first = static_cast<char*>(arena.alloc(nullptr, 64));
    arena.alloc(nullptr, 5000);  // a second chunk
    arena.release(first, 64);
    arena.reset();
    // Bump allocation starts over where the first block was; a stale free-list entry would hand
    // out the same block twice.
    char* a = static_cast<char*>(arena.alloc(nullptr, 64));
    char* b = static_cast<char*>(arena.alloc(nullptr, 64));
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, a + 64);
}

// A reset forgets the names too: one interned again is a new entry of the table, not the old
// copy, whose bytes the arena hands out anew.
TEST(MemBuf, ResetForgetsInternedNames) {
    MemBuf arena(2048);
    const char* name = arena.intern("alpha", 5);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(arena.intern("alpha", 5), name) << "met again: the same copy";
    arena.reset();
    const char* again = arena.intern("alpha", 5);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(arena.contains(again));
    EXPECT_EQ(arena.intern("alpha", 5), again);
}

TEST(MemBuf, AnArenaOfSecretsWipesWhatItLetsGo) {
    const char secret[] = "0123456789ABCDEFGHJKLMNPQRSTUVWX";
    auto holds_secret = [&](const char* p) { return memcmp(p, secret, sizeof secret) == 0; };
    // Without the flag a released block keeps its bytes (the arena's memory stays readable).
    MemBuf plain;
    char* kept = static_cast<char*>(plain.alloc(secret, sizeof secret));
    plain.release(kept, sizeof secret);
    EXPECT_TRUE(holds_secret(kept));

    MemBuf arena;
    arena.set_wipe_on_free();
    EXPECT_TRUE(arena.wipes_on_free());
    char* released = static_cast<char*>(arena.alloc(secret, sizeof secret));
    char* tiny = static_cast<char*>(arena.alloc("key", 4));  // too small for the free list
    char* left = static_cast<char*>(arena.alloc(secret, sizeof secret));
    arena.release(released, sizeof secret);
    arena.release(tiny, 4);
    EXPECT_FALSE(holds_secret(released));
    EXPECT_EQ(std::string(tiny, 4), std::string(4, '\0'));
    EXPECT_TRUE(holds_secret(left));
    // A reset wipes the first chunk, which it keeps.
    arena.reset();
    EXPECT_FALSE(holds_secret(left));
}

TEST(StrBuf, PiecesInOrderThenEndCodes) {
    StrBuf sb(2048);
    std::string big(3000, 'b');
    const char* p1 = sb.append("a");
    const char* p2 = sb.append(big.c_str());
    const char* p3 = sb.append("");
    const char* p4 = sb.append("c");
    EXPECT_STREQ(p1, "a");
    EXPECT_EQ(std::string(p2), big);
    EXPECT_NE(p2, p1 + 2) << "the 3,000-byte piece does not fit behind the first one";
    EXPECT_NE(p3, p2 + 3001) << "a new block of exactly 3,001 bytes is full";
    EXPECT_STREQ(p4, "c");

    last_error = 99;
    EXPECT_EQ(sb.append(nullptr), nullptr);
    EXPECT_EQ(last_error, 0u);

    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> got;
        for (const char* s = sb.first(); s != nullptr; s = sb.next()) got.emplace_back(s);
        EXPECT_EQ(got, (std::vector<std::string>{"a", big, "", "c"}));
        EXPECT_EQ(last_error, 0u);
        EXPECT_EQ(sb.next(), nullptr);
        EXPECT_EQ(last_error, uint32_t{ERR_NO_DATA});
    }
}

TEST(StrBuf, EmptyBuilderAndAppendWhileReading) {
    StrBuf sb(10);  // clamped to 2,048
    last_error = 99;
    EXPECT_EQ(sb.first(), nullptr);
    EXPECT_EQ(last_error, 0u);

    sb.append("one");
    EXPECT_STREQ(sb.first(), "one");
    sb.append("two");
    std::string filler(2040, 'f');
    sb.append(filler.c_str());  // goes to a new block
    EXPECT_STREQ(sb.next(), "two");
    EXPECT_EQ(std::string(sb.next()), filler);
    sb.append("three");
    EXPECT_STREQ(sb.next(), "three");
    EXPECT_EQ(sb.next(), nullptr);
}

TEST(StrBuf, ManyPiecesAcrossBlocks) {
    StrBuf sb(2048);
    std::vector<std::string> want;
    for (int i = 0; i < 3000; ++i) {
        want.push_back(std::string(static_cast<size_t>(i % 97), char('a' + i % 26)));
        sb.append(want.back().c_str());
    }
    std::vector<std::string> got;
    for (const char* s = sb.first(); s != nullptr; s = sb.next()) got.emplace_back(s);
    EXPECT_EQ(got, want);
}

TEST(ScratchRing, WrapsAtTheEnd) {
    // A whole-ring request always starts at the ring's beginning, which fixes the offset.
    char* base = static_cast<char*>(scratch_alloc(kScratchRingSize));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 8, 0u);
    EXPECT_EQ(scratch_alloc(30000), base);  // would pass the end: wraps
    EXPECT_EQ(scratch_alloc(30000), base + 30000);
    EXPECT_EQ(scratch_alloc(30000), base);
    EXPECT_EQ(scratch_alloc(1), base + 30000) << "offset was 30,000";
    EXPECT_EQ(scratch_alloc(0), base + 30008) << "sizes round up to 8";
    EXPECT_EQ(scratch_alloc(9), base + 30008);
    EXPECT_EQ(scratch_alloc(8), base + 30024);
}

TEST(ScratchRing, OversizedRequestsComeFromTheHeap) {
    char* base = static_cast<char*>(scratch_alloc(kScratchRingSize));
    EXPECT_EQ(scratch_alloc(8), base);
    std::vector<char*> big;
    for (int i = 0; i < 6; ++i) {
        char* p = static_cast<char*>(scratch_alloc(kScratchRingSize + 1 + i));
        EXPECT_TRUE(p < base || p >= base + kScratchRingSize);
        std::memset(p, 'x', kScratchRingSize + 1 + i);  // the sanitizer build checks the bound
        big.push_back(p);
    }
    EXPECT_EQ(scratch_alloc(8), base + 8) << "the ring's offset is untouched";
    // The most recent ones are still usable.
    EXPECT_EQ(big[5][kScratchRingSize], 'x');
    EXPECT_EQ(big[2][0], 'x');
}

void note_hook(const char* module, const char* message) {
    std::fprintf(stderr, "hook[%s,%zu,%.5s]\n", module, std::strlen(message), message);
}

TEST(FatalErrorDeathTest, WritesLineAndAborts) {
    EXPECT_DEATH(fatal_error("MemBuf", "Not enough %s", "memory"), "MemBuf: Not enough memory");
    // The message is used as text once formatted, and cut at 2,047 characters.
    EXPECT_DEATH(
        {
            fatal_error_trace_hook = note_hook;
            std::string huge(5000, '%');
            fatal_error("LogModule", "%s", huge.c_str());
        },
        "hook\\[LogModule,2047,%%%%%\\]");
}

// The block large working areas take turns with: taken once, the larger of two kept, and gone
// with a drop. The sanitizer run sees a block freed twice or left behind.
TEST(MemBuf, TheLargeBlockIsTakenOnceAndTheLargerOfTwoKept) {
    large_block_drop();
    size_t capacity = 1;
    EXPECT_EQ(large_block_take(&capacity), nullptr);
    EXPECT_EQ(capacity, 0u);
    auto block = [](size_t size, char fill) {
        auto* b = static_cast<uint8_t*>(std::malloc(size));
        std::memset(b, fill, size);
        return b;
    };
    uint8_t* small = block(100, 's');
    uint8_t* large = block(300, 'l');
    struct {
        uint8_t* first;
        size_t first_size;
        uint8_t* second;
        size_t second_size;
        uint8_t* kept;
    } const cases[] = {
        {small, 100, large, 300, large},  // a larger one replaces the kept one
        {large, 300, block(200, 'm'), 200, large},  // a smaller one goes
    };
    for (const auto& c : cases) {
        large_block_keep(c.first, c.first_size);
        large_block_keep(c.second, c.second_size);
        uint8_t* taken = large_block_take(&capacity);
        EXPECT_EQ(taken, c.kept);
        EXPECT_EQ(capacity, 300u);
        EXPECT_EQ(large_block_take(&capacity), nullptr) << "taken once";
        EXPECT_EQ(taken[0], 'l') << "it holds what its last user left";
    }
    large_block_keep(large, 300);
    large_block_drop();
    EXPECT_EQ(large_block_take(&capacity), nullptr);
    large_block_keep(nullptr, 50);
    EXPECT_EQ(large_block_take(&capacity), nullptr);
}

// Large working areas start on a huge page, so that huge pages can cover them whole; smaller
// ones are ordinary blocks. Each is usable to its last byte and given back the way it says
// (the sanitizer run sees a heap block given back wrongly).
TEST(MemBuf, LargeWorkingAreasStartOnAHugePage) {
    for (size_t size : {size_t{4096}, size_t{3} * MiB, size_t{4} * MiB, size_t{9} * MiB + 123}) {
        SCOPED_TRACE(size);
        const bool huge = size >= kHugeBlockFrom;
        auto* heap = static_cast<uint8_t*>(heap_alloc_huge(size));
        ASSERT_NE(heap, nullptr);
        if (huge) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(heap) % kHugePageSize, 0u);
        }
        std::memset(heap, 'h', size);
        EXPECT_EQ(heap[size - 1], 'h');
        std::free(heap);
        auto* pages = static_cast<uint8_t*>(page_alloc(size));
        ASSERT_NE(pages, nullptr);
        if (huge) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(pages) % kHugePageSize, 0u);
        }
        EXPECT_EQ(pages[0], 0);
        EXPECT_EQ(pages[size - 1], 0) << "fresh pages read as zeros";
        std::memset(pages, 'p', size);
        page_free(pages, size);
    }
    // A list as long as a large catalog's index sits on huge pages too, and grows as any list.
    HugeList<uint64_t> list;
    list.reserve(MiB);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(list.data()) % kHugePageSize, 0u);
    for (uint64_t k = 0; k < MiB + 5; ++k) list.push_back(k);
    EXPECT_EQ(list[MiB + 4], MiB + 4);
}

}  // namespace

// Pages readied ahead of a writer keep what the writer wrote: while it fills two blocks in turn,
// telling each step, the helpers make the pages past it resident and never write a byte, nor
// in a block too small for a whole huge page told of before.
TEST(PagesAhead, TheWritersBytesStayAsWritten) {
    const size_t size = 6 * kHugePageSize + 12345;
    const size_t step = 96 * 1024 + 7;
    auto* first = static_cast<uint8_t*>(heap_alloc_huge(size));
    auto* second = static_cast<uint8_t*>(heap_alloc_huge(size));
    auto* small = static_cast<uint8_t*>(std::malloc(4096));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(small, nullptr);
    const auto byte = [](const uint8_t* block, size_t i) {
        return static_cast<uint8_t>(i * 131 + (block[0] == 0 ? 0 : 1) + 7);
    };
    {
        PagesAhead ahead;
        ahead.reached(reinterpret_cast<char*>(small), reinterpret_cast<char*>(small) + 4096);
        std::memset(small, 's', 4096);
        for (uint8_t* block : {first, second}) {
            block[0] = block == first ? 0 : 1;
            for (size_t at = 1; at < size; at += step) {
                ahead.reached(reinterpret_cast<char*>(block + at),
                              reinterpret_cast<char*>(block + size));
                const size_t to = std::min(size, at + step);
                for (size_t i = at; i < to; ++i) block[i] = byte(block, i);
            }
        }
    }
    for (uint8_t* block : {first, second}) {
        size_t wrong = 0;
        for (size_t i = 1; i < size; ++i) wrong += block[i] != byte(block, i);
        EXPECT_EQ(wrong, 0u);
    }
    EXPECT_EQ(small[4095], 's');
    std::free(first);
    std::free(second);
    std::free(small);
}
