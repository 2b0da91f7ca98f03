// Cost of one linkStep call in each regime of the content draw. The regimes
// differ in how many Laplace inversions they need: the two boundary regimes
// run the quantile search on top of the fixed probability inversions.

#include <benchmark/benchmark.h>

#include "models/queuemodel.h"

namespace {

// A 10 Mbit/s-class link (1.25 MB/s) with a 100 kB buffer over a 40 ms step.
constexpr double kRate = 1.25e6;
constexpr double kStep = 0.04;
constexpr double kBuffer = 1e5;

struct Regime {
    double load;     // arrival rate / service rate
    double x0;       // content at the start of the step
    double buffer;
};

// Each chosen so that the draw takes the named row of the case table.
const Regime kFull = {2.0, kBuffer, kBuffer};
const Regime kEmpty = {0.5, 0, kBuffer};
const Regime kGaussian = {1.0, kBuffer / 2, kBuffer};
const Regime kLowerBoundary = {0.7, 15100, kBuffer};
const Regime kUpperBoundary = {1.3, kBuffer - 15100, kBuffer};
const Regime kUniform = {1.0, 200, 500};

void BM_LinkStep(benchmark::State& state, Regime regime) {
    initStehfestTable();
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
}
BENCHMARK_CAPTURE(BM_LinkStep, full, kFull);
BENCHMARK_CAPTURE(BM_LinkStep, empty, kEmpty);
BENCHMARK_CAPTURE(BM_LinkStep, gaussian, kGaussian);
BENCHMARK_CAPTURE(BM_LinkStep, lower_boundary, kLowerBoundary);
BENCHMARK_CAPTURE(BM_LinkStep, upper_boundary, kUpperBoundary);
BENCHMARK_CAPTURE(BM_LinkStep, uniform, kUniform);

}  // namespace

BENCHMARK_MAIN();
