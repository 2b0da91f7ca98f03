// A loop shared by a host's threads: every item once, failures passed on.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "hostkit/workteam.h"

namespace {

TEST(WorkTeam, EveryItemOnceInContiguousParts) {
    for (int threads : {1, 3, 8}) {
        hostkit::WorkTeam team(threads);
        EXPECT_LE(team.size(), threads);
        for (std::size_t n : {0u, 1u, 2u, 7u, 1000u}) {
            std::vector<std::atomic<int>> seen(n);
            std::atomic<int> parts{0};
            // Rounds one after the other: a worker must not miss one or run one twice.
            for (int round = 0; round < 3; ++round)
                team.forParts(n, [&](std::size_t begin, std::size_t end) {
                    ASSERT_LT(begin, end);
                    ++parts;
                    for (std::size_t i = begin; i < end; ++i) ++seen[i];
                });
            for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(seen[i], 3) << threads << " threads, " << n;
            EXPECT_LE(parts, 3 * std::max<int>(1, team.size())) << threads << " threads, " << n;
        }
    }
}

TEST(WorkTeam, AFailingPartIsThrownToTheCallerAndTheTeamGoesOn) {
    hostkit::WorkTeam team(4);
    auto failLast = [](std::size_t, std::size_t end) {
        if (end == 100) throw std::runtime_error("last part");
    };
    EXPECT_THROW(team.forParts(100, failLast), std::runtime_error);
    std::atomic<std::size_t> total{0};
    team.forParts(100, [&](std::size_t begin, std::size_t end) { total += end - begin; });
    EXPECT_EQ(total, 100u);
}

// As the library reads VELK2_THREADS: what is not a whole number of at least
// 1 is one thread, and no more than the cores the process may use.
TEST(WorkTeam, SizeFromTheEnvironmentValue) {
    for (const char* value : {static_cast<const char*>(nullptr), "", "abc", "0", "-1", "1.5", "2x", "1"})
        EXPECT_EQ(hostkit::teamSize(value), 1) << (value ? value : "unset");
    const int cores = hostkit::teamSize("100000");
    EXPECT_GE(cores, 1);
    EXPECT_EQ(hostkit::teamSize("99999999999999999999999"), cores) << "past a long: the cores";
    EXPECT_EQ(hostkit::teamSize("2"), std::min(2, cores));
}

}  // namespace
