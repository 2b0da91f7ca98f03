#include "models/superposition.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Tolerance for c near 0 and near 1, and the rate below which a stream
// vanishes next to a fast one.
constexpr double kEps = 0.001;
// Rate above which a stream swamps one slower than kEps.
constexpr double kHighRate = 100000.0;
// Utilisation that stands in for exactly 1, where the weight degenerates.
constexpr double kFullLoad = 0.99;
// Shape of the weight between the asymptotic and stationary-interval methods.
constexpr double kWeightExponent = 2.2;
constexpr double kWeightFactor = 6.0;
// Flows that fit the working copy on the stack; beyond it goes to the heap.
constexpr int kStackRecords = 64;
// Below this argument the exponential remainders are summed as series, where
// the closed forms would cancel; the terms dropped there are below 1e-18.
constexpr double kSeriesBelow = 0.25;
constexpr int kSeriesTerms = 12;

// NaN after every number, so that the order stays strict and weak whatever
// the flows carry.
bool lessNanLast(double a, double b) {
    if (std::isnan(b)) return !std::isnan(a);
    return a < b;
}

// Ascending cvsq, then ascending rate: a total order, so that the result is
// a function of the set of flows, not of where tied flows stood. Entries that
// tie on both are interchangeable. A type of its own, not a function pointer,
// so that the sort inlines it.
struct LessCvsqRate {
    bool operator()(const RateCvsq& a, const RateCvsq& b) const {
        if (lessNanLast(a.cvsq, b.cvsq)) return true;
        if (lessNanLast(b.cvsq, a.cvsq)) return false;
        return lessNanLast(a.rate, b.rate);
    }
};

// Sum over j = 0..kSeriesTerms of (-y)^j / (j + m)!, by Horner's rule.
double expSeries(double y, int m) {
    double fact = 1.0;
    for (int i = 2; i <= kSeriesTerms + m; ++i) fact *= i;
    double coef = 1.0 / fact;
    double sum = coef;
    for (int j = kSeriesTerms - 1; j >= 0; --j) {
        coef *= j + 1 + m;
        sum = coef - y * sum;
    }
    return sum;
}

// (1 - e^-y) / y, without the cancellation at small y.
double expFraction1(double y) {
    return std::fabs(y) < kSeriesBelow ? expSeries(y, 1) : -std::expm1(-y) / y;
}

// (y - 1 + e^-y) / y^2, the integral of (1 - u) e^(-y u) over [0, 1], without
// the cancellation at small y.
double expFraction2(double y) {
    return std::fabs(y) < kSeriesBelow ? expSeries(y, 2) : (y + std::expm1(-y)) / (y * y);
}

// Integral over [0, inf) of e^(-k x) times the stationary-excess survival of
// a shifted exponential of coefficient c (c = 0: deterministic), time x in
// units of that stream's mean interval. Every term is positive, so the sum
// keeps its precision at any k.
double excessOverlap(double k, double c) {
    const double d = 1.0 - c;  // the shift
    const double y = k * d;
    return d * (c * expFraction1(y) + d * expFraction2(y)) + c * c * std::exp(-y) / (1.0 + k * c);
}

// Branch probability of the balanced-means hyperexponential fit.
double hyperBranch(double c) {
    return (1.0 + std::sqrt((c * c - 1.0) / (c * c + 1.0))) / 2.0;
}

double clampUnit(double x) { return std::fmax(std::fmin(x, 1.0), 0.0); }

bool isDeterministic(double c) { return c < kEps; }
bool isExponential(double c) { return std::fabs(c - 1.0) < kEps; }
bool isHyper(double c) { return c >= 1.0; }

struct Stream {
    double rate;
    double c;
};

double deterministicPair(const Stream& a, const Stream& b) {
    const double k = (1.0 / a.rate > 1.0 / b.rate) ? b.rate / a.rate : a.rate / b.rate;
    return (1.0 + k) / k * (1.0 - 1.0 / (3.0 * k)) - 1.0;
}

// Shifted exponential A against deterministic B.
double shiftedWithDeterministic(const Stream& a, const Stream& b) {
    const double d = 1.0 - a.c;
    const double r = a.rate / b.rate;
    if (d / a.rate > 1.0 / b.rate) {
        // Both excess functions are linear over the whole period of B.
        return (1.0 + r) * (1.0 - r / 3.0) - 1.0;
    }
    const double v = (1.0 + r) / r;
    const double L = (r - d) / a.c;
    const double c = a.c;
    return 2.0 * v *
               (d - d * d * v / 2.0 + d * d * d / (3.0 * r) + c * c * (1.0 - 1.0 / r) +
                (c * c * c / r) * std::exp(-L)) -
           1.0;
}

// Two shifted exponentials, taken with the smaller shift first.
double shiftedPair(const Stream& a, const Stream& b) {
    const bool aLonger = (1.0 - a.c) / a.rate > (1.0 - b.c) / b.rate;
    const Stream& s1 = aLonger ? b : a;
    const Stream& s2 = aLonger ? a : b;
    const double r = s1.rate / s2.rate;
    const double c1 = s1.c;
    const double c2 = s2.c;
    const double d = 1.0 - c1;
    const double v = (1.0 + r) / r;
    const double L = (r * (1.0 - c2) - d) / c1;
    return 2.0 * v *
               (d - d * d * v / 2.0 + d * d * d / (3.0 * r) + c1 * c1 * (1.0 - 1.0 / r) +
                c1 * c1 * (c1 / r - c2 + c2 * c2 * r / (c1 + c2 * r)) * std::exp(-L)) -
           1.0;
}

double hyperPair(const Stream& a, const Stream& b, double r) {
    const double p = clampUnit(hyperBranch(a.c));
    const double q = clampUnit(1.0 - p);
    const double pB = hyperBranch(b.c);
    const double qB = 1.0 - pB;
    return (1.0 + r) / 4.0 *
               (1.0 / (p * r + pB) + 1.0 / (p * r + qB) + 1.0 / (q * r + pB) + 1.0 / (q * r + qB)) -
           1.0;
}

// A, the more variable stream, against a B that is deterministic (cB = 0) or
// a shifted exponential; each phase of A overlaps B's excess on its own.
double withShiftedOrDeterministic(const Stream& a, double cB, double r) {
    if (isExponential(a.c)) return 2.0 * (1.0 + r) * excessOverlap(r, cB) - 1.0;
    const double p = clampUnit(hyperBranch(a.c));
    const double q = 1.0 - p;
    return (1.0 + r) * (excessOverlap(2.0 * p * r, cB) + excessOverlap(2.0 * q * r, cB)) - 1.0;
}

double withDeterministic(const Stream& a, const Stream& b, double r) {
    if (isDeterministic(a.c)) return deterministicPair(a, b);
    if (isExponential(a.c) || isHyper(a.c)) return withShiftedOrDeterministic(a, 0.0, r);
    return shiftedWithDeterministic(a, b);
}

double withExponential(const Stream& a, double r) {
    if (isExponential(a.c)) return 1.0;
    const double p = clampUnit(hyperBranch(a.c));
    const double q = 1.0 - p;
    return (1.0 + r) * (1.0 / (1.0 + 2.0 * p * r) + 1.0 / (1.0 + 2.0 * q * r)) - 1.0;
}

double withShifted(const Stream& a, const Stream& b, double r) {
    if (isExponential(a.c) || isHyper(a.c)) return withShiftedOrDeterministic(a, b.c, r);
    return shiftedPair(a, b);
}

void absorb(RateCvsq& into, const RateCvsq& other) {
    into.cvsq = mergeCvsq(into.rate, into.cvsq, other.rate, other.cvsq);
    into.rate += other.rate;
}

double effectiveUtilisation(double rho) {
    if (rho < 1.0) return rho;
    if (rho == 1.0) return kFullLoad;
    return 2.0 - rho;  // NaN stays NaN
}

// Sorts work by LessCvsqRate. The flows that offered nothing are all (0, 0)
// and on a large link they are most of its flows: the others are sorted
// alone and the idle ones laid out where (0, 0) stands among them.
void sortArrivals(RateCvsq* work, int n) {
    RateCvsq offered[kStackRecords];
    int m = 0;
    for (int i = 0; i < n && m <= kStackRecords; ++i)
        if (work[i].rate != 0.0) {
            if (m < kStackRecords) offered[m] = work[i];
            ++m;
        }
    if (m == n || m > kStackRecords) {
        std::sort(work, work + n, LessCvsqRate());
        return;
    }
    std::sort(offered, offered + m, LessCvsqRate());
    const RateCvsq idle{0.0, 0.0};
    const RateCvsq* before =
        std::partition_point(offered, offered + m, [&](const RateCvsq& e) { return LessCvsqRate()(e, idle); });
    const int k = static_cast<int>(before - offered);
    RateCvsq* out = std::copy(offered, offered + k, work);
    out = std::fill_n(out, n - m, idle);
    std::copy(offered + k, offered + m, out);
}

double arrivalCvsq(RateCvsq* work, double lambda, int n, double rho, ArrivalWork* kept) {
    if (n > 1) sortArrivals(work, n);  // one record is in order

    double am = 0.0;
    double shareSq = 0.0;
    for (int i = 0; i < n; ++i) {
        const double share = work[i].rate / lambda;
        am += share * work[i].cvsq;
        shareSq += share * share;
    }
    const double nu = 1.0 / shareSq;

    // Balanced tree: the least variable record meets the most variable one.
    for (int k = n; k > 1; k /= 2) {
        if (k % 2 == 1) {
            absorb(work[0], work[k - 1]);
            --k;
        }
        for (int i = 0; i < k / 2; ++i) absorb(work[i], work[k - 1 - i]);
    }
    const double sim = work[0].cvsq;
    // Each merge result is a squared coefficient of variation but enters the
    // next round as a plain one, so above 1 the tree value roughly squares
    // at every level and overflows for a few hundred bursty flows (inf, then
    // NaN). The asymptotic value then stands alone.
    if (!std::isfinite(sim)) return am;

    const double load = effectiveUtilisation(rho);
    auto power = [kept](double base) {
        return kept != nullptr ? kept->power(base, kWeightExponent) : std::pow(base, kWeightExponent);
    };
    const double w = load > 0.0 ? 1.0 / (1.0 + kWeightFactor * power(1.0 - load) * nu) : 0.0;
    return w * am + (1.0 - w) * sim;
}

}  // namespace

double mergeCvsq(double lambda1, double c1, double lambda2, double c2) {
    if (lambda1 == 0.0) return c2 * c2;
    if (lambda1 < kEps && lambda2 > kHighRate) return c2 * c2;
    if (lambda2 == 0.0) return c1 * c1;
    if (lambda2 < kEps && lambda1 > kHighRate) return c1 * c1;

    Stream a{lambda1, c1};
    Stream b{lambda2, c2};
    if (c2 > c1) std::swap(a, b);
    const double r = a.rate / b.rate;

    if (isDeterministic(b.c)) return withDeterministic(a, b, r);
    if (isExponential(b.c)) return withExponential(a, r);
    if (isHyper(b.c)) return hyperPair(a, b, r);
    return withShifted(a, b, r);
}

double getArrivalCvsq(const Flowchunk* records, double lambda, int n, double rho,
                      ArrivalWork* kept) {
    if (lambda < kEps || n <= 0) return 0.0;

    RateCvsq stackWork[kStackRecords];
    std::vector<RateCvsq> local;
    RateCvsq* work = stackWork;
    if (n > kStackRecords) {
        std::vector<RateCvsq>& heap = kept != nullptr ? kept->records : local;
        if (heap.size() < static_cast<std::size_t>(n)) heap.resize(n);
        work = heap.data();
    }
    for (int i = 0; i < n; ++i) {
        // A flow that offered nothing carries no variability either.
        work[i] = records[i].rate != 0.0 ? RateCvsq{records[i].rate, records[i].cvsq}
                                         : RateCvsq{0.0, 0.0};
    }
    return arrivalCvsq(work, lambda, n, rho, kept);
}

double ArrivalWork::power(double base, double exponent) {
    const auto bits = std::bit_cast<std::uint64_t>(base);
    if (!powers) powers = std::make_unique<std::array<Power, PLACES>>();
    Power& e = (*powers)[((bits * 0x9E3779B97F4A7C15ull) >> 40) % PLACES];
    // By the base's bits: pow(-0, 3) is -0, pow(+0, 3) is +0.
    if (e.bits == bits && e.exponent == exponent) return e.value;
    e.bits = bits;
    e.exponent = exponent;
    e.value = std::pow(base, exponent);
    return e.value;
}
