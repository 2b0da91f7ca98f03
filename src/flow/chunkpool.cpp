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
    for (const SizeClass& c : classes)
        for (Flowchunk* b : c.free) release(b);
}

Flowchunk* ChunkPool::take(std::uint32_t n, std::uint32_t& cap) {
    const int c = classOf(n);
    if (c >= CLASSES) throw std::bad_alloc();
    cap = std::uint32_t{1} << c;
    if (static_cast<std::size_t>(c) >= classes.size()) classes.resize(c + 1);
    SizeClass& sc = classes[c];
    std::vector<Flowchunk*>& blocks = sc.free;
    if (blocks.empty()) {
        // Room on the stack for every block out of this class, so that
        // handing one back never allocates.
        if (++sc.made > blocks.capacity()) blocks.reserve(2 * sc.made);
        return allocate(cap);
    }
    Flowchunk* b = blocks.back();
    blocks.pop_back();
    return b;
}

void ChunkPool::give(Flowchunk* block, std::uint32_t cap) {
    const std::size_t c = static_cast<std::size_t>(classOf(cap));
    // A block this pool did not make (it came with a list's storage) may
    // find no stack or a full one: the heap takes it back.
    if (c >= classes.size() || classes[c].free.size() == classes[c].free.capacity()) {
        release(block);
        return;
    }
    classes[c].free.push_back(block);
}

Flowchunk* ChunkPool::allocate(std::uint32_t cap) {
    return static_cast<Flowchunk*>(::operator new(std::size_t{cap} * sizeof(Flowchunk)));
}

void ChunkPool::release(Flowchunk* block) { ::operator delete(block); }
