#pragma once
// The node paths every connection takes, found once: the link order follows
// them and the connections are added along them.

#include <vector>

#include "hostkit/scenario.h"

namespace sim {

struct ConnectionRoute {
    std::vector<int> data;  // node ids from the source to the sink; empty: no path
    std::vector<int> acks;  // tcp: from the sink back to the source
    // The paths go to the library with the connection (its own route, or the
    // ECMP choice); otherwise they are the library's default routes, foreseen.
    bool given = false;
};

// By index of the scenario's connections.
std::vector<ConnectionRoute> connectionRoutes(const Scenario& scenario);

}  // namespace sim
