#pragma once
// The one random stream of the process: the platform's 48-bit generator,
// seeded by set_randomseed and drawn by the link engine. Every network of the
// process shares it, and two networks may be stepped on two threads at once,
// so each draw, reservation and seeding holds one lock: the generator's state
// is never raced. Draws then interleave in whatever order the threads take,
// so only networks stepped one after the other in one thread are
// reproducible; the sequence one network draws alone is drand48's, unchanged.

#include <cstddef>
#include <cstdint>

// Seeds the stream (srand48).
void seedRandom(long seed);

// The next uniform number in [0, 1) (drand48).
double drawRandom();

// The next count numbers of the stream, taken in one go: the stream jumps
// past them, and whoever holds the range draws them later, on any thread,
// without the lock. They are the numbers drand48 would have given in their
// place, so a link can take its place in the stream's order first and draw
// its flows' numbers while other links take theirs.
class RandomRange {
public:
    RandomRange() = default;
    // The next number of the range; as many draws as were reserved.
    double draw();

private:
    friend RandomRange reserveRandom(std::size_t count);
    explicit RandomRange(std::uint64_t from) : state(from) {}
    std::uint64_t state = 0;  // the generator's 48 bits before the next number
};

RandomRange reserveRandom(std::size_t count);
