#include "flow/chunkpool.h"

#include <bit>
#include <cstring>
#include <new>

namespace {

// The size class of a block of at least n chunks: the exponent of the
// power of two that holds n.
int classOf(std::uint32_t n) { return n <= 1 ? 0 : std::bit_width(n - 1); }

// A free block holds the next free block of its class in its first bytes.
Flowchunk* nextFree(const Flowchunk* block) {
    Flowchunk* next;
    std::memcpy(&next, static_cast<const void*>(block), sizeof next);
    return next;
}

void setNextFree(Flowchunk* block, Flowchunk* next) {
    std::memcpy(static_cast<void*>(block), &next, sizeof next);
}

}  // namespace

ChunkPool::~ChunkPool() {
    for (Flowchunk* b : freeblocks)
        while (b != nullptr) {
            Flowchunk* next = nextFree(b);
            release(b);
            b = next;
        }
}

Flowchunk* ChunkPool::take(std::uint32_t n, std::uint32_t& cap) {
    const int c = classOf(n);
    if (c >= CLASSES) throw std::bad_alloc();
    cap = std::uint32_t{1} << c;
    if (c > LARGEST_KEPT) return allocate(cap);
    takenclasses |= static_cast<std::uint8_t>(1u << c);
    Flowchunk*& first = freeblocks[c];
    if (first == nullptr) return allocate(cap);
    Flowchunk* b = first;
    first = nextFree(b);
    // The next take reads that block's link: fetch it now, not then.
    if (first != nullptr) __builtin_prefetch(first);
    return b;
}

void ChunkPool::give(Flowchunk* block, std::uint32_t cap) noexcept {
    const std::size_t c = static_cast<std::size_t>(classOf(cap));
    // A large block, or one of a class this pool never handed out (it came
    // with a list's storage), goes back to the heap.
    if (c > static_cast<std::size_t>(LARGEST_KEPT) || (takenclasses & (1u << c)) == 0) {
        release(block);
        return;
    }
    setNextFree(block, freeblocks[c]);
    freeblocks[c] = block;
}

Flowchunk* ChunkPool::allocate(std::uint32_t cap) {
    return static_cast<Flowchunk*>(::operator new(std::size_t{cap} * sizeof(Flowchunk)));
}

void ChunkPool::release(Flowchunk* block) { ::operator delete(block); }
