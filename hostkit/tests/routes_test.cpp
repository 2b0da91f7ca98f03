// The runner's own search finds the routes the library's tables give, ties included.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "hostkit/routes.h"
#include "hostkit/stdoutcapture.h"
#include "linkentry.h"
#include "velk2.h"

namespace {

TEST(DefaultRoutes, TiesGoAsInTheLibrarysTables) {
    struct Row {
        const char* why;
        std::vector<sim::LinkEntry> links;
        std::vector<int> route;  // from its first node to its last
    };
    const Row rows[] = {
        {"a direct link keeps a tie with a detour", {link(1, 2, 1), link(2, 3, 1), link(1, 3, 2)}, {1, 3}},
        {"a cheaper detour wins", {link(1, 2, 1), link(2, 3, 1), link(1, 3, 3)}, {1, 2, 3}},
        {"of two equal detours, the one through the lower id",
         {link(1, 3, 1), link(3, 4, 1), link(1, 2, 1), link(2, 4, 1)}, {1, 2, 4}},
        {"the route whose highest intermediate is lowest, though its first hop is not the lowest",
         {link(1, 2, 1), link(2, 5, 1), link(5, 4, 1), link(1, 3, 2), link(3, 4, 1)}, {1, 3, 4}},
        {"no route", {link(1, 2, 1), link(3, 2, 1)}, {}},
    };
    for (const Row& row : rows) {
        sim::DefaultRoutes routes({1, 2, 3, 4, 5}, row.links);
        int from = row.route.empty() ? 1 : row.route.front();
        int to = row.route.empty() ? 3 : row.route.back();
        EXPECT_EQ(routes.path(from, to), row.route) << row.why;
    }
}

// The node path of the library's printed default route; empty if it stops short.
std::vector<int> printedRoute(velk2_network* net, capture::StdoutCapture& capture, int from, int to) {
    int result = 0;
    std::string text = capture.printed([&] { result = print_default_route(net, from, to); });
    if (result != 0) return {};
    std::vector<int> nodes{from};
    for (std::size_t at = text.find(":  "); (at = text.find("->", at)) != std::string::npos; at += 2)
        nodes.push_back(std::stoi(text.substr(at + 2)));
    return nodes;
}

// Random networks with hosts on some nodes (one link each way, some one
// way only, some on another host), ties common: every route the runner
// foresees is the one the library prints.
TEST(DefaultRoutes, MatchTheLibraryOnRandomNetworks) {
    capture::StdoutCapture capture;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        // Scattered ids, so that the tables' ascending id order is not the order of creation.
        std::vector<int> ids(100);
        for (int i = 0; i < 100; ++i) ids[i] = i + 1;
        std::shuffle(ids.begin(), ids.end(), random);
        std::vector<int> hosts(ids.begin() + 50, ids.begin() + 50 + random() % 8);
        ids.resize(3 + random() % 8);
        std::vector<sim::LinkEntry> links;
        for (int a : ids)
            for (int b : ids)
                if (a != b && random() % 100 < 35) links.push_back(link(a, b, 1 + random() % 3));
        for (std::size_t h = 0; h < hosts.size(); ++h) {
            int on = h > 0 && random() % 4 == 0 ? hosts[h - 1] : ids[random() % ids.size()];
            int kind = static_cast<int>(random() % 5);
            if (kind != 1) links.push_back(link(hosts[h], on, 1 + random() % 3));
            if (kind != 2) links.push_back(link(on, hosts[h], 1 + random() % 3));
        }
        ids.insert(ids.end(), hosts.begin(), hosts.end());

        velk2_network* net = create_network();
        ASSERT_NE(net, nullptr);
        for (int id : ids) ASSERT_EQ(add_node(net, id), 0);
        for (const sim::LinkEntry& l : links)
            ASSERT_GT(add_link(net, l.from, l.to, 1e6, 1.0, 10000, 0.03, l.cost), 0);
        set_default_routes(net);
        sim::DefaultRoutes routes(ids, links);
        for (int a : ids) {
            for (int b : ids) {
                if (a == b) continue;
                ASSERT_EQ(routes.path(a, b), printedRoute(net, capture, a, b))
                    << "seed " << seed << ", route " << a << "->" << b;
            }
        }
        delete_network(net);
    }
}

}  // namespace
