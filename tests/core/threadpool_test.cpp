#include "core/threadpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Every index is visited once, and a thread number is never used by two
// calls at the same time: data kept per number needs no lock. Cheap and
// costly indices mixed, so that threads help with each other's parts.
TEST(ThreadPool, NumbersTheThreadsMakingTheCalls) {
    constexpr int THREADS = 4;
    constexpr std::size_t N = 20000;
    ThreadPool pool(THREADS);
    std::vector<std::atomic<int>> visits(N);
    auto busy = std::make_unique<std::atomic<bool>[]>(THREADS);
    std::atomic<int> overlaps{0}, outside{0};
    std::vector<std::atomic<int>> used(THREADS);
    for (int round = 0; round < 5; ++round) {
        pool.forEachOnThreads(N, [&](std::size_t i, int self) {
            if (self < 0 || self >= THREADS) {
                ++outside;
                return;
            }
            if (busy[self].exchange(true)) ++overlaps;
            ++used[self];
            volatile double x = 0;
            for (std::size_t k = 0; k < (i % 97 == 0 ? 20000 : 10); ++k) x = x + 1;
            ++visits[i];
            busy[self].store(false);
        });
    }
    EXPECT_EQ(outside.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
    for (std::size_t i = 0; i < N; ++i) ASSERT_EQ(visits[i].load(), 5) << "index " << i;
    EXPECT_GT(used[0].load(), 0) << "the calling thread works along";
}

}  // namespace
