// Route tables and default routes through the C interface: the printouts,
// the tie rules and the failures.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostkit/stdoutcapture.h"
#include "velk2.h"

namespace {

// Builds small networks from lists of nodes and links, then compares the printed route tables and
// routes with the expected text, character for character. Topology owns the network and fills it,
// and its table method returns the printout of one node. Links differ only in their ends and cost,
// because nothing else is meant to decide a route. Default routes appear only once
// set_default_routes has run, so the tests choose whether and when to call it; the explicit-route
// test never does.
struct LinkArgs {
    int src, dst, cost;
};

// A network of its own per table row or test.
struct Topology {
    velk2_network* net = create_network();
    Topology() = default;
    // The destructor deletes the network, so a copy would delete the same handle a second time.
    Topology(const Topology&) = delete;
    Topology& operator=(const Topology&) = delete;
    ~Topology() { delete_network(net); }

    // Nodes go in first because add_link refuses ends that are not present. Link ids follow the
    // order of the list, starting at 1, which the explicit-route test uses to name a link.
    void build(const std::vector<int>& nodes, const std::vector<LinkArgs>& links) {
        for (int id : nodes) ASSERT_EQ(add_node(net, id), 0);
        for (const LinkArgs& l : links)
            ASSERT_GT(add_link(net, l.src, l.dst, 1e6, 1, 100000, 0.04, l.cost), 0);
    }

    // Checks the return code itself and hands back the text, so callers compare only the printout.
    // A node without routes still counts as success and prints its heading.
    std::string table(int node) {
        auto [rc, text] = capture::captured([&] { return print_routingtable(net, node); });
        EXPECT_EQ(rc, 0);
        return text;
    }
};

TEST(RoutingApi, RouteTablePrintouts) {
    struct Row {
        const char* name;
        std::vector<int> nodes;
        std::vector<LinkArgs> links;
        int node;
        const char* expected;
    };
    // In the first row 1->2->4 and 1->3->4 both cost 2, and the route through 2 is taken. In the
    // second, 1->2->3 and 1->3 both cost 2 and the direct link stays; raising it to 3 in the third
    // row hands the route to the detour. In the row with -5, the detour 3->-5->10 costs 2 + 1 = 3
    // and loses to the direct link at 1.
    const Row rows[] = {
        {"two neighbours; equal detours go through the lower id", {1, 2, 3, 4},
         {{1, 2, 1}, {1, 3, 1}, {2, 4, 1}, {3, 4, 1}}, 1,
         "Routing table for node 1\n"
         "   Route to 2 has cost 1 through link 1->2\n"
         "   Route to 3 has cost 1 through link 1->3\n"
         "   Route to 4 has cost 2 through link 1->2\n"},
        {"a tie keeps the direct link", {1, 2, 3}, {{1, 2, 1}, {2, 3, 1}, {1, 3, 2}}, 1,
         "Routing table for node 1\n"
         "   Route to 2 has cost 1 through link 1->2\n"
         "   Route to 3 has cost 2 through link 1->3\n"},
        {"a cheaper detour wins", {1, 2, 3}, {{1, 2, 1}, {2, 3, 1}, {1, 3, 3}}, 1,
         "Routing table for node 1\n"
         "   Route to 2 has cost 1 through link 1->2\n"
         "   Route to 3 has cost 2 through link 1->2\n"},
        {"one-way links give no route back", {1, 2}, {{1, 2, 1}}, 2,
         "Routing table for node 2\n"},
        {"rows ascend by destination id, not by creation", {10, -5, 3},
         {{3, 10, 1}, {3, -5, 2}, {-5, 10, 1}}, 3,
         "Routing table for node 3\n"
         "   Route to -5 has cost 2 through link 3->-5\n"
         "   Route to 10 has cost 1 through link 3->10\n"},
        {"no links, no routes", {1, 2}, {}, 1, "Routing table for node 1\n"},
    };
    for (const Row& row : rows) {
        Topology t;
        t.build(row.nodes, row.links);
        set_default_routes(t.net);
        EXPECT_EQ(t.table(row.node), row.expected) << row.name;
        // Computing again must replace the routes, not add to them or shift a tie, so the same
        // text is expected.
        set_default_routes(t.net);
        EXPECT_EQ(t.table(row.node), row.expected) << row.name << ", computed twice";
    }
}

TEST(RoutingApi, DefaultRoutePrintouts) {
    Topology t;
    t.build({1, 2, 3}, {{1, 2, 1}, {2, 3, 1}});
    struct Row {
        const char* name;
        int src, dst;
        const char* expected;
        int rc;
    };
    // Kept apart from the table because it needs empty route tables. The printout holds no link,
    // just as for a route from a node to itself, so only the return code separates them: -1 here,
    // 0 there.
    const Row before = {"before any computation", 1, 2, "Default route from node 1 to node 2:  \n",
                        -1};
    const Row rows[] = {
        {"two hops", 1, 3, "Default route from node 1 to node 3:  1->2, 2->3\n", 0},
        {"one hop", 2, 3, "Default route from node 2 to node 3:  2->3\n", 0},
        {"to itself", 2, 2, "Default route from node 2 to node 2:  \n", 0},
        {"no route against one-way links", 3, 1, "Default route from node 3 to node 1:  \n", -1},
    };
    auto check = [&](const Row& row) {
        auto [rc, text] = capture::captured([&] { return print_default_route(t.net, row.src, row.dst); });
        EXPECT_EQ(text, row.expected) << row.name;
        EXPECT_EQ(rc, row.rc) << row.name;
    };
    // Must run before set_default_routes, which would give node 1 its route to 2.
    check(before);
    set_default_routes(t.net);
    for (const Row& row : rows) check(row);
}

TEST(RoutingApi, AbsentNodes) {
    Topology t;
    t.build({1}, {});
    struct Row {
        const char* name;
        int src, dst;
        const char* expected;
    };
    // In the second row both nodes are absent and only the source is named, so the lookup stops at
    // the first failure.
    const Row rows[] = {
        {"absent source", 9, 1, "API ERROR: print_default_route: node 9 not present\n"},
        {"source looked up first", 9, 8, "API ERROR: print_default_route: node 9 not present\n"},
        {"absent destination", 1, 8, "API ERROR: print_default_route: node 8 not present\n"},
    };
    for (const Row& row : rows) {
        auto [rc, text] = capture::captured([&] { return print_default_route(t.net, row.src, row.dst); });
        EXPECT_EQ(text, row.expected) << row.name;
        EXPECT_EQ(rc, -1) << row.name;
    }
    auto [rc, text] = capture::captured([&] { return print_routingtable(t.net, 9); });
    EXPECT_EQ(text, "API ERROR: print_routingtable: node 9 not present\n");
    EXPECT_EQ(rc, -1);
}

// Links 1->2, 3->2, 2->4, 4->3: a node path names its links, checked entry
// by entry (repetition, then presence), all nodes before any link.
TEST(RoutingApi, ExplicitRoutes) {
    Topology t;
    t.build({1, 2, 3, 4}, {{1, 2, 1}, {3, 2, 1}, {2, 4, 1}, {4, 3, 1}});
    struct Row {
        const char* name;
        std::vector<int> ids;
        // Kept separate from the size of ids so that a row can pair a null array with any length.
        int len;
        bool null;
        const char* line;
    };
    // The first path also lacks link 2->1, and 1, 3, 9 lacks 1->3, yet the repetition and the
    // absent node are what get reported.
    const Row rows[] = {
        {"repeated though present", {1, 2, 1}, 3, false,
         "API ERROR: add_udp_with_route: path error: node 1 repeated\n"},
        {"absent node before any link", {1, 9, 3}, 3, false,
         "API ERROR: add_udp_with_route: node 9 not present\n"},
        {"all nodes before links", {1, 3, 9}, 3, false,
         "API ERROR: add_udp_with_route: node 9 not present\n"},
        {"link only the other way", {1, 2, 3}, 3, false,
         "API ERROR: add_udp_with_route: path error: link 2->3 not present\n"},
        {"no entries, array not read", {}, 0, true, "API ERROR: add_udp_with_route: len < 2\n"},
        {"one entry, array not read", {}, 1, true, "API ERROR: add_udp_with_route: len < 2\n"},
        {"null array", {}, 2, true, "API ERROR: add_udp_with_route: path is null\n"},
    };
    for (const Row& row : rows) {
        auto [rc, text] = capture::captured([&] {
            // Null is passed explicitly, because data() of an empty vector may or may not be null.
            return add_udp_with_route(t.net, row.null ? nullptr : row.ids.data(), row.len, 1e5, 0,
                                      10000);
        });
        EXPECT_EQ(text, row.line) << row.name;
        EXPECT_EQ(rc, -1) << row.name;
    }
    // The route is used as given, without default routes: 1->2, 2->4, 4->3.
    const int path[] = {1, 2, 4, 3};
    // Id 1 for the source and 2 for the sink: the refused calls used none.
    ASSERT_EQ(add_udp_with_route(t.net, path, 4, 1e5, 0, 10000), 1);
    for (int step = 0; step < 10; ++step) update_network(t.net);
    // App ids and link ids are counted separately. Here 2 is the sink, whose full 10000 has
    // arrived after ten steps; in the next check 2 is the second link added.
    EXPECT_EQ(get_rcvdsize(t.net, 2), 10000);
    EXPECT_EQ(get_arrivedsize(t.net, 2), 0.0) << "link 3->2 is not on the route";
}

// Costs of 2^30 add up to INT_MIN: node 2 then routes to 3 through 1, and
// 1 through 2, a circle. The printout stops where a loop-free route would
// have used every node.
TEST(RoutingApi, LoopingTablesStopShort) {
    Topology t;
    // Node 2 reaches 3 through 1 at 2^30 + 2^30, which wraps to INT_MIN and so beats the direct
    // cost of 1. Node 1 then sees 1 + INT_MIN through 2, which beats its own direct 2^30.
    t.build({1, 2, 3}, {{1, 2, 1}, {2, 1, 1 << 30}, {1, 3, 1 << 30}, {2, 3, 1}});
    set_default_routes(t.net);
    auto [rc, text] = capture::captured([&] { return print_default_route(t.net, 1, 3); });
    // Three nodes allow a loop-free route of at most two links. After 1->2 and 2->1 the walk is
    // back at node 1, short of 3, hence the -1.
    EXPECT_EQ(text, "Default route from node 1 to node 3:  1->2, 2->1\n");
    EXPECT_EQ(rc, -1);
}

}  // namespace
