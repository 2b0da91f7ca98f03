/*
 * Turns a scenario into a velk2 network: nodes first, then links in dependency order, then one TCP
 * connection per scenario connection with its data. Library ids are kept in vectors indexed like
 * the scenario's hops and connections, which lets callers go from one to the other. Negative
 * results from the library become exceptions, and a failed build releases the network before the
 * exception leaves.
 */
#include "velk2network.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <utility>

namespace validation {
namespace {

constexpr int linkCost = 1;
constexpr std::int64_t payloadPacket = 1000;  // sequence bytes of a velk2 packet
// A transfer is handed over in pieces that fit the int arguments.
constexpr std::int64_t dataPiece = 1000000000;

// The library reports failure as a negative number; ids and byte totals pass through.
void check(int result, const std::string& what) {
    if (result < 0) throw std::runtime_error("velk2 rejected " + what);
}

// More than any source can send in the run: what the fastest bottleneck
// carries twice over, plus a window's worth of margin.
std::int64_t unlimitedBytes(const Scenario& scenario) {
    // Stays 0 without a bottleneck, which leaves just the margin of one piece. At 1.25e6 bytes/s
    // over 60 s the result is 150e6 + 1e9 bytes, cut to whole packets.
    double rate = 0;
    for (const Hop& hop : scenario.hops)
        if (hop.bottleneck) rate = std::max(rate, hop.rate);
    const auto bytes = static_cast<std::int64_t>(2 * rate * scenario.runTime) + dataPiece;
    return bytes / payloadPacket * payloadPacket;
}

}  // namespace

hostkit::LinkOrder linkOrder(const Scenario& scenario) {
    const HopIndex index(scenario);
    std::vector<hostkit::ConnectionLinks> connections;
    for (const Connection& c : scenario.connections)
        connections.push_back({index.dataHops(c), index.ackHops(c)});
    return hostkit::linkOrder(scenario.hops.size(), connections);
}

Velk2Network::Velk2Network(const Scenario& scenario, int seed) : net_(create_network()) {
    if (net_ == nullptr) throw std::runtime_error("velk2 could not create a network");
    // A constructor that throws never gets its destructor run, so the catch below has to delete
    // the network itself.
    try {
        set_randomseed(net_, seed);
        for (int node : scenario.nodes) check(add_node(net_, node), "node " + std::to_string(node));
        hostkit::LinkOrder order = linkOrder(scenario);
        lagging_ = std::move(order.lagging);
        linkIds_.assign(scenario.hops.size(), 0);
        // Links are created in this order but stored under the scenario's hop index, so linkIds_
        // lines up with scenario.hops.
        for (std::size_t i : order.creation) {
            const Hop& hop = scenario.hops[i];
            const std::string what =
                "link " + std::to_string(hop.from) + "->" + std::to_string(hop.to);
            if (hop.buffer > INT_MAX) throw std::runtime_error(what + ": buffer too large");
            linkIds_[i] = add_link(net_, hop.from, hop.to, hop.rate, serviceCvsq,
                                   static_cast<int>(hop.buffer), hop.delay, linkCost);
            check(linkIds_[i], what);
        }
        // The cast works only while the variant's enumerators equal the library's source type
        // numbers.
        const int srctype = static_cast<int>(scenario.variant);
        const std::int64_t unlimited = unlimitedBytes(scenario);
        for (const Connection& c : scenario.connections) {
            const std::int64_t bytes = c.packets == 0 ? unlimited : c.packets * payloadPacket;
            sources_.push_back(addConnection(c, srctype, bytes));
            dataSizes_.push_back(bytes);
        }
    } catch (...) {
        delete_network(net_);
        throw;
    }
}

int Velk2Network::addConnection(const Connection& c, int srctype, std::int64_t bytes) {
    const std::string what = "a connection from " + std::to_string(c.path.front());
    const std::vector<int> back(c.path.rbegin(), c.path.rend());
    const std::int64_t first = std::min(bytes, dataPiece);
    const int id = add_tcp_with_route(net_, srctype, c.path.data(), static_cast<int>(c.path.size()),
                                      back.data(), static_cast<int>(back.size()), c.start,
                                      static_cast<int>(first));
    check(id, what);
    // With 7324218000 bytes the source starts with 1e9, this loop adds six more full pieces, and
    // the last one is 324218000. A total beyond an int is reported as INT_MAX, which still passes
    // the check.
    for (std::int64_t given = first; given < bytes; given += dataPiece)
        check(add_appdata(net_, id, static_cast<int>(std::min(dataPiece, bytes - given))), what);
    return id;
}

Velk2Network::~Velk2Network() { delete_network(net_); }

}  // namespace validation
