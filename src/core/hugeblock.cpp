#include "core/hugeblock.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__linux__)
// Straight from the kernel, trimmed to a huge-page boundary: a mapping of
// its own, which the advice covers whole and which leaves the heap alone.
void* allocateHugeBlock(std::size_t bytes) {
    const std::size_t span = bytes + HUGE_PAGE;
    void* got = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (got == MAP_FAILED) throw std::bad_alloc();
    auto* start = static_cast<unsigned char*>(got);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t head = (HUGE_PAGE - at % HUGE_PAGE) % HUGE_PAGE;
    if (head != 0) munmap(start, head);
    if (HUGE_PAGE - head != 0) munmap(start + head + bytes, HUGE_PAGE - head);
#if defined(MADV_HUGEPAGE)
    madvise(start + head, bytes, MADV_HUGEPAGE);  // advice only: refused, the block stays usable
#endif
    return start + head;
}

void releaseHugeBlock(void* block, std::size_t bytes) noexcept { munmap(block, bytes); }
#else
void* allocateHugeBlock(std::size_t bytes) {
    return ::operator new(bytes, std::align_val_t{HUGE_PAGE});
}

void releaseHugeBlock(void* block, std::size_t) noexcept {
    ::operator delete(block, std::align_val_t{HUGE_PAGE});
}
#endif
