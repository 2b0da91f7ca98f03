// The statistics of a group of connections, against values worked out by hand
// (numpy.percentile gives the same percentiles).

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "stats.h"

namespace {

// Tables of hand-checked inputs are run through the percentile and fairness functions, and the
// mean is checked directly. Empty input and an undefined ratio must give an empty optional, not a
// zero.
TEST(Stats, PercentilesInterpolateBetweenTheClosestRanks) {
    struct Row {
        const char* why;
        std::vector<double> sorted;
        double p;
        std::optional<double> expected;
    };
    // The rank is p/100 * (n - 1), counted from 0, and its fraction is the share of the gap to the
    // next value. For p95 of {10, 20, 40} the rank is 1.9, so 20 + 0.9 * 20 = 38.
    const Row rows[] = {
        {"median of an even count: halfway", {1, 2, 3, 4}, 50, 2.5},
        {"p95 of four: rank 2.85", {1, 2, 3, 4}, 95, 3.85},
        {"p99 of four: rank 2.97", {1, 2, 3, 4}, 99, 3.97},
        {"uneven gaps: rank 1.9 between 20 and 40", {10, 20, 40}, 95, 38},
        {"median of an odd count: the middle", {10, 20, 40}, 50, 20},
        {"the ends", {10, 20, 40}, 100, 40},
        {"the start", {10, 20, 40}, 0, 10},
        {"one value", {7}, 99, 7},
        {"no values", {}, 50, std::nullopt},
    };
    for (const Row& row : rows) {
        std::optional<double> got = sim::percentile(row.sorted, row.p);
        // An assertion, because the next lines dereference both optionals.
        ASSERT_EQ(got.has_value(), row.expected.has_value()) << row.why;
        if (got) {
            EXPECT_NEAR(*got, *row.expected, 1e-12) << row.why;
        }
    }
}

TEST(Stats, JainsIndexAndTheMean) {
    struct Row {
        const char* why;
        std::vector<double> values;
        std::optional<double> jain;
    };
    // The index is the squared sum over n times the sum of squares. For {9, 0, 0} that is 81 / (3
    // * 81) = 1/3; for {0, 0} it would be 0/0.
    const Row rows[] = {
        {"equal shares", {5, 5, 5}, 1.0},
        {"one has everything: 1/n", {9, 0, 0}, 1.0 / 3},
        {"1, 2, 3: 36 / (3 * 14)", {1, 2, 3}, 36.0 / 42},
        {"nothing delivered: no index", {0, 0}, std::nullopt},
        {"no connections", {}, std::nullopt},
    };
    for (const Row& row : rows) {
        std::optional<double> got = sim::jainIndex(row.values);
        ASSERT_EQ(got.has_value(), row.jain.has_value()) << row.why;
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *row.jain) << row.why;
        }
    }
    EXPECT_EQ(sim::mean({1, 2, 3, 4}), 2.5);
    EXPECT_FALSE(sim::mean({}).has_value());
}

}  // namespace
