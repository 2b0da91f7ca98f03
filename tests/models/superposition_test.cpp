#include "models/superposition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ld = long double;

// ---------------------------------------------------------------------------
// Reference: 2 (lambda1 + lambda2) * integral over [0, inf) of the product of
// the two fitted streams' stationary-excess survival functions, minus 1,
// integrated numerically in long double.

// One stream fitted by the two-moment distribution its c selects.
struct FittedStream {
    enum Kind { Deterministic, Exponential, Hyper, Shifted };
    Kind kind;
    ld rate;
    ld c;
    ld p;  // branch probability of the hyperexponential

    static FittedStream fit(double rate, double c) {
        FittedStream s{Shifted, rate, c, 0};
        if (c < 0.001) {
            s.kind = Deterministic;
        } else if (std::fabs(c - 1.0) < 0.001) {
            s.kind = Exponential;
        } else if (c >= 1.0) {
            s.kind = Hyper;
            s.p = (1 + std::sqrt((s.c * s.c - 1) / (s.c * s.c + 1))) / 2;
        }
        return s;
    }

    ld shift() const { return (1 - c) / rate; }

    // rate * integral from t to inf of the interval's survival function.
    ld excess(ld t) const {
        switch (kind) {
        case Deterministic:
            return t < 1 / rate ? 1 - rate * t : 0;
        case Exponential:
            return std::exp(-rate * t);
        case Hyper:
            return (std::exp(-2 * p * rate * t) + std::exp(-2 * (1 - p) * rate * t)) / 2;
        case Shifted:
            return t < shift() ? 1 - rate * t : c * std::exp(-rate * (t - shift()) / c);
        }
        return 0;
    }

    // Where excess has a kink, and the lengths over which it changes.
    void addPoints(std::vector<ld>& kinks, std::vector<ld>& scales) const {
        scales.push_back(1 / rate);
        if (kind == Deterministic) kinks.push_back(1 / rate);
        if (kind == Shifted) {
            kinks.push_back(shift());
            scales.push_back(c / rate);
        }
        if (kind == Hyper) {
            scales.push_back(1 / (2 * p * rate));
            scales.push_back(1 / (2 * (1 - p) * rate));
        }
    }
};

// 20-point Gauss-Legendre rule on [-1, 1], nodes by Newton's method.
struct GaussLegendre {
    static constexpr int N = 20;
    ld x[N];
    ld w[N];
    GaussLegendre() {
        const ld pi = 3.141592653589793238462643383279502884L;
        for (int i = 0; i < N; ++i) {
            ld z = std::cos(pi * (i + 0.75L) / (N + 0.5L));
            ld dp = 0;
            for (int iter = 0; iter < 100; ++iter) {
                ld p1 = 1, p2 = 0;
                for (int j = 1; j <= N; ++j) {
                    const ld p3 = p2;
                    p2 = p1;
                    p1 = ((2 * j - 1) * z * p2 - (j - 1) * p3) / j;
                }
                dp = N * (z * p1 - p2) / (z * z - 1);
                const ld dz = p1 / dp;
                z -= dz;
                if (std::fabs(dz) < 1e-19L) break;
            }
            x[i] = z;
            w[i] = 2 / ((1 - z * z) * dp * dp);
        }
    }
    template <class F>
    ld apply(const F& f, ld a, ld b) const {
        const ld mid = (a + b) / 2, half = (b - a) / 2;
        ld sum = 0;
        for (int i = 0; i < N; ++i) sum += w[i] * f(mid + half * x[i]);
        return sum * half;
    }
};

// Adaptive bisection on a smooth piece: accept when the halves agree with
// the whole to long double precision (or a negligible absolute amount).
template <class F>
ld adaptive(const GaussLegendre& gl, const F& f, ld a, ld b, ld whole, ld floor, int depth) {
    const ld m = (a + b) / 2;
    const ld left = gl.apply(f, a, m), right = gl.apply(f, m, b);
    const ld both = left + right;
    if (depth == 0 || std::fabs(both - whole) <= std::max(1e-17L * std::fabs(both), floor)) return both;
    return adaptive(gl, f, a, m, left, floor, depth - 1) + adaptive(gl, f, m, b, right, floor, depth - 1);
}

ld referenceMerge(double lambda1, double c1, double lambda2, double c2) {
    static const GaussLegendre gl;
    const FittedStream s1 = FittedStream::fit(lambda1, c1), s2 = FittedStream::fit(lambda2, c2);
    std::vector<ld> kinks, scales;
    s1.addPoints(kinks, scales);
    s2.addPoints(kinks, scales);

    // Pieces: the kinks plus a doubling grid from far below the shortest
    // scale to where both functions have decayed by e^-200.
    std::vector<ld> points = kinks;
    points.push_back(0);
    const ld lo = *std::min_element(scales.begin(), scales.end()) * 1e-3L;
    const ld lastKink = kinks.empty() ? 0 : *std::max_element(kinks.begin(), kinks.end());
    const ld hi = lastKink + 200 * *std::max_element(scales.begin(), scales.end());
    for (ld t = lo; t < hi; t *= 2) points.push_back(t);
    points.push_back(hi);
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());

    const auto f = [&](ld t) { return s1.excess(t) * s2.excess(t); };
    const ld floor = 1e-24L / (s1.rate + s2.rate);
    ld integral = 0;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const ld a = points[i], b = points[i + 1];
        integral += adaptive(gl, f, a, b, gl.apply(f, a, b), floor, 60);
    }
    return 2 * (s1.rate + s2.rate) * integral - 1;
}

std::string describe(double lambda1, double c1, double lambda2, double c2) {
    std::ostringstream os;
    os.precision(17);
    os << "mergeCvsq(" << lambda1 << ", " << c1 << ", " << lambda2 << ", " << c2 << ")";
    return os.str();
}

// ---------------------------------------------------------------------------
// mergeCvsq

TEST(MergeCvsq, Limits) {
    struct Row { const char* name; double l1, c1, l2, c2, expected; };
    const Row rows[] = {
        {"two exponential streams", 3, 1, 7, 1, 1.0},
        {"two equal deterministic streams", 5, 0, 5, 0, 1.0 / 3.0},
        {"first rate zero gives the second squared", 0, 0.7, 5, 0.5, 0.25},
        {"second rate zero gives the first squared", 5, 0.5, 0, 0.7, 0.25},
        {"slow first stream next to a fast one", 0.0005, 0.7, 200000, 0.5, 0.25},
        {"slow second stream next to a fast one", 200000, 0.5, 0.0005, 0.7, 0.25},
        {"both rates zero: the first test wins", 0, 0.2, 0, 0.3, 0.09},
        {"slow stream next to a stopped one keeps its own", 0.0005, 0.2, 0, 0.3, 0.04},
    };
    for (const Row& row : rows) {
        EXPECT_NEAR(mergeCvsq(row.l1, row.c1, row.l2, row.c2), row.expected, 1e-15) << row.name;
    }
}

// Representative c values of each fit: deterministic, exponential,
// hyperexponential, shifted exponential (edges of each band included).
const std::vector<double> kDeterministic = {0.0, 0.0005};
const std::vector<double> kExponential = {1.0, 0.9995, 1.0008};
const std::vector<double> kHyper = {1.002, 1.5, 3.0, 5.0};
const std::vector<double> kShifted = {0.001, 0.3, 0.7, 0.998};

// Every row of the closed-form table, over rate ratios up to 1e8 both ways,
// both argument orders and two rate scales, against the defining integral.
TEST(MergeCvsq, EveryClosedFormMatchesTheIntegral) {
    struct Row { const char* name; const std::vector<double>* ca; const std::vector<double>* cb; };
    const Row rows[] = {
        {"deterministic + deterministic", &kDeterministic, &kDeterministic},
        {"exponential + deterministic", &kExponential, &kDeterministic},
        {"hyperexponential + deterministic", &kHyper, &kDeterministic},
        {"shifted exponential + deterministic", &kShifted, &kDeterministic},
        {"exponential + exponential", &kExponential, &kExponential},
        {"hyperexponential + exponential", &kHyper, &kExponential},
        {"hyperexponential + hyperexponential", &kHyper, &kHyper},
        {"exponential + shifted exponential", &kExponential, &kShifted},
        {"hyperexponential + shifted exponential", &kHyper, &kShifted},
        {"shifted exponential + shifted exponential", &kShifted, &kShifted},
    };
    const double ratios[] = {1e-8, 1e-6, 1e-4, 1e-2, 0.1, 0.3, 0.5, 0.9, 1,
                             1.7, 3, 10, 100, 1e4, 1e6, 1e8};
    const double scales[] = {1.0, 1e4};
    int longShift = 0, shortShift = 0;  // the two branches of the shifted + deterministic form
    for (const Row& row : rows) {
        for (double ca : *row.ca) {
            for (double cb : *row.cb) {
                for (double ratio : ratios) {
                    for (double scale : scales) {
                        const double la = scale, lb = scale * ratio;
                        if (row.cb == &kDeterministic && row.ca == &kShifted) {
                            ((1 - ca) / la > 1 / lb ? longShift : shortShift)++;
                        }
                        const ld expected = referenceMerge(la, ca, lb, cb);
                        EXPECT_NEAR(mergeCvsq(la, ca, lb, cb), expected, 1e-9)
                            << row.name << ": " << describe(la, ca, lb, cb);
                        EXPECT_NEAR(mergeCvsq(lb, cb, la, ca), expected, 1e-9)
                            << row.name << ": " << describe(lb, cb, la, ca);
                    }
                }
            }
        }
    }
    EXPECT_GT(longShift, 0);
    EXPECT_GT(shortShift, 0);
}

// Inputs where earlier forms went wrong. The quoted values (from an
// independent high-precision check) also keep the reference integrator honest.
TEST(MergeCvsq, FormerFaultsMatchTheIntegral) {
    struct Row { const char* name; double l1, c1, l2, c2, quoted, quotedTol; };
    const Row rows[] = {
        {"shift longer than the period, r 0.5", 1, 0.3, 2, 0, 0.25, 1e-12},
        {"shift longer than the period, r 0.01", 0.5, 0.7, 50, 0, 0.00663, 5e-6},
        {"hyperexponential + shifted, equal rates", 1, 1.5, 1, 0.3, 0.5794, 5e-5},
        {"hyperexponential + shifted, r 5", 5, 3, 1, 0.3, 2.2467, 5e-5},
        {"hyperexponential + deterministic, r 1e-8", 1, 3, 1e8, 0, 6.7e-9, 5e-11},
        {"slow stream next to a moderate one is merged", 0.0005, 0.7, 5, 0.5, NAN, 0},
    };
    for (const Row& row : rows) {
        const ld expected = referenceMerge(row.l1, row.c1, row.l2, row.c2);
        EXPECT_NEAR(mergeCvsq(row.l1, row.c1, row.l2, row.c2), expected, 1e-9) << row.name;
        if (!std::isnan(row.quoted)) {
            EXPECT_NEAR(expected, row.quoted, row.quotedTol) << row.name;
        }
    }
}

// ---------------------------------------------------------------------------
// getArrivalCvsq

Flowchunk record(double rate, double cvsq) {
    Flowchunk c;
    c.rate = rate;
    c.cvsq = cvsq;
    c.size = 1000;  // fields that must not matter
    c.cvsq2 = 7;
    return c;
}

TEST(GetArrivalCvsq, TotalRateBelowThresholdGivesZero) {
    const std::vector<Flowchunk> flows = {record(0.0002, 0.5), record(0.0003, 2.0)};
    EXPECT_EQ(getArrivalCvsq(flows.data(), 0.0005, 2, 0.5), 0.0);
    EXPECT_EQ(getArrivalCvsq(flows.data(), 1000, 0, 0.5), 0.0) << "no records";
}

TEST(GetArrivalCvsq, OneRecordIsItsOwnValueAtAnyLoad) {
    const Flowchunk one = record(250, 0.3);
    for (double rho : {0.0, 0.5, 1.0, 1.5, 2.0, 3.0}) {
        EXPECT_NEAR(getArrivalCvsq(&one, 250, 1, rho), 0.3, 1e-15) << "rho " << rho;
    }
}

// Two flows whose asymptotic value (AM) and tree value differ clearly; the
// utilisation only moves the weight between them.
TEST(GetArrivalCvsq, UtilisationSetsTheWeight) {
    const std::vector<Flowchunk> flows = {record(1, 0.6), record(3, 0.2)};
    const double lambda = 4;
    const double am = 0.25 * 0.6 + 0.75 * 0.2;
    const double nu = 1 / (0.25 * 0.25 + 0.75 * 0.75);
    const double sim = mergeCvsq(3, 0.2, 1, 0.6);  // sorted: the less variable first
    ASSERT_GT(std::fabs(am - sim), 0.01);
    const auto blend = [&](double load) {
        const double w = 1 / (1 + 6 * std::pow(1 - load, 2.2) * nu);
        return w * am + (1 - w) * sim;
    };

    struct Row { const char* name; double rho; double expected; };
    const Row rows[] = {
        {"light load", 0.5, blend(0.5)},
        {"full load counts as 0.99", 1.0, blend(0.99)},
        {"overload 1.5 counts as 0.5", 1.5, blend(0.5)},
        {"overload 1.2 counts as 0.8", 1.2, blend(0.8)},
        {"rho 2: tree value alone", 2.0, sim},
        {"rho beyond 2: tree value alone", 3.0, sim},
        {"rho 0: tree value alone", 0.0, sim},
        {"rho NaN: tree value alone", NAN, sim},
    };
    for (const Row& row : rows) {
        EXPECT_NEAR(getArrivalCvsq(flows.data(), lambda, 2, row.rho), row.expected, 1e-15) << row.name;
    }
}

// rho 0 isolates the tree. Records are given out of order; the tree works on
// them sorted by ascending cvsq.
TEST(GetArrivalCvsq, TreeMergeOrder) {
    struct Row {
        const char* name;
        std::vector<Flowchunk> flows;
        double expected;
        double wrongOrder;  // a plausible other order, to show the row tells them apart
    };
    const Row rows[] = {
        {"n 3: record 2 folds into 0, then 0 meets 1",
         {record(2, 0.5), record(4, 0.8), record(1, 0.1)},
         mergeCvsq(5, mergeCvsq(1, 0.1, 4, 0.8), 2, 0.5),
         mergeCvsq(3, mergeCvsq(1, 0.1, 2, 0.5), 4, 0.8)},
        {"n 6: pairs from the outside in, then the odd fold",
         {record(6, 0.9), record(1, 0.1), record(3, 0.4), record(2, 0.2), record(5, 0.7), record(4, 0.5)},
         [] {
             const double m05 = mergeCvsq(1, 0.1, 6, 0.9), m14 = mergeCvsq(2, 0.2, 5, 0.7),
                          m23 = mergeCvsq(3, 0.4, 4, 0.5);
             return mergeCvsq(14, mergeCvsq(7, m05, 7, m23), 7, m14);
         }(),
         [] {
             const double m01 = mergeCvsq(1, 0.1, 2, 0.2), m23 = mergeCvsq(3, 0.4, 4, 0.5),
                          m45 = mergeCvsq(5, 0.7, 6, 0.9);
             return mergeCvsq(14, mergeCvsq(3, m01, 11, m45), 7, m23);
         }()},
    };
    for (const Row& row : rows) {
        ASSERT_GT(std::fabs(row.expected - row.wrongOrder), 1e-6) << row.name;
        const double lambda = std::accumulate(row.flows.begin(), row.flows.end(), 0.0,
                                              [](double s, const Flowchunk& c) { return s + c.rate; });
        EXPECT_NEAR(getArrivalCvsq(row.flows.data(), lambda, static_cast<int>(row.flows.size()), 0.0),
                    row.expected, 1e-15)
            << row.name;
    }
}

// A flow that offered nothing enters with cvsq 0, whatever its record says,
// so it sorts first and its merge returns its partner's value squared.
TEST(GetArrivalCvsq, ZeroRateRecordCarriesNoVariability) {
    const std::vector<Flowchunk> flows = {record(0, 0.9), record(1, 0.2), record(1, 0.6)};
    const double expected = mergeCvsq(1, 0.36, 1, 0.2);
    const double ifKept = mergeCvsq(1, 0.04, 1, 0.6);  // had the zero-rate record kept 0.9
    ASSERT_GT(std::fabs(expected - ifKept), 1e-6);
    EXPECT_NEAR(getArrivalCvsq(flows.data(), 2, 3, 0.0), expected, 1e-15);
}

// The flows that offered nothing sort among the others as (0, 0): after a
// negative cvsq, before a positive one, and before a flow that offered with
// a cvsq of exactly 0 (equal cvsq, lower rate). Put anywhere else, they would
// meet other partners in the tree, whose idle merge squares its partner's value.
TEST(GetArrivalCvsq, IdleFlowsSortAsZeroRateAndCvsq) {
    struct Row {
        const char* name;
        std::vector<Flowchunk> flows;
        double expected;
        double misplaced;  // the result with the idle flow elsewhere
    };
    const double negPos = mergeCvsq(1, -0.2, 1, 0.6);
    const double zeroHalf = mergeCvsq(1, 0.0, 1, 0.5);
    const Row rows[] = {
        {"between negative and positive", {record(1, 0.6), record(0, 0.9), record(1, -0.2)},
         negPos * negPos, mergeCvsq(1, 0.36, 1, -0.2)},
        {"before an offered 0 that came first", {record(1, 0.0), record(0, 0.9), record(1, 0.5)},
         mergeCvsq(1, 0.25, 1, 0.0), zeroHalf * zeroHalf},
    };
    for (const Row& row : rows) {
        ASSERT_GT(std::fabs(row.expected - row.misplaced), 1e-6) << row.name;
        EXPECT_NEAR(getArrivalCvsq(row.flows.data(), 2, 3, 0.0), row.expected, 1e-15) << row.name;
    }
}

// Sources start their chunks at the same cvsq, so ties are common: the result
// is a function of the set of flows, the same to the bit in every order.
TEST(GetArrivalCvsq, TiedFlowsGiveOneResultInEveryOrder) {
    struct Row {
        const char* name;
        std::vector<Flowchunk> flows;
    };
    const Row rows[] = {
        {"six tied on cvsq, all rates differ",
         {record(1, 0.05), record(2, 0.05), record(3, 0.05), record(5, 0.05), record(8, 0.05),
          record(13, 0.05)}},
        {"ties on cvsq and on both, idle flows among them",
         {record(4, 0.05), record(4, 0.05), record(0, 0.3), record(7, 0.05), record(7, 0.3),
          record(0, 0.0)}},
        {"offered 0s among idle flows and a negative",
         {record(3, 0.0), record(0, 0.0), record(2, 0.0), record(5, 0.4), record(1, -0.1),
          record(0, 0.7)}},
    };
    for (const Row& row : rows) {
        std::vector<Flowchunk> flows = row.flows;
        const double lambda = std::accumulate(flows.begin(), flows.end(), 0.0,
                                              [](double s, const Flowchunk& c) { return s + c.rate; });
        const int n = static_cast<int>(flows.size());
        std::vector<int> order(flows.size());
        std::iota(order.begin(), order.end(), 0);
        const double first = getArrivalCvsq(flows.data(), lambda, n, 0.5);
        int orders = 0;
        do {
            for (int i = 0; i < n; ++i) flows[i] = row.flows[order[i]];
            const double got = getArrivalCvsq(flows.data(), lambda, n, 0.5);
            ASSERT_TRUE(std::isfinite(got)) << row.name;
            EXPECT_EQ(got, first) << row.name << ", order " << orders;
            ++orders;
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

// Beyond the stack buffer: many exponential flows merge to exactly 1, and the
// result does not depend on the order the flows come in.
TEST(GetArrivalCvsq, ManyFlows) {
    const std::vector<Flowchunk> poisson(100, record(10, 1.0));
    EXPECT_NEAR(getArrivalCvsq(poisson.data(), 1000, 100, 0.7), 1.0, 1e-14);

    for (int n : {64, 65, 200}) {
        std::vector<Flowchunk> flows;
        double lambda = 0;
        for (int i = 0; i < n; ++i) {
            flows.push_back(record(100.0 + 7 * i, 0.05 + 0.9 * i / n));
            lambda += flows.back().rate;
        }
        const double sorted = getArrivalCvsq(flows.data(), lambda, n, 0.8);
        std::mt19937 gen(12345u + n);
        std::shuffle(flows.begin(), flows.end(), gen);
        EXPECT_EQ(getArrivalCvsq(flows.data(), lambda, n, 0.8), sorted) << "n " << n << ", seed " << 12345u + n;
        EXPECT_TRUE(std::isfinite(sorted)) << "n " << n;
    }
}

// The tree feeds each merged squared value back in as a plain coefficient of
// variation, so with bursty flows (cvsq > 1) it roughly squares at every
// level and overflows by 1024 flows. The result must stay finite and within
// the flows' own values: the asymptotic value stands in for a lost tree value.
TEST(GetArrivalCvsq, ThousandBurstyFlowsStayFinite) {
    struct Row { const char* name; double cvsqFrom, cvsqTo; double rho; };
    const Row rows[] = {
        {"all at 2", 2.0, 2.0, 0.8},
        {"all at 3, tree alone", 3.0, 3.0, 0.0},
        {"spread 1.9 to 4", 1.9, 4.0, 0.95},
        {"spread 2 to 6, overload", 2.0, 6.0, 1.3},
    };
    const int n = 1024;
    for (const Row& row : rows) {
        std::vector<Flowchunk> flows;
        double lambda = 0;
        for (int i = 0; i < n; ++i) {
            flows.push_back(record(1000.0 + 13 * (i % 29), row.cvsqFrom + (row.cvsqTo - row.cvsqFrom) * i / (n - 1)));
            lambda += flows.back().rate;
        }
        const double got = getArrivalCvsq(flows.data(), lambda, n, row.rho);
        EXPECT_TRUE(std::isfinite(got)) << row.name;
        EXPECT_GE(got, row.cvsqFrom - 1e-12) << row.name;
        EXPECT_LE(got, row.cvsqTo + 1e-12) << row.name;
    }
}

// A NaN variability among the flows propagates instead of upsetting the sort.
TEST(GetArrivalCvsq, NaNVariabilityPropagates) {
    std::vector<Flowchunk> flows;
    for (int i = 0; i < 40; ++i) flows.push_back(record(10, i == 17 ? NAN : 0.1 * (i % 7)));
    EXPECT_TRUE(std::isnan(getArrivalCvsq(flows.data(), 400, 40, 0.5)));
}

}  // namespace

// Kept working space changes no result: the powers it holds are those of
// std::pow, bit for bit, for bases met again, bases that share a place in
// its table, zeros of both signs and NaN, and the same bases to another
// power; and getArrivalCvsq with it gives
// what it gives without, on links of one to 200 flows asked again and again.
TEST(GetArrivalCvsq, KeptWorkGivesTheResultsOfNone) {
    ArrivalWork kept;
    auto same = [](double a, double b) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
               (std::isnan(a) && std::isnan(b));
    };
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<double> bases = {0.0, -0.0, NAN, 1.0, 0.5};
    for (int i = 0; i < 2000; ++i) bases.push_back(unit(rng));  // eight per place on average
    for (int pass = 0; pass < 2; ++pass)
        for (double b : bases)
            ASSERT_TRUE(same(kept.power(b, 2.2), std::pow(b, 2.2))) << "base " << b << ", pass " << pass;
    for (double b : bases)  // the same bases to another power: not the ones kept
        ASSERT_TRUE(same(kept.power(b, 3.0), std::pow(b, 3.0))) << "base " << b << " cubed";

    std::vector<Flowchunk> flows;
    for (int round = 0; round < 300; ++round) {
        const int n = round % 3 == 0 ? 1 : 1 + static_cast<int>(unit(rng) * 200);
        flows.clear();
        double lambda = 0;
        for (int i = 0; i < n; ++i) {
            // Whole packets of a few sizes, so that loads repeat.
            const double rate = unit(rng) < 0.2 ? 0 : 1500.0 * (1 + static_cast<int>(unit(rng) * 4));
            flows.push_back(record(rate, 2 * unit(rng)));
            lambda += rate;
        }
        if (lambda == 0) continue;
        const double rho = lambda / (1500.0 * 3 * n);
        const double want = getArrivalCvsq(flows.data(), lambda, n, rho);
        ASSERT_TRUE(same(getArrivalCvsq(flows.data(), lambda, n, rho, &kept), want)) << "round " << round;
    }
}
