// Pages straight from the system (mem_buf.h).
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "foundation/mem_buf.h"

namespace {

void* map_pages(size_t length) {
    void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

}  // namespace

void* page_alloc(size_t length) {
    if (length < kHugeBlockFrom) return map_pages(length);
    // A huge page more than asked for, then the pages before the first huge page boundary and
    // those after the block are given back: page_free(block, length) unmaps exactly the rest.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (length > SIZE_MAX - kHugePageSize - page) return nullptr;
    const size_t pages = (length + page - 1) & ~(page - 1);
    char* map = static_cast<char*>(map_pages(pages + kHugePageSize));
    if (map == nullptr) return nullptr;
    const uintptr_t at = reinterpret_cast<uintptr_t>(map);
    char* block = map + (((at + kHugePageSize - 1) & ~(kHugePageSize - 1)) - at);
    if (block > map) munmap(map, static_cast<size_t>(block - map));
    char* end = map + pages + kHugePageSize;
    if (end > block + pages) munmap(block + pages, static_cast<size_t>(end - (block + pages)));
    return block;
}

void page_free(void* block, size_t length) {
    if (block != nullptr) munmap(block, length);
}

void page_advise_huge(void* start, size_t length) {
#ifdef MADV_HUGEPAGE
    madvise(start, length, MADV_HUGEPAGE);
#else
    (void)start;
    (void)length;
#endif
}

bool page_populate(void* start, size_t length) {
    // Older headers lack the name; a system without the call refuses it, which the caller takes
    // as its answer.
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;
#endif
    return madvise(start, length, MADV_POPULATE_WRITE) == 0;
}

void heap_release_free() {
    // glibc gives back the free pages of every arena, not only the top of the main one.
    (void)malloc_trim(0);
}
