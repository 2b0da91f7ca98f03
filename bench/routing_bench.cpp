// Cost of the default route tables (set_default_routes) on random sparse
// topologies: a ring, so that every node reaches every other, plus three
// links from each node to random others. The tables are searched as they
// are read, so besides the call itself: every table read in full (what a
// computation of all of them costs), and the default paths of random pairs
// (what connections set up over the tables cost).

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "network/network.h"
#include "network/node.h"

namespace {

// Fixed, so that every run measures the same topologies.
constexpr unsigned TOPOLOGYSEED = 20240611;
constexpr int EXTRALINKS = 3;  // per node, besides its ring link
constexpr int MAXCOST = 10;
constexpr int PATHS = 10000;   // pairs set up in BM_DefaultPaths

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
}
BENCHMARK(BM_SetDefaultRoutes)->Arg(1000)->Arg(4000)->Arg(10000)->Arg(50000)
    ->Unit(benchmark::kMillisecond);

void BM_EveryTable(benchmark::State& state) {
    Network net;
    const int n = static_cast<int>(state.range(0));
    buildTopology(net, n);
    double routes = 0;
    for (auto _ : state) {
        net.setDefaultRoutes();
        routes = 0;
        for (auto& [id, node] : net.nodes)
            for (const auto& [dest, entry] : node->routes) routes += entry.cost > 0;
    }
    state.counters["routes"] = routes;
}
BENCHMARK(BM_EveryTable)->Arg(1000)->Arg(4000)->Arg(10000)->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_DefaultPaths(benchmark::State& state) {
    Network net;
    const int n = static_cast<int>(state.range(0));
    buildTopology(net, n);
    std::mt19937 rng(TOPOLOGYSEED);
    std::uniform_int_distribution<int> node(1, n);
    std::vector<Link*> path;
    double links = 0;
    for (auto _ : state) {
        net.setDefaultRoutes();
        links = 0;
        for (int p = 0; p < PATHS; ++p) {
            const int src = node(rng), dst = node(rng);
            if (src == dst) continue;
            net.defaultPath(src, dst, path);
            links += static_cast<double>(path.size());
        }
    }
    state.counters["links"] = links;
}
BENCHMARK(BM_DefaultPaths)->Arg(4000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
