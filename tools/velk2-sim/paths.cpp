/*
 * Works out the node paths of each connection's data and, for tcp, of its acknowledgements. A
 * route written in the connection comes first, then ECMP if the scenario asks for it, then the
 * default tables.
 */
#include "paths.h"

#include <optional>

#include "ecmp.h"
#include "routes.h"

namespace sim {

std::vector<ConnectionRoute> connectionRoutes(const Scenario& scenario) {
    std::optional<DefaultRoutes> tables;
    std::optional<EcmpRoutes> ecmp;
    if (scenario.needsDefaultRoutes()) tables.emplace(scenario.nodes, scenario.links);
    if (scenario.routing == Routing::ecmp) ecmp.emplace(scenario.nodes, scenario.links, scenario.seed);

    std::vector<ConnectionRoute> routes;
    routes.reserve(scenario.connections.size());
    for (const ConnectionEntry& c : scenario.connections) {
        bool tcp = c.kind == Kind::tcp;
        ConnectionRoute route;
        if (!c.route.empty()) {
            route = ConnectionRoute{c.route, c.ackRoute, true};
        } else if (ecmp) {
            route.given = true;
            route.data = ecmp->path(c.from, c.to, c.name, PathKind::data);
            if (tcp) route.acks = ecmp->path(c.to, c.from, c.name, PathKind::acks);
        } else {
            // needsDefaultRoutes() must be true for a scenario that gets here, one without ECMP
            // that has a connection with no route of its own.
            route.data = tables->path(c.from, c.to);
            if (tcp) route.acks = tables->path(c.to, c.from);
        }
        routes.push_back(std::move(route));
    }
    return routes;
}

}  // namespace sim
