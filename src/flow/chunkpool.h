#pragma once
// Free blocks of chunk storage, kept by size class (1, 2, 4, ... 32 chunks)
// for the lists of one link: a list that empties hands its block back, and the
// next list to need one takes it, so that a running network neither holds
// storage for lists that are empty nor goes to the heap every step.
//
// Not thread-safe: a pool serves the lists that one link's step writes.

#include <array>
#include <cstddef>
#include <cstdint>

#include "flow/flowchunk.h"

class ChunkPool {
public:
    ChunkPool() = default;
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;
    ~ChunkPool();

    // A block of at least n chunks; cap receives its real size.
    Flowchunk* take(std::uint32_t n, std::uint32_t& cap);
    // Takes back a block that take returned, cap its size. Never allocates.
    void give(Flowchunk* block, std::uint32_t cap) noexcept;
    // Starts loading the first free block of every class, which the link's
    // next step takes first: its blocks were last touched a step ago.
    void warm() const noexcept {
        for (const Flowchunk* b : freeblocks)
            if (b != nullptr) __builtin_prefetch(b);
    }

    // Blocks a pool-less list uses: straight from the heap and back.
    static Flowchunk* allocate(std::uint32_t cap);
    static void release(Flowchunk* block);

private:
    static constexpr int CLASSES = 32;
    // Blocks of more than 2^LARGEST_KEPT chunks go back to the heap: a pool
    // would keep one of every large class some list of its link ever
    // reached, and over a long run on many small links that is most of the
    // memory (dumbbell-10000 after 1 500 steps: 705 MB, 417 MB without).
    static constexpr int LARGEST_KEPT = 5;
    // The free blocks of each kept class, linked through their first bytes:
    // the block is written as soon as it is taken anyway, and a list of them
    // costs no room beside them. Held in the pool itself, so that a link's
    // step does not first load an array of its own to find them.
    std::array<Flowchunk*, LARGEST_KEPT + 1> freeblocks{};
    std::uint8_t takenclasses = 0;  // bit c: a block of class c was handed out
};
