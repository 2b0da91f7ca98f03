#include "core/randomstream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// The stream is drand48's own: a seeding through it and one straight through
// the C library give the same numbers.
TEST(RandomStream, IsTheCLibrarysGenerator) {
    seedRandom(123);
    std::vector<double> drawn;
    for (int i = 0; i < 5; ++i) drawn.push_back(drawRandom());
    srand48(123);
    for (double v : drawn) EXPECT_EQ(v, drand48());
}

// A reserved range holds the numbers drand48 gives in its place, drawn
// whenever its holder likes, and the stream goes on after it as if they had
// been drawn: the generator's 48 bits, jumped ahead, and each number the 48
// bits over 2^48, as the C library makes it. Each row reserves after a few
// draws, then a second range of two; the second is drawn first, then the
// stream, then the first range.
TEST(RandomStream, AReservedRangeHoldsDrand48sNumbersInItsPlace) {
    struct Row {
        const char* name;
        long seed;
        int before;         // numbers drawn before the reservation
        std::size_t count;  // numbers reserved
    };
    const std::vector<Row> rows = {
        {"no number", 5, 2, 0},
        {"one number, first of the stream", 1, 0, 1},
        {"a few after some draws", 42, 5, 7},
        {"a power of two", 9, 3, 1024},
        {"over a million, a jump through every bit up to 2^20", 20240611, 1, 1048575},
    };
    constexpr int AFTER = 3;  // numbers the stream gives after both ranges
    for (const Row& r : rows) {
        srand48(r.seed);
        std::vector<double> expected(r.before + r.count + 2 + AFTER);
        for (double& v : expected) v = drand48();

        seedRandom(r.seed);
        for (int i = 0; i < r.before; ++i) EXPECT_EQ(drawRandom(), expected[i]) << r.name;
        RandomRange first = reserveRandom(r.count);
        RandomRange second = reserveRandom(2);
        const std::size_t at = r.before + r.count;
        EXPECT_EQ(second.draw(), expected[at]) << r.name << ": the second range";
        EXPECT_EQ(second.draw(), expected[at + 1]) << r.name << ": the second range";
        for (int i = 0; i < AFTER; ++i)
            EXPECT_EQ(drawRandom(), expected[at + 2 + i]) << r.name << ": the stream after, " << i;
        std::size_t differ = 0;
        for (std::size_t i = 0; i < r.count; ++i)
            if (first.draw() != expected[r.before + i]) ++differ;
        EXPECT_EQ(differ, 0u) << r.name << ": numbers of the first range";
    }
}

// Two threads drawing at once take turns: between them they draw exactly the
// first values of the seeded sequence, each once. An unguarded drand48 loses
// or repeats values when two updates of its state overlap.
TEST(RandomStream, TwoThreadsDrawingAtOnceShareOneSequence) {
    constexpr int PERTHREAD = 400000;
    constexpr long SEED = 99;
    seedRandom(SEED);
    std::vector<double> a(PERTHREAD), b(PERTHREAD);
    auto draw = [](std::vector<double>& out) {
        for (double& v : out) v = drawRandom();
    };
    std::thread first(draw, std::ref(a)), second(draw, std::ref(b));
    first.join();
    second.join();

    std::vector<double> got = a;
    got.insert(got.end(), b.begin(), b.end());
    std::sort(got.begin(), got.end());
    srand48(SEED);
    std::vector<double> expected(2 * PERTHREAD);
    for (double& v : expected) v = drand48();
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(got == expected) << "the two threads did not draw the seeded sequence once";
}

}  // namespace
