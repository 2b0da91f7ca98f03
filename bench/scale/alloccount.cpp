// The program's own global allocation functions. They take the place of the
// standard library's for every shared object of the process, so the
// library's allocations are counted too.

#include "alloccount.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Global because the allocation functions have nowhere else to keep it;
// atomic because the library may allocate from several threads.
std::atomic<std::uint64_t> allocations{0};

// Counts the request once, before trying it, so retries after a new handler add nothing and a
// request that ends in bad_alloc is still counted.
void* allocate(std::size_t size, std::size_t alignment) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the loop would take for exhausted memory, while operator
    // new must give a non-null pointer even for zero bytes.
    if (size == 0) size = 1;
    for (;;) {
        void* p = nullptr;
        // malloc already aligns for max_align_t; only stricter requests, such as 64 bytes where
        // that is 16, need posix_memalign. Its result is reset to null on failure so both branches
        // share one test.
        if (alignment <= alignof(std::max_align_t)) p = std::malloc(size);
        else if (posix_memalign(&p, alignment, size) != 0) p = nullptr;
        if (p != nullptr) return p;
        // Fetched anew on each pass, since a handler may free memory, install another handler or
        // remove itself. Without one the loop ends in the throw.
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

// Turns only bad_alloc into null; any other exception leaving a handler meets noexcept and
// terminates the program.
void* allocateNoThrow(std::size_t size, std::size_t alignment) noexcept {
    try {
        return allocate(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

constexpr std::size_t PLAIN = alignof(std::max_align_t);

}  // namespace

namespace scale {
// Relaxed order is enough because the count guards no other data. Callers take the difference of
// two readings.
std::uint64_t allocationCount() { return allocations.load(std::memory_order_relaxed); }
}  // namespace scale

void* operator new(std::size_t size) { return allocate(size, PLAIN); }
void* operator new[](std::size_t size) { return allocate(size, PLAIN); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, PLAIN);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, PLAIN);
}
void* operator new(std::size_t size, std::align_val_t al) {
    return allocate(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al) {
    return allocate(size, static_cast<std::size_t>(al));
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, static_cast<std::size_t>(al));
}

// Every form can use free, because malloc and posix_memalign memory are both released by it, and
// null is ignored. Size and alignment are therefore not needed.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
