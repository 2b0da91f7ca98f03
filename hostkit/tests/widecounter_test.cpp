// Totals rebuilt from readings that wrap modulo 2^32 into a signed 32-bit int.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hostkit/widecounter.h"

namespace {

// What an int getter reports for a 64-bit value: its low 32 bits, signed.
int wrapped(std::int64_t total) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(total)); }

TEST(WideCounter, FollowsTheTotalAcrossEveryWrapPoint) {
    constexpr std::int64_t two31 = std::int64_t{1} << 31;
    constexpr std::int64_t two32 = std::int64_t{1} << 32;
    struct Row {
        const char* why;
        std::vector<std::int64_t> totals;  // after each step, from 0; no step reaches 2^31
    };
    const Row rows[] = {
        {"small steps", {1000, 2000, 2000, 5000}},
        {"past 2^31: the reading turns negative", {two31 - 1000, two31, two31 + 1000}},
        {"past 2^32: the reading comes back through 0", {two31 - 1, two32 - 1000, two32, two32 + 1}},
        {"the largest step there can be, 2^31 - 1", {two31 - 1, 2 * two31 - 2, 3 * two31 - 3}},
        {"a step back across 2^32", {1'500'000'000, 3'000'000'000, two32 + 5000, two32 - 3000, two32 + 8000}},
        // From 0, as any other change: a first reading past 2^31 is a move back.
        {"a first reading, from 0", {1000}},
        {"a first reading below 0 is a move back from 0", {-1000, 5000}},
        {"many wraps, 1.5 GB a step", {1'500'000'000, 3'000'000'000, 4'500'000'000, 6'000'000'000,
                                       7'500'000'000, 9'000'000'000}},
    };
    for (const Row& row : rows) {
        hostkit::WideCounter counter;
        for (std::int64_t total : row.totals) {
            EXPECT_EQ(counter.update(wrapped(total)), total) << row.why << ", at " << total;
            EXPECT_EQ(counter.total(), total) << row.why;
        }
    }
}

}  // namespace
