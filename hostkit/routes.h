#pragma once
// The library's default routes, found before the network is built: the
// host needs the paths of the connections to choose the order of the links.

#include <cstdint>
#include <vector>

#include "hostkit/scenario.h"
#include "hostkit/searchgraph.h"

namespace sim {

// A least-cost search that settles ties as the library's route tables do.
// The tables relax routes through one intermediate node at a time, in
// ascending id order, and keep the entry they have on a tie; so a route to a
// destination is fixed at the first intermediate k after which some
// least-cost route uses no higher one, and its first hop is that of the
// route to k, which no later pass changes (a cheaper route to k would make a
// cheaper one on). One search per origin whose labels are the cost, then the
// highest intermediate, finds that k for every destination at once, and
// each destination takes the first hop of the node it is reached from.
// Costs are summed in 64 bits: where the library's int sums would wrap
// (costs near 2^31) its routes differ from these.
class DefaultRoutes {
public:
    DefaultRoutes(const std::vector<int>& nodes, const std::vector<LinkEntry>& links);

    // Node ids from `from` to `to` as the library routes them; empty if it has no route.
    std::vector<int> path(int from, int to);

private:
    static constexpr int none = SearchGraph::none;

    // Position of the node after `at` on its route to `to`; none without a route.
    int nextHop(int at, int to);
    // Core index of the first hop from the core node `origin` to every core
    // node; none for no route (and for the origin).
    const std::vector<int>& firstHops(int origin);

    SearchGraph graph_;
    std::vector<std::vector<int>> firstHops_;  // by core origin; empty until searched
    std::size_t kept_ = 0;                     // values in firstHops_
};

}  // namespace sim
