#include "models/queuemodel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "models/splitting.h"

// The inversion adds terms of alternating sign up to about 3.6e9 in size;
// in double precision the sum loses up to 0.04 of probability on real links.
static_assert(std::numeric_limits<long double>::digits >= 64,
              "the queue model needs a long double with at least a 64-bit significand");

namespace {

// Half the number of inversion terms, the H of the weight formula.
constexpr int kHalfTerms = kStehfestTerms / 2;

// The one process-wide state of the models: written once, then read only.
long double stehfestWeights[kStehfestTerms + 1];
bool stehfestFilled = false;

// getEmptyProbability: free-Gaussian mass below 0 under which the queue
// cannot have emptied within the step.
constexpr long double kEmptyNegligible = 0.01L;
// getEmptyProbability: relaxation times, and share of the step the start
// content takes to drain, past which the stationary value stands in.
constexpr long double kSettledRelaxations = 100.0L;
constexpr long double kSettledDrain = 0.001L;
// sampleQueueContent: a boundary whose free-Gaussian tail is below this is
// never reached; one whose tail is below kBoundaryIgnored barely matters.
constexpr long double kBoundaryNegligible = 0.00001L;
constexpr long double kBoundaryIgnored = 0.05L;

// findQueueQuantile: a distribution value this close to u is accepted after
// the secant stage, and this close during the bisection.
constexpr long double kSecantAccept = 0.05L;
constexpr long double kBisectAccept = 0.005L;
// findQueueQuantile: the bracket starts at the content's spread scale,
// sqrt(V t), or the mean V / (2 |D|) of the exponential shape the content
// settles into when the drift pulls it towards 0, whichever is smaller; the
// search stops at a hundredth of that scale. Its accuracy then follows the
// shape of the distribution whatever the link's rates: a fixed tolerance of
// a few bytes with a bracket of the same size never lets the search run.
constexpr long double kToleranceShare = 0.01L;
// findQueueQuantile: bound on each loop. On real links the secant needs a
// handful of rounds and the bisection about log2(B / tol); the bound only
// matters for a spread so small that tol falls below the spacing of long
// doubles near B, where halving would never get under it.
constexpr int kMaxSearchSteps = 64;

// reconcileLinkStep: the server's work in a step is trusted within this many
// standard deviations of its mean.
constexpr double kServiceSpread = 3.0;
// reconcileLinkStep: full probability below which nothing is dropped.
constexpr double kFullNegligible = 0.01;

// Exponent rates of the diffusion's transforms at one transform variable s.
// z = m + w and m - w are each the difference of two nearly equal numbers on
// one side of D = 0 (w is within 2Vs/D^2 of |m|, a few parts in 10^9 on fast
// links), and the weights of up to 3.6e9 multiply what that loses: there
// each is taken from the other through (m + w)(m - w) = -2s/V instead.
struct Rates {
    long double w;   // sqrt(D^2 + 2 V s) / V
    long double m;   // D / V
    long double z;   // m + w
    long double mw;  // m - w
};

Rates ratesAt(long double s, long double V, long double D) {
    const long double root = std::sqrt(D * D + 2 * V * s);
    if (D <= 0) return {root / V, D / V, 2 * s / (root - D), (D - root) / V};
    return {root / V, D / V, (D + root) / V, -2 * s / (root + D)};
}

// exp(-z x). For x = 0 and a finite z it is exactly 1, and the inversion
// would compute it sixteen times a step: most loaded steps start empty.
long double expNegProduct(long double z, long double x) {
    return x == 0 && std::isfinite(z) ? 1.0L : std::exp(-z * x);
}

// Transform of the probability of lying in (0, c] without having reached 0,
// from start x; ezx is exp(-z x). Below c, G - K is summed in a form whose
// terms do not cancel: written out, both parts of G and K are near -1/mw
// when c lies many decay lengths above x.
long double levelBeforeReturn(const Rates& q, long double V, long double x, long double ezx,
                              long double c) {
    const long double mw = q.mw;
    if (x >= c) {
        const long double G = (std::exp(q.z * (c - x)) - ezx) / q.z;
        const long double K = std::expm1(mw * c) * ezx / mw;
        return (G - K) / (V * q.w);
    }
    // exp(mw (c - x)) - exp(mw c - z x), as z - mw = 2 w; expm1 where the
    // two are close, the difference itself where expm1 would overflow.
    const long double zx = q.z * x;
    const long double wx = 2 * q.w * x;
    const long double rest = wx < 1 ? std::exp(mw * c - zx) * std::expm1(wx)
                                    : std::exp(mw * (c - x)) - std::exp(mw * c - zx);
    return (2 * q.w * std::expm1(-zx) / (q.z * mw) + rest / mw) / (V * q.w);
}

// Transform of P(0 < content <= c): the path before the first return plus a
// renewal over the returns from 0 to level 1.
struct LevelTransform {
    long double c, V, D, r, x0;
    long double operator()(long double s) const {
        const Rates q = ratesAt(s, V, D);
        const long double ezx0 = expNegProduct(q.z, x0);
        const long double ez1 = std::exp(-q.z);
        // rho / (1 - rho e^-z) with rho = r / (r + s), without the cancellation at small z.
        const long double renewal = r / (s - r * std::expm1(-q.z));
        return levelBeforeReturn(q, V, x0, ezx0, c) +
               levelBeforeReturn(q, V, 1, ez1, c) * renewal * ezx0;
    }
};

// Transform of P(content = 0).
struct EmptyTransform {
    long double V, D, r, x0;
    long double operator()(long double s) const {
        const Rates q = ratesAt(s, V, D);
        return expNegProduct(q.z, x0) / (s - r * std::expm1(-q.z));
    }
};

// Beyond this argument of erf, the free Gaussian's mass on the far side of a
// level is below 7.7e-13 (erfc(5) / 2), far under every threshold FreeTail is
// asked about.
constexpr long double kFarTail = 5.0L;

// The mass of a free Gaussian of mean mean and variance var below level and
// above it, as thresholds see them. erf is odd, so the mean splits the mass
// in halves, and past kFarTail it is within 1.6e-12 of +-1: there the
// comparison follows from where level lies alone, and erf (with the root and
// the division of its argument) is taken only where it decides. Most links
// are loaded far below their rate, and their gates all land in the far tails.
class FreeTail {
public:
    FreeTail(long double level, long double mean, long double variance)
        : gap(level - mean), var(variance) {}
    // Whether the mass below level is under p, for p in (1e-12, 0.5].
    bool belowUnder(long double p) {
        if (!(gap < 0)) return false;  // at least one half, or NaN
        if (far()) return true;
        return below() < p;
    }
    // Whether the mass above level is under p, for p in (1e-12, 0.5].
    bool aboveUnder(long double p) {
        if (!(gap > 0)) return false;
        if (far()) return true;
        return 1 - below() < p;
    }

private:
    // |gap| / sqrt(2 var), erf's argument, is beyond kFarTail: compared
    // squared, which rounding moves by parts in 10^19 only.
    bool far() const { return var >= 0 && gap * gap > kFarTail * kFarTail * 2 * var; }
    long double below() {
        if (!known) {
            mass = 0.5L * std::erf(gap / std::sqrt(2 * var)) + 0.5L;
            known = true;
        }
        return mass;
    }

    long double gap;  // level - mean
    long double var;
    long double mass = 0;
    bool known = false;
};
static_assert(kEmptyNegligible <= 0.5L && kBoundaryNegligible <= 0.5L && kBoundaryIgnored <= 0.5L &&
                  kBoundaryNegligible > 1e-12L,
              "FreeTail settles comparisons with thresholds in (1e-12, 0.5] only");

// Spread scale of the content at t: the diffusion's spread, or the mean of
// its stationary (exponential) shape when the drift pulls towards 0.
long double searchScale(long double t, long double V, long double D) {
    const long double spread = std::sqrt(V * t);
    return D < 0 ? std::min(spread, V / (2 * -D)) : spread;
}

// The content has forgotten its start: the drift pulls it to 0, the step
// lasts kSettledRelaxations relaxation times 2V / D^2 of the diffusion, and
// the start content drains within a kSettledDrain share of it. The empty
// probability is then its stationary value |D| / (|D| + r), where the 16
// inversion terms give the same within 1.4e-9 (the quadruple-precision
// comparison in the tests) at a hundredth of the cost.
bool settled(long double t, long double V, long double D, long double x0) {
    return D < 0 && t * D * D >= 2 * kSettledRelaxations * V && x0 <= kSettledDrain * -D * t;
}

long double factorial(int n) {
    long double f = 1;
    for (int i = 2; i <= n; ++i) f *= i;
    return f;
}

}  // namespace

void initStehfestTable() {
    if (stehfestFilled) return;
    long double fact[kStehfestTerms + 1];
    for (int i = 0; i <= kStehfestTerms; ++i) fact[i] = factorial(i);
    long double g[kHalfTerms + 1];
    g[1] = 2 / fact[kHalfTerms - 1];
    for (int i = 2; i <= kHalfTerms; ++i) {
        g[i] = std::pow(static_cast<long double>(i), kHalfTerms) * fact[2 * i] /
               (fact[kHalfTerms - i] * fact[i] * fact[i - 1]);
    }
    long double sign = (kHalfTerms % 2) * 2 - 1;
    for (int k = 1; k <= kStehfestTerms; ++k) {
        long double sum = 0;
        for (int j = (k + 1) / 2; j <= std::min(k, kHalfTerms); ++j) {
            sum += g[j] / (fact[k - j] * fact[2 * j - k]);
        }
        stehfestWeights[k] = sign * sum;
        sign = -sign;
    }
    stehfestFilled = true;
}

long double stehfestWeight(int k) { return stehfestWeights[k]; }

namespace {

// The empty probability where it needs no inversion: 0 where the queue
// cannot have emptied, the stationary value on a settled step.
bool emptyWithoutInversion(long double t, long double V, long double D, long double r,
                           long double x0, long double& p) {
    if (FreeTail(0, D * t + x0, V * t).belowUnder(kEmptyNegligible)) {
        p = 0;
        return true;
    }
    if (!settled(t, V, D, x0)) return false;
    p = -D / (r - D);
    return true;
}

long double invertEmpty(long double t, long double V, long double D, long double r,
                        long double x0) {
    return clampProbability(stehfestInvert(EmptyTransform{V, D, r, x0}, t));
}

}  // namespace

long double getEmptyProbability(long double t, long double V, long double D, long double r,
                                long double x0) {
    long double p;
    return emptyWithoutInversion(t, V, D, r, x0, p) ? p : invertEmpty(t, V, D, r, x0);
}

long double getLevelProbability(long double t, long double c, long double V, long double D,
                                long double r, long double x0) {
    return clampProbability(stehfestInvert(LevelTransform{c, V, D, r, x0}, t));
}

long double findQueueQuantile(long double t, long double u, long double V, long double D,
                              long double r, long double x0, long double B,
                              QuantileStats* stats, const KnownEmpty* known) {
    const long double p0 = known != nullptr && known->matches(t, V, D, r, x0)
                               ? known->p
                               : getEmptyProbability(t, V, D, r, x0);
    if (p0 >= u) return 0;
    const long double scale = searchScale(t, V, D);
    const long double tol = kToleranceShare * scale;
    const long double fmax = p0 + getLevelProbability(t, B, V, D, r, x0);
    auto F = [&](long double c) {
        if (stats) ++stats->evaluations;
        return (p0 + getLevelProbability(t, c, V, D, r, x0)) / fmax;
    };

    long double lo = 0, flo = p0 / fmax;
    long double hi = std::min(scale, B), fhi = F(hi);
    for (int i = 0; i < kMaxSearchSteps && hi - lo > tol && u > fhi; ++i) {
        const long double slope = (fhi - flo) / (hi - lo);
        const long double intercept = flo - slope * lo;
        const long double next = (u - intercept) / slope;
        lo = hi;
        flo = fhi;
        // A flat stretch puts the secant's root at infinity, that is at the
        // buffer end. A falling one (the inversion dips near a step-like
        // distribution) says no more than a flat one and must not send the
        // bracket back below lo.
        hi = slope > 0 && next < B ? next : B;
        fhi = F(hi);
    }
    if (std::fabs(u - fhi) < kSecantAccept) return hi;
    if (hi - lo <= tol && fhi <= u) return (lo + hi) / 2;
    for (int i = 0; i < kMaxSearchSteps && hi - lo > tol; ++i) {
        const long double mid = (lo + hi) / 2;
        const long double fmid = F(mid);
        if (std::fabs(fmid - u) < kBisectAccept) break;
        if (u > fmid) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return (lo + hi) / 2;
}

long double sampleQueueContent(long double t, long double lambda, long double ca2, long double mu,
                               long double cs2, long double x0, long double B, long double u,
                               QuantileStats* stats, const KnownEmpty* known) {
    const long double D = lambda - mu;
    const long double V = lambda * ca2 + mu * cs2;
    const long double M = D * t + x0;
    FreeTail lo(0, M, V * t);
    FreeTail hi(B, M, V * t);
    if (hi.belowUnder(kBoundaryNegligible)) return B;
    if (lo.aboveUnder(kBoundaryNegligible)) return 0;
    const bool lowIgnored = lo.belowUnder(kBoundaryIgnored);
    const bool highIgnored = hi.aboveUnder(kBoundaryIgnored);
    if (lowIgnored && highIgnored) {
        const long double y = M + inverseNormalCdf(u) * std::sqrt(V * t);
        return std::clamp(y, 0.0L, B);
    }
    // Empty periods end with an arrival, full periods with a departure.
    if (highIgnored) return findQueueQuantile(t, u, V, D, lambda, x0, B, stats, known);
    if (lowIgnored) return B - findQueueQuantile(t, u, V, -D, mu, B - x0, B, stats);
    return B * u;
}

double getDepartureCvsq(double dt, double lambda, double ca2, double mu, double cs2,
                        double pempty, double x0) {
    // The start content alone keeps the server busy: every gap is a service time.
    if (x0 > dt * mu) return cs2;
    if (!(lambda > 0)) return cs2;
    // A service time, preceded with probability pempty by an idle time.
    const double second = (1 + cs2) / (mu * mu) + pempty * ((1 + ca2) / (lambda * lambda) + 2 / (lambda * mu));
    const double mean = 1 / mu + pempty / lambda;
    return second / (mean * mean) - 1;
}

void reconcileLinkStep(double dt, double mu, double cs2, double x0, double B, double A,
                       double pfull, double& content, double& served, double& drop) {
    const double mean = mu * dt;
    const double spread = kServiceSpread * std::sqrt(mu * cs2 * dt);
    const double upper = mean + spread;
    const double lower = std::max(0.0, std::min(mean - spread, x0 + A / 2));

    drop = (B - x0 > A || pfull < kFullNegligible) ? 0.0 : A * pfull;
    served = x0 + A - content - drop;
    if (served > upper) {
        // More than the server can do: the surplus stays, up to a full buffer.
        const double excess = served - upper;
        const double room = B - content;
        if (room >= excess) {
            content += excess;
        } else {
            content = B;
            drop += excess - room;
        }
        served -= excess;
    } else if (served < lower) {
        // Less than the server surely does: take the shortfall from the drop first.
        const double deficit = lower - served;
        if (drop >= deficit) {
            drop -= deficit;
        } else {
            content -= deficit - drop;
            drop = 0;
        }
        served += deficit;
    }
}

namespace {

// Equal values, and of one sign where they are zero: the same number.
bool sameNumber(long double a, long double b) { return a == b && std::signbit(a) == std::signbit(b); }

std::size_t hashOf(const long double (&key)[5]) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (long double k : key) {
        h ^= std::bit_cast<std::uint64_t>(static_cast<double>(k));
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    return static_cast<std::size_t>(h);
}

}  // namespace

// Only inversions are kept: the other answers cost less than a look-up.
long double EmptyMemo::get(long double t, long double V, long double D, long double r,
                           long double x0) {
    long double p;
    if (emptyWithoutInversion(t, V, D, r, x0, p)) return p;
    const long double key[5] = {t, V, D, r, x0};
    Entry& e = entries[hashOf(key) % PLACES];
    if (e.used && std::equal(std::begin(key), std::end(key), e.key, sameNumber)) return e.p;
    p = invertEmpty(t, V, D, r, x0);
    std::copy(std::begin(key), std::end(key), e.key);
    e.p = p;
    e.used = true;
    return p;
}

QueuePlan planLinkStep(double dt, double A, double ca2, double mu, double cs2, double B,
                       double x0, EmptyMemo* memo) {
    const long double lambda = A / static_cast<long double>(dt);
    const long double D = lambda - mu;
    const long double V = lambda * ca2 + mu * cs2;
    QueuePlan p{dt, A, ca2, mu, cs2, B, x0, lambda, {}, 0};
    // The quantile search needs the same empty probability, where its
    // arguments come out the same (V is summed in another precision there).
    auto empty = [memo](long double t, long double v, long double d, long double r,
                        long double x) {
        return memo != nullptr ? memo->get(t, v, d, r, x) : getEmptyProbability(t, v, d, r, x);
    };
    p.empty = {dt, V, D, lambda, x0, empty(dt, V, D, lambda, x0)};
    // Full at the middle of the step, from the mirrored model of the free space.
    p.pfull = static_cast<double>(empty(dt / 2.0L, V, -D, mu, B - x0));
    return p;
}

void finishLinkStep(const QueuePlan& p, long double u, double& content, double& drop,
                    double& served, double& depscv, double& pempty) {
    content = static_cast<double>(sampleQueueContent(p.dt, p.lambda, p.ca2, p.mu, p.cs2, p.x0,
                                                     p.B, u, nullptr, &p.empty));
    pempty = static_cast<double>(p.empty.p);
    depscv = getDepartureCvsq(p.dt, static_cast<double>(p.lambda), p.ca2, p.mu, p.cs2, pempty,
                              p.x0);
    reconcileLinkStep(p.dt, p.mu, p.cs2, p.x0, p.B, p.A, p.pfull, content, served, drop);
}

void linkStep(double dt, double A, double ca2, double mu, double cs2, double B, double x0,
              long double u, double& content, double& drop, double& served,
              double& depscv, double& pempty) {
    finishLinkStep(planLinkStep(dt, A, ca2, mu, cs2, B, x0), u, content, drop, served, depscv,
                   pempty);
}
