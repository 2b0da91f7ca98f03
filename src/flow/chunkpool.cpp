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
    for (const std::vector<Flowchunk*>& blocks : free)
        for (Flowchunk* b : blocks) release(b);
}

Flowchunk* ChunkPool::take(std::uint32_t n, std::uint32_t& cap) {
    const int c = classOf(n);
    if (c >= CLASSES) throw std::bad_alloc();
    cap = std::uint32_t{1} << c;
    std::vector<Flowchunk*>& blocks = free[c];
    if (blocks.empty()) {
        // Room on the stack for every block out of this class, so that
        // handing one back never allocates.
        if (++made[c] > blocks.capacity()) blocks.reserve(2 * made[c]);
        return allocate(cap);
    }
    Flowchunk* b = blocks.back();
    blocks.pop_back();
    return b;
}

void ChunkPool::give(Flowchunk* block, std::uint32_t cap) {
    std::vector<Flowchunk*>& blocks = free[classOf(cap)];
    // A block this pool did not make (it came with a list's storage) may
    // find the stack full: the heap takes it back.
    if (blocks.size() == blocks.capacity()) release(block);
    else blocks.push_back(block);
}

Flowchunk* ChunkPool::allocate(std::uint32_t cap) {
    return static_cast<Flowchunk*>(::operator new(std::size_t{cap} * sizeof(Flowchunk)));
}

void ChunkPool::release(Flowchunk* block) { ::operator delete(block); }
