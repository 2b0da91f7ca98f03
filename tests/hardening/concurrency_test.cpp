// Networks of one process share one random stream. Stepped one after the
// other in one thread they are reproducible; stepped on two threads at once
// they are safe (no data race: run under ThreadSanitizer), but draw from the
// stream in whatever order the threads take.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "velk2.h"

namespace {

// Four senders through a 1 Mb/s link with a small buffer: drops in most
// steps, so both kinds of draws (the link's and one per flow) are taken.
velk2_network* lossyNetwork() {
    velk2_network* net = create_network();
    for (int node : {1, 2, 11, 12, 13, 14}) add_node(net, node);
    for (int sender : {11, 12, 13, 14}) {
        add_link(net, sender, 1, 1.25e6, 1.0, 100000, 0.03, 1);
        add_link(net, 1, sender, 1.25e6, 1.0, 100000, 0.03, 1);
    }
    add_link(net, 1, 2, 1.25e5, 1.0, 8000, 0.03, 1);
    add_link(net, 2, 1, 1.25e5, 1.0, 8000, 0.03, 1);
    set_default_routes(net);
    for (int sender : {11, 12, 13, 14}) add_tcp(net, 0, sender, 2, 0.0, 2000000);
    add_udp(net, 11, 2, 6e4, 0.0, 1000000);
    return net;
}

// After every step: the time, every link's drops and buffer, every sink's
// sequence number.
constexpr std::size_t VALUES = 1 + 2 * 10 + 5;
std::vector<double> stepAndRead(velk2_network* net, int steps) {
    std::vector<double> counters;
    for (int s = 0; s < steps; ++s) {
        counters.push_back(update_network(net));
        for (int link = 1; link <= 10; ++link) {
            counters.push_back(get_droppedsize(net, link));
            counters.push_back(get_inbuffsize(net, link));
        }
        for (int sink = 2; sink <= 10; sink += 2) counters.push_back(get_rcvdsn(net, sink));
    }
    return counters;
}

constexpr int STEPS = 300;

TEST(Concurrency, NetworksSteppedOneAfterTheOtherAreReproducible) {
    std::vector<double> runs[2][2];
    for (auto& run : runs) {
        set_randomseed(nullptr, 17);
        velk2_network* a = lossyNetwork();
        velk2_network* b = lossyNetwork();
        run[0] = stepAndRead(a, STEPS);
        run[1] = stepAndRead(b, STEPS);
        delete_network(a);
        delete_network(b);
    }
    EXPECT_EQ(runs[0][0], runs[1][0]);
    EXPECT_EQ(runs[0][1], runs[1][1]);
    // b went on where a left the stream: the fixture does draw.
    EXPECT_NE(runs[0][0], runs[0][1]);
}

TEST(Concurrency, TwoNetworksSteppedOnTwoThreadsAtOnce) {
    set_randomseed(nullptr, 17);
    velk2_network* nets[2] = {lossyNetwork(), lossyNetwork()};
    std::vector<double> counters[2];
    std::thread first([&] { counters[0] = stepAndRead(nets[0], STEPS); });
    std::thread second([&] { counters[1] = stepAndRead(nets[1], STEPS); });
    first.join();
    second.join();
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(counters[i].size(), std::size_t{STEPS} * VALUES);
        double dropped = 0;
        for (std::size_t k = 0; k < counters[i].size(); ++k) {
            EXPECT_GE(counters[i][k], 0) << "network " << i << ", value " << k;
            if (k % VALUES == 17) dropped += counters[i][k];  // the bottleneck 1 -> 2, link 9
        }
        EXPECT_GT(dropped, 0) << "network " << i << " never dropped: nothing was drawn";
        delete_network(nets[i]);
    }
}

}  // namespace
