#include "models/splitting.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

#include "core/printsink.h"

namespace {

// Rational approximation of the normal quantile (central and tail sets);
// the values are the double constants the approximation was fitted with.
constexpr double kA[] = {-39.69683028665376, 220.9460984245205, -275.9285104469687,
                         138.357751867269,   -30.66479806614716, 2.506628277459239};
constexpr double kB[] = {-54.47609879822406, 161.5858368580409, -155.6989798598866,
                         66.80131188771972,  -13.28068155288572};
constexpr double kC[] = {-0.007784894002430293, -0.3223964580411365, -2.400758277161838,
                         -2.549732539343734,    4.374664141464968,   2.938163982698783};
constexpr double kD[] = {0.007784695709041462, 0.3224671290700398, 2.445134137142996,
                         3.754408661907416};
// Where the tail set takes over from the central one.
constexpr long double kLowBreak = 0.02425L;
constexpr long double kHighBreak = 0.97575L;
// Quantiles returned for the degenerate probabilities 0 and 1.
constexpr long double kQuantileAtZero = -34.0L;
constexpr long double kQuantileAtOne = 34.0L;
// Constants of the Halley refinement. K is the square root of 6.283, not of
// 2*pi = 6.2831853...; the refinement has always used it and results depend
// on it (the step still converges, it only scales the correction).
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSqrt6283 = 2.5065913109240605;

// Counts above which binomial uses the normal approximation.
constexpr int kExactBinomialMax = 9;
// flowSplit: rates closer than this count as one flow alone on the link.
constexpr double kRateTolerance = 0.00001;
// flowSplit: empty probability below which departures are split at random.
constexpr double kBusyServer = 0.03;
// getFlowLoss: cap of the loss ratio when choosing the sampling method.
constexpr double kMaxLossRatio = 0.99;
// getFlowLoss: expected lost packets above which a normal draw is used.
constexpr double kNormalLossPackets = 10.0;
// sampleLossPackets: a trailing packet fraction above this counts as a packet.
constexpr double kPartialPacket = 0.0001;
// sampleLossPackets: totals at or below this many bytes count as exhausted.
constexpr double kByteTolerance = 0.0001;

long double tailQuantile(long double q) {
    const long double num = ((((kC[0] * q + kC[1]) * q + kC[2]) * q + kC[3]) * q + kC[4]) * q + kC[5];
    const long double den = (((kD[0] * q + kD[1]) * q + kD[2]) * q + kD[3]) * q + 1;
    return num / den;
}

long double centralQuantile(long double q) {
    const long double t = q * q;
    const long double num = ((((kA[0] * t + kA[1]) * t + kA[2]) * t + kA[3]) * t + kA[4]) * t + kA[5];
    const long double den = ((((kB[0] * t + kB[1]) * t + kB[2]) * t + kB[3]) * t + kB[4]) * t + 1;
    return num * q / den;
}

// sqrt(-2 ln x) with the double library functions.
long double tailArgument(long double x) {
    return std::sqrt(static_cast<double>(-2.0L * std::log(static_cast<double>(x))));
}

// One Halley step on Phi(x) = p.
long double halleyStep(long double x, long double p) {
    const long double e =
        0.5L * std::erfc(static_cast<double>(-x / static_cast<long double>(kSqrt2))) - p;
    const long double v = e * kSqrt6283 * std::exp(static_cast<double>(x * x / 2));
    return x - v / (1 + x * v / 2);
}

// A negative loss can only come from inputs outside their ranges; report it
// like the chunk checks do and carry on with no loss rather than stop a host.
double checkedLoss(double loss) {
    if (loss >= 0) return loss;
    std::ostringstream line;
    line.copyfmt(std::cout);  // the number as standard output would show it
    line << "  SPLITTING violated: sampleByteLoss >= 0: " << loss;
    printLine(line.str());
    return 0.0;
}

}  // namespace

long double inverseNormalCdf(long double p) {
    if (p == 0) return kQuantileAtZero;
    if (p == 1) return kQuantileAtOne;
    long double x;
    if (p < kLowBreak) {
        x = tailQuantile(tailArgument(p));
    } else if (p <= kHighBreak) {
        x = centralQuantile(p - 0.5L);
    } else {
        x = -tailQuantile(tailArgument(1 - p));
    }
    return halleyStep(x, p);
}

int binomial(int n, double p, double u) {
    UniformDraw draw{u};
    return binomial(n, p, draw);
}

int binomial(int n, double p, UniformDraw& draw) {
    double u = draw.u;
    if (n > kExactBinomialMax) {
        const double mean = n * p;
        const double sd = std::sqrt((1 - p) * mean);
        const long double k = sd * draw.normalQuantile() + mean;
        // Clamping before the conversion equals truncating first, and keeps
        // the conversion defined.
        if (!(k > 0)) return 0;
        if (k >= n) return n;
        return static_cast<int>(k);
    }
    const bool flipped = p > 0.5;
    if (flipped) p = 1 - p;
    int k = 0;
    for (int i = 0; i < n; ++i) {
        // The part of u beyond the trial's outcome is again uniform.
        if (u > 1 - p) {
            ++k;
            u = (u - (1 - p)) / p;
        } else {
            u = u / (1 - p);
        }
    }
    return flipped ? n - k : k;
}

void flowSplit(double lambdai, double ci, double senti, double lambda, double S,
               double sentTotal, double depscv, double pempty, double& cvsq, double& cvsq2) {
    const double f = sentTotal > 0 ? std::min(1.0, senti / sentTotal) : 0.0;
    const bool alone = lambdai == 0 || std::fabs(lambda - lambdai) < kRateTolerance;
    const double g = alone ? 0.0 : (S - lambdai * ci) / (lambda - lambdai);
    cvsq = depscv * f + (1 - f) * ((1 - f) * ci + f * g);
    if (pempty < kBusyServer) {
        const double ratio = lambda == 0 ? 1.0 : lambdai / lambda;
        cvsq2 = depscv * ratio + (1 - ratio);
    }
}

double getFlowLoss(double flowBytes, double pktSize, double linkBytes, double linkLoss, double u) {
    // Nothing at the link, nothing lost: the loss ratio 0/0 would otherwise
    // pick the normal draw and end in the negative-loss report.
    if (!(linkBytes > 0)) return 0.0;
    const double ratio = std::fmin(linkLoss / linkBytes, kMaxLossRatio);
    const double loss = flowBytes * ratio / pktSize > kNormalLossPackets
                            ? sampleLossNormal(flowBytes, pktSize, linkBytes, linkLoss, u)
                            : sampleLossPackets(flowBytes, pktSize, linkBytes, linkLoss, u);
    return checkedLoss(loss);
}

double sampleLossNormal(double flowBytes, double pktSize, double linkBytes, double linkLoss, double u) {
    const double p = linkLoss / linkBytes;
    const double mean = flowBytes * p / pktSize;
    const double sd = std::sqrt((1 - p) * mean);
    long double k = sd * inverseNormalCdf(u) + mean;
    if (k < 0) k = 0;
    k = std::min<long double>(k, flowBytes / pktSize);
    return std::min(static_cast<double>(k * pktSize), linkLoss);
}

double sampleLossPackets(double flowBytes, double pktSize, double linkBytes, double linkLoss, double u) {
    // Counted in double: a large flow with a tiny loss ratio lands here with
    // more packets than an int holds.
    const double whole = std::trunc(flowBytes / pktSize);
    const double n = flowBytes / pktSize - whole > kPartialPacket ? whole + 1 : whole;
    double loss = 0;
    for (double i = 0; i < n; ++i) {
        if (linkBytes <= kByteTolerance || linkLoss <= kByteTolerance) break;
        // Every round tests the same u. A surviving packet changes nothing,
        // so every later round would test the same values again: stop.
        if (!(linkLoss / linkBytes > u)) break;
        const double c = std::min({pktSize, flowBytes, linkLoss});
        loss += c;
        linkBytes -= c;
        linkLoss -= c;
        flowBytes -= c;
    }
    return loss;
}
