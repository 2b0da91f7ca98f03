/*
 * Builds a velk2 network from a parsed scenario, one C call at a time, and turns the library's
 * negative results and printed errors into exceptions. The Network constructor adds nodes, then
 * links, then connections, because each step refers to what the one before it made. The paths of
 * the connections are found once, after the nodes; they decide the order in which links are
 * created, feed the per-connection measurements, and are handed to the library for connections
 * that carry their own route. All building calls share one stdout capture, since the library
 * explains a rejection only by printing it.
 */
#include "hostkit/network.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <new>
#include <string>

#include "hostkit/idealfct.h"
#include "hostkit/libraryfailure.h"

namespace sim {
namespace {

// What the library answers a building call with when memory ran out.
constexpr int mallocError = -2;

// Runs one building call; a negative result is the scenario place's fault,
// but for running out of memory, which no scenario can mend.
template <typename Call>
int checked(capture::StdoutCapture& capture, const std::string& place, Call call) {
    int result = 0;
    // The result leaves the lambda by reference, because printed() hands back the text and not the
    // call's own value.
    std::string printed = capture.printed([&] { result = call(); });
    while (!printed.empty() && printed.back() == '\n') printed.pop_back();
    // Tested before the general case: mallocError is negative too, and would otherwise be blamed
    // on the scenario place.
    if (result == mallocError) throw LibraryFailure(printed);
    if (result < 0)
        throw ScenarioError(place, printed.empty() ? "rejected by the library (" +
                                                         std::to_string(result) + ")"
                                                   : printed);
    if (!printed.empty()) std::printf("%s\n", printed.c_str());  // not ours to swallow
    return result;
}

// set_default_routes returns nothing: its failure is the line it prints.
void setDefaultRoutes(capture::StdoutCapture& capture, velk2_network* net) {
    std::string printed = capture.printed([&] { set_default_routes(net); });
    std::string line = takeErrorLine(printed);
    // Forwarded before the throw, so other output is not lost when the tables fail.
    if (!printed.empty()) capture::forwardToStdout(printed);
    if (!line.empty()) throw LibraryFailure(line);
}

int length(const std::vector<int>& path) { return static_cast<int>(path.size()); }

// add_tcp takes an int datasize: a larger transfer starts with the most whole
// packets an int holds, and add_appdata adds the rest in pieces of that size.
constexpr int largestPiece = std::numeric_limits<int>::max() / packetBytes * packetBytes;

// Gives the datasize for the add call. The caller subtracts it from the full size to learn what is
// still to be added, so a transfer that fits an int leaves nothing over.
int firstPiece(const ConnectionEntry& connection) {
    if (connection.kind == Kind::tcp && connection.bytes > std::numeric_limits<int>::max())
        return largestPiece;
    return static_cast<int>(connection.bytes);  // the scenario keeps udp within an int
}

using LinkIndex = std::map<std::pair<int, int>, std::size_t>;

// Adds up the worst wait along a path. With a step of 0.01 s and two links that each need 0.05 s
// to drain and 0.02 s of delay, the result is 0.01 + 2 * (0.05 + 0.02 + 0.01) = 0.17 s. An empty
// path gives the single starting step.
double drainTime(const Scenario& scenario, double timestep, const LinkIndex& links,
                 const std::vector<int>& path) {
    double seconds = timestep;
    for (std::size_t hop = 1; hop < path.size(); ++hop) {
        auto found = links.find({path[hop - 1], path[hop]});
        if (found == links.end()) continue;  // no such link: the library refuses the connection
        const LinkEntry& link = scenario.links[found->second];
        seconds += link.buffer / link.rate + link.delay + timestep;
    }
    return seconds;
}

// Maps a directed pair of nodes to its index in scenario.links. emplace keeps the first entry for
// a pair; only links from a node to itself can come twice from the parser.
LinkIndex linkIndex(const Scenario& scenario) {
    LinkIndex links;
    for (std::size_t i = 0; i < scenario.links.size(); ++i)
        links.emplace(std::make_pair(scenario.links[i].from, scenario.links[i].to), i);
    return links;
}

// Path 4, 7, 9 gives the links 4->7 and 7->9. The pointers refer into scenario.links, so they hold
// only while the scenario stays in place. A pair without a link is skipped, which makes the result
// shorter.
std::vector<const LinkEntry*> hopsOf(const Scenario& scenario, const LinkIndex& links,
                                     const std::vector<int>& path) {
    std::vector<const LinkEntry*> hops;
    for (std::size_t hop = 1; hop < path.size(); ++hop)
        if (auto found = links.find({path[hop - 1], path[hop]}); found != links.end())
            hops.push_back(&scenario.links[found->second]);
    return hops;
}

}  // namespace

// Appends one value per connection to each of the three vectors, so index i means the same
// connection in all of them. It relies on routes being in the order of scenario.connections, and a
// second call would append again.
void Network::measurePaths(const Scenario& scenario, const std::vector<ConnectionRoute>& routes) {
    LinkIndex links = linkIndex(scenario);
    const double timestep = scenario.timestep();  // a walk over the links: once
    drainTimes_.reserve(routes.size());
    idealFcts_.reserve(routes.size());
    hops_.reserve(routes.size());
    for (std::size_t i = 0; i < routes.size(); ++i) {
        const ConnectionRoute& route = routes[i];
        drainTimes_.push_back(drainTime(scenario, timestep, links, route.data));
        PathLinks path{hopsOf(scenario, links, route.data), hopsOf(scenario, links, route.acks)};
        idealFcts_.push_back(idealFct(scenario.connections[i], path));
        hops_.push_back(static_cast<int>(path.data.size()));
    }
}

Network::Network(const Scenario& scenario) : net_(create_network()) {
    if (net_ == nullptr) throw LibraryFailure("MALLOC ERROR: create_network: memory alloc failed");
    capture::StdoutCapture capture;
    set_randomseed(net_, scenario.seed);
    try {
        for (std::size_t i = 0; i < scenario.nodes.size(); ++i)
            checked(capture, scenario.nodePlaces[i], [&] { return add_node(net_, scenario.nodes[i]); });
        std::vector<ConnectionRoute> routes = connectionRoutes(scenario);
        LinkOrder order = linkOrder(scenario, routes);
        linkIds_.resize(scenario.links.size());
        // Creation order differs from scenario order, so each id is stored at the link's scenario
        // index: with creation 2, 0, 1 the first id made goes to linkIds_[2].
        for (std::size_t i : order.creation) {
            const LinkEntry& link = scenario.links[i];
            linkIds_[i] = checked(capture, link.place, [&] {
                return add_link(net_, link.from, link.to, link.rate, link.cvsq, link.buffer,
                                link.delay, link.cost);
            });
        }
        laggingHops_ = std::move(order.lagging);
        measurePaths(scenario, routes);
        // Only when some connection follows the tables: their rows cost a search each.
        if (scenario.needsDefaultRoutes()) setDefaultRoutes(capture, net_);
        for (std::size_t i = 0; i < scenario.connections.size(); ++i)
            connectionIds_.push_back(addConnection(capture, scenario.connections[i], routes[i]));
    } catch (...) {
        // A constructor that throws never has its destructor run, so the network must be released
        // here.
        delete_network(net_);
        throw;
    }
}

Network::~Network() { delete_network(net_); }

int Network::addConnection(capture::StdoutCapture& capture, const ConnectionEntry& c,
                           const ConnectionRoute& route) const {
    // Only given routes are checked here; a missing default route is left for the library to
    // reject. If 3 to 8 has a data path but no way back for acknowledgements, the message names
    // node 8 to node 3.
    if (route.given && (route.data.empty() || (c.kind == Kind::tcp && route.acks.empty()))) {
        bool back = !route.data.empty();
        throw ScenarioError(c.place, "no path from node " + std::to_string(back ? c.to : c.from) +
                                         " to node " + std::to_string(back ? c.from : c.to));
    }
    int type = static_cast<int>(c.variant);
    int bytes = firstPiece(c);
    const std::vector<int>& path = route.data;
    const std::vector<int>& acks = route.acks;
    int id = checked(capture, c.place, [&] {
        if (c.kind == Kind::udp) {
            if (!route.given) return add_udp(net_, c.from, c.to, c.rate, c.start, bytes);
            return add_udp_with_route(net_, path.data(), length(path), c.rate, c.start, bytes);
        }
        if (!route.given) return add_tcp(net_, type, c.from, c.to, c.start, bytes);
        return add_tcp_with_route(net_, type, path.data(), length(path), acks.data(), length(acks),
                                  c.start, bytes);
    });
    // add_appdata reports a total past an int as INT_MAX, which is no error.
    for (std::int64_t left = c.bytes - bytes; left > 0; left -= largestPiece) {
        // A transfer of two largest pieces and one packet starts with one largest piece; this loop
        // then adds another and the single packet.
        int piece = static_cast<int>(std::min<std::int64_t>(left, largestPiece));
        checked(capture, c.place, [&] { return add_appdata(net_, id, piece); });
    }
    return id;
}

}  // namespace sim
