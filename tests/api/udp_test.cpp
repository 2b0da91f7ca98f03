// UDP connections end to end through the C interface.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "velk2.h"

namespace {

// A chain of nodes 1..hops+1 with one link per hop and the given bottleneck
// rate and buffer on the middle link.
velk2_network* chain(int hops, double rate, int buffer, double neckrate, int neckbuffer,
                     double delay = 0.05) {
    velk2_network* net = create_network();
    for (int n = 1; n <= hops + 1; ++n) add_node(net, n);
    for (int n = 1; n <= hops; ++n) {
        bool neck = n == (hops + 1) / 2;
        add_link(net, n, n + 1, neck ? neckrate : rate, 1, neck ? neckbuffer : buffer, delay, 1);
    }
    set_default_routes(net);
    return net;
}

TEST(UdpSource, ReleasesWholePacketsAtItsRate) {
    struct Row {
        const char* why;
        double start;
        int datasize;
        std::vector<int> sentsn;     // after each step of 0.05 s
        std::vector<double> wire;    // what the first link received in that step
    };
    const Row rows[] = {
        {"from time 0", 0.0, 10000, {5000, 10000, 10000, 10000}, {5120, 5120, 0, 0}},
        {"from 0.02", 0.02, 10000, {3000, 8000, 10000, 10000}, {3072, 5120, 2048, 0}},
        {"trailing partial packet is never sent", 0.0, 2500, {2000, 2000, 2000}, {2048, 0, 0}},
        {"starts in a later step", 0.12, 3000, {0, 0, 3000}, {0, 0, 3072}},
    };
    for (const Row& r : rows) {
        velk2_network* net = chain(1, 1e6, 1000000, 1e6, 1000000);
        int src = add_udp(net, 1, 2, 100000, r.start, r.datasize);
        ASSERT_EQ(src, 1);
        for (size_t step = 0; step < r.sentsn.size(); ++step) {
            update_network(net);
            EXPECT_EQ(get_sentsn(net, src), r.sentsn[step]) << r.why << ", step " << step;
            EXPECT_EQ(get_sentsize(net, src), r.sentsn[step]) << r.why << ", step " << step;
            EXPECT_EQ(get_arrivedsize(net, 1), r.wire[step]) << r.why << ", step " << step;
        }
        delete_network(net);
    }
}

// A 30000 B/s first link serves 1500 wire bytes a step, so packets reach the
// sink cut in two; the sink counts a packet only once all of it is there.
TEST(UdpSink, CountsOnlyWholePackets) {
    velk2_network* net = create_network();
    for (int n = 1; n <= 3; ++n) add_node(net, n);
    add_link(net, 1, 2, 30000, 1, 1000000, 0.05, 1);
    add_link(net, 2, 3, 1e6, 1, 1000000, 0.05, 1);
    set_default_routes(net);
    set_randomseed(net, 3);
    int src = add_udp(net, 1, 3, 100000, 0, 20000);
    bool partial = false;
    for (int step = 0; step < 40; ++step) {
        update_network(net);
        partial = partial || std::fmod(get_arrivedsize(net, 2), 1024.0) != 0.0;
        int rcvd = get_rcvdsize(net, src + 1);
        EXPECT_EQ(rcvd % 1000, 0) << "step " << step;
        EXPECT_EQ(get_rcvdsn(net, src + 1), rcvd) << "step " << step;
    }
    ASSERT_TRUE(partial) << "the fixture no longer cuts packets";
    EXPECT_EQ(get_rcvdsize(net, src + 1), 20000);
    delete_network(net);
}

TEST(UdpEndToEnd, AmpleBuffersDeliverEverySentByte) {
    velk2_network* net = chain(3, 1e6, 1000000, 1e6, 1000000);
    set_randomseed(net, 7);
    int src = add_udp(net, 1, 4, 200000, 0.0, 300000);
    for (int step = 0; step < 100; ++step) {
        update_network(net);
        // The sink counts whole packets only.
        EXPECT_EQ(get_rcvdsize(net, src + 1) % 1000, 0) << step;
        for (int link = 1; link <= 3; ++link) EXPECT_EQ(get_droppedsize(net, link), 0.0);
    }
    EXPECT_EQ(get_sentsize(net, src), 300000);
    EXPECT_EQ(get_rcvdsize(net, src + 1), 300000);
    EXPECT_EQ(get_rcvdsn(net, src + 1), 300000);
    delete_network(net);
}

// 250 kB/s of payload into a 100 kB/s middle link with a 20 kB buffer,
// between 300 kB/s links. At every step each link accounts for what it
// received: dropped, still in its buffer, passed on downstream (the sink
// for the last link), or in flight, and in flight is never more than the
// server can send in a propagation delay plus a step.
TEST(UdpEndToEnd, OverloadedBottleneckDropsAndAccountsForEveryByte) {
    const double rate[] = {0, 300000, 100000, 300000};
    const double delay = 0.05, step = 0.05;
    const double wire = 1024.0 / 1000.0;  // wire bytes per sequence byte
    for (int seed : {11, 12}) {
        velk2_network* net = chain(3, rate[1], 1000000, rate[2], 20000, delay);
        set_randomseed(net, seed);
        int src = add_udp(net, 1, 4, 250000, 0.0, 500000);
        double arrived[5] = {0, 0, 0, 0, 0};  // [4]: what the sink has counted
        double dropped[4] = {0, 0, 0, 0};
        for (int k = 0; k < 200; ++k) {
            update_network(net);
            for (int link = 1; link <= 3; ++link) {
                arrived[link] += get_arrivedsize(net, link);
                dropped[link] += get_droppedsize(net, link);
            }
            arrived[4] = get_rcvdsize(net, src + 1) * wire;
            EXPECT_NEAR(arrived[1], get_sentsize(net, src) * wire, 1e-6) << "step " << k;
            for (int link = 1; link <= 3; ++link) {
                double inflight =
                    arrived[link] - dropped[link] - get_inbuffsize(net, link) - arrived[link + 1];
                // The sink holds back at most one partial packet.
                double most = rate[link] * (delay + step) + (link == 3 ? 1024 : 0);
                EXPECT_GE(inflight, -1e-6) << "seed " << seed << ", step " << k << ", link " << link;
                EXPECT_LE(inflight, most) << "seed " << seed << ", step " << k << ", link " << link;
            }
        }
        EXPECT_EQ(dropped[1], 0.0);
        EXPECT_EQ(dropped[3], 0.0);
        EXPECT_GT(dropped[2], 100000.0);
        // Drained: every sent byte was received or dropped, whole packets each.
        int sent = get_sentsize(net, src);
        int rcvd = get_rcvdsize(net, src + 1);
        EXPECT_EQ(sent, 500000);
        for (int link = 1; link <= 3; ++link) EXPECT_EQ(get_inbuffsize(net, link), 0);
        EXPECT_EQ(rcvd + dropped[2] * 1000 / 1024, sent) << "seed " << seed;
        delete_network(net);
    }
}

TEST(UdpEndToEnd, SameSeedSameCountersAtEveryStep) {
    auto run = [](int seed) {
        velk2_network* net = chain(3, 1e6, 1000000, 150000, 30000);
        set_randomseed(net, seed);
        add_udp(net, 1, 4, 200000, 0.0, 400000);
        add_udp(net, 1, 4, 120000, 0.3, 200000);
        std::vector<double> trace;
        for (int step = 0; step < 200; ++step) {
            trace.push_back(update_network(net));
            for (int link = 1; link <= 3; ++link) {
                trace.push_back(get_inbuffsize(net, link));
                trace.push_back(get_arrivedsize(net, link));
                trace.push_back(get_droppedsize(net, link));
            }
            for (int app : {2, 4}) trace.push_back(get_rcvdsize(net, app));
        }
        delete_network(net);
        return trace;
    };
    std::vector<double> a = run(5);
    EXPECT_EQ(a, run(5));
    EXPECT_NE(a, run(6));
}

}  // namespace

// Ten finite UDP sources at 0.9 of a 10 Mb/s bottleneck, with sizes that end
// inside a step, links made hop by hop along each path: the bottleneck never
// sees more than the sources sent on the wire, drops nothing, and once the
// network drained has seen exactly that, all of it received.
TEST(UdpEndToEnd, FiniteSourcesBelowCapacityArriveOnceAndWhole) {
    constexpr int PAIRS = 10;
    velk2_network* net = create_network();
    add_node(net, 1);
    add_node(net, 2);
    int neck = 0;
    for (int i = 1; i <= PAIRS; ++i) {
        add_node(net, 10 + i);
        add_node(net, 30 + i);
        ASSERT_GT(add_link(net, 10 + i, 1, 12.5e6, 1, 1000000, 0.03, 1), 0);
        if (i == 1) neck = add_link(net, 1, 2, 1.25e6, 1, 202500, 0.03, 1);
        ASSERT_GT(add_link(net, 2, 30 + i, 12.5e6, 1, 1000000, 0.03, 1), 0);
    }
    set_default_routes(net);
    std::vector<int> srcs;
    for (int i = 1; i <= PAIRS; ++i) srcs.push_back(add_udp(net, 10 + i, 30 + i, 112500, 0.0, 2251000));
    double arrived = 0, dropped = 0;
    long long sent = 0;
    for (int step = 0; step < 700; ++step) {
        ASSERT_GT(update_network(net), 0);
        arrived += get_arrivedsize(net, neck);
        dropped += get_droppedsize(net, neck);
        sent = 0;
        for (int src : srcs) sent += get_sentsize(net, src);
        ASSERT_LE(arrived, sent * 1.024 + 1e-6) << "step " << step;
    }
    EXPECT_EQ(sent, PAIRS * 2251000LL);
    EXPECT_NEAR(arrived, sent * 1.024, 1e-6 * arrived);
    EXPECT_EQ(dropped, 0);
    for (int src : srcs) EXPECT_EQ(get_rcvdsize(net, src + 1), 2251000) << "connection " << src;
    delete_network(net);
}
