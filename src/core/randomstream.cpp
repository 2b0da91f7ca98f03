#include "core/randomstream.h"

#include <cstdlib>
#include <mutex>

namespace {

// drand48 keeps its state in one static buffer of the C library.
std::mutex streamLock;

// drand48's generator: x' = (A x + C) mod 2^48, and the number x' / 2^48,
// exact in a double. Products are taken mod 2^64, a multiple of 2^48.
constexpr std::uint64_t MULTIPLIER = 0x5DEECE66D;
constexpr std::uint64_t ADDEND = 0xB;
constexpr std::uint64_t MASK = (std::uint64_t{1} << 48) - 1;
constexpr double SCALE = 0x1p-48;

std::uint64_t advance(std::uint64_t x) { return (MULTIPLIER * x + ADDEND) & MASK; }

// The state n numbers on, in O(log n): the map x -> a x + c applied n times
// is again such a map, built from its powers of two.
std::uint64_t jump(std::uint64_t x, std::size_t n) {
    std::uint64_t a = MULTIPLIER, c = ADDEND;  // the map applied 2^k times
    std::uint64_t an = 1, cn = 0;              // the map applied n mod 2^k times
    for (; n != 0; n >>= 1) {
        if ((n & 1) != 0) {
            an = a * an;
            cn = a * cn + c;
        }
        c = (a + 1) * c;
        a = a * a;
    }
    return (an * x + cn) & MASK;
}

// Sets the C library's state and returns the one it replaces. seed48 also
// resets the multiplier and addend to drand48's own, as srand48 does;
// nothing here changes them.
std::uint64_t exchangeState(std::uint64_t x) {
    unsigned short words[3] = {static_cast<unsigned short>(x), static_cast<unsigned short>(x >> 16),
                               static_cast<unsigned short>(x >> 32)};
    const unsigned short* old = seed48(words);
    return std::uint64_t{old[0]} | std::uint64_t{old[1]} << 16 | std::uint64_t{old[2]} << 32;
}

}  // namespace

void seedRandom(long seed) {
    std::lock_guard<std::mutex> hold(streamLock);
    srand48(seed);
}

double drawRandom() {
    std::lock_guard<std::mutex> hold(streamLock);
    return drand48();
}

RandomRange reserveRandom(std::size_t count) {
    if (count == 0) return {};
    std::lock_guard<std::mutex> hold(streamLock);
    const std::uint64_t from = exchangeState(0);
    exchangeState(jump(from, count));
    return RandomRange(from);
}

double RandomRange::draw() {
    state = advance(state);
    return static_cast<double>(state) * SCALE;
}
