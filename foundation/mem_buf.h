// Memory handling the rest of the program leans on:
//  - MemBuf: an arena of chained chunks that hands out unaligned blocks without headers, reuses
//    released blocks (best fit, the tail of a larger block is split off) and interns names;
//  - StrBuf: an append-only builder of NUL-terminated pieces read back in order;
//  - scratch_alloc: slices of one process-wide 64 KiB ring for short-lived results;
//  - fatal_error: the exit taken when memory runs out and on the few unrecoverable conditions;
//  - secure_zero and free_wiped: the one way memory that held a secret (keys, passwords,
//    decrypted documents) is cleared before it goes back to the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

class MemBuf {
public:
    // Clamps block_size (below 2,048 -> 2,048; above 64 MiB -> 16 MiB) and opens the first chunk.
    explicit MemBuf(uint32_t block_size = 16384);
    ~MemBuf();
    MemBuf(const MemBuf&) = delete;
    MemBuf& operator=(const MemBuf&) = delete;

    // Frees every chunk but the first and empties the arena; earlier blocks are gone.
    void reset();
    // A block of length bytes (0 counts as 1), filled from source when given. Null with
    // ERR_MEMORY only for an arena without chunks.
    void* alloc(const void* source, uint32_t length);
    // A block of length bytes starting on a multiple of align (a power of two), for arena records
    // read as typed structures. Null with ERR_MEMORY as alloc.
    void* alloc_aligned(uint32_t length, uint32_t align);
    // Puts a block of at least 8 bytes on the free list; smaller ones are abandoned.
    void* release(void* block, uint32_t length);
    // Copy of s with its NUL; null gives the arena's shared empty string.
    char* strdup(const char* s);
    // Copy of s with its terminating zero; null gives a new empty string.
    char16_t* wcsdup(const char16_t* s);
    // The one copy of the first length characters of name (at most 2,048), made when missing.
    const char* intern(const char* name, uint32_t length);
    // True when exactly this name is interned.
    bool contains(const char* name) const;
    // Where the next block is cut from the current chunk, and that chunk's end.
    void room(char** at, char** end) const;
    // Raises the data size of chunks opened later (same upper clamp as the constructor).
    void set_block_size(uint32_t size);
    // From now on the arena holds secrets: released blocks are wiped at once, and every chunk
    // is wiped before it is freed (reset and destruction). It stays so for the arena's life.
    void set_wipe_on_free();
    bool wipes_on_free() const { return wipe_; }

    // For tests and statistics: the data size of chunks opened from now on.
    uint32_t block_size() const;

private:
    struct Chunk;
    struct Info;
    Info* info() const;
    Chunk* new_chunk(uint32_t capacity);
    void* bump(uint32_t length);

    Chunk* first_ = nullptr;
    Chunk* current_ = nullptr;
    bool wipe_ = false;
    // Names interned lately, by a hash of their bytes: a document parsed from many small texts
    // meets the same few names in each, which are then had without searching the table.
    static constexpr uint32_t kRecentNames = 64;
    const char* recent_[kRecentNames] = {};
};

class StrBuf {
public:
    // Clamps block_size to 2,048 .. 1,048,576 and opens the first (empty) block.
    explicit StrBuf(uint32_t block_size = 4096);
    ~StrBuf();
    StrBuf(const StrBuf&) = delete;
    StrBuf& operator=(const StrBuf&) = delete;

    // Stores s with its NUL as the next piece; returns the stored copy. Null s: null, last_error 0.
    const char* append(const char* s);
    // Rewinds and returns the first piece (null for an empty builder).
    const char* first();
    // The next piece in append order; null at the end (last_error 0), then null with ERR_NO_DATA.
    const char* next();

private:
    struct Block;
    Block* new_block(uint32_t capacity);

    Block* first_ = nullptr;
    Block* write_ = nullptr;
    uint32_t block_size_ = 0;
    Block* read_ = nullptr;
    uint32_t read_offset_ = 0;
};

// Size of the process-wide scratch ring.
constexpr uint32_t kScratchRingSize = 65536;

// Overwrites size bytes with zeros in a way the compiler may not leave out (the memory is about
// to be freed or to go out of scope). Null or 0 does nothing.
void secure_zero(void* data, size_t size);
// secure_zero of the block, then free(). Null is ignored.
void free_wiped(void* data, size_t size);
// The same for a NUL-terminated heap text (wiped up to its NUL).
void free_wiped(char* text);

// A huge page, and the size from which a large working area is put on huge pages (page_alloc,
// heap_alloc_huge): below it, a block would mostly be the ends a huge page cannot cover.
constexpr size_t kHugePageSize = size_t{2} * 1024 * 1024;
constexpr size_t kHugeBlockFrom = 2 * kHugePageSize;

// Pages straight from the system, for large working areas that are made and dropped whole.
// page_alloc gives length bytes aligned to a page that read as zeros, or null when the system
// has none; from 4 MiB on the block starts on a huge page, so that page_advise_huge can cover it
// whole. page_free gives such a block back whole (null is ignored); page_advise_huge asks for
// huge pages over a range inside such a block, a hint that changes nothing where the system
// cannot follow it.
void* page_alloc(size_t length);
void page_free(void* block, size_t length);
void page_advise_huge(void* start, size_t length);
// Makes the pages of [start, start + length) resident and writable as a first write would, without
// changing a byte: a page already there stays as it is, so another thread may be writing into the
// range meanwhile. start is page aligned. False when the system refused (it has no such call, or
// the range is not all mapped).
bool page_populate(void* start, size_t length);
// Gives the heap's free pages back to the system: after work that is done once and leaves large
// free stretches behind (a start's listing of the store, a login's reading and parsing), so that
// the process holds what it keeps using and not the peak of that work.
void heap_release_free();
// A heap block (std::free gives it back) of length bytes for a large working area about to be
// filled (an arena chunk, a growing text, a list as long as the catalog), or null without memory.
// From 4 MiB on it starts on a huge page and huge pages are asked for over all of it: the system
// then supplies it in a few large pieces instead of one small page at a time, which costs more
// than most work done on the bytes. A smaller block is a plain std::malloc.
void* heap_alloc_huge(size_t length);
// The length heap_alloc_huge takes for a block of length bytes: from 4 MiB on, whole huge pages. A
// block asked for at that length uses the room its last huge page has anyway.
size_t heap_huge_length(size_t length);
// Makes *block (a std::malloc block of *capacity bytes, or null) hold at least wanted bytes. One
// large enough already stays as it is. Else a new block of heap_huge_length(wanted) bytes takes
// its place, asked for in huge pages, its first touched bytes made resident now (as zeros): a
// block kept for the next large text then costs no fresh pages when that comes, and the room left
// to grow costs memory only once a longer text is written into it. The old block is wiped whole and
// freed. False without memory (the old block then stays). Touches nothing but the block (no
// last_error), so a helper thread may run it.
bool heap_block_reserve(void** block, size_t* capacity, size_t wanted, size_t touched);

// Readies the huge pages just ahead of one writer filling a block front to back, on two helper
// threads: a fresh page costs the writer a fault that supplies it, which on some systems takes
// longer than filling it, and the system supplies pages to several threads at once. reached() is
// told where the writer stands in its block, where the block ends and how much more the writer
// is still to write at most; the whole huge pages past that place within those bounds, up to
// kAhead bytes on, are made resident (page_populate). The blocks told of must
// stay mapped until the object goes; it stops and joins its helpers when it goes. The writer's
// bytes are never touched, and a system without the call only leaves the writer to fault.
class PagesAhead {
public:
    static constexpr size_t kAhead = 4 * kHugePageSize;
    PagesAhead();
    ~PagesAhead();
    PagesAhead(const PagesAhead&) = delete;
    PagesAhead& operator=(const PagesAhead&) = delete;
    void reached(char* at, char* end, size_t still = SIZE_MAX);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One large heap block (std::malloc) kept between the working areas that take turns with it: the
// image of a catalog the store writes, the part of its text made on a helper, and the buffer the
// copy of it a requester gets is decrypted into are never needed at once, so the process keeps
// one such block for them all instead of one each. Safe from any thread.
// Takes the kept block (its size into *capacity), or null (*capacity 0) when none is kept. The
// block holds what its last user left in it.
uint8_t* large_block_take(size_t* capacity);
// Keeps a block of std::malloc for the next large_block_take: of it and a block kept already,
// the larger is kept and the other wiped and freed. Null is ignored.
void large_block_keep(uint8_t* block, size_t capacity);
// Wipes and frees the kept block, if any: a session that ends leaves nothing it read in memory.
void large_block_drop();
// The kept block lent for the life of the lease: taken into the holder's pointer and size when the
// lease is made, kept again from them (large_block_keep) when it goes, and the two emptied. The
// holder may grow or move the block meanwhile (and hand it to a record that frees what it holds
// at its end: that record must outlive the lease, which empties it first). The one way the kept
// block is borrowed.
class BlockLease {
public:
    BlockLease(uint8_t*& data, size_t& capacity) : data_(data), capacity_(capacity) {
        data_ = large_block_take(&capacity_);
    }
    ~BlockLease() {
        large_block_keep(data_, capacity_);
        data_ = nullptr;
        capacity_ = 0;
    }
    BlockLease(const BlockLease&) = delete;
    BlockLease& operator=(const BlockLease&) = delete;

private:
    uint8_t*& data_;
    size_t& capacity_;
};

// A slice of the scratch ring, valid until the ring has handed out about another 64 KiB.
// Sizes are rounded up to a multiple of 8, so slices are 8-byte aligned. A request larger than the
// ring is served from the heap instead; the last four such blocks are kept, older ones are freed.
void* scratch_alloc(size_t size);

// Formats the message (cut at 2,047 characters), writes it to standard error and, while tracing
// runs, as a trace error line of the module, then ends the process abnormally.
// Installed by the trace log while tracing runs: writes the fatal message as an error line of the
// module. Null (the default) writes nothing more than standard error.
extern void (*fatal_error_trace_hook)(const char* module, const char* message);

[[noreturn]] void fatal_error(const char* module, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// A standard allocator over heap_alloc_huge, for the lists whose length grows with the catalog.
template <class T>
struct HugeListAllocator {
    using value_type = T;
    HugeListAllocator() = default;
    template <class U>
    HugeListAllocator(const HugeListAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) fatal_error("HugeListAllocator", "Not enough memory");
        void* block = heap_alloc_huge(n * sizeof(T));
        if (block == nullptr) fatal_error("HugeListAllocator", "Not enough memory");
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t) { std::free(block); }
    template <class U>
    bool operator==(const HugeListAllocator<U>&) const {
        return true;
    }
};
template <class T>
using HugeList = std::vector<T, HugeListAllocator<T>>;
