// Cost of the arrival variability of one link step, by number of flows.
#include "models/superposition.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_GetArrivalCvsq(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<Flowchunk> flows(n);
    double lambda = 0;
    for (int i = 0; i < n; ++i) {
        // Mixed rates and variabilities, so that every fit takes part.
        flows[i].rate = 1e5 + 3e3 * (i % 17);
        flows[i].cvsq = (i % 5 == 0) ? 1.0 : 0.05 + 0.9 * ((i * 7) % 11) / 11.0;
        lambda += flows[i].rate;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(getArrivalCvsq(flows.data(), lambda, n, 0.8));
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_GetArrivalCvsq)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
