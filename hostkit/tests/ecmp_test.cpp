// ECMP routes: least-cost paths over existing links, spread over the
// equal-cost choices by name, seed and direction, and what a leaf-spine
// fabric gets from them.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "hostkit/ecmp.h"
#include "hostkit/network.h"
#include "hostkit/scenario.h"
#include "hostkit/stdoutcapture.h"
#include "linkentry.h"
#include "velk2.h"

namespace {

constexpr long long none = std::numeric_limits<long long>::max() / 4;

// Least costs between all pairs, by Floyd and Warshall: nothing shared with the search under test.
std::map<std::pair<int, int>, long long> allCosts(const std::vector<int>& ids,
                                                  const std::vector<sim::LinkEntry>& links) {
    std::map<std::pair<int, int>, long long> cost;
    for (int a : ids)
        for (int b : ids) cost[{a, b}] = a == b ? 0 : none;
    for (const sim::LinkEntry& l : links) cost[{l.from, l.to}] = std::min<long long>(cost[{l.from, l.to}], l.cost);
    for (int k : ids)
        for (int a : ids)
            for (int b : ids) cost[{a, b}] = std::min(cost[{a, b}], cost[{a, k}] + cost[{k, b}]);
    return cost;
}

TEST(EcmpRoutes, PathsAreLeastCostAlongExistingLinks) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 random(seed);
        std::vector<int> ids;
        for (int i = 0; i < 3 + static_cast<int>(random() % 9); ++i) ids.push_back(10 * i + static_cast<int>(random() % 7));
        std::map<std::pair<int, int>, int> linkCost;
        std::vector<sim::LinkEntry> links;
        for (int a : ids)
            for (int b : ids)
                if (a != b && random() % 100 < 40) {
                    // Few distinct costs, so that ties are common.
                    links.push_back(link(a, b, 1 + static_cast<int>(random() % 2)));
                    linkCost[{a, b}] = links.back().cost;
                }
        std::map<std::pair<int, int>, long long> best = allCosts(ids, links);
        sim::EcmpRoutes routes(ids, links, static_cast<int>(seed));
        for (int a : ids)
            for (int b : ids) {
                if (a == b) continue;
                std::string name = std::to_string(a) + "-" + std::to_string(b);
                std::vector<int> path = routes.path(a, b, name, sim::PathKind::data);
                std::string row = "seed " + std::to_string(seed) + " " + name;
                if (best[{a, b}] == none) {
                    EXPECT_TRUE(path.empty()) << row;
                    continue;
                }
                ASSERT_GE(path.size(), 2u) << row;
                EXPECT_EQ(path.front(), a) << row;
                EXPECT_EQ(path.back(), b) << row;
                long long cost = 0;
                for (std::size_t i = 0; i + 1 < path.size(); ++i) {
                    auto hop = linkCost.find({path[i], path[i + 1]});
                    ASSERT_NE(hop, linkCost.end()) << row << ": no link " << path[i] << "->" << path[i + 1];
                    cost += hop->second;
                }
                EXPECT_EQ(cost, best.at(std::pair(a, b))) << row;
                EXPECT_EQ(routes.path(a, b, name, sim::PathKind::data), path) << row << ": not repeatable";
            }
    }
}

// Hosts on one switch are searched apart from the switches. Given one more
// link, too dear to be on any least-cost path, a host is searched with
// them: the paths, and so every choice among equal costs, must not change.
TEST(EcmpRoutes, HostsOnASwitchGetThePathsTheyWouldGetAsSwitches) {
    for (unsigned seed = 1; seed <= 100; ++seed) {
        std::mt19937 random(seed);
        std::vector<int> ids(60);
        for (int i = 0; i < 60; ++i) ids[i] = i + 1;
        std::shuffle(ids.begin(), ids.end(), random);
        std::vector<int> hosts(ids.begin() + 30, ids.begin() + 32 + random() % 8);
        ids.resize(3 + random() % 8);
        std::vector<sim::LinkEntry> links;
        // A ring both ways and chords: every node reaches every other.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            int next = ids[(i + 1) % ids.size()];
            links.push_back(link(ids[i], next, 1 + random() % 2));
            links.push_back(link(next, ids[i], 1 + random() % 2));
        }
        for (int a : ids)
            for (int b : ids)
                if (a != b && random() % 100 < 25) links.push_back(link(a, b, 1 + random() % 2));
        std::vector<sim::LinkEntry> dear = links;
        for (int host : hosts) {
            int on = ids[random() % ids.size()];
            links.push_back(link(host, on, 1 + random() % 2));
            links.push_back(link(on, host, 1 + random() % 2));
            dear.push_back(links[links.size() - 2]);
            dear.push_back(links.back());
            int other = ids[(std::find(ids.begin(), ids.end(), on) - ids.begin() + 1) % ids.size()];
            dear.push_back(link(host, other, 1000));
        }
        ids.insert(ids.end(), hosts.begin(), hosts.end());
        sim::EcmpRoutes apart(ids, links, static_cast<int>(seed));
        sim::EcmpRoutes together(ids, dear, static_cast<int>(seed));
        for (int a : ids)
            for (int b : ids) {
                if (a == b) continue;
                const char* names[] = {"f0", "f1", "f2", "f3"};
                for (int n = 0; n < 4; ++n) {
                    std::string name = names[n];
                    auto kind = n % 2 ? sim::PathKind::acks : sim::PathKind::data;
                    std::vector<int> path = apart.path(a, b, name, kind);
                    ASSERT_FALSE(path.empty()) << "seed " << seed << " " << a << "->" << b;
                    ASSERT_EQ(path, together.path(a, b, name, kind))
                        << "seed " << seed << " " << a << "->" << b << " " << name;
                }
            }
    }
}

// Two leaves (10, 20) of one host each (11, 21) under four spines (1 to 4).
struct SmallFabric {
    std::vector<int> ids{1, 2, 3, 4, 10, 11, 20, 21};
    std::vector<sim::LinkEntry> links;
    SmallFabric() {
        for (auto [host, leaf] : {std::pair(11, 10), std::pair(21, 20)})
            links.push_back(link(host, leaf, 1)), links.push_back(link(leaf, host, 1));
        for (int leaf : {10, 20})
            for (int spine = 1; spine <= 4; ++spine)
                links.push_back(link(leaf, spine, 1)), links.push_back(link(spine, leaf, 1));
    }
};

TEST(EcmpRoutes, TheChoiceSpreadsByNameAndChangesWithTheSeedAndTheDirection) {
    SmallFabric fabric;
    sim::EcmpRoutes routes(fabric.ids, fabric.links, 1);
    sim::EcmpRoutes reseeded(fabric.ids, fabric.links, 2);
    constexpr int names = 400;
    std::map<int, int> perSpine;
    int seedChanges = 0, ackDiffers = 0;
    for (int i = 0; i < names; ++i) {
        std::string name = "flow " + std::to_string(i);
        std::vector<int> data = routes.path(11, 21, name, sim::PathKind::data);
        ASSERT_EQ(data.size(), 5u) << name;
        ++perSpine[data[2]];
        seedChanges += reseeded.path(11, 21, name, sim::PathKind::data)[2] != data[2];
        ackDiffers += routes.path(21, 11, name, sim::PathKind::acks)[2] != data[2];
    }
    // Uniform choices give 100 each and three changes in four; these bounds
    // are far outside what chance gives and catch a hash that ignores an input.
    ASSERT_EQ(perSpine.size(), 4u);
    for (auto [spine, count] : perSpine) EXPECT_GT(count, 60) << "spine " << spine;
    EXPECT_GT(seedChanges, names / 2);
    EXPECT_GT(ackDiffers, names / 2);
}

// Four spines, four leaves of four hosts, three connections per host.
std::string fabricScenario(const char* routing) {
    return std::string(R"({"duration": "1.5s", "routing": ")") + routing + R"(", "leaf_spine": {
        "spines": 4, "leaves": 4, "hosts_per_leaf": 4,
        "host_link": {"rate": "1Gbps", "delay": "30ms", "buffer": "1MB"},
        "fabric_link": {"delay": "30ms", "buffer": "1MB"},
        "connection": {"kind": "tcp", "start": 0, "bytes": "1MB", "name": "f"},
        "per_host": 3}})";
}

// Data bytes that reached each spine from the leaves over the scenario's
// duration, and the bytes every sink received in order.
struct Traffic {
    std::map<int, double> spines;
    double delivered = 0;
};

Traffic traffic(const sim::Scenario& scenario, const sim::Network& network) {
    velk2_network* net = network.handle();
    Traffic traffic;
    for (double time = 0; time < scenario.duration - 1e-9;) {
        time = update_network(net);
        EXPECT_GE(time, 0);
        if (time < 0) return traffic;
        for (std::size_t i = 0; i < scenario.links.size(); ++i)
            if (scenario.links[i].to < 1000)
                traffic.spines[scenario.links[i].to] += get_arrivedsize(net, network.linkIds()[i]);
    }
    for (int id : network.connectionIds()) traffic.delivered += get_rcvdsn(net, id + 1);
    return traffic;
}

TEST(EcmpRoutes, EverySpineOfALeafSpineCarriesTrafficWithoutTheLibrarysTables) {
    struct Row {
        const char* routing;
        int busySpines;
    };
    for (const Row& row : {Row{"ecmp", 4}, Row{"default", 1}}) {
        sim::Scenario scenario = sim::parseScenario(fabricScenario(row.routing));
        sim::Network network(scenario);
        Traffic seen = traffic(scenario, network);
        int busy = 0;
        for (auto [spine, bytes] : seen.spines) busy += bytes > 1e5;
        EXPECT_EQ(busy, row.busySpines) << row.routing;
        EXPECT_GT(seen.delivered, 1e6) << row.routing;

        // Under ECMP the library's tables are never computed: a leaf knows no route.
        capture::StdoutCapture capture;
        std::string table = capture.printed([&] { print_routingtable(network.handle(), 1000); });
        EXPECT_EQ(table.find("Route to") == std::string::npos, row.routing == std::string("ecmp"))
            << row.routing << ": " << table;
    }
}

}  // namespace
