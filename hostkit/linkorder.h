#pragma once
// The order in which the runner creates the library's links. The library
// steps its links in creation order, so a hop reads what the link before it
// delivered within the same step only if that link was created earlier;
// created the other way round, the hop gets it a step late.

#include <cstddef>
#include <string>
#include <vector>

#include "hostkit/paths.h"
#include "hostkit/scenario.h"

namespace sim {

// A hop created before the link that feeds it on some path. Indices into the scenario's links.
struct LaggingHop {
    std::size_t link;
    std::size_t upstream;
};

struct LinkOrder {
    std::vector<std::size_t> creation;  // the scenario's link indices in creation order
    std::vector<LaggingHop> lagging;    // in the order of `link`, then `upstream`
};

// An order in which every hop of every connection's data and acknowledgement
// path comes after the hop that feeds it: a topological order of "feeds",
// which otherwise keeps the file's order. Links whose paths feed each other
// in a cycle keep the file's order among themselves, and some of them lag.
// The paths are those the connections get (connectionRoutes).
LinkOrder linkOrder(const Scenario& scenario, const std::vector<ConnectionRoute>& routes);
LinkOrder linkOrder(const Scenario& scenario);  // over connectionRoutes(scenario)

// The warning line naming every lagging hop, e.g. "... 1->2 (fed by 3->1)".
std::string lagWarning(const Scenario& scenario, const std::vector<LaggingHop>& hops);

}  // namespace sim
