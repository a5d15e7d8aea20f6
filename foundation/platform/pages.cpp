// Pages straight from the system (mem_buf.h).
#include <malloc.h>
#include <sys/mman.h>

#include "foundation/mem_buf.h"

void* page_alloc(size_t length) {
    void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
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

void heap_release_free() {
    // glibc gives back the free pages of every arena, not only the top of the main one.
    (void)malloc_trim(0);
}
