// Cost of recomputing every route table (set_default_routes) on random
// sparse topologies: a ring, so that every node reaches every other, plus
// three links from each node to random others.

#include <benchmark/benchmark.h>

#include <random>

#include "network/network.h"
#include "network/node.h"

namespace {

// Fixed, so that every run measures the same topologies.
constexpr unsigned TOPOLOGYSEED = 20240611;
constexpr int EXTRALINKS = 3;  // per node, besides its ring link
constexpr int MAXCOST = 10;

void buildTopology(Network& net, int n) {
    std::mt19937 rng(TOPOLOGYSEED);
    std::uniform_int_distribution<int> node(1, n);
    std::uniform_int_distribution<int> cost(1, MAXCOST);
    for (int id = 1; id <= n; ++id) net.addNode(id);
    auto link = [&](int src, int dst) {
        if (src != dst && net.getNode(src)->getLinkTo(net.getNode(dst)) == nullptr)
            net.addLink(src, dst, 1e6, 1, 100000, 0.04, cost(rng));
    };
    for (int id = 1; id <= n; ++id) {
        link(id, id % n + 1);
        for (int e = 0; e < EXTRALINKS; ++e) link(id, node(rng));
    }
}

void BM_SetDefaultRoutes(benchmark::State& state) {
    Network net;
    const int n = static_cast<int>(state.range(0));
    buildTopology(net, n);
    for (auto _ : state) net.setDefaultRoutes();
    state.counters["links"] = static_cast<double>(net.links.size());
    state.counters["routes"] = static_cast<double>(net.nodes.begin()->second->routes.size());
}
BENCHMARK(BM_SetDefaultRoutes)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
