// A node's route table: entries, their replacement, the direct-link start
// and the printout.

#include <gtest/gtest.h>

#include <string>

#include "stdoutcapture.h"
#include "link/link.h"
#include "network/node.h"

namespace {

// Node 1 with links to nodes 7 (cost 4) and -2 (cost 9).
class RouteTable : public testing::Test {
protected:
    Node origin{1}, seven{7}, minustwo{-2};
    Link to7{&origin, &seven, 1e6, 1, 1000, 0.04, 4};
    Link tominus2{&origin, &minustwo, 1e6, 1, 1000, 0.04, 9};

    RouteTable() {
        origin.outlinks[&seven] = &to7;
        origin.outlinks[&minustwo] = &tominus2;
    }
};

TEST_F(RouteTable, AbsentEntryReadsAsNullLinkAndZeroCost) {
    Link* link = &to7;
    int cost = 5;
    origin.getRoute(&seven, link, cost);
    EXPECT_EQ(link, nullptr);
    EXPECT_EQ(cost, 0);
}

TEST_F(RouteTable, SetRouteReplacesTheEntryAndClearRoutesEmptiesTheTable) {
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

TEST_F(RouteTable, InitRoutesEntersEveryDirectLinkWithItsCost) {
    origin.setRoute(&seven, &tominus2, 99);  // replaced by the direct link
    origin.initRoutes();
    ASSERT_EQ(origin.routes.size(), 2u);
    EXPECT_EQ(origin.routes.at(&seven).link, &to7);
    EXPECT_EQ(origin.routes.at(&seven).cost, 4);
    EXPECT_EQ(origin.routes.at(&minustwo).link, &tominus2);
    EXPECT_EQ(origin.routes.at(&minustwo).cost, 9);
}

TEST_F(RouteTable, PrintoutHasOneRowPerDestinationInAscendingId) {
    EXPECT_EQ(capture::printed([&] { origin.printRoutingTable(); }), "Routing table for node 1\n");
    origin.initRoutes();
    EXPECT_EQ(capture::printed([&] { origin.printRoutingTable(); }),
              "Routing table for node 1\n"
              "   Route to -2 has cost 9 through link 1->-2\n"
              "   Route to 7 has cost 4 through link 1->7\n");
}

}  // namespace
