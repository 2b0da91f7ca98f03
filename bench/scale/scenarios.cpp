#include "scenarios.h"

#include "topologies.h"

namespace scale {
namespace {

constexpr double MBPS = 1e6 / 8;  // bytes per second in a Mb/s
constexpr double GBPS = 1e9 / 8;
constexpr std::uint64_t SEED = 1;
// Connections start spread over the first second, well inside the warm-up.
constexpr double START_SPREAD = 1.0;
// Sixteen pairs are enough to show the tables are filled in.
constexpr int ROUTE_PROBES = 16;

// Routes exist both ways between random node pairs (ids are 0 .. nodes-1).
void probeRoutes(Builder& b) {
    Rng rng(SEED);
    for (int i = 0; i < ROUTE_PROBES; ++i) {
        const int from = rng.below(b.nodeCount());
        const int to = (from + 1 + rng.below(b.nodeCount() - 1)) % b.nodeCount();
        if (!b.routed(from, to))
            throw Refused("no default route between " + std::to_string(from) + " and " +
                          std::to_string(to));
    }
}

Scenario dumbbellScenario(const std::string& name, int flows, double bottleneck) {
    return {name,
            std::to_string(flows) + " TCP NewReno flows over one bottleneck",
            3000,
            300,
            [=](Builder& b) { dumbbell(b, {flows, bottleneck}, START_SPREAD); },
            1000};
}

std::vector<Scenario> makeSuite() {
    const FatTreeShape tree16{16, 1 * GBPS, 10 * GBPS};
    const FatTreeShape tree40{40, 1 * GBPS, 10 * GBPS};
    const FatTreeShape tree24{24, 1 * GBPS, 10 * GBPS};
    return {
        dumbbellScenario("dumbbell-100", 100, 100 * MBPS),
        dumbbellScenario("dumbbell-1000", 1000, 100 * MBPS),
        dumbbellScenario("dumbbell-10000", 10000, 10 * GBPS),
        {"fattree-16", "k=16 fat-tree, 1024 hosts, 50 000 TCP connections", 600, 50,
         [=](Builder& b) { fatTree(b, tree16, 50000, START_SPREAD, SEED); },
         100},
        // A step takes seconds here: a short warm-up, starts spread over it.
        {"fattree-40", "k=40 fat-tree, 16 000 hosts, 1 000 000 TCP connections", 10, 5,
         [=](Builder& b) { fatTree(b, tree40, 1000000, 0.27, SEED); }},
        {"routes-4000", "default routes over 4000 nodes, 4 links out of each", 0, 0,
         [](Builder& b) {
             sparseGraph(b, 4000, 4, SEED);
             b.routes();
             probeRoutes(b);
         }},
        {"routes-fattree-24", "default routes over the k=24 fat-tree, 4176 nodes", 0, 0,
         [=](Builder& b) {
             fatTree(b, tree24, 0, START_SPREAD, SEED);
             b.routes();
             probeRoutes(b);
         }},
        // Passes through the hosts change nothing and are left out: 2 000
        // passes over 20 000 rows.
        {"routes-20000", "default routes over k=40 fat-tree switches and 18 000 hosts, 20 000 nodes",
         0, 0,
         [=](Builder& b) {
             fatTreeFabric(b, tree40, 18000);
             b.routes();
             probeRoutes(b);
         }},
    };
}

}  // namespace

const std::vector<Scenario>& suite() {
    static const std::vector<Scenario> all = makeSuite();
    return all;
}

const Scenario* findScenario(const std::string& name) {
    for (const Scenario& s : suite())
        if (s.name == name) return &s;
    return nullptr;
}

}  // namespace scale
