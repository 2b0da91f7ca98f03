#include "core/hugeblock.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void* allocateHugeBlock(std::size_t bytes) {
    void* block = ::operator new(bytes, std::align_val_t{HUGE_PAGE});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(block, bytes, MADV_HUGEPAGE);  // advice only: refused, the block stays usable
#endif
    return block;
}

void releaseHugeBlock(void* block) noexcept { ::operator delete(block, std::align_val_t{HUGE_PAGE}); }
