#pragma once
// Free blocks of chunk storage, kept by size class (1, 2, 4, ... chunks) for
// the lists of one link: a list that empties hands its block back, and the
// next list to need one takes it, so that a running network neither holds
// storage for lists that are empty nor goes to the heap every step.
//
// Not thread-safe: a pool serves the lists that one link's step writes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flow/flowchunk.h"

class ChunkPool {
public:
    ChunkPool() = default;
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;
    ~ChunkPool();

    // A block of at least n chunks; cap receives its real size.
    Flowchunk* take(std::uint32_t n, std::uint32_t& cap);
    // Takes back a block that take returned, cap its size.
    void give(Flowchunk* block, std::uint32_t cap);

    // Blocks a pool-less list uses: straight from the heap and back.
    static Flowchunk* allocate(std::uint32_t cap);
    static void release(Flowchunk* block);

private:
    static constexpr int CLASSES = 32;
    // A stack of pointers rather than links through the blocks: taking a
    // block then reads nothing of the block itself.
    struct SizeClass {
        std::vector<Flowchunk*> free;
        std::size_t made = 0;  // blocks of the class this pool allocated
    };
    // Up to the largest class taken so far: most links use a few small
    // ones, and a network has many links.
    std::vector<SizeClass> classes;
};
