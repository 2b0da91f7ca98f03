/*
 * Checks the quantile, binomial, variability-splitting and packet-loss functions of the splitting
 * model against worked cases, an independent inversion and exact probabilities. The random
 * functions take their uniform u as an argument, so a draw is repeatable and its result can be
 * worked out by hand. Normal quantiles underlie the expected values of the normal rows for both
 * binomial and getFlowLoss, so an error in inverseNormalCdf can show up in those tests too. The
 * tests share no mutable state and can run in any order.
 */
#include "models/splitting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hostkit/stdoutcapture.h"

namespace {

// Independent quantile: bisection on the extended-precision normal distribution.
long double bisectedQuantile(long double p) {
    long double lo = -40, hi = 40;
    // 200 halvings take the bracket of width 80 far below long double resolution, so the loop
    // needs no convergence test.
    for (int i = 0; i < 200; ++i) {
        const long double mid = (lo + hi) / 2;
        // 0.5 * erfc(-x / sqrt(2)) is the normal distribution function at x. This form keeps its
        // relative precision in the lower tail, where 1 minus the upper tail would cancel.
        if (0.5L * std::erfc(-mid / std::sqrt(2.0L)) < p) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return (lo + hi) / 2;
}

TEST(InverseNormalCdf, KnownQuantiles) {
    struct Row { const char* name; long double p; long double x; long double tol; };
    // A tolerance of 0 demands the exact value: the median must be 0, and p = 0 and p = 1 must
    // give the finite ends -34 and 34 instead of infinities.
    const Row rows[] = {
        {"median", 0.5L, 0.0L, 0.0L},
        {"upper 2.5%", 0.975L, 1.959963984540054L, 1e-12L},
        {"lower 1%", 0.01L, -2.326347874040841L, 1e-12L},
        {"zero", 0.0L, -34.0L, 0.0L},
        {"one", 1.0L, 34.0L, 0.0L},
    };
    for (const Row& row : rows) {
        EXPECT_NEAR(inverseNormalCdf(row.p), row.x, row.tol) << row.name;
    }
}

// The Halley residual is formed against p, so near p = 1 the rounding of
// 1 - p limits the accuracy; elsewhere it is close to extended precision.
TEST(InverseNormalCdf, MatchesIndependentInversion) {
    struct Row { const char* name; long double from, to; bool upper; long double tol; };
    const Row rows[] = {
        {"lower tail", 1e-12L, 0.02425L, false, 2e-13L},
        {"central, below median", 0.02425L, 0.5L, false, 1e-13L},
        {"central, above median", 0.02425L, 0.5L, true, 1e-13L},
        {"upper tail near the break", 1e-6L, 0.02425L, true, 1e-11L},
        {"far upper tail", 1e-12L, 1e-6L, true, 1e-5L},
    };
    for (const Row& row : rows) {
        // Steps grow by 5%, giving about 47 points per decade, so tiny tails are covered as
        // densely as the centre.
        for (long double e = row.from; e < row.to; e *= 1.05L) {
            const long double p = row.upper ? 1 - e : e;
            EXPECT_NEAR(inverseNormalCdf(p), bisectedQuantile(p), row.tol)
                << row.name << ", p = " << static_cast<double>(p);
        }
    }
}

TEST(Binomial, Cases) {
    struct Row { const char* name; int n; double p; double u; int k; };
    // Exact rows reuse u by rescaling it after each trial, with the top p of the unit interval as
    // success. For p 0.5, 0.6 succeeds and becomes (0.6 - 0.5) / 0.5 = 0.2, which fails and
    // becomes 0.4, then 0.8, which succeeds: 2 in total. Normal rows use mean 10 and deviation
    // sqrt(5) for n 20, p 0.5, so u 0.7 gives 10 + 0.524 * 2.236 = 11.17.
    const Row rows[] = {
        {"certain success", 5, 1.0, 0.7, 5},
        {"certain success, u = 0", 5, 1.0, 0.0, 5},
        {"certain failure", 5, 0.0, 0.99, 0},
        {"exact: 0.6 success, 0.2, 0.4, 0.8 success", 4, 0.5, 0.6, 2},
        {"exact with flip: p 0.3, no success, 3 - 0", 3, 0.7, 0.2, 3},
        {"no trials", 0, 0.5, 0.5, 0},
        {"normal at the median", 20, 0.5, 0.5, 10},
        {"normal truncates: 11.17 is 11", 20, 0.5, 0.7, 11},
        {"normal truncates: 10.57 is 10", 20, 0.5, 0.6, 10},
        {"normal raised to 0", 20, 0.5, 0.0, 0},
        {"normal lowered to n", 10, 0.5, 0.999999, 10},
        {"normal certain success", 1000, 1.0, 0.999, 1000},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(binomial(row.n, row.p, row.u), row.k) << row.name;
    }
}

// With one reused uniform the exact regime must still be an inversion of
// the binomial distribution: over a fine grid of u, each k has its weight.
TEST(Binomial, ExactRegimeHasBinomialFrequencies) {
    struct Row { const char* name; int n; double p; };
    const Row rows[] = {{"p below a half", 6, 0.3}, {"p flipped", 9, 0.8}, {"one trial", 1, 0.25}};
    constexpr int kGrid = 200000;
    for (const Row& row : rows) {
        std::vector<int> count(row.n + 1, 0);
        // Midpoints keep u strictly between 0 and 1. The result indexes count directly, so it must
        // lie in 0..n.
        for (int i = 0; i < kGrid; ++i) ++count[binomial(row.n, row.p, (i + 0.5) / kGrid)];
        for (int k = 0; k <= row.n; ++k) {
            // tgamma(m + 1) is m!, so this is the binomial coefficient times the probability of k
            // successes.
            const double pmf = std::tgamma(row.n + 1) / (std::tgamma(k + 1) * std::tgamma(row.n - k + 1)) *
                               std::pow(row.p, k) * std::pow(1 - row.p, row.n - k);
            // 1e-3 allows a miscount of 200 of the 200000 grid points.
            EXPECT_NEAR(count[k] / double(kGrid), pmf, 1e-3) << row.name << ", k = " << k;
        }
    }
}

TEST(Binomial, StaysWithinZeroToN) {
    for (int n = 0; n <= 40; ++n) {
        // Both steps are exact binary fractions, so p reaches 1.0 exactly and u ends at 0.9375.
        for (double p = 0; p <= 1.0; p += 0.125) {
            for (double u = 0; u < 1.0; u += 0.0625) {
                const int k = binomial(n, p, u);
                EXPECT_GE(k, 0) << "n " << n << " p " << p << " u " << u;
                EXPECT_LE(k, n) << "n " << n << " p " << p << " u " << u;
            }
            EXPECT_EQ(binomial(n, 1.0, 0.999), n) << "p = 1, n " << n;
        }
    }
}

TEST(FlowSplit, Cases) {
    struct Row {
        const char* name;
        double lambdai, ci, senti, lambda, S, sentTotal, depscv, pempty;
        double cvsq, cvsq2;   // expected; cvsq2 = -1 when it must be left alone
    };
    const double untouched = -1;
    // With f = senti / sentTotal, capped at 1, cvsq is f * depscv + (1 - f) * ((1 - f) * ci + f *
    // g). The mixed row gives 0.45 + 0.7 * 1.55 = 1.535. With ratio = lambdai / lambda, cvsq2 is
    // depscv * ratio + 1 - ratio, here 1.125. It is written at pempty 0.01 but not at 0.03.
    const Row rows[] = {
        {"alone on the link", 400, 2.0, 1000, 400, 800, 1000, 1.5, 0.01, 1.5, 1.5},
        {"nothing departed", 100, 2.0, 0, 400, 350, 0, 1.5, 0.5, 2.0, untouched},
        {"mixed: f 0.3, g 0.5, ratio 0.25", 100, 2.0, 300, 400, 350, 1000, 1.5, 0.01,
         1.5 * 0.3 + 0.7 * (0.7 * 2.0 + 0.3 * 0.5), 1.5 * 0.25 + 0.75},
        {"share capped at 1", 100, 2.0, 1200, 400, 350, 1000, 1.5, 0.5, 1.5, untouched},
        {"rates within 1e-5: g is 0", 400, 2.0, 500, 400.000001, 800, 1000, 1.5, 0.5,
         1.5 * 0.5 + 0.5 * (0.5 * 2.0), untouched},
        {"drain branch: lambda 0, ratio 1", 0, 0.0, 500, 0, 0, 1000, 0.7, 0.0, 0.35, 0.7},
        {"idle server leaves cvsq2", 100, 2.0, 300, 400, 350, 1000, 1.5, 0.03,
         1.5 * 0.3 + 0.7 * (0.7 * 2.0 + 0.3 * 0.5), untouched},
    };
    for (const Row& row : rows) {
        // cvsq starts at a value no row expects, so a missing write fails. cvsq2 starts at the
        // marker, so an untouched output matches its row.
        double cvsq = -7, cvsq2 = untouched;
        flowSplit(row.lambdai, row.ci, row.senti, row.lambda, row.S, row.sentTotal, row.depscv,
                  row.pempty, cvsq, cvsq2);
        EXPECT_NEAR(cvsq, row.cvsq, 1e-12) << row.name;
        EXPECT_NEAR(cvsq2, row.cvsq2, 1e-12) << row.name;
    }
}

TEST(GetFlowLoss, Cases) {
    struct Row { const char* name; double flowBytes, pktSize, linkBytes, linkLoss, u, loss; };
    // Deviation of the lost packet count in the normal rows: 1000 packets at loss ratio 5e5 / 2e6
    // = 0.25 have mean 250 and variance 250 * 0.75.
    const double sd = std::sqrt(0.75 * 250.0);
    // In the packet rows each lost packet leaves both the link's loss and its bytes. From 5000 /
    // 10000 = 0.5 the ratio goes to 4000 / 9000 = 0.444, then 3000 / 8000 = 0.375, so u 0.4 loses
    // two packets.
    const Row rows[] = {
        {"no loss at the link", 1e6, 1000, 2e6, 0, 0.0, 0},
        {"packets: first survives, so all do", 3500, 1000, 10000, 5000, 0.5, 0},
        {"packets: every packet, last one partial", 3500, 1000, 10000, 5000, 0.1, 3500},
        {"packets: ratio falls below u after two", 3500, 1000, 10000, 5000, 0.4, 2000},
        {"packets: the link's loss runs out", 5000, 1000, 10000, 1500, 0.0, 1500},
        {"packets: fraction under 0.0001 is no packet", 2000.05, 1000, 10000, 10000, 0.5, 2000},
        {"packets: fraction over 0.0001 is a packet", 2000.5, 1000, 10000, 10000, 0.5, 2000.5},
        {"normal at the median", 1e6, 1000, 2e6, 5e5, 0.5, 250000},
        {"normal upper 2.5%", 1e6, 1000, 2e6, 5e5, 0.975, (250 + sd * 1.959963984540054) * 1000},
        {"normal raised to 0", 1e6, 1000, 2e6, 5e5, 0.0, 0},
        {"normal capped at the flow and the link loss", 1e5, 1000, 1e5, 9.9e4, 0.9999, 9.9e4},
        {"nothing at the link", 1e6, 1000, 0, 0, 0.5, 0},
        {"packets: more packets than an int holds, two lost", 3e12, 1000, 1e13, 2000, 0.0, 2000},
        {"packets: more packets than an int holds, first survives", 3e12, 1000, 1e13, 2000, 0.5, 0},
    };
    for (const Row& row : rows) {
        // The tolerance is relative to the loss, with a floor of 1e-6 bytes for losses under one
        // byte.
        EXPECT_NEAR(getFlowLoss(row.flowBytes, row.pktSize, row.linkBytes, row.linkLoss, row.u),
                    row.loss, 1e-6 * std::fmax(1.0, row.loss))
            << row.name;
    }
}

// Only inputs outside their ranges can make the loss negative: the check
// reports it and the flow loses nothing, without stopping the host.
TEST(GetFlowLoss, NegativeLossIsReportedAndZeroed) {
    const auto [loss, text] = capture::captured([] { return getFlowLoss(-1e6, 1000, 1e6, -1e5, 0.5); });
    EXPECT_EQ(loss, 0.0);
    // rfind with position 0 can match only at the start, so this is a prefix test and leaves the
    // rest of the message free.
    EXPECT_EQ(text.rfind("  SPLITTING violated: sampleByteLoss >= 0", 0), 0u) << text;
    // Inputs within their ranges must print nothing, even with zero link bytes, where no loss
    // ratio exists.
    EXPECT_EQ(capture::printed([] { getFlowLoss(1e6, 1000, 2e6, 5e5, 0.3); }), "");
    EXPECT_EQ(capture::printed([] { getFlowLoss(1e6, 1000, 0, 0, 0.3); }), "") << "nothing at the link";
}

}  // namespace
