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
