#pragma once
// Memory in blocks of whole huge pages (2 MiB), advised to the kernel as
// such: records reached at random all over a large network then cost far
// fewer address-translation misses (fattree-16 on one thread: 4 % of a step).
// Where the system has no huge pages the blocks are ordinary memory.

#include <cstddef>

inline constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// bytes (a multiple of HUGE_PAGE), aligned to HUGE_PAGE; throws std::bad_alloc.
void* allocateHugeBlock(std::size_t bytes);
// A block allocateHugeBlock(bytes) returned.
void releaseHugeBlock(void* block, std::size_t bytes) noexcept;
