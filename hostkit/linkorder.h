#pragma once
// The order in which a host creates the library's links. The library steps
// its links in creation order, so a hop reads what the link before it
// delivered within the same step only if that link was created earlier;
// created the other way round, the hop gets it a step late.

#include <cstddef>
#include <string>
#include <vector>

#include "hostkit/paths.h"
#include "hostkit/scenario.h"

namespace hostkit {

// The links one connection crosses, as indices of the host's links, first
// hop first: its data path and, for TCP, its acknowledgement path (empty
// for UDP).
struct ConnectionLinks {
    std::vector<std::size_t> data;
    std::vector<std::size_t> acks;
};

// A hop created before the link that feeds it on some path.
struct LaggingHop {
    std::size_t link;
    std::size_t upstream;
};

struct LinkOrder {
    std::vector<std::size_t> creation;  // link indices in creation order
    std::vector<LaggingHop> lagging;    // in the order of `link`, then `upstream`
};

// An order in which every hop of every data and acknowledgement path comes
// after the hop that feeds it: a topological order of "feeds", which
// otherwise keeps the links' own order (of those ready, the lowest index
// first). Where a path turns at its end, the sink's turn (the last data hop
// before the first acknowledgement hop) is ordered too unless that closes a
// cycle; failing that, the source's. Links whose paths feed each other in a
// cycle keep their own order among themselves, and some of them lag.
LinkOrder linkOrder(std::size_t links, const std::vector<ConnectionLinks>& connections);

}  // namespace hostkit

namespace sim {

using hostkit::LaggingHop;
using hostkit::LinkOrder;

// The order of the scenario's links over the paths the connections get
// (connectionRoutes).
LinkOrder linkOrder(const Scenario& scenario, const std::vector<ConnectionRoute>& routes);
LinkOrder linkOrder(const Scenario& scenario);  // over connectionRoutes(scenario)

// The warning line naming every lagging hop, e.g. "... 1->2 (fed by 3->1)".
std::string lagWarning(const Scenario& scenario, const std::vector<LaggingHop>& hops);

}  // namespace sim
