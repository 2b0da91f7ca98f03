#pragma once
// Equal-cost multi-path routes: one least-cost path per connection, each
// router on the way choosing among its equal-cost next hops by a hash of the
// connection, as fabric switches spread flows over their uplinks.

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hostkit/scenario.h"
#include "hostkit/searchgraph.h"

namespace sim {

// Which path of a connection a choice is for: data and acknowledgements choose apart.
enum class PathKind : std::uint8_t { data = 0, acks = 1 };

class EcmpRoutes {
public:
    EcmpRoutes(const std::vector<int>& nodes, const std::vector<LinkEntry>& links, int seed);

    // Node ids from `from` to `to` along a least-cost path; at each node the
    // next hop is picked among those on a least-cost path by a hash of the
    // name, the seed, the kind of path and the node. Empty if `to` is out of reach.
    std::vector<int> path(int from, int to, std::string_view name, PathKind kind);

private:
    // Least cost from node `from` to node `to`, positions.
    std::int64_t distance(int from, int to);
    // Least cost from every core node to the core node `target`, by core
    // index; one search per target, kept for the connections after.
    const std::vector<std::int64_t>& distancesTo(int target);
    // The next hops of `at` on a least-cost path to `to`, ascending positions.
    void candidates(int at, int to, std::vector<int>& next);

    SearchGraph graph_;
    int seed_;
    std::unordered_map<int, std::vector<std::int64_t>> distances_;  // by core index of the target
};

}  // namespace sim
