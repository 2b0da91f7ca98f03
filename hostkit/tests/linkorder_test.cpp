// The order of link creation: every hop after the hop feeding it, the
// sink's turn in order where it can be, the rest of a cycle in the links'
// own order and named.

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/linkorder.h"
#include "hostkit/network.h"
#include "hostkit/paths.h"
#include "hostkit/scenario.h"

namespace {

using hostkit::ConnectionLinks;
using Hops = std::vector<std::pair<std::size_t, std::size_t>>;  // link, fed by

Hops lagging(const hostkit::LinkOrder& order) {
    Hops hops;
    for (const hostkit::LaggingHop& hop : order.lagging) hops.push_back({hop.link, hop.upstream});
    return hops;
}

// Links by index; a connection is its data path and its acknowledgement path.
TEST(LinkOrder, OrdersHopsAndTurnsOverLinkIndices) {
    struct Row {
        const char* why;
        std::size_t links;
        std::vector<ConnectionLinks> connections;
        std::vector<std::size_t> creation;
        Hops lagging;
    };
    const Row rows[] = {
        {"no paths: the links' own order", 3, {}, {0, 1, 2}, {}},
        {"a UDP path against the links' order", 3, {{{2, 1, 0}, {}}}, {2, 1, 0}, {}},
        {"a round trip: data 0, 1; the sink turns into acks 2, 3", 4, {{{1, 3}, {2, 0}}}, {1, 3, 2, 0}, {}},
        // Three connections around a triangle of duplex links (even: one way,
        // odd: back): each data path enters the hop the one before leaves, so
        // both ways form a cycle, created in the links' order; the sinks'
        // turns lead from the data cycle into the ack cycle.
        {"paths around a triangle",
         6,
         {{{0, 2}, {3, 1}}, {{2, 4}, {5, 3}}, {{4, 0}, {1, 5}}},
         {0, 2, 4, 1, 3, 5},
         {{0, 4}, {1, 3}, {3, 5}}},
        // The TCP path's sink turn 4 -> 1 would close a cycle with the UDP
        // path 1 -> 4; its source's turn 3 -> 0 is taken instead, which puts
        // 0 after 3 against the links' order.
        {"a sink's turn that would close a cycle gives way to the source's",
         5,
         {{{0, 4}, {1, 3}}, {{1, 4}, {}}},
         {1, 2, 3, 0, 4},
         {}},
    };
    for (const Row& row : rows) {
        hostkit::LinkOrder order = hostkit::linkOrder(row.links, row.connections);
        EXPECT_EQ(order.creation, row.creation) << row.why;
        EXPECT_EQ(lagging(order), row.lagging) << row.why;
    }
}

TEST(LinkOrder, PathsFeedingEachOtherInACycleKeepTheFileOrderAndAreNamed) {
    // Around the ring 1->2->3->1, each connection's path enters the link the
    // previous one leaves; the link 4->1 feeds the ring and goes first.
    sim::Scenario scenario = sim::parseScenario(R"({"duration": 1, "nodes": [1, 2, 3, 4],
        "links": [
          {"from": 1, "to": 2, "rate": 1e6, "delay": 0.03, "buffer": 1e5},
          {"from": 2, "to": 3, "rate": 1e6, "delay": 0.03, "buffer": 1e5},
          {"from": 3, "to": 1, "rate": 1e6, "delay": 0.03, "buffer": 1e5},
          {"from": 4, "to": 1, "rate": 1e6, "delay": 0.03, "buffer": 1e5}
        ],
        "connections": [
          {"kind": "udp", "from": 1, "to": 3, "route": [1, 2, 3], "start": 0, "bytes": 1000, "rate": 1e4},
          {"kind": "udp", "from": 2, "to": 1, "route": [2, 3, 1], "start": 0, "bytes": 1000, "rate": 1e4},
          {"kind": "udp", "from": 3, "to": 2, "route": [3, 1, 2], "start": 0, "bytes": 1000, "rate": 1e4},
          {"kind": "udp", "from": 4, "to": 2, "route": [4, 1, 2], "start": 0, "bytes": 1000, "rate": 1e4}
        ]})");
    sim::LinkOrder order = sim::linkOrder(scenario);
    EXPECT_EQ(order.creation, (std::vector<std::size_t>{3, 0, 1, 2}));
    ASSERT_EQ(order.lagging.size(), 1u);
    EXPECT_EQ(order.lagging[0].link, 0u);
    EXPECT_EQ(order.lagging[0].upstream, 2u);
    EXPECT_EQ(sim::lagWarning(scenario, order.lagging),
              "velk2-sim: warning: the connections' paths feed links in a cycle, so these hops "
              "read the link before them a step late: 1->2 (fed by 3->1)");
    EXPECT_EQ(sim::lagWarning(scenario, {}), "");
}

// Under ECMP the paths are the runner's own choice: the order must follow
// those, not the library's tables, which would send everything over spine 1.
// The generator lists the hosts' links before the uplinks, so a path the
// order did not know would lag where it comes down from its spine.
TEST(LinkOrder, FollowsTheEcmpPathsTheConnectionsGet) {
    sim::Scenario scenario = sim::parseScenario(R"({"duration": 1, "routing": "ecmp", "leaf_spine": {
        "spines": 4, "leaves": 3, "hosts_per_leaf": 2, "per_host": 2,
        "host_link": {"rate": "10Gbps", "delay": "30ms", "buffer": "1MB"},
        "fabric_link": {"rate": "10Gbps", "delay": "30ms", "buffer": "1MB"},
        "connection": {"kind": "tcp", "start": 0, "bytes": 1000}}})");
    sim::Network network(scenario);
    EXPECT_TRUE(network.laggingHops().empty());
    std::map<std::pair<int, int>, int> created;  // ends -> library id, which counts up in creation order
    for (std::size_t i = 0; i < scenario.links.size(); ++i)
        created[{scenario.links[i].from, scenario.links[i].to}] = network.linkIds()[i];
    std::set<int> spines;
    std::vector<sim::ConnectionRoute> routes = sim::connectionRoutes(scenario);
    for (std::size_t c = 0; c < routes.size(); ++c)
        for (const std::vector<int>* path : {&routes[c].data, &routes[c].acks}) {
            ASSERT_EQ(path->size(), 5u) << scenario.connections[c].name;
            spines.insert((*path)[2]);
            for (std::size_t hop = 2; hop < path->size(); ++hop)
                EXPECT_LT(created.at({(*path)[hop - 2], (*path)[hop - 1]}),
                          created.at({(*path)[hop - 1], (*path)[hop]}))
                    << scenario.connections[c].name << " at node " << (*path)[hop - 1];
        }
    EXPECT_EQ(spines.size(), 4u);  // not a test of one spine's paths
}

}  // namespace
