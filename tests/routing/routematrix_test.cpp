// The shared matrix of default routes when it keeps only a few rows: rows
// dropped and searched again read exactly as rows kept.

#include <gtest/gtest.h>

#include <random>
#include <utility>

#include "link/link.h"
#include "network/network.h"
#include "network/node.h"
#include "routing/routematrix.h"

namespace {

// Reads every pair in a random order, so that rows are dropped between reads
// of the same row, and compares with a matrix that keeps every row.
TEST(RouteMatrix, RowsDroppedAndSearchedAgainReadTheSame) {
    Network net;
    std::mt19937 rng(11);
    const int n = 40;
    for (int id = 0; id < n; ++id) net.addNode(id);
    for (int id = 0; id < n; ++id) {
        net.addLink(id, (id + 1) % n, 1e6, 1, 100000, 0.04, 1 + static_cast<int>(rng() % 3));
        net.addLink((id + 1) % n, id, 1e6, 1, 100000, 0.04, 1 + static_cast<int>(rng() % 3));
        const int far = (id + 7) % n;
        if (net.getNode(id)->getLinkTo(net.getNode(far)) == nullptr)
            net.addLink(id, far, 1e6, 1, 100000, 0.04, 2);
    }
    for (int host = n; host < n + 8; ++host) {  // stubs, read through their switch's row
        net.addNode(host);
        net.addLink(host, host % 5, 1e6, 1, 100000, 0.04, 1);
        net.addLink(host % 5, host, 1e6, 1, 100000, 0.04, 1);
    }
    const RouteMatrix all(net.nodes);
    const RouteMatrix few(net.nodes, 2 * n);  // two rows at a time
    std::uniform_int_distribution<std::size_t> position(0, all.size() - 1);
    int routes = 0;
    for (int read = 0; read < 20000; ++read) {
        const std::size_t origin = position(rng), dest = position(rng);
        const RouteTableEntry want = all.route(origin, dest);
        const RouteTableEntry got = few.route(origin, dest);
        ASSERT_EQ(std::make_pair(got.link, got.cost), std::make_pair(want.link, want.cost))
            << "read " << read << ", " << origin << " to " << dest;
        routes += want.link != nullptr;
    }
    EXPECT_GT(routes, 15000) << "the fixture no longer routes most pairs";
}

}  // namespace
