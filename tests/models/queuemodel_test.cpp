#include "models/queuemodel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "models/splitting.h"

#include <quadmath.h>

namespace {

long double Phi(long double x) { return 0.5L * std::erfc(-x / std::sqrt(2.0L)); }

// exp(a) * Phi(b) without overflow for large a and very negative b.
long double expTimesPhi(long double a, long double b) {
    if (b > -100) return std::exp(a + std::log(Phi(b)));
    // Mills ratio series of the lower tail.
    const long double b2 = b * b;
    const long double series = 1 - 1 / b2 + 3 / (b2 * b2) - 15 / (b2 * b2 * b2);
    return std::exp(a - b2 / 2) / (-b * std::sqrt(2 * 3.14159265358979323846L)) * series;
}

class QueueModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initStehfestTable(); }
};

TEST_F(QueueModel, StehfestWeightsHaveTheirCheckValuesAndAreFilledOnce) {
    long double before[kStehfestTerms + 1];
    for (int k = 1; k <= kStehfestTerms; ++k) before[k] = stehfestWeight(k);
    initStehfestTable();
    for (int k = 1; k <= kStehfestTerms; ++k) EXPECT_EQ(before[k], stehfestWeight(k)) << "k=" << k;

    struct Row { const char* name; int k; long double exact; };
    const Row rows[] = {
        {"V1", 1, -1.0L / 2520.0L},
        {"V2", 2, 5377.0L / 2520.0L},
        {"V16", 16, 299892736.0L / 7.0L},
    };
    for (const Row& row : rows) {
        EXPECT_NEAR(stehfestWeight(row.k), row.exact, 4 * LDBL_EPSILON * std::fabs(row.exact)) << row.name;
    }
    long double sum = 0, largest = 0;
    for (int k = 1; k <= kStehfestTerms; ++k) {
        sum += stehfestWeight(k);
        largest = std::max(largest, std::fabs(stehfestWeight(k)));
    }
    EXPECT_LT(std::fabs(sum), kStehfestTerms * LDBL_EPSILON * largest);
}

TEST_F(QueueModel, InversionReproducesExponentials) {
    for (long double a : {0.0L, 0.5L, 1.0L, 2.0L, 5.0L, 10.0L}) {
        for (long double t : {0.01L, 0.04L, 0.1L, 0.5L, 1.0L, 2.0L}) {
            const long double f = stehfestInvert([a](long double s) { return 1 / (s + a); }, t);
            EXPECT_NEAR(f, std::exp(-a * t), 2e-5L) << "a " << double(a) << " t " << double(t);
        }
    }
}

TEST_F(QueueModel, ClampKeepsProbabilitiesInRange) {
    struct Row { const char* name; long double in, out; };
    const Row rows[] = {
        {"inside", 0.25L, 0.25L},
        {"overshoot", 1.03L, 1.0L},
        {"undershoot", -0.02L, 0.0L},
        {"NaN becomes 1", std::numeric_limits<long double>::quiet_NaN(), 1.0L},
    };
    for (const Row& row : rows) EXPECT_EQ(clampProbability(row.in), row.out) << row.name;
}

// First-passage probability of 0 by time t from x0 for a diffusion of drift D
// and variance V per second.
long double firstPassage(long double t, long double V, long double D, long double x0) {
    const long double sd = std::sqrt(V * t);
    return Phi((-x0 - D * t) / sd) + expTimesPhi(-2 * D * x0 / V, (-x0 + D * t) / sd);
}

// With r = 0 the empty state absorbs, so the empty probability is the
// first-passage probability of the drifting diffusion. Gaver-Stehfest with 16
// terms resolves it except near the deterministic hitting time x0/|D| where
// the curve is step-like: inside 0.2t-1.2t it errs by 0.1 and more, up to
// half the step when the hitting time is t itself (a limit of the inversion,
// not asserted), and at 0.05t-0.2t a step costs about
// 1e-4 (the inversion of a pure step at 0.1t misses by that much too), so
// only the rows away from it are held to 1e-5.
TEST_F(QueueModel, EmptyProbabilityWithoutReturnIsTheFirstPassage) {
    struct Band { const char* name; double load, cv, from, to, tol; };
    const Band bands[] = {
        {"drain, hit early (below 0.05 t)", 0, 0, 0.01, 0.05, 1e-5},
        {"drain, hit at 0.05-0.2 t", 0, 0, 0.05, 0.2, 2e-4},
        {"drain, hit late (beyond 1.2 t)", 0, 0, 1.2, 3.0, 1e-5},
        {"half load, hit early", 0.5, 1, 0.01, 0.05, 1e-5},
        {"half load, hit late", 0.5, 1, 1.2, 3.0, 1e-5},
    };
    for (const Band& band : bands) {
        for (double mu : {125000.0, 1.25e6, 12.5e6}) {
            for (double cs2 : {0.1, 0.5, 1.0, 2.0}) {
                if (band.cv != 0 && cs2 != band.cv) continue;
                for (double t : {0.03, 0.04, 0.05}) {
                    for (double ratio = band.from; ratio < band.to; ratio *= 1.1) {
                        const long double lambda = band.load * mu, D = lambda - mu;
                        const long double V = lambda * band.cv + mu * cs2, x0 = ratio * t * -D;
                        EXPECT_NEAR(getEmptyProbability(t, V, D, 0, x0), firstPassage(t, V, D, x0), band.tol)
                            << band.name << ": mu " << mu << " cs2 " << cs2 << " t " << t << " x0/|D|t " << ratio;
                    }
                }
            }
        }
    }
}

// Drifting away from 0 there is no hitting time: the empty mass comes from
// the spread alone and is smooth in t.
TEST_F(QueueModel, EmptyProbabilityWithoutReturnDriftingUp) {
    int inverted = 0;
    for (double load : {1.005, 1.02}) {
        for (double cv : {0.5, 1.0, 2.0}) {
            for (double mu : {125000.0, 1.25e6, 12.5e6}) {
                for (double t : {0.03, 0.05}) {
                    for (double spreads : {0.0, 0.3, 1.0, 2.0}) {
                        const long double lambda = load * mu, D = lambda - mu, V = (lambda + mu) * cv;
                        const long double x0 = 1 + spreads * std::sqrt(V * t);
                        const long double got = getEmptyProbability(t, V, D, 0, x0);
                        if (got == 0) continue;   // cut by the 1 % rule
                        ++inverted;
                        EXPECT_NEAR(got, firstPassage(t, V, D, x0), 1e-5L)
                            << "load " << load << " cv " << cv << " mu " << mu << " t " << t
                            << " x0 " << double(x0);
                    }
                }
            }
        }
    }
    EXPECT_GT(inverted, 40);
}

// With r = 0 the level probability is that of a diffusion killed at 0,
// known by the method of images. The rows keep the mean level within a few
// spreads of 0, where the lower boundary matters and the distribution is
// smooth in time; the levels run over the bulk, mean -2 to +2 spreads. A
// start several spreads above 0 makes the curve steeper near t = 0, and 16
// terms then resolve it only to about 1e-3.
TEST_F(QueueModel, LevelProbabilityWithoutReturnIsTheKilledDiffusion) {
    struct Row { const char* name; double mu, load, x0; long double tol; };
    const Row rows[] = {
        {"balanced, start near 0", 125000, 1.0, 1, 1e-5L},
        {"balanced, start 1 spread up", 125000, 1.0, 150, 1e-5L},
        {"balanced, fast link", 1.25e6, 1.0, 475, 1e-5L},
        {"draining from 4 spreads up", 125000, 0.95, 400, 2e-3L},
        {"filling slowly", 1.25e6, 1.01, 300, 5e-4L},
    };
    const double t = 0.04;
    for (const Row& row : rows) {
        const long double lambda = row.load * row.mu, D = lambda - row.mu, V = lambda + row.mu;
        const long double sd = std::sqrt(V * t), x0 = row.x0;
        for (int step = -4; step <= 4; ++step) {
            const long double c = std::max(1.0L, x0 + D * t + step * 0.5L * sd);
            const long double exact = (Phi((c - x0 - D * t) / sd) - Phi((-x0 - D * t) / sd)) -
                                      std::exp(-2 * D * x0 / V) * (Phi((c + x0 - D * t) / sd) - Phi((x0 - D * t) / sd));
            EXPECT_NEAR(getLevelProbability(t, c, V, D, 0, x0), exact, row.tol)
                << row.name << ", c " << double(c);
        }
    }
}

// With returns from 0 every path is either at 0 or somewhere above it (the
// cases keep the free level near 0, so that the empty mass is inverted and
// not cut to 0).
TEST_F(QueueModel, EmptyAndLevelProbabilitiesAddUpToOne) {
    const double t = 0.04;
    int checked = 0;
    for (double mu : {125000.0, 1.25e6, 12.5e6}) {
        for (double load : {0.5, 0.9, 1.0, 1.1, 1.5}) {
            for (double x0 : {0.0, 1.0, 100.0, 1000.0, 20000.0}) {
                const long double lambda = load * mu, D = lambda - mu, V = lambda + mu;
                if (Phi(-(D * t + x0) / std::sqrt(V * t)) < 0.01L) continue;
                const long double total = getEmptyProbability(t, V, D, lambda, x0) +
                                          getLevelProbability(t, 1e12L, V, D, lambda, x0);
                EXPECT_NEAR(total, 1.0L, 1e-6L) << "mu " << mu << " load " << load << " x0 " << x0;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 20);
}

TEST_F(QueueModel, EmptyProbabilityIsZeroWhenTheFreeLevelStaysAbove0) {
    // Mean level 4000 - 2000 = 2000, spread 200: far from 0 within the step.
    EXPECT_EQ(getEmptyProbability(0.04, 1e6, -50000, 50000, 4000), 0.0L);
    // Just inside the 1 % cut the inversion runs and finds a small mass.
    EXPECT_GT(getEmptyProbability(0.04, 1e6, -50000, 0, 2000 + 2.3 * 200), 0.0L);
    // Just outside it (0.8 % below 0) the mass is taken as 0.
    EXPECT_EQ(getEmptyProbability(0.04, 1e6, -50000, 0, 2000 + 2.4 * 200), 0.0L);
}

// The memo answers exactly what the inversion gives: for repeated
// arguments, for arguments that differ in one place only (each of the five,
// zero against minus zero too), and after entries were pushed out by others.
TEST_F(QueueModel, EmptyMemoAnswersAsTheInversion) {
    EmptyMemo memo;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<std::array<long double, 5>> asked;
    for (int i = 0; i < 300; ++i) {
        const long double mu = 1.25e6L * (1 + 9 * unit(rng));
        const long double lambda = mu * 1.5L * unit(rng);
        asked.push_back({0.03L, lambda * 0.05L + mu, lambda - mu, lambda,
                         unit(rng) < 0.3 ? 0.0L : 20000 * unit(rng)});
    }
    // Moved by less than a double's spacing, a variant mostly lands in its
    // original's place, and its answer still differs.
    const long double nudge = 1 + std::ldexp(1.0L, -57);
    std::vector<std::array<long double, 5>> variants;
    int differing = 0;
    for (const auto& a : asked) {
        for (int k = 0; k < 5; ++k) {
            auto v = a;
            v[k] = v[k] == 0 ? -0.0L : v[k] * nudge;
            variants.push_back(v);
            differing += getEmptyProbability(v[0], v[1], v[2], v[3], v[4]) !=
                         getEmptyProbability(a[0], a[1], a[2], a[3], a[4]);
        }
    }
    EXPECT_GT(differing, 600) << "of 1500 variants";
    auto check = [&](const std::array<long double, 5>& a) {
        const long double got = memo.get(a[0], a[1], a[2], a[3], a[4]);
        const long double want = getEmptyProbability(a[0], a[1], a[2], a[3], a[4]);
        return got == want || (std::isnan(got) && std::isnan(want));
    };
    for (int pass = 0; pass < 3; ++pass) {
        for (std::size_t i = 0; i < asked.size(); ++i) {
            for (int k = 0; k < 5; ++k) {
                ASSERT_TRUE(check(asked[i])) << "pass " << pass << ", call " << i;
                ASSERT_TRUE(check(variants[5 * i + k])) << "pass " << pass << ", call " << i
                                                        << ", argument " << k << " moved";
            }
        }
    }
}

TEST_F(QueueModel, QuantileIsZeroWhenTheEmptyMassReachesU) {
    // Draining from 500 bytes at 125 kB/s with nothing arriving: almost surely empty.
    const long double p0 = getEmptyProbability(0.04, 125000, -125000, 0, 500);
    ASSERT_GT(p0, 0.9L);
    QuantileStats stats;
    EXPECT_EQ(findQueueQuantile(0.04, p0, 125000, -125000, 0, 500, 1e4, &stats), 0.0L);
    EXPECT_EQ(findQueueQuantile(0.04, 0.5L, 125000, -125000, 0, 500, 1e4, &stats), 0.0L);
    EXPECT_EQ(stats.evaluations, 0);
}

// One boundary-affected search: its inputs and its normalised distribution.
struct Search {
    long double t, V, D, r, x0, B;
    long double p0() const { return getEmptyProbability(t, V, D, r, x0); }
    long double F(long double c, long double p0, long double fmax) const {
        return (p0 + getLevelProbability(t, c, V, D, r, x0)) / fmax;
    }
};

// The searches sampleQueueContent makes for realistic links: the lower
// boundary as it is, the upper one mirrored.
std::vector<Search> realisticSearches() {
    std::vector<Search> out;
    for (double mu : {125000.0, 1.25e6, 12.5e6}) {
        for (double dt : {0.03, 0.05}) {
            for (double B : {1e4, 1e5, 1e6}) {
                for (double load : {0.0, 0.2, 0.5, 0.9, 1.0, 1.1, 1.5, 3.0}) {
                    for (double cv : {0.1, 0.5, 2.0}) {
                        for (double xf : {0.0, 0.01, 0.1, 0.5, 0.9, 0.99, 1.0}) {
                            const long double lambda = load * mu, D = lambda - mu;
                            const long double V = (lambda + mu) * cv, x0 = xf * B, M = D * dt + x0;
                            const long double plo = Phi(-M / std::sqrt(V * dt));
                            const long double phi = Phi((B - M) / std::sqrt(V * dt));
                            if (phi < 0.00001L || 1 - plo < 0.00001L) continue;
                            const bool lowIgnored = plo < 0.05L, highIgnored = 1 - phi < 0.05L;
                            if (lowIgnored == highIgnored) continue;
                            if (highIgnored) out.push_back({dt, V, D, lambda, x0, B});
                            else out.push_back({dt, V, -D, mu, B - x0, B});
                        }
                    }
                }
            }
        }
    }
    return out;
}

// The quantile itself, by plain bisection of the model's distribution
// function (monotone on these inputs) far below the search's tolerance.
long double exactQuantile(const Search& s, long double u, long double p0, long double fmax) {
    long double lo = 0, hi = s.B;
    for (int i = 0; i < 32; ++i) {
        const long double mid = (lo + hi) / 2;
        (s.F(mid, p0, fmax) < u ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

// The search starts from the content's spread scale. Over a grid of u its
// answer must have a distribution value within the secant band 0.05 of u
// (or be the empty atom), land a few bytes from the exact quantile, and get
// there in a handful of distribution evaluations. The old design values (a
// 2-byte bracket and tolerance) answered 0, 1 or 2 bytes here and missed u
// by 0.5 on average.
TEST_F(QueueModel, QuantileSearchMeetsItsBandsOnRealisticLinks) {
    const std::vector<Search> searches = realisticSearches();
    ASSERT_GT(searches.size(), 150u);
    std::vector<double> errors;
    std::vector<int> evaluations;
    double byteError = 0;
    for (const Search& s : searches) {
        const long double p0 = s.p0();
        const long double fmax = p0 + getLevelProbability(s.t, s.B, s.V, s.D, s.r, s.x0);
        for (double u = 0.01; u < 1; u += 0.02) {
            QuantileStats stats;
            const long double q = findQueueQuantile(s.t, u, s.V, s.D, s.r, s.x0, s.B, &stats);
            const auto where = [&] {
                return testing::Message() << "t " << double(s.t) << " V " << double(s.V) << " D "
                                          << double(s.D) << " r " << double(s.r) << " x0 "
                                          << double(s.x0) << " B " << double(s.B) << " u " << u;
            };
            ASSERT_GE(q, 0.0L) << where();
            ASSERT_LE(q, s.B) << where();
            if (q == 0 && p0 >= u) continue;
            const double error = std::fabs(double(s.F(q, p0, fmax)) - u);
            EXPECT_LT(error, 0.05) << where() << " q " << double(q);
            EXPECT_LE(stats.evaluations, 14) << where();
            errors.push_back(error);
            evaluations.push_back(stats.evaluations);
            byteError += std::fabs(double(q - exactQuantile(s, u, p0, fmax)));
        }
    }
    ASSERT_GT(errors.size(), 3000u);
    byteError /= errors.size();
    double meanError = 0, meanEvaluations = 0;
    for (double e : errors) meanError += e / errors.size();
    for (int n : evaluations) meanEvaluations += double(n) / evaluations.size();
    std::sort(errors.begin(), errors.end());
    const double p95 = errors[errors.size() * 95 / 100];
    std::cout << "searches " << errors.size() << ", |F - u| mean " << meanError << " p95 " << p95
              << ", bytes from the quantile mean " << byteError << ", evaluations mean "
              << meanEvaluations << " max " << *std::max_element(evaluations.begin(), evaluations.end())
              << "\n";
    EXPECT_LT(meanError, 0.005);
    EXPECT_LT(p95, 0.015);
    EXPECT_LT(byteError, 6.0);
    EXPECT_LT(meanEvaluations, 8.0);
}

// Where the distribution function is flat at the start of the bracket (all
// the mass far above 0), the secant's root lies at infinity: the upper end
// goes to the buffer end, where the secant band accepts B for u near 1, and
// otherwise the bisection finds the quantile within its own band.
TEST_F(QueueModel, QuantileSearchFromAFlatStart) {
    // Content about 4960 +- 63 bytes: F is 0 up to the first bracket end 50.
    const Search s{0.04, 1e5, -1000, 0, 5000, 1e4};
    const long double p0 = s.p0(), fmax = p0 + getLevelProbability(s.t, s.B, s.V, s.D, s.r, s.x0);
    ASSERT_EQ(p0, 0.0L);
    ASSERT_LT(s.F(50, p0, fmax), 1e-12L);
    struct Row { const char* name; long double u; };
    const Row rows[] = {{"u near 1: B is within the secant band", 0.97L},
                        {"median: bisection", 0.5L},
                        {"lower quartile: bisection", 0.25L}};
    for (const Row& row : rows) {
        const long double q = findQueueQuantile(s.t, row.u, s.V, s.D, s.r, s.x0, s.B);
        if (row.u > 0.95L) {
            EXPECT_EQ(q, s.B) << row.name;
        } else {
            EXPECT_LT(std::fabs(s.F(q, p0, fmax) - row.u), 0.005L) << row.name << ", q " << double(q);
        }
    }
}

// Near a step-like distribution the Stehfest distribution function
// overshoots 1 and dips; the search must still end inside the buffer.
TEST_F(QueueModel, QuantileSearchEndsInsideTheBufferOnStepLikeDistributions) {
    for (double mu : {125000.0, 12.5e6}) {
        for (double load : {0.0, 0.2, 1.5, 4.0}) {
            for (double cv : {0.01, 1.0}) {
                for (double B : {1e4, 1e6}) {
                    for (double xf : {0.0, 0.01, 0.3, 0.9}) {
                        const long double t = 0.04, lambda = load * mu, D = lambda - mu;
                        const long double V = (lambda + mu) * cv, x0 = xf * B;
                        for (double u = 0.01; u < 1; u += 0.07) {
                            QuantileStats stats;
                            const long double q = findQueueQuantile(t, u, V, D, lambda, x0, B, &stats);
                            const auto where = [&] {
                                return testing::Message() << "mu " << mu << " load " << load << " cv "
                                                          << cv << " B " << B << " x0 " << double(x0)
                                                          << " u " << u;
                            };
                            EXPECT_GE(q, 0.0L) << where();
                            EXPECT_LE(q, B) << where();
                            EXPECT_LE(stats.evaluations, 40) << where();
                        }
                    }
                }
            }
        }
    }
    // No spread at all (both variabilities 0): nothing to search, still in range.
    QuantileStats stats;
    const long double q = findQueueQuantile(0.04, 0.5, 0, 1000, 1000, 100, 1e4, &stats);
    EXPECT_GE(q, 0.0L);
    EXPECT_LE(q, 1e4L);
}

TEST_F(QueueModel, SampleQueueContentFollowsItsCaseTable) {
    const long double t = 0.04, B = 1e5, mu = 1.25e6;
    // Which boundaries the free Gaussian reaches decides the row.
    enum Regime { Full, Empty, Gaussian, LowerBoundary, UpperBoundary, Uniform };
    struct Row {
        const char* name;
        Regime regime;
        long double lambda, ca2, cs2, x0, b, u;
        long double expected;   // not used for the two search rows
    };
    const long double M = 50000;   // mean level of the Gaussian rows: x0 at load 1
    const long double sd = std::sqrt(2 * mu * t);
    const Row rows[] = {
        {"full: free level above B", Full, 2 * mu, 1, 1, B, B, 0.3L, B},
        {"empty: free level below 0", Empty, 0.5L * mu, 1, 1, 0, B, 0.3L, 0},
        {"Gaussian", Gaussian, mu, 1, 1, M, B, 0.3L, M + inverseNormalCdf(0.3L) * sd},
        {"Gaussian at u = 0 is the quantile -34, clamped to 0", Gaussian, mu, 1, 1, 2000, B, 0.0L, 0},
        {"Gaussian clamped at B", Gaussian, mu, 1, 1, B - 6 * sd, B, 1 - 1e-12L, B},
        {"lower boundary", LowerBoundary, 0.7L * mu, 1, 1, 15100, B, 0.6L, 0},
        {"upper boundary", UpperBoundary, 1.3L * mu, 1, 1, B - 15100, B, 0.6L, 0},
        {"uniform: both boundaries matter", Uniform, mu, 1, 1, 200, 500, 0.3L, 0.3L * 500},
        // Either side of each boundary's cut: 4 % and 6 % of the free level
        // below 0 (spread sqrt(1e5)); 5e-6 and 2e-5 of it below B (load 1.1:
        // mean x0 + 5000, spread sqrt(105000)).
        {"Gaussian, 4 % below 0", Gaussian, mu, 1, 1, 550, B, 0.3L, 550 + inverseNormalCdf(0.3L) * sd},
        {"lower boundary, 6 % below 0", LowerBoundary, mu, 1, 1, 490, B, 0.6L, 0},
        {"full, 5e-6 below B", Full, 1.1L * mu, 1, 1, B - 5000 + 4.42L * std::sqrt(105000.0L), B, 0.3L, B},
        {"upper boundary, 2e-5 below B", UpperBoundary, 1.1L * mu, 1, 1, B - 5000 + 4.1L * std::sqrt(105000.0L), B,
         0.6L, 0},
    };
    for (const Row& row : rows) {
        const long double D = row.lambda - mu, V = row.lambda * row.ca2 + mu * row.cs2;
        // The fixture must sit in the row it names.
        const long double mean = D * t + row.x0, spread = std::sqrt(V * t);
        const long double plo = Phi(-mean / spread), phi = Phi((row.b - mean) / spread);
        const Regime regime = phi < 0.00001L       ? Full
                              : 1 - plo < 0.00001L ? Empty
                              : plo < 0.05L && 1 - phi < 0.05L ? Gaussian
                              : 1 - phi < 0.05L    ? LowerBoundary
                              : plo < 0.05L        ? UpperBoundary
                                                   : Uniform;
        ASSERT_EQ(regime, row.regime) << row.name;

        const long double got = sampleQueueContent(t, row.lambda, row.ca2, mu, row.cs2, row.x0, row.b, row.u);
        EXPECT_GE(got, 0.0L) << row.name;
        EXPECT_LE(got, row.b) << row.name;
        if (row.regime == LowerBoundary || row.regime == UpperBoundary) {
            // The model's own distribution at the draw is u within the
            // secant band: of the content itself for the lower boundary, of
            // the free space for the upper one.
            const bool lower = row.regime == LowerBoundary;
            const Search s = lower ? Search{t, V, D, row.lambda, row.x0, row.b}
                                   : Search{t, V, -D, mu, row.b - row.x0, row.b};
            const long double p0 = s.p0(), fmax = p0 + getLevelProbability(t, s.B, s.V, s.D, s.r, s.x0);
            const long double level = lower ? got : row.b - got;
            EXPECT_LT(std::fabs(s.F(level, p0, fmax) - row.u), 0.05L) << row.name << ", content " << double(got);
            EXPECT_NEAR(level, findQueueQuantile(t, row.u, s.V, s.D, s.r, s.x0, s.B), 1e-9L) << row.name;
            // Strictly inside: the boundary matters but the search ran.
            EXPECT_GT(got, 0.0L) << row.name;
            EXPECT_LT(got, row.b) << row.name;
        } else {
            EXPECT_NEAR(got, row.expected, 1e-9L) << row.name;
        }
    }
}

TEST_F(QueueModel, DepartureCvsqCases) {
    struct Row { const char* name; double dt, lambda, ca2, mu, cs2, pempty, x0, expected; };
    const Row rows[] = {
        {"start content keeps the server busy", 0.04, 500, 1, 1000, 0.5, 0.5, 41, 0.5},
        {"idle gaps mixed in", 0.04, 500, 1, 1000, 0.5, 0.5, 0, 7.5e-6 / 4e-6 - 1},
        {"never idle", 0.04, 500, 1, 1000, 0.5, 0.0, 0, 0.5},
        {"nothing arrives", 0.04, 0, 0, 1000, 0.5, 1.0, 10, 0.5},
    };
    for (const Row& row : rows) {
        EXPECT_NEAR(getDepartureCvsq(row.dt, row.lambda, row.ca2, row.mu, row.cs2, row.pempty, row.x0),
                    row.expected, 1e-12) << row.name;
    }
}

TEST_F(QueueModel, ReconcileLinkStepCases) {
    // mu 1e5 over 0.04 s: 4000 bytes of work; cs2 0 makes the bounds exact.
    struct Row {
        const char* name;
        double cs2, x0, B, A, pfull, content;
        double content1, served, drop;
    };
    const Row rows[] = {
        {"within the bounds", 1, 1000, 10000, 4000, 0.9, 1000, 1000, 4000, 0},
        {"free space takes all arrivals", 0, 1000, 10000, 4000, 0.9, 1000, 1000, 4000, 0},
        {"full often enough: drop A * pfull", 0, 4000, 5000, 5000, 0.2, 4000, 4000, 4000, 1000},
        {"hardly ever full: no drop, surplus stays", 0, 4000, 5000, 5000, 0.009, 4000, 5000, 4000, 0},
        {"surplus beyond the room is dropped", 0, 4000, 5000, 6000, 0, 5000, 5000, 4000, 1000},
        {"shortfall taken from the drop", 0, 4000, 5000, 5000, 0.4, 4000, 4000, 4000, 1000},
        {"shortfall beyond the drop from the content", 0, 4000, 5000, 4000, 0.1, 5000, 4000, 4000, 0},
        {"lower bound at half the arrivals", 0, 0, 10000, 2000, 0, 1500, 1000, 1000, 0},
        {"full probability at the threshold 0.01 drops", 0, 4000, 5000, 5000, 0.01, 4000, 4950, 4000, 50},
        {"free space equal to the arrivals does not take them all", 0, 5000, 10000, 5000, 0.2, 5000, 5000, 4000, 1000},
        // cs2 1: the server's work is 4000 + 3 * sqrt(1e5 * 0.04) at most;
        // 4300 was left to serve, the surplus stays.
        {"service trusted to three spreads", 1, 0, 1e5, 4500, 0, 200, 500 - 3 * std::sqrt(4000.0),
         4000 + 3 * std::sqrt(4000.0), 0},
    };
    for (const Row& row : rows) {
        double content = row.content, served = -1, drop = -1;
        reconcileLinkStep(0.04, 1e5, row.cs2, row.x0, row.B, row.A, row.pfull, content, served, drop);
        EXPECT_NEAR(content, row.content1, 1e-9) << row.name;
        EXPECT_NEAR(served, row.served, 1e-9) << row.name;
        EXPECT_NEAR(drop, row.drop, 1e-9) << row.name;
    }
}

// Start content plus arrivals is what stays, is served or is dropped, in
// every branch, and nothing goes negative or over the buffer.
TEST_F(QueueModel, ReconcileLinkStepConservesBytes) {
    const std::uint32_t seed = 20240611;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Within the bounds; surplus kept; surplus beyond the room dropped;
    // shortfall from the drop; shortfall beyond the drop from the content.
    enum { Within, SurplusKept, SurplusDropped, ShortfallFromDrop, ShortfallFromContent, Branches };
    const char* const names[Branches] = {"within", "surplus kept", "surplus dropped",
                                         "shortfall from drop", "shortfall from content"};
    int branches[Branches] = {};
    int dropping = 0;
    for (int i = 0; i < 40000; ++i) {
        const double mu = 125000 * std::pow(100.0, unit(gen)), dt = 0.03 + 0.02 * unit(gen);
        const double cs2 = 2 * unit(gen), B = 1e4 * std::pow(100.0, unit(gen));
        const double x0 = B * unit(gen), A = 2 * mu * dt * unit(gen), pfull = unit(gen);
        const double drawn = B * unit(gen);
        double content = drawn, served = 0, drop = 0;
        reconcileLinkStep(dt, mu, cs2, x0, B, A, pfull, content, served, drop);

        // Which branch ran, from the bounds and the drop rule.
        const double mean = mu * dt, spread = 3 * std::sqrt(mu * cs2 * dt);
        const double upper = mean + spread, lower = std::max(0.0, std::min(mean - spread, x0 + A / 2));
        const double drop0 = (B - x0 > A || pfull < 0.01) ? 0.0 : A * pfull;
        const double served0 = x0 + A - drawn - drop0;
        if (drop0 > 0) ++dropping;
        if (served0 > upper) {
            ++branches[served0 - upper <= B - drawn ? SurplusKept : SurplusDropped];
        } else if (served0 < lower) {
            ++branches[drop0 >= lower - served0 ? ShortfallFromDrop : ShortfallFromContent];
        } else {
            ++branches[Within];
        }

        const auto where = [&] { return testing::Message() << "seed " << seed << " draw " << i; };
        ASSERT_NEAR(x0 + A, content + served + drop, 1e-9 * (x0 + A + 1)) << where();
        ASSERT_GE(content, 0.0) << where();
        ASSERT_LE(content, B) << where();
        ASSERT_GE(served, 0.0) << where();
        ASSERT_LE(served, upper + 1e-9 * mean) << where();
        ASSERT_GE(drop, 0.0) << where();
        ASSERT_LE(drop, A + 1e-9 * A) << where();
    }
    for (int b = 0; b < Branches; ++b) EXPECT_GT(branches[b], 100) << names[b] << " must be exercised";
    EXPECT_GT(dropping, 1000) << "the drop rule must fire";
}

TEST_F(QueueModel, DrainStepNeverDropsAndKeepsTheServiceCvsq) {
    for (double x0 : {500.0, 4000.0, 9000.0}) {
        double content = -1, drop = -1, served = -1, depscv = -1, pempty = -1;
        linkStep(0.04, 0, 0, 125000, 0.7, 1e4, x0, 0.5L, content, drop, served, depscv, pempty);
        EXPECT_EQ(drop, 0.0) << "x0 " << x0;
        EXPECT_DOUBLE_EQ(depscv, 0.7) << "x0 " << x0;
        EXPECT_NEAR(x0, content + served, 1e-9) << "x0 " << x0;
        EXPECT_LE(content, x0) << "x0 " << x0;
    }
}

// linkStep composed from its parts, on inputs where every output follows by
// hand: ca2 and cs2 apart, so V = lambda * ca2 + mu * cs2 shows which is
// which, and the buffer's full probability taken at the middle of the step.
TEST_F(QueueModel, LinkStepComposesTheDrawTheLossAndTheDepartures) {
    struct Row {
        const char* name;
        double dt, A, ca2, mu, cs2, B, x0;
        long double u;
        double content, drop, served, depscv, pempty;
        double tol, pemptyTol;  // tol for content, drop and served; 1e-9 where only rounding enters
    };
    const Row rows[] = {
        // lambda 2e5, D 1e5, V = 2e5 * 0.2 + 1e5 * 0.1 = 5e4. Free level
        // 6500 + 5000 = 11500 +- 50, 30 spreads above B: content B. Free space
        // 3500 at the start, 3500 - 2500 = 1000 +- 35 at mid-step, so the
        // buffer cannot be full then: pfull 0 and the drop rule drops nothing
        // though B - x0 < A. Of the 6500 left to serve the server does at most
        // 5000 + 3 * sqrt(1e5 * 0.1 * 0.05); the surplus finds the buffer full
        // and is dropped. x0 exceeds the step's work: depscv = cs2. Level far
        // above 0: pempty 0.
        {"overloaded, full only after mid-step", 0.05, 10000, 0.2, 1e5, 0.1, 10000, 6500, 0.5L, 10000,
         1500 - 3 * std::sqrt(500.0), 5000 + 3 * std::sqrt(500.0), 0.1, 0, 1e-9, 0},
        // lambda 1.2e5, V = 1.2e5 * 0.3 + 1e5 * 1 = 136000, spread sqrt(6800).
        // Free level 5000 + 1000 = 6000, far from 0 and B: the Gaussian row,
        // 1.5 spreads up at u = Phi(1.5). Served 5000 - 1.5 * sqrt(6800) is
        // within the server's 5000 +- 3 * sqrt(5000); the free space takes
        // every arrival: no drop. pempty 0, so depscv = cs2. Held to 1e-6 for
        // the normal quantile's approximation.
        {"Gaussian draw, spread from both variabilities", 0.05, 6000, 0.3, 1e5, 1.0, 1e6, 5000, Phi(1.5L),
         6000 + 1.5 * std::sqrt(6800.0), 0, 5000 - 1.5 * std::sqrt(6800.0), 1.0, 0, 1e-6, 0},
        // Nothing arrives: D -1e5, V = 1e5 * 0.2 = 2e4. The 200 bytes go in
        // 2 ms of the 50 ms step: free level -4800 +- 32, content 0, all 200
        // served. With no arrivals the empty state absorbs: pempty is the
        // first passage of 0 by the end of the step (near 1; returns at the
        // service rate would halve it). The inversion resolves so early a
        // passage to about 1e-5.
        {"draining, empty probability of the absorbed diffusion", 0.05, 0, 0, 1e5, 0.2, 1e4, 200, 0.5L, 0,
         0, 200, 0.2, double(firstPassage(0.05, 2e4, -1e5, 200)), 1e-9, 1e-5},
        // lambda 2.5e5 into 50 bytes of free space: full within a millisecond.
        // From then on the full state lasts 1/mu on average and a byte below
        // full comes back at the drift lambda - mu, so the buffer is full a
        // share (lambda - mu) / lambda = 0.6 of the time: pfull 0.6, drop
        // 0.6 * 12500 = 7500 (the inversion meets the share within 1e-7 here,
        // held to 1e-5 of A). Content B (the free level 9950 + 7500 is far
        // above it), served 9950 + 12500 - 10000 - 7500 = 4950, within
        // 5000 +- 3 * sqrt(1e5 * 4 * 0.05). x0 exceeds the step's work:
        // depscv = cs2; pempty 0.
        {"overloaded into a full buffer: full a share 1 - mu / lambda", 0.05, 12500, 0.5, 1e5, 4, 10000, 9950,
         0.5L, 10000, 7500, 4950, 4, 0, 0.125, 0},
        // lambda 8e4, V = 8e4 * 2 + 1e5 * 0.2 = 1.8e5: free level
        // 1230 - 1000 = 230 +- sqrt(9000), 0.77 % below 0, under the 1 % below
        // which the queue counts as never empty (with ca2 and cs2 exchanged
        // it would be 1.3 %). pempty 0, so depscv = cs2. Content 230 at
        // u 0.5, served the step's 5000; the free space takes every arrival.
        {"loaded, free level 2.4 spreads above 0: never empty", 0.05, 4000, 2, 1e5, 0.2, 1e6, 1230, 0.5L, 230,
         0, 5000, 0.2, 0, 1e-9, 0},
    };
    for (const Row& row : rows) {
        double content, drop, served, depscv, pempty;
        linkStep(row.dt, row.A, row.ca2, row.mu, row.cs2, row.B, row.x0, row.u, content, drop, served,
                 depscv, pempty);
        EXPECT_NEAR(content, row.content, row.tol) << row.name;
        EXPECT_NEAR(drop, row.drop, row.tol) << row.name;
        EXPECT_NEAR(served, row.served, row.tol) << row.name;
        EXPECT_NEAR(depscv, row.depscv, 1e-12) << row.name;
        EXPECT_NEAR(pempty, row.pempty, row.pemptyTol) << row.name;
    }
}

TEST_F(QueueModel, LinkStepConservesBytesOnRandomLinks) {
    const std::uint32_t seed = 77;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 2000; ++i) {
        const double mu = 125000 * std::pow(100.0, unit(gen)), dt = 0.03 + 0.02 * unit(gen);
        const double B = 1e4 * std::pow(100.0, unit(gen)), x0 = B * unit(gen) * (i % 3 == 0 ? 0.01 : 1);
        const double A = 1.5 * mu * dt * unit(gen), ca2 = 2 * unit(gen), cs2 = 2 * unit(gen);
        const long double u = unit(gen);
        double content, drop, served, depscv, pempty;
        linkStep(dt, A, ca2, mu, cs2, B, x0, u, content, drop, served, depscv, pempty);
        const auto where = [&] { return testing::Message() << "seed " << seed << " draw " << i; };
        ASSERT_NEAR(x0 + A, content + served + drop, 1e-9 * (x0 + A + 1)) << where();
        ASSERT_GE(content, 0.0) << where();
        ASSERT_LE(content, B) << where();
        ASSERT_GE(drop, 0.0) << where();
        ASSERT_GE(served, 0.0) << where();
        ASSERT_GE(pempty, 0.0) << where();
        ASSERT_LE(pempty, 1.0) << where();
        ASSERT_TRUE(std::isfinite(depscv)) << where();
    }
}

}  // namespace

namespace {

// The same 16-term inversions in binary128, weights included: the reference
// for the precision of the long double sums.
using quad = __float128;

quad quadFactorial(int n) {
    quad f = 1;
    for (int i = 2; i <= n; ++i) f *= i;
    return f;
}

const std::array<quad, 17>& quadWeights() {
    static const std::array<quad, 17> v = [] {
        std::array<quad, 17> w{};
        quad g[9];
        g[1] = 2 / quadFactorial(7);
        for (int i = 2; i <= 8; ++i)
            g[i] = powq(i, 8) * quadFactorial(2 * i) / (quadFactorial(8 - i) * quadFactorial(i) * quadFactorial(i - 1));
        quad sign = -1;
        for (int k = 1; k <= 16; ++k) {
            quad sum = 0;
            for (int j = (k + 1) / 2; j <= std::min(k, 8); ++j) sum += g[j] / (quadFactorial(k - j) * quadFactorial(2 * j - k));
            w[k] = sign * sum;
            sign = -sign;
        }
        return w;
    }();
    return v;
}

template <class Transform>
long double quadInvert(const Transform& L, quad t) {
    const quad a = logq(2) / t;
    quad sum = 0;
    for (int k = 1; k <= 16; ++k) sum += quadWeights()[k] * L(k * a);
    const quad p = a * sum;
    return static_cast<long double>(p > 1 ? 1 : p < 0 ? 0 : p);
}

// The transforms as written, m + w and all: binary128 has digits to spare.
quad quadBeforeReturn(quad z, quad m, quad w, quad V, quad x, quad c) {
    const quad mw = m - w, ezx = expq(-z * x);
    const quad G = x >= c ? (expq(z * (c - x)) - ezx) / z : (1 - ezx) / z + (expq(mw * (c - x)) - 1) / mw;
    return (G - (expq(mw * c) - 1) * ezx / mw) / (V * w);
}

long double quadEmpty(quad t, quad V, quad D, quad r, quad x0) {
    return quadInvert([&](quad s) {
        const quad w = sqrtq(D * D + 2 * V * s) / V, z = D / V + w;
        return expq(-z * x0) / (s + r * (1 - expq(-z)));
    }, t);
}

long double quadLevel(quad t, quad c, quad V, quad D, quad r, quad x0) {
    return quadInvert([&](quad s) {
        const quad w = sqrtq(D * D + 2 * V * s) / V, m = D / V, z = m + w, rho = r / (r + s);
        return quadBeforeReturn(z, m, w, V, x0, c) +
               quadBeforeReturn(z, m, w, V, 1, c) * rho * expq(-z * x0) / (1 - rho * expq(-z));
    }, t);
}

}  // namespace

// Over the arguments real links give (steps of 15 to 50 ms, 1 Mb/s to
// 100 Gb/s, loads from 5 % to 200 %, burstiness, start contents, and the
// mirrored full-buffer question at half a step), the inversions are within
// these bounds of the same sums in binary128. m + w used to cancel where the
// drift is strong: 9.6e-4 off for the empty probability and 2.2e-4 for the
// level at 10 Gb/s (now 1e-9 and 1.3e-10). The empty probability includes
// the stationary value that stands in for the sum on settled steps.
TEST_F(QueueModel, InversionsAgreeWithQuadruplePrecision) {
    constexpr double EMPTY_BOUND = 2e-9;
    constexpr double LEVEL_BOUND = 1e-9;
    double emptyWorst = 0, levelWorst = 0;
    std::string emptyAt, levelAt;
    int settledCases = 0;
    for (double t : {0.015, 0.03, 0.05})
        for (double mu : {1.25e5, 1.25e6, 1.25e7, 1.25e8, 1.25e9, 1.25e10})
            for (double rho : {0.05, 0.2, 0.5, 0.8, 0.9, 0.95, 0.99, 1.0, 1.05, 1.2, 2.0})
                for (double ca2 : {0.05, 0.3, 1.0, 3.0})
                    for (double x0 : {0.0, 1000.0, 1e4, 1e5, 1e6})
                        for (bool mirrored : {false, true}) {
                            const long double lambda = rho * mu;
                            const long double V = lambda * ca2 + mu * 0.05L;
                            const long double D = mirrored ? mu - lambda : lambda - mu;
                            const long double r = mirrored ? mu : lambda;
                            const long double at = mirrored ? t / 2 : t;
                            std::ostringstream where;
                            where << "t " << at << " mu " << mu << " rho " << rho << " ca2 " << ca2
                                  << " x0 " << x0 << (mirrored ? " mirrored" : "");
                            const long double p = getEmptyProbability(at, V, D, r, x0);
                            settledCases += D < 0 && at * D * D >= 200 * V && x0 == 0;
                            if (p != 0) {  // 0: the free Gaussian never reaches 0
                                const double e = std::fabs(static_cast<double>(p - quadEmpty(at, V, D, r, x0)));
                                if (e > emptyWorst) emptyWorst = e, emptyAt = where.str();
                            }
                            for (double c : {10.0, 1000.0, 1e5}) {
                                const double e = std::fabs(static_cast<double>(
                                    getLevelProbability(at, c, V, D, r, x0) - quadLevel(at, c, V, D, r, x0)));
                                if (!(e <= levelWorst)) levelWorst = e, levelAt = where.str() + " c " + std::to_string(c);
                            }
                        }
    EXPECT_GT(settledCases, 100) << "the grid must hold settled steps";
    EXPECT_LE(emptyWorst, EMPTY_BOUND) << "empty probability, worst at " << emptyAt;
    EXPECT_LE(levelWorst, LEVEL_BOUND) << "level probability, worst at " << levelAt;
}
