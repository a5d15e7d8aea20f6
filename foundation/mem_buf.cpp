#include "foundation/mem_buf.h"

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

#include "foundation/last_error.h"
#include "foundation/work_behind.h"

namespace {

constexpr uint32_t kMinBlock = 2048;
constexpr uint32_t kMaxBlock = 64u * 1024 * 1024;      // the largest size kept as asked
constexpr uint32_t kClampedBlock = 16u * 1024 * 1024;  // what a larger one becomes
constexpr uint32_t kMinReleased = 8;                   // smaller released blocks are abandoned
constexpr uint32_t kInternMax = 2048;
constexpr uint32_t kNameTableStep = 64;

uint32_t clamp_arena_block(uint32_t size) {
    if (size < kMinBlock) return kMinBlock;
    if (size > kMaxBlock) return kClampedBlock;
    return size;
}

// The name table lives inside the arena, where nothing is aligned, so its slots are read and
// written byte-wise.
const char* load_ptr(const char* slot) {
    const char* p;
    std::memcpy(&p, slot, sizeof p);
    return p;
}
void store_ptr(char* slot, const char* p) {
    std::memcpy(slot, &p, sizeof p);
}

}  // namespace

// Both chain headers start with the next pointer; the data bytes follow the header.
struct MemBuf::Chunk {
    Chunk* next;
    uint32_t capacity;
    uint32_t used;
    char* data() { return reinterpret_cast<char*>(this + 1); }
};

// A released block. A 32-bit pointer and a 32-bit size fit into the block itself; with 64-bit
// pointers they do not, so the list is kept beside the arena: the entry at the back of the array
// is the head of the list (the block released last).
struct FreeBlock {
    char* block;
    uint32_t size;
};

// Sits at the start of the first chunk's data and counts as used from construction on. The
// chunk header is 16 bytes and the chunk comes from malloc, so this record is aligned.
struct MemBuf::Info {
    uint32_t name_capacity;
    uint32_t name_count;
    char* name_table;  // name_capacity unaligned pointer slots, sorted by strcmp
    uint32_t default_block;
    uint32_t free_count;
    uint32_t free_capacity;
    uint32_t free_most;  // no released block is larger: a longer request skips the list
    FreeBlock* free_list;
    char empty[8];  // empty[0] is the arena's shared empty string
};

MemBuf::MemBuf(uint32_t block_size) {
    uint32_t size = clamp_arena_block(block_size);
    first_ = current_ = new_chunk(size);
    Info* in = reinterpret_cast<Info*>(first_->data());
    std::memset(in, 0, sizeof *in);
    in->default_block = size;
    first_->used = sizeof(Info);
}

MemBuf::~MemBuf() {
    if (first_ == nullptr) return;
    std::free(info()->free_list);
    for (Chunk* c = first_; c != nullptr;) {
        Chunk* next = c->next;
        if (wipe_) secure_zero(c->data(), c->capacity);
        std::free(c);
        c = next;
    }
}

void MemBuf::set_wipe_on_free() {
    wipe_ = true;
}

MemBuf::Info* MemBuf::info() const {
    return reinterpret_cast<Info*>(first_->data());
}

MemBuf::Chunk* MemBuf::new_chunk(uint32_t capacity) {
    // A chunk on huge pages takes the rest of its last one too.
    const size_t whole = heap_huge_length(sizeof(Chunk) + capacity);
    if (whole - sizeof(Chunk) <= UINT32_MAX)
        capacity = static_cast<uint32_t>(whole - sizeof(Chunk));
    Chunk* c = static_cast<Chunk*>(heap_alloc_huge(sizeof(Chunk) + capacity));
    if (c == nullptr) fatal_error("MemBuf", "Not enough memory");
    c->next = nullptr;
    c->capacity = capacity;
    c->used = 0;
    return c;
}

void MemBuf::reset() {
    if (first_ == nullptr) return;
    for (Chunk* c = first_->next; c != nullptr;) {
        Chunk* next = c->next;
        if (wipe_) secure_zero(c->data(), c->capacity);
        std::free(c);
        c = next;
    }
    if (wipe_) secure_zero(first_->data() + sizeof(Info), first_->capacity - sizeof(Info));
    first_->next = nullptr;
    Info* in = info();
    in->name_capacity = 0;
    in->name_count = 0;
    in->name_table = nullptr;
    std::fill(std::begin(recent_), std::end(recent_), nullptr);  // the names went with the chunks
    in->free_count = 0;  // the array itself is kept for reuse
    in->free_most = 0;
    first_->used = sizeof(Info);
    current_ = first_;
}

void* MemBuf::bump(uint32_t length) {
    Chunk* c = current_;
    if (uint64_t{c->used} + length > c->capacity) {
        Info* in = info();
        uint64_t capacity = in->default_block;
        if (length > in->default_block) capacity += length;
        if (capacity > UINT32_MAX - sizeof(Chunk)) fatal_error("MemBuf", "Not enough memory");
        // The tail of the chunk being left behind stays usable through the free list.
        release(c->data() + c->used, c->capacity - c->used);
        c->used = c->capacity;
        Chunk* fresh = new_chunk(static_cast<uint32_t>(capacity));
        fresh->next = c->next;
        c->next = fresh;
        current_ = c = fresh;
    }
    char* p = c->data() + c->used;
    c->used += length;
    return p;
}

void* MemBuf::alloc(const void* source, uint32_t length) {
    if (first_ == nullptr) {
        last_error = ERR_MEMORY;
        return nullptr;
    }
    if (length == 0) length = 1;
    char* result = nullptr;
    Info* in = info();
    if (length >= kMinReleased && length <= in->free_most) {
        // Best fit in list order (head first): an exact fit ends the search, and among equal
        // sizes the block nearer the head wins.
        FreeBlock* list = in->free_list;
        uint32_t best = UINT32_MAX;
        uint32_t most = 0;
        for (uint32_t i = in->free_count; i-- > 0;) {
            uint32_t size = list[i].size;
            most = std::max(most, size);
            if (size < length) continue;
            if (best == UINT32_MAX || size < list[best].size) best = i;
            if (size == length) break;
        }
        // A search that found nothing went through the whole list: its largest block is known.
        if (best == UINT32_MAX) in->free_most = most;
        if (best != UINT32_MAX) {
            FreeBlock& b = list[best];
            if (uint64_t{b.size} >= uint64_t{length} + kMinReleased) {
                // Hand out the tail; the front stays on the list where it was.
                b.size -= length;
                result = b.block + b.size;
            } else {
                result = b.block;
                std::memmove(&list[best], &list[best + 1],
                             (in->free_count - best - 1) * sizeof(FreeBlock));
                --in->free_count;
            }
        }
    }
    if (result == nullptr) result = static_cast<char*>(bump(length));
    if (source != nullptr) std::memcpy(result, source, length);
    return result;
}

void* MemBuf::release(void* block, uint32_t length) {
    if (wipe_ && block != nullptr) secure_zero(block, length);
    if (block == nullptr || length < kMinReleased || first_ == nullptr) return block;
    Info* in = info();
    if (in->free_count == in->free_capacity) {
        uint32_t capacity = in->free_capacity == 0 ? 16 : in->free_capacity * 2;
        void* grown = std::realloc(in->free_list, size_t{capacity} * sizeof(FreeBlock));
        if (grown == nullptr) fatal_error("MemBuf", "Not enough memory");
        in->free_list = static_cast<FreeBlock*>(grown);
        in->free_capacity = capacity;
    }
    in->free_list[in->free_count++] = FreeBlock{static_cast<char*>(block), length};
    in->free_most = std::max(in->free_most, length);
    return block;
}

void* MemBuf::alloc_aligned(uint32_t length, uint32_t align) {
    if (length == 0) length = 1;
    if (uint64_t{length} + align - 1 > UINT32_MAX) fatal_error("MemBuf", "Not enough memory");
    void* raw = alloc(nullptr, length + align - 1);
    if (raw == nullptr) return nullptr;
    auto at = reinterpret_cast<uintptr_t>(raw);
    return reinterpret_cast<void*>((at + align - 1) & ~(uintptr_t{align} - 1));
}

char* MemBuf::strdup(const char* s) {
    if (s == nullptr) return first_ == nullptr ? nullptr : info()->empty;
    size_t n = std::strlen(s) + 1;
    if (n > UINT32_MAX) fatal_error("MemBuf", "Not enough memory");
    return static_cast<char*>(alloc(s, static_cast<uint32_t>(n)));
}

char16_t* MemBuf::wcsdup(const char16_t* s) {
    static const char16_t kEmpty[1] = {0};
    if (s == nullptr) s = kEmpty;
    size_t units = 1;
    while (s[units - 1] != 0) ++units;
    size_t bytes = units * sizeof(char16_t);
    if (bytes + 1 > UINT32_MAX) fatal_error("MemBuf", "Not enough memory");
    // Arena blocks are unaligned; one spare byte lets the copy start on an even address so the
    // caller can read it as char16_t. Releasing the copy with its own length stays inside the
    // block.
    char* p = static_cast<char*>(alloc(nullptr, static_cast<uint32_t>(bytes + 1)));
    if (p == nullptr) return nullptr;
    if (reinterpret_cast<uintptr_t>(p) & 1) ++p;
    std::memcpy(p, s, bytes);
    return reinterpret_cast<char16_t*>(p);
}

const char* MemBuf::intern(const char* name, uint32_t length) {
    if (first_ == nullptr) {
        last_error = ERR_MEMORY;
        return nullptr;
    }
    Info* in = info();
    if (name == nullptr) return in->empty;
    char local[kInternMax + 1];
    uint32_t n = 0;
    uint32_t limit = length < kInternMax ? length : kInternMax;
    while (n < limit && name[n] != 0) {
        local[n] = name[n];
        ++n;
    }
    local[n] = 0;
    uint32_t hash = 2166136261u;
    for (uint32_t i = 0; i < n; ++i) hash = (hash ^ static_cast<uint8_t>(local[i])) * 16777619u;
    const char*& recent = recent_[hash % kRecentNames];
    if (recent != nullptr && std::strcmp(recent, local) == 0) return recent;

    uint32_t lo = 0, hi = in->name_count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        const char* entry = load_ptr(in->name_table + size_t{mid} * sizeof(char*));
        int cmp = std::strcmp(entry, local);
        if (cmp == 0) return recent = entry;
        if (cmp < 0)
            lo = mid + 1;
        else
            hi = mid;
    }

    if (in->name_count == in->name_capacity) {
        uint32_t capacity = in->name_capacity + kNameTableStep;
        char* table =
            static_cast<char*>(alloc(nullptr, static_cast<uint32_t>(capacity * sizeof(char*))));
        in = info();
        if (in->name_count != 0)
            std::memcpy(table, in->name_table, size_t{in->name_count} * sizeof(char*));
        in->name_table = table;  // the old table's bytes stay behind in the arena
        in->name_capacity = capacity;
    }
    char* copy = strdup(local);
    in = info();
    char* at = in->name_table + size_t{lo} * sizeof(char*);
    std::memmove(at + sizeof(char*), at, size_t{in->name_count - lo} * sizeof(char*));
    store_ptr(at, copy);
    ++in->name_count;
    return recent = copy;
}

bool MemBuf::contains(const char* name) const {
    if (name == nullptr || first_ == nullptr) return false;
    const Info* in = info();
    uint32_t lo = 0, hi = in->name_count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        int cmp = std::strcmp(load_ptr(in->name_table + size_t{mid} * sizeof(char*)), name);
        if (cmp == 0) return true;
        if (cmp < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return false;
}

void MemBuf::room(char** at, char** end) const {
    *at = current_->data() + current_->used;
    *end = current_->data() + current_->capacity;
}

void MemBuf::set_block_size(uint32_t size) {
    if (first_ == nullptr) return;
    Info* in = info();
    uint32_t s = size > in->default_block ? size : in->default_block;
    in->default_block = s > kMaxBlock ? kClampedBlock : s;
}

uint32_t MemBuf::block_size() const {
    return first_ == nullptr ? 0 : info()->default_block;
}

size_t heap_huge_length(size_t length) {
    if (length < kHugeBlockFrom || length > SIZE_MAX - kHugePageSize) return length;
    return (length + kHugePageSize - 1) & ~(kHugePageSize - 1);
}

void* heap_alloc_huge(size_t length) {
    if (length < kHugeBlockFrom) return std::malloc(length);
    if (length > SIZE_MAX - kHugePageSize) return nullptr;
    // Whole huge pages: the last one is then not left to small pages either.
    const size_t whole = heap_huge_length(length);
    void* block = nullptr;
    if (posix_memalign(&block, kHugePageSize, whole) != 0) return nullptr;
    page_advise_huge(block, whole);
    return block;
}

bool heap_block_reserve(void** block, size_t* capacity, size_t wanted, size_t touched) {
    if (*block != nullptr && *capacity >= wanted) return true;
    wanted = heap_huge_length(wanted);
    void* fresh = heap_alloc_huge(wanted);
    if (fresh == nullptr) return false;
    std::memset(fresh, 0, std::min(touched, wanted));
    free_wiped(*block, *capacity);
    *block = fresh;
    *capacity = wanted;
    return true;
}

// ---------------------------------------------------------------------------------------------

struct PagesAhead::State {
    std::mutex mutex;
    std::condition_variable wake;
    char* next = nullptr;       // the next huge page to ready
    char* bound = nullptr;      // pages up to here are wanted
    char* block_end = nullptr;  // the end of the block the writer is in
    bool stopping = false;
    bool refused = false;  // the system refused a page (it may lack the call): no more tried
    // Last: stopped and joined before what they wait on goes.
    WorkBehind helpers[2];

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock,
                      [&] { return stopping || (!refused && next != nullptr && next < bound); });
            if (stopping) return;
            char* page = next;
            next += kHugePageSize;
            lock.unlock();
            const bool made = page_populate(page, kHugePageSize);
            lock.lock();
            if (!made) refused = true;
        }
    }
};

PagesAhead::PagesAhead() = default;

PagesAhead::~PagesAhead() {
    if (state_ == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    state_.reset();
}

void PagesAhead::reached(char* at, char* end, size_t still) {
    const auto whole = [](char* p, bool up) {
        const uintptr_t v = reinterpret_cast<uintptr_t>(p);
        const uintptr_t down = v & ~(uintptr_t{kHugePageSize} - 1);
        return reinterpret_cast<char*>(up && down != v ? down + kHugePageSize : down);
    };
    // The page the writer is in is its own to fault; only whole pages inside the block go ahead.
    char* from = whole(at, true);
    const size_t room = static_cast<size_t>(end - at);
    char* to = whole(at + std::min({room, still, kAhead}), false);
    if (from >= to) return;
    if (state_ == nullptr) {
        state_ = std::make_unique<State>();
        State* s = state_.get();
        for (WorkBehind& helper : s->helpers) helper.start([s] { s->run(); });
    }
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.refused) return;
        if (end != s.block_end || s.next < from) s.next = from;
        s.block_end = end;
        s.bound = to;
    }
    s.wake.notify_all();
}

// ---------------------------------------------------------------------------------------------

namespace {
constexpr uint32_t kStrMinBlock = 2048;
constexpr uint32_t kStrMaxBlock = 1024 * 1024;
}  // namespace

struct StrBuf::Block {
    Block* next;
    uint32_t used;
    uint32_t capacity;
    char* data() { return reinterpret_cast<char*>(this + 1); }
};

StrBuf::StrBuf(uint32_t block_size) {
    block_size_ = block_size < kStrMinBlock   ? kStrMinBlock
                  : block_size > kStrMaxBlock ? kStrMaxBlock
                                              : block_size;
    first_ = write_ = new_block(block_size_);
}

StrBuf::~StrBuf() {
    for (Block* b = first_; b != nullptr;) {
        Block* next = b->next;
        std::free(b);
        b = next;
    }
}

StrBuf::Block* StrBuf::new_block(uint32_t capacity) {
    Block* b = static_cast<Block*>(std::malloc(sizeof(Block) + capacity));
    if (b == nullptr) fatal_error("StrBuf", "Not enough memory");
    b->next = nullptr;
    b->used = 0;
    b->capacity = capacity;
    return b;
}

const char* StrBuf::append(const char* s) {
    if (s == nullptr) {
        last_error = 0;
        return nullptr;
    }
    if (write_ == nullptr) {
        last_error = ERR_MEMORY;
        return nullptr;
    }
    size_t n = std::strlen(s) + 1;
    if (n > UINT32_MAX - sizeof(Block)) fatal_error("StrBuf", "Not enough memory");
    if (write_->used + n > write_->capacity) {
        uint32_t capacity = n > block_size_ ? static_cast<uint32_t>(n) : block_size_;
        Block* b = new_block(capacity);
        write_->next = b;
        write_ = b;
    }
    char* copy = write_->data() + write_->used;
    std::memcpy(copy, s, n);
    write_->used += static_cast<uint32_t>(n);
    return copy;
}

const char* StrBuf::first() {
    read_ = first_;
    read_offset_ = 0;
    return next();
}

const char* StrBuf::next() {
    if (first_ == nullptr) {
        last_error = ERR_MEMORY;
        return nullptr;
    }
    if (read_ == nullptr) {
        last_error = ERR_NO_DATA;
        return nullptr;
    }
    while (read_offset_ >= read_->used) {
        read_ = read_->next;
        read_offset_ = 0;
        if (read_ == nullptr) {
            last_error = 0;
            return nullptr;
        }
    }
    const char* piece = read_->data() + read_offset_;
    read_offset_ += static_cast<uint32_t>(std::strlen(piece) + 1);
    return piece;
}

// ---------------------------------------------------------------------------------------------

namespace {

alignas(16) char g_ring[kScratchRingSize];
uint32_t g_ring_offset = 0;

// Requests larger than the ring come from the heap. The last few are kept so that the same
// "use or copy at once" rule holds for them; the oldest is freed when a new one arrives.
constexpr int kOversizedKept = 4;
void* g_oversized[kOversizedKept];
int g_oversized_next = 0;

}  // namespace

void* scratch_alloc(size_t size) {
    if (size > SIZE_MAX - 7) fatal_error("scratch_alloc", "Not enough memory");
    size_t rounded = (size + 7) & ~size_t{7};
    if (rounded > kScratchRingSize) {
        void* p = std::malloc(rounded);
        if (p == nullptr) fatal_error("scratch_alloc", "Not enough memory");
        std::free(g_oversized[g_oversized_next]);
        g_oversized[g_oversized_next] = p;
        g_oversized_next = (g_oversized_next + 1) % kOversizedKept;
        return p;
    }
    if (g_ring_offset + rounded <= kScratchRingSize) {
        char* p = g_ring + g_ring_offset;
        g_ring_offset += static_cast<uint32_t>(rounded);
        return p;
    }
    g_ring_offset = static_cast<uint32_t>(rounded);
    return g_ring;
}

void (*fatal_error_trace_hook)(const char* module, const char* message) = nullptr;

void fatal_error(const char* module, const char* format, ...) {
    char message[2048];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (n < 0) message[0] = 0;
    if (module == nullptr) module = "";
    std::fprintf(stderr, "%s: %s\n", module, message);
    std::fflush(stderr);
    if (fatal_error_trace_hook != nullptr) fatal_error_trace_hook(module, message);
    std::abort();
}

void secure_zero(void* data, size_t size) {
    if (data != nullptr && size != 0) explicit_bzero(data, size);
}

void free_wiped(void* data, size_t size) {
    if (data == nullptr) return;
    secure_zero(data, size);
    std::free(data);
}

void free_wiped(char* text) {
    if (text != nullptr) free_wiped(text, std::strlen(text));
}

namespace {

struct LargeBlock {
    std::mutex mutex;
    uint8_t* data = nullptr;
    size_t capacity = 0;
};

// Never destroyed: a helper may give a block back while the process ends (after the statics of
// this file are gone).
LargeBlock& large_block() {
    static LargeBlock* const kept = new LargeBlock;
    return *kept;
}

}  // namespace

uint8_t* large_block_take(size_t* capacity) {
    LargeBlock& kept = large_block();
    std::lock_guard<std::mutex> lock(kept.mutex);
    uint8_t* block = kept.data;
    *capacity = kept.capacity;
    kept.data = nullptr;
    kept.capacity = 0;
    return block;
}

void large_block_keep(uint8_t* block, size_t capacity) {
    if (block == nullptr) return;
    uint8_t* other = block;
    size_t other_capacity = capacity;
    {
        LargeBlock& kept = large_block();
        std::lock_guard<std::mutex> lock(kept.mutex);
        if (kept.data == nullptr || kept.capacity < capacity) {
            std::swap(other, kept.data);
            std::swap(other_capacity, kept.capacity);
        }
    }
    free_wiped(other, other_capacity);
}

void large_block_drop() {
    size_t capacity = 0;
    uint8_t* block = large_block_take(&capacity);
    free_wiped(block, capacity);
}
