// A node's route table: entries, their replacement, the direct-link start
// and the printout.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "stdoutcapture.h"
#include "link/link.h"
#include "network/node.h"

namespace {

// Node 1 with links to nodes 7 (cost 4) and -2 (cost 9).
class NodeRouteTable : public testing::Test {
protected:
    Node origin{1}, seven{7}, minustwo{-2};
    Link to7{&origin, &seven, 1e6, 1, 1000, 0.04, 4};
    Link tominus2{&origin, &minustwo, 1e6, 1, 1000, 0.04, 9};

    NodeRouteTable() {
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
