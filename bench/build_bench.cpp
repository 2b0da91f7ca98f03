// Cost of building a large topology through the C interface: 10^5 nodes on
// a ring with four links leaving each (the next two ring neighbours in both
// directions), 4 * 10^5 links in all. Adding a link must stay amortised
// O(1); the whole build is expected well under a second.

#include <benchmark/benchmark.h>

#include "velk2.h"

namespace {

void BM_BuildNodesAndLinks(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    for (auto _ : state) {
        velk2_network* net = create_network();
        for (int i = 0; i < nodes; ++i) add_node(net, i);
        for (int i = 0; i < nodes; ++i) {
            for (int d : {1, 2, nodes - 1, nodes - 2}) {
                add_link(net, i, (i + d) % nodes, 1.25e9, 1.0, 1000000, 0.03, 1);
            }
        }
        state.PauseTiming();
        delete_network(net);
        state.ResumeTiming();
    }
    state.counters["links"] = 4.0 * nodes;
}
BENCHMARK(BM_BuildNodesAndLinks)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
