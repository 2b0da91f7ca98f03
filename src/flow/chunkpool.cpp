#include "flow/chunkpool.h"

#include <new>

namespace {

// The size class of a block of at least n chunks: the exponent of the
// power of two that holds n.
int classOf(std::uint32_t n) {
    int c = 0;
    while ((std::uint32_t{1} << c) < n) ++c;
    return c;
}

}  // namespace

ChunkPool::~ChunkPool() {
    for (FreeBlock*& head : free) {
        while (head != nullptr) {
            FreeBlock* b = head;
            head = b->next;
            release(reinterpret_cast<Flowchunk*>(b));
        }
    }
}

Flowchunk* ChunkPool::take(std::uint32_t n, std::uint32_t& cap) {
    const int c = classOf(n);
    if (c >= CLASSES) throw std::bad_alloc();
    cap = std::uint32_t{1} << c;
    if (FreeBlock* b = free[c]) {
        free[c] = b->next;
        return reinterpret_cast<Flowchunk*>(b);
    }
    return allocate(cap);
}

void ChunkPool::give(Flowchunk* block, std::uint32_t cap) {
    const int c = classOf(cap);
    FreeBlock* b = reinterpret_cast<FreeBlock*>(block);
    b->next = free[c];
    free[c] = b;
}

Flowchunk* ChunkPool::allocate(std::uint32_t cap) {
    return static_cast<Flowchunk*>(::operator new(std::size_t{cap} * sizeof(Flowchunk)));
}

void ChunkPool::release(Flowchunk* block) { ::operator delete(block); }
