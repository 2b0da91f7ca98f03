/*
 * Builds the library's network from a scenario: seed, nodes, links, default routes if needed, then
 * connections. Each add call runs through checked(), which captures what the library prints and
 * turns a negative result into a ScenarioError naming the place. The ids are kept in scenario
 * order, so the index of a link or connection also finds its id.
 */
#include "network.h"

#include <cstdio>
#include <new>
#include <string>

#include "capture.h"

namespace sim {
namespace {

// Runs one building call; a negative result is the scenario place's fault.
template <typename Call>
int checked(StdoutCapture& capture, const std::string& place, Call call) {
    int result = 0;
    std::string printed = capture.run([&] { result = call(); });
    while (!printed.empty() && printed.back() == '\n') printed.pop_back();
    // The library's own words become the message if it printed any; otherwise a result of -1 reads
    // "rejected by the library (-1)".
    if (result < 0)
        throw ScenarioError(place, printed.empty() ? "rejected by the library (" +
                                                         std::to_string(result) + ")"
                                                   : printed);
    if (!printed.empty()) std::printf("%s\n", printed.c_str());  // not ours to swallow
    return result;
}

int length(const std::vector<int>& path) { return static_cast<int>(path.size()); }

}  // namespace

Network::Network(const Scenario& scenario) : net_(create_network()) {
    if (net_ == nullptr) throw std::bad_alloc();
    StdoutCapture capture;
    set_randomseed(net_, scenario.seed);
    try {
        for (std::size_t i = 0; i < scenario.nodes.size(); ++i)
            checked(capture, scenario.nodePlaces[i], [&] { return add_node(net_, scenario.nodes[i]); });
        for (const LinkEntry& link : scenario.links)
            linkIds_.push_back(checked(capture, link.place, [&] {
                return add_link(net_, link.from, link.to, link.rate, link.cvsq, link.buffer,
                                link.delay, link.cost);
            }));
        // Runs once all links are in and before the connections, which may name no route of their
        // own.
        if (scenario.needsDefaultRoutes()) set_default_routes(net_);
        for (const ConnectionEntry& connection : scenario.connections) {
            connectionIds_.push_back(
                checked(capture, connection.place, [&] { return addConnection(connection); }));
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so the network is freed here
        // before the exception goes on.
        delete_network(net_);
        throw;
    }
}

Network::~Network() { delete_network(net_); }

int Network::addConnection(const ConnectionEntry& c) const {
    // The enumerator's number is passed on as the library's TCP type, so the values of the enum
    // must match the library's.
    int type = static_cast<int>(c.variant);
    if (c.kind == Kind::udp) {
        if (c.route.empty()) return add_udp(net_, c.from, c.to, c.rate, c.start, c.bytes);
        return add_udp_with_route(net_, c.route.data(), length(c.route), c.rate, c.start, c.bytes);
    }
    if (c.route.empty()) return add_tcp(net_, type, c.from, c.to, c.start, c.bytes);
    return add_tcp_with_route(net_, type, c.route.data(), length(c.route), c.ackRoute.data(),
                              length(c.ackRoute), c.start, c.bytes);
}

}  // namespace sim
