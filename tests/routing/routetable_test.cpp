// A node's route table: entries, their replacement, the direct-link start,
// the printout, and tables that view the default routes' shared rows.

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/stdoutcapture.h"
#include "link/link.h"
#include "network/network.h"
#include "network/node.h"

namespace {

// Node 1 with links to nodes 7 (cost 4) and -2 (cost 9).
class NodeRouteTable : public testing::Test {
protected:
    Node origin{1}, seven{7}, minustwo{-2};
    Link to7{&origin, &seven, 1e6, 1, 1000, 0.04, 4};
    Link tominus2{&origin, &minustwo, 1e6, 1, 1000, 0.04, 9};

    NodeRouteTable() {
        to7.nameEnds(1, 7);  // as the network does when it adds a link
        tominus2.nameEnds(1, -2);
        origin.outlinks[&seven] = &to7;
        origin.outlinks[&minustwo] = &tominus2;
    }
};

TEST_F(NodeRouteTable, AbsentEntryReadsAsNullLinkAndZeroCost) {
    Link* link = &to7;
    int cost = 5;
    origin.getRoute(&seven, link, cost);
    EXPECT_EQ(link, nullptr);
    EXPECT_EQ(cost, 0);
}

TEST_F(NodeRouteTable, SetRouteReplacesTheEntryAndClearRoutesEmptiesTheTable) {
    origin.setRoute(&seven, &to7, 4);
    origin.setRoute(&seven, &tominus2, 12);
    Link* link = nullptr;
    int cost = 0;
    origin.getRoute(&seven, link, cost);
    EXPECT_EQ(link, &tominus2);
    EXPECT_EQ(cost, 12);
    EXPECT_EQ(origin.routes.size(), 1u);
    origin.clearRoutes();
    EXPECT_TRUE(origin.routes.empty());
}

TEST_F(NodeRouteTable, InitRoutesEntersEveryDirectLinkWithItsCost) {
    origin.setRoute(&seven, &tominus2, 99);  // replaced by the direct link
    origin.initRoutes();
    ASSERT_EQ(origin.routes.size(), 2u);
    EXPECT_EQ(origin.routes.at(&seven).link, &to7);
    EXPECT_EQ(origin.routes.at(&seven).cost, 4);
    EXPECT_EQ(origin.routes.at(&minustwo).link, &tominus2);
    EXPECT_EQ(origin.routes.at(&minustwo).cost, 9);
}

TEST_F(NodeRouteTable, PrintoutHasOneRowPerDestinationInAscendingId) {
    EXPECT_EQ(capture::printed([&] { origin.printRoutingTable(); }), "Routing table for node 1\n");
    origin.initRoutes();
    EXPECT_EQ(capture::printed([&] { origin.printRoutingTable(); }),
              "Routing table for node 1\n"
              "   Route to -2 has cost 9 through link 1->-2\n"
              "   Route to 7 has cost 4 through link 1->7\n");
}

}  // namespace

// The table against a map ordered by id under inserts, replacements and
// erasures in random order: the same entries, walked in the same order.
TEST(RouteTableOrder, MatchesAMapKeyedByIdWhateverTheInsertOrder) {
    std::vector<std::unique_ptr<Node>> nodes;
    for (int id = -20; id <= 20; id += 3) nodes.push_back(std::make_unique<Node>(id));
    std::mt19937 rng(3);
    RouteTable table;
    std::map<int, std::pair<Node*, int>> want;
    for (int step = 0; step < 2000; ++step) {
        Node* dest = nodes[rng() % nodes.size()].get();
        const int op = static_cast<int>(rng() % 4);
        if (op == 0) {
            EXPECT_EQ(want.erase(dest->id), table.erase(dest));
        } else if (op == 1) {
            EXPECT_EQ(want.count(dest->id), table.count(dest));
            table[dest].cost += 1;  // makes an empty entry when there is none
            auto& w = want.try_emplace(dest->id, dest, 0).first->second;
            w.second += 1;
        } else {
            const int cost = static_cast<int>(rng() % 100);
            table.insert_or_assign(dest, RouteTableEntry{nullptr, cost});
            want[dest->id] = {dest, cost};
        }
        ASSERT_EQ(want.size(), table.size());
        auto w = want.begin();
        for (const auto& [node, entry] : table) {
            ASSERT_EQ(w->second.first, node) << "step " << step;
            ASSERT_EQ(w->second.second, entry.cost) << "step " << step;
            ++w;
        }
    }
    EXPECT_THROW(RouteTable().at(nodes[0].get()), std::out_of_range);
}

namespace {

// Every table of a network as a map would hold it: origin id -> destination
// id -> (first link, cost).
using Entries = std::map<int, std::pair<Link*, int>>;
using AllTables = std::map<int, Entries>;

AllTables walked(const Network& net) {
    AllTables t;
    for (const auto& [id, node] : net.nodes) {
        Entries& row = t[id];
        for (const auto& [dest, entry] : node->routes) row[dest->id] = {entry.link, entry.cost};
    }
    return t;
}

// The table of origin against want by every means of reading it: the walk
// (order and values), size, and a look-up of every node, those without an
// entry included.
void expectReadsAs(const Network& net, const Node* origin, const Entries& want,
                   const std::string& where) {
    const RouteTable& table = origin->routes;
    ASSERT_EQ(table.size(), want.size()) << where;
    auto w = want.begin();
    for (const auto& [dest, entry] : table) {
        ASSERT_NE(w, want.end()) << where;
        EXPECT_EQ(dest->id, w->first) << where;
        EXPECT_EQ(std::make_pair(entry.link, entry.cost), w->second) << where;
        ++w;
    }
    for (const auto& [id, node] : net.nodes) {
        const auto it = want.find(id);
        const bool held = it != want.end();
        const std::pair<Link*, int> expected = held ? it->second : std::pair<Link*, int>{};
        Link* link = nullptr;
        int cost = -1;
        origin->getRoute(node, link, cost);
        EXPECT_EQ(std::make_pair(link, cost), expected) << where << ", dest " << id;
        EXPECT_EQ(table.count(node), held ? 1u : 0u) << where << ", dest " << id;
        if (held) EXPECT_EQ(table.at(node).link, expected.first) << where << ", dest " << id;
        else EXPECT_THROW(table.at(node), std::out_of_range) << where << ", dest " << id;
    }
}

// Nodes 0, 2, .., 14 on a ring both ways with a few chords, costs 1 to 5.
// Nodes 5 and 99 come after the computation: one between the others' ids,
// one past them all.
class RowTables : public testing::Test {
protected:
    Network net;
    std::mt19937 rng{7};

    RowTables() {
        for (int id = 0; id < 16; id += 2) net.addNode(id);
        auto link = [&](int a, int b) {
            net.addLink(a, b, 1e6, 1, 100000, 0.04, 1 + static_cast<int>(rng() % 5));
        };
        for (int id = 0; id < 16; id += 2) {
            link(id, (id + 2) % 16);
            link((id + 2) % 16, id);
        }
        link(0, 8);
        link(10, 2);
        link(14, 6);
        net.setDefaultRoutes();
        net.addNode(5);
        net.addNode(99);
    }

    Node* draw() {
        auto it = net.nodes.begin();
        std::advance(it, static_cast<long>(rng() % net.nodes.size()));
        return it->second;
    }
};

}  // namespace

// Starting from the computation's tables, random changes to random tables:
// every table, changed or not, reads exactly as the same changes made to
// maps, and a recomputation brings back the first tables.
TEST_F(RowTables, ReadAsMapsUnderChangesToAnyOfThem) {
    const AllTables computed = walked(net);
    ASSERT_GT(computed.at(0).size(), 5u) << "the fixture no longer routes around the ring";
    for (const auto& [id, entries] : computed) {
        EXPECT_FALSE(entries.count(id)) << "node " << id << " routes to itself";
        EXPECT_FALSE(entries.count(5) || entries.count(99)) << "a late node is in table " << id;
    }
    EXPECT_TRUE(computed.at(5).empty() && computed.at(99).empty());

    AllTables want = computed;
    for (int step = 0; step < 1500; ++step) {
        if (step == 1000) {
            net.setDefaultRoutes();
            want = computed;
        }
        Node* origin = draw();
        Node* dest = draw();
        if (dest == origin) continue;
        Entries& row = want[origin->id];
        const int op = static_cast<int>(rng() % 10);
        if (op < 3) {
            EXPECT_EQ(origin->routes.erase(dest), row.erase(dest->id)) << "step " << step;
        } else if (op < 5) {
            origin->routes[dest].cost += 3;  // an empty entry first when there is none
            row.try_emplace(dest->id, nullptr, 0).first->second.second += 3;
        } else if (op < 9) {
            Link* link = draw()->outlinks.begin()->second;
            const int cost = static_cast<int>(rng() % 100);
            origin->setRoute(dest, link, cost);
            row[dest->id] = {link, cost};
        } else {
            origin->clearRoutes();
            row.clear();
        }
        const std::string where = "step " + std::to_string(step);
        for (const auto& [id, node] : net.nodes) {
            expectReadsAs(net, node, want[id], where + ", table " + std::to_string(id));
            if (HasFailure()) return;
        }
    }
}
