#pragma once
// The library's default routes, found before the network is built: the
// runner needs the paths of the connections to choose the order of the links.

#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "scenario.h"

namespace sim {

// A least-cost search that settles ties as the library's route tables do.
// The tables relax routes through one intermediate node at a time, in
// ascending id order, and keep the entry they have on a tie; so a route to a
// destination is fixed at the first intermediate after which some least-cost
// route uses no higher one, and its first hop is that of the route to that
// intermediate, fixed the same way among the nodes below it. Costs are summed
// in 64 bits: where the library's int sums would wrap (costs near 2^31) its
// routes differ from these.
class DefaultRoutes {
public:
    DefaultRoutes(const std::vector<int>& nodes, const std::vector<LinkEntry>& links);

    // Node ids from `from` to `to` as the library routes them; empty if it has no route.
    std::vector<int> path(int from, int to);

private:
    static constexpr int none = -1;  // no intermediate node, or no such node

    // The best route to a node: least cost, then the lowest highest intermediate.
    struct Label {
        std::int64_t cost;
        int highest;  // position of the highest intermediate node; none for a direct link
        bool operator<(const Label& other) const {
            return cost != other.cost ? cost < other.cost : highest < other.highest;
        }
    };
    struct Arc {
        int to;  // position
        int cost;
    };

    // Position of the node after `origin` on its route to `target` through
    // intermediates at positions up to `limit`; none without a route.
    int firstHop(int origin, int target, int limit);
    // The labels of every node from `origin` through intermediates up to `limit`.
    const std::vector<Label>& search(int origin, int limit);

    std::vector<int> ids_;  // node id by position, ascending as the library visits them
    std::unordered_map<int, int> positions_;
    std::vector<std::vector<Arc>> arcs_;  // by position of the link's source
    std::map<std::pair<int, int>, std::vector<Label>> searches_;  // by origin and limit
};

}  // namespace sim
