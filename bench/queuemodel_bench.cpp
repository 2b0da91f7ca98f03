// Cost of one linkStep call in each regime of the content draw. The regimes
// differ in how many Laplace inversions they need: the two boundary regimes
// run the quantile search on top of the fixed probability inversions.

#include <benchmark/benchmark.h>

#include <cmath>

#include "models/queuemodel.h"

namespace {

// A 10 Mbit/s-class link (1.25 MB/s) with a 100 kB buffer over a 40 ms step.
constexpr double kRate = 1.25e6;
constexpr double kStep = 0.04;
constexpr double kBuffer = 1e5;

enum Row { Full, Empty, Gaussian, LowerBoundary, UpperBoundary, Uniform };

struct Regime {
    Row row;         // the row of the case table the draw must take
    double load;     // arrival rate / service rate
    double x0;       // content at the start of the step
    double buffer;
};

const Regime kFull = {Full, 2.0, kBuffer, kBuffer};
const Regime kEmpty = {Empty, 0.5, 0, kBuffer};
const Regime kGaussian = {Gaussian, 1.0, kBuffer / 2, kBuffer};
const Regime kLowerBoundary = {LowerBoundary, 0.7, 15100, kBuffer};
const Regime kUpperBoundary = {UpperBoundary, 1.3, kBuffer - 15100, kBuffer};
const Regime kUniform = {Uniform, 1.0, 200, 500};

// The row the draw takes, from where the free Gaussian reaches (both
// variabilities are 1 here), so that a figure never belongs to another row.
Row rowOf(const Regime& r) {
    const double lambda = r.load * kRate, mean = (lambda - kRate) * kStep + r.x0;
    const double scale = std::sqrt(2 * (lambda + kRate) * kStep);
    const double plo = 0.5 * std::erf(-mean / scale) + 0.5;
    const double phi = 0.5 * std::erf((r.buffer - mean) / scale) + 0.5;
    if (phi < 0.00001) return Full;
    if (1 - plo < 0.00001) return Empty;
    if (plo < 0.05 && 1 - phi < 0.05) return Gaussian;
    if (1 - phi < 0.05) return LowerBoundary;
    if (plo < 0.05) return UpperBoundary;
    return Uniform;
}

void BM_LinkStep(benchmark::State& state, Regime regime) {
    initStehfestTable();
    if (rowOf(regime) != regime.row) {
        state.SkipWithError("the fixture does not take its row of the case table");
        return;
    }
    const double A = regime.load * kRate * kStep;
    // A spread of uniforms, as the link's draws of successive steps would be.
    constexpr long double kUniforms[] = {0.05L, 0.2L, 0.35L, 0.5L, 0.65L, 0.8L, 0.95L};
    constexpr int kCount = sizeof kUniforms / sizeof kUniforms[0];
    int i = 0;
    double content, drop, served, depscv, pempty;
    for (auto _ : state) {
        linkStep(kStep, A, 1.0, kRate, 1.0, regime.buffer, regime.x0, kUniforms[i], content, drop,
                 served, depscv, pempty);
        benchmark::DoNotOptimize(content);
        benchmark::DoNotOptimize(drop);
        benchmark::DoNotOptimize(served);
        benchmark::DoNotOptimize(depscv);
        benchmark::DoNotOptimize(pempty);
        i = (i + 1) % kCount;
    }
    // Distribution evaluations of the quantile search per draw, over the
    // same uniforms (0 outside the two boundary rows).
    double evaluations = 0;
    for (long double u : kUniforms) {
        QuantileStats stats;
        sampleQueueContent(kStep, A / kStep, 1.0L, kRate, 1.0L, regime.x0, regime.buffer, u, &stats);
        evaluations += stats.evaluations;
    }
    state.counters["evals"] = evaluations / kCount;
}
BENCHMARK_CAPTURE(BM_LinkStep, full, kFull);
BENCHMARK_CAPTURE(BM_LinkStep, empty, kEmpty);
BENCHMARK_CAPTURE(BM_LinkStep, gaussian, kGaussian);
BENCHMARK_CAPTURE(BM_LinkStep, lower_boundary, kLowerBoundary);
BENCHMARK_CAPTURE(BM_LinkStep, upper_boundary, kUpperBoundary);
BENCHMARK_CAPTURE(BM_LinkStep, uniform, kUniform);

}  // namespace

BENCHMARK_MAIN();
