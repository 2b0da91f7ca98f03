// TCP connections end to end through the C interface: transfers with and
// without losses in each recovery variant, sharing of a bottleneck,
// reproducibility, and adding data to a source.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "hostkit/stdoutcapture.h"
#include "velk2.h"

namespace {

// The three recovery variants: 0 NewReno, 1 Reno, 2 Tahoe.
const int VARIANTS[] = {0, 1, 2};

// A source's window starts at one packet and its slow-start threshold at
// 200000 bytes; up to the threshold every acknowledged byte adds one byte.
constexpr int INITIAL_WINDOW = 1000;
constexpr int INITIAL_SSTHRESH = 200000;

constexpr double ACCESS_RATE = 12.5e6;  // 100 Mb/s, bytes per second
constexpr int AMPLE_BUFFER = 10000000;

// A dumbbell: senders 1..k reach node LEFT, receivers 101..100+k hang off
// node RIGHT, and every link has its reverse. Link LEFT -> RIGHT is the
// bottleneck; its id is returned through neck.
constexpr int LEFT = 1000;
constexpr int RIGHT = 2000;

velk2_network* dumbbell(int k, double neckrate, int neckbuffer, int& neck) {
    velk2_network* net = create_network();
    add_node(net, LEFT);
    add_node(net, RIGHT);
    neck = add_link(net, LEFT, RIGHT, neckrate, 1.0, neckbuffer, 0.04, 1);
    add_link(net, RIGHT, LEFT, ACCESS_RATE, 1.0, AMPLE_BUFFER, 0.04, 1);
    for (int i = 1; i <= k; ++i) {
        add_node(net, i);
        add_node(net, 100 + i);
        add_link(net, i, LEFT, ACCESS_RATE, 1.0, AMPLE_BUFFER, 0.03, 1);
        add_link(net, LEFT, i, ACCESS_RATE, 1.0, AMPLE_BUFFER, 0.03, 1);
        add_link(net, RIGHT, 100 + i, ACCESS_RATE, 1.0, AMPLE_BUFFER, 0.03, 1);
        add_link(net, 100 + i, RIGHT, ACCESS_RATE, 1.0, AMPLE_BUFFER, 0.03, 1);
    }
    set_default_routes(net);
    return net;
}

int linkCount(int k) { return 2 + 4 * k; }

// What one source and its sink report after a step.
struct Counters {
    int sentsize;
    int sentsn;
    int ackdsn;
    int cwsize;
    int rcvdsize;
    int rcvdsn;
};

Counters countersOf(velk2_network* net, int src) {
    return {get_sentsize(net, src), get_sentsn(net, src), get_ackdsn(net, src),
            get_cwsize(net, src),   get_rcvdsize(net, src + 1), get_rcvdsn(net, src + 1)};
}

// Checks that hold at every step of every transfer: nothing is acknowledged
// before the sink has it, nothing is received in order before it was sent,
// and the sequence points never move back.
void expectConsistent(const std::string& where, const Counters& now, const Counters& before,
                      int datasize) {
    EXPECT_LE(now.ackdsn, now.rcvdsn) << where;
    EXPECT_LE(now.rcvdsn, now.sentsn) << where;
    EXPECT_LE(now.sentsn, datasize) << where;
    EXPECT_LE(now.sentsn, now.sentsize) << where;
    EXPECT_GE(now.ackdsn, before.ackdsn) << where;
    EXPECT_GE(now.rcvdsn, before.rcvdsn) << where;
    EXPECT_GE(now.sentsn, before.sentsn) << where;
    EXPECT_GE(now.sentsize, before.sentsize) << where;
    EXPECT_GE(now.rcvdsize, before.rcvdsize) << where;
    EXPECT_GE(now.cwsize, INITIAL_WINDOW) << where;
}

TEST(TcpUncongested, CompletesInSlowStartWithoutRetransmission) {
    // 199000 bytes is the largest transfer whose window never leaves slow
    // start: it ends at exactly the threshold.
    constexpr int DATASIZE = INITIAL_SSTHRESH - INITIAL_WINDOW;
    for (int variant : VARIANTS) {
        const std::string name = "variant " + std::to_string(variant);
        int neck = 0;
        velk2_network* net = dumbbell(1, ACCESS_RATE, AMPLE_BUFFER, neck);
        set_randomseed(net, 3);
        const int src = add_tcp(net, variant, 1, 101, 0.1, DATASIZE);
        ASSERT_EQ(1, src) << name;
        Counters before{};
        int steps = 0;
        for (; steps < 400 && get_ackdsn(net, src) < DATASIZE; ++steps) {
            update_network(net);
            const Counters now = countersOf(net, src);
            const std::string where = name + ", step " + std::to_string(steps);
            expectConsistent(where, now, before, DATASIZE);
            EXPECT_EQ(INITIAL_WINDOW + now.ackdsn, now.cwsize) << where;
            EXPECT_EQ(now.sentsn, now.sentsize) << where << ": a retransmission";
            for (int link = 1; link <= linkCount(1); ++link) {
                EXPECT_EQ(0.0, get_droppedsize(net, link)) << where << ", link " << link;
            }
            before = now;
        }
        // Slow start doubles the window every round trip of a few steps.
        EXPECT_LT(steps, 100) << name;
        for (int more = 0; more < 40; ++more) update_network(net);  // idle afterwards
        const Counters end = countersOf(net, src);
        EXPECT_EQ(DATASIZE, end.ackdsn) << name;
        EXPECT_EQ(DATASIZE, end.sentsn) << name;
        EXPECT_EQ(DATASIZE, end.sentsize) << name;
        EXPECT_EQ(INITIAL_SSTHRESH, end.cwsize) << name;
        EXPECT_EQ(DATASIZE, end.rcvdsn) << name;
        EXPECT_EQ(DATASIZE, end.rcvdsize) << name;
        delete_network(net);
    }
}

// Runs every connection of a scenario until each has its data acknowledged
// or the step limit is reached; returns the bottleneck's dropped bytes and
// whether some window was ever cut.
struct Outcome {
    double dropped = 0;
    bool windowcut = false;
    int steps = 0;
};

Outcome runToCompletion(velk2_network* net, int neck, const std::vector<int>& srcs, int datasize,
                        int maxsteps, const std::string& name) {
    Outcome o;
    std::vector<Counters> before(srcs.size(), Counters{});
    auto done = [&] {
        for (int src : srcs) {
            if (get_ackdsn(net, src) < datasize) return false;
        }
        return true;
    };
    for (; o.steps < maxsteps && !done(); ++o.steps) {
        update_network(net);
        o.dropped += get_droppedsize(net, neck);
        for (size_t i = 0; i < srcs.size(); ++i) {
            const Counters now = countersOf(net, srcs[i]);
            const std::string where =
                name + ", source " + std::to_string(srcs[i]) + ", step " + std::to_string(o.steps);
            expectConsistent(where, now, before[i], datasize);
            if (now.cwsize < before[i].cwsize) o.windowcut = true;
            before[i] = now;
        }
    }
    return o;
}

TEST(TcpBottleneck, LossyTransferCompletesWithRetransmissions) {
    // 1 Mb/s with room for eight packets: slow start overruns it.
    constexpr int DATASIZE = 500000;
    for (int variant : VARIANTS) {
        const std::string name = "variant " + std::to_string(variant);
        int neck = 0;
        velk2_network* net = dumbbell(1, 125000, 8000, neck);
        set_randomseed(net, 5);
        const int src = add_tcp(net, variant, 1, 101, 0.0, DATASIZE);
        const Outcome o = runToCompletion(net, neck, {src}, DATASIZE, 4000, name);
        const Counters end = countersOf(net, src);
        EXPECT_GT(o.dropped, 0.0) << name;
        EXPECT_TRUE(o.windowcut) << name;
        EXPECT_EQ(DATASIZE, end.ackdsn) << name << " after " << o.steps << " steps";
        EXPECT_EQ(DATASIZE, end.rcvdsn) << name;
        EXPECT_EQ(DATASIZE, end.sentsn) << name;
        EXPECT_GT(end.sentsize, DATASIZE) << name << ": losses were repaired by resending";
        // The sink counts duplicates too, but never more than was sent.
        EXPECT_GE(end.rcvdsize, DATASIZE) << name;
        EXPECT_LE(end.rcvdsize, end.sentsize) << name;
        delete_network(net);
    }
}

// Three connections of one variant through one bottleneck, starting a
// little apart.
constexpr int SHARED = 3;
constexpr int SHARED_DATASIZE = 300000;

std::vector<int> addShared(velk2_network* net, int variant) {
    std::vector<int> srcs;
    for (int i = 1; i <= SHARED; ++i) {
        srcs.push_back(add_tcp(net, variant, i, 100 + i, 0.1 * (i - 1), SHARED_DATASIZE));
    }
    return srcs;
}

TEST(TcpBottleneck, ConnectionsSharingABottleneckEachComplete) {
    for (int variant : VARIANTS) {
        const std::string name = "variant " + std::to_string(variant);
        int neck = 0;
        velk2_network* net = dumbbell(SHARED, 250000, 20000, neck);
        set_randomseed(net, 9);
        const std::vector<int> srcs = addShared(net, variant);
        ASSERT_EQ((std::vector<int>{1, 3, 5}), srcs) << name;
        const Outcome o = runToCompletion(net, neck, srcs, SHARED_DATASIZE, 6000, name);
        EXPECT_GT(o.dropped, 0.0) << name;
        for (int src : srcs) {
            const Counters end = countersOf(net, src);
            EXPECT_EQ(SHARED_DATASIZE, end.ackdsn) << name << ", source " << src;
            EXPECT_EQ(SHARED_DATASIZE, end.rcvdsn) << name << ", source " << src;
        }
        delete_network(net);
    }
}

// Every counter of the shared scenario after each step.
std::vector<double> trace(int variant, int seed, int steps) {
    int neck = 0;
    velk2_network* net = dumbbell(SHARED, 250000, 20000, neck);
    set_randomseed(net, seed);
    const std::vector<int> srcs = addShared(net, variant);
    std::vector<double> v;
    for (int s = 0; s < steps; ++s) {
        v.push_back(update_network(net));
        for (int link = 1; link <= linkCount(SHARED); ++link) {
            v.push_back(get_inbuffsize(net, link));
            v.push_back(get_arrivedsize(net, link));
            v.push_back(get_droppedsize(net, link));
        }
        for (int src : srcs) {
            const Counters c = countersOf(net, src);
            for (int x : {c.sentsize, c.sentsn, c.ackdsn, c.cwsize, c.rcvdsize, c.rcvdsn}) {
                v.push_back(x);
            }
        }
    }
    delete_network(net);
    return v;
}

TEST(TcpBottleneck, SameSeedGivesTheSameRunStepByStep) {
    constexpr int STEPS = 300;
    for (int variant : VARIANTS) {
        const std::string name = "variant " + std::to_string(variant);
        const std::vector<double> first = trace(variant, 21, STEPS);
        const std::vector<double> second = trace(variant, 21, STEPS);
        ASSERT_EQ(first.size(), second.size()) << name;
        const size_t perstep = first.size() / STEPS;
        for (size_t i = 0; i < first.size(); ++i) {
            // Exact: the same seed must replay the same draws.
            ASSERT_EQ(first[i], second[i]) << name << ", step " << i / perstep << ", value "
                                           << i % perstep;
        }
        // The draws matter: another seed takes another course, so the
        // equality above is not that of a run without randomness.
        EXPECT_NE(first, trace(variant, 22, STEPS)) << name;
    }
}

TEST(TcpAppData, RejectsWhatCouldNeverCompleteAndLeavesTheSourceAsItWas) {
    struct Row {
        const char* why;
        int n;
        const char* line;
    };
    const Row rows[] = {
        {"zero", 0, "API ERROR: add_appdata: datasize 0 <=  0\n"},
        {"negative", -1000, "API ERROR: add_appdata: datasize -1000 <=  0\n"},
        {"partial packet", 1500, "API ERROR: add_appdata: datasize 1500 not a multiple of 1000\n"},
        {"below one packet", 999, "API ERROR: add_appdata: datasize 999 not a multiple of 1000\n"},
    };
    constexpr int DATASIZE = 5000;
    int neck = 0;
    velk2_network* net = dumbbell(1, ACCESS_RATE, AMPLE_BUFFER, neck);
    const int src = add_tcp(net, 0, 1, 101, 0.0, DATASIZE);
    for (const Row& row : rows) {
        const auto [result, text] = capture::captured([&] { return add_appdata(net, src, row.n); });
        EXPECT_EQ(-1, result) << row.why;
        EXPECT_EQ(row.line, text) << row.why;
    }
    // Unchanged: the transfer ends at the original size.
    for (int s = 0; s < 100; ++s) update_network(net);
    EXPECT_EQ(DATASIZE, get_ackdsn(net, src));
    EXPECT_EQ(DATASIZE, get_sentsn(net, src));
    EXPECT_EQ(DATASIZE, get_rcvdsn(net, src + 1));
    delete_network(net);
}

TEST(TcpAppData, MoreDataReopensACompletedTransfer) {
    for (int variant : VARIANTS) {
        const std::string name = "variant " + std::to_string(variant);
        int neck = 0;
        velk2_network* net = dumbbell(1, ACCESS_RATE, AMPLE_BUFFER, neck);
        const int src = add_tcp(net, variant, 1, 101, 0.0, 5000);
        for (int s = 0; s < 60; ++s) update_network(net);
        ASSERT_EQ(5000, get_ackdsn(net, src)) << name;
        const int sent = get_sentsize(net, src);
        for (int s = 0; s < 60; ++s) update_network(net);
        EXPECT_EQ(sent, get_sentsize(net, src)) << name << ": a completed source stays silent";

        const auto [total, text] = capture::captured([&] { return add_appdata(net, src, 7000); });
        EXPECT_EQ(12000, total) << name;
        EXPECT_EQ("", text) << name;
        for (int s = 0; s < 60; ++s) update_network(net);
        EXPECT_EQ(12000, get_ackdsn(net, src)) << name;
        EXPECT_EQ(12000, get_rcvdsn(net, src + 1)) << name;
        // The reopened window is sent from sentsn, and nothing in flight is
        // sent again on the path without losses: every byte goes exactly once.
        EXPECT_EQ(12000, get_sentsize(net, src)) << name;
        EXPECT_EQ(12000, get_rcvdsize(net, src + 1)) << name;
        delete_network(net);
    }
}

// A total that no longer fits an int is accepted and reads as INT_MAX: a
// wrapped value could look like an error.
TEST(TcpAppData, TotalsPastTheLargestIntReadAsIntMax) {
    int neck = 0;
    velk2_network* net = dumbbell(1, ACCESS_RATE, AMPLE_BUFFER, neck);
    const int src = add_tcp(net, 2, 1, 101, 0.0, 2147481000);
    EXPECT_EQ(2147482000, add_appdata(net, src, 1000));
    EXPECT_EQ(2147483000, add_appdata(net, src, 1000));  // the largest multiple of 1000
    for (int n : {1000, 2000000000}) {
        const auto [result, text] = capture::captured([&] { return add_appdata(net, src, n); });
        EXPECT_EQ(INT_MAX, result) << n;
        EXPECT_EQ("", text) << n;
    }
    delete_network(net);
}

// Adds the 32-bit difference of a wrapping getter to a 64-bit total: a
// counter that moves by less than 2^31 between two readings is rebuilt
// exactly.
struct Unwrapped {
    long long total = 0;
    int last = 0;
    void read(int now) {
        total += static_cast<int>(static_cast<unsigned>(now) - static_cast<unsigned>(last));
        last = now;
    }
};

// One connection past 2^32 bytes over a fast path with a short round trip:
// the int getters wrap modulo 2^32, and the totals rebuilt from them agree
// with each other and with the data given.
TEST(TcpAppData, ConnectionsCarryMoreThanFourGigabytes) {
    constexpr long long DATASIZE = 6000000000LL;
    velk2_network* net = create_network();
    add_node(net, 1);
    add_node(net, 2);
    add_link(net, 1, 2, 1.25e9, 1.0, 50000000, 0.03, 1);
    add_link(net, 2, 1, 1.25e9, 1.0, 50000000, 0.03, 1);
    set_default_routes(net);
    const int src = add_tcp(net, 0, 1, 2, 0.0, 2000000000);
    add_appdata(net, src, 2000000000);
    EXPECT_EQ(INT_MAX, add_appdata(net, src, 2000000000));
    Unwrapped sentsn, ackdsn, rcvdsn, sentsize, rcvdsize;
    bool wrapped = false;
    for (int s = 0; s < 20000 && ackdsn.total < DATASIZE; ++s) {
        update_network(net);
        sentsn.read(get_sentsn(net, src));
        ackdsn.read(get_ackdsn(net, src));
        rcvdsn.read(get_rcvdsn(net, src + 1));
        sentsize.read(get_sentsize(net, src));
        rcvdsize.read(get_rcvdsize(net, src + 1));
        wrapped = wrapped || get_sentsn(net, src) < 0;
        ASSERT_LE(ackdsn.total, rcvdsn.total) << "step " << s;
        ASSERT_LE(rcvdsn.total, sentsn.total) << "step " << s;
        ASSERT_LE(sentsn.total, DATASIZE) << "step " << s;
        ASSERT_EQ(static_cast<int>(static_cast<unsigned>(sentsn.total)), get_sentsn(net, src));
    }
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(DATASIZE, ackdsn.total);
    EXPECT_EQ(DATASIZE, rcvdsn.total);
    EXPECT_EQ(DATASIZE, sentsize.total) << "nothing was lost on this path";
    EXPECT_EQ(DATASIZE, rcvdsize.total);
    delete_network(net);
}

}  // namespace

namespace {

// Ten unlimited transfers through a 10 Mb/s bottleneck with a buffer of one
// bandwidth-delay product, for 60 s: the window-based variants must keep the
// bottleneck busy and resend little more than the network dropped. Data
// sent twice without a loss shows up as resent bytes far beyond the drops,
// and a window left inflated or a timeout stuck at its cap as lost goodput.
TEST(TcpBottleneck, LongTransfersFillTheBottleneckAndResendOnlyWhatWasLost) {
    constexpr int FLOWS = 10;
    constexpr double NECK_RATE = 1.25e6;  // 10 Mb/s
    constexpr double SECONDS = 60;
    const int bdp = static_cast<int>(NECK_RATE * (2 * 0.04 + 4 * 0.03));
    for (int variant : {0, 1}) {
        const std::string name = "variant " + std::to_string(variant);
        int neck = 0;
        velk2_network* net = dumbbell(FLOWS, NECK_RATE, bdp, neck);
        set_randomseed(net, 7);
        std::vector<int> srcs;
        for (int i = 1; i <= FLOWS; ++i) {
            srcs.push_back(add_tcp(net, variant, i, 100 + i, 0.01 * i, 1000000000));
        }
        double dropped = 0;
        double t = 0;
        while (t < SECONDS) {
            t = update_network(net);
            dropped += get_droppedsize(net, neck);
        }
        double delivered = 0;
        double resent = 0;
        for (int src : srcs) {
            delivered += get_rcvdsn(net, src + 1);
            resent += get_sentsize(net, src) - get_sentsn(net, src);
        }
        const double droppedPayload = dropped * 1000 / 1024;
        EXPECT_GT(delivered / t, 0.8 * NECK_RATE * 1000 / 1024) << name;
        EXPECT_LT(resent, 2.5 * droppedPayload) << name << ": dropped " << droppedPayload;
        delete_network(net);
    }
}

}  // namespace

namespace {

// A hundred transfers of a 60 s fair share each through a 10 Mb/s
// bottleneck: every one must finish not long after 60 s. A retransmission
// timer left backed off at its 60 s cap by losses long past, or a window
// inflated beyond the buffer, leaves some for minutes.
TEST(TcpBottleneck, FiniteTransfersFinishNearTheirFairShare) {
    constexpr int FLOWS = 100;
    constexpr double NECK_RATE = 1.25e6;  // 10 Mb/s
    constexpr int SHARE = 750000;         // 60 s of a hundredth of the payload rate, whole packets
    const int bdp = static_cast<int>(NECK_RATE * (2 * 0.04 + 4 * 0.03));
    for (int variant : {0, 1}) {
        const std::string name = "variant " + std::to_string(variant);
        int neck = 0;
        velk2_network* net = dumbbell(FLOWS, NECK_RATE, bdp, neck);
        set_randomseed(net, 11);
        std::vector<int> srcs;
        for (int i = 1; i <= FLOWS; ++i) {
            srcs.push_back(add_tcp(net, variant, i, 100 + i, 0.001 * i, SHARE));
        }
        double t = 0;
        double last = 0;
        int done = 0;
        while (t < 300 && done < FLOWS) {
            t = update_network(net);
            done = 0;
            for (int src : srcs) done += get_ackdsn(net, src) == SHARE;
            if (done < FLOWS) last = t;
        }
        EXPECT_EQ(FLOWS, done) << name;
        EXPECT_LT(last, 1.5 * 60 * 1024 / 1000) << name;
        delete_network(net);
    }
}

}  // namespace

namespace {

// A chain of nodes 1 .. k+1 with a link each way per hop, created in one of
// several orders, and an unused link 100 -> 101 of 0.03 s that sets the
// time step whatever the hops' delays.
enum class Order { PathOrder, BackwardFirst, DuplexPairs, ForwardLastFirst };

velk2_network* chain(const std::vector<double>& delays, Order order) {
    velk2_network* net = create_network();
    const int k = static_cast<int>(delays.size());
    for (int n = 1; n <= k + 1; ++n) add_node(net, n);
    add_node(net, 100);
    add_node(net, 101);
    add_link(net, 100, 101, 1e6, 1.0, 100000, 0.03, 1);
    auto forward = [&](int h) { add_link(net, h, h + 1, 1.25e9, 1.0, AMPLE_BUFFER, delays[h - 1], 1); };
    auto backward = [&](int h) { add_link(net, h + 1, h, 1.25e9, 1.0, AMPLE_BUFFER, delays[h - 1], 1); };
    switch (order) {
    case Order::PathOrder:
        for (int h = 1; h <= k; ++h) forward(h);
        for (int h = k; h >= 1; --h) backward(h);
        break;
    case Order::BackwardFirst:
        for (int h = k; h >= 1; --h) backward(h);
        for (int h = 1; h <= k; ++h) forward(h);
        break;
    case Order::DuplexPairs:
        for (int h = 1; h <= k; ++h) {
            forward(h);
            backward(h);
        }
        break;
    case Order::ForwardLastFirst:
        for (int h = k; h >= 1; --h) forward(h);
        for (int h = k; h >= 1; --h) backward(h);
        break;
    }
    set_default_routes(net);
    return net;
}

}  // namespace

// One packet and its acknowledgement over idle links cross each delay once:
// the source has the acknowledgement in the step that holds the instant 2D
// (plus a few microseconds of serialisation), floor(2D / step) + 1 steps from
// the start, whether 2D is a whole number of steps or not and whatever order
// the links were made in: hops read in a later step serve what they read from
// when it came, and an application delivered to after its own first link
// steps reacts in the step of the delivery.
TEST(TcpRoundTrip, OnePacketTakesTheDelaysOfItsPath) {
    struct Row {
        const char* name;
        std::vector<double> delays;  // per hop, each way
        int steps;                   // floor(2D / 0.03) + 1
    };
    const Row rows[] = {
        {"1 hop, 2D = 0.06 s: 2 steps", {0.03}, 3},
        {"1 hop, 2D = 0.10 s: 3.33 steps", {0.05}, 4},
        {"2 hops, 2D = 0.12 s: 4 steps", {0.03, 0.03}, 5},
        {"2 hops, 2D = 0.14 s: 4.67 steps", {0.04, 0.03}, 5},
        {"3 hops, 2D = 0.18 s: 6 steps", {0.03, 0.03, 0.03}, 7},
        {"3 hops, 2D = 0.23 s: 7.67 steps", {0.03, 0.05, 0.035}, 8},
        {"5 hops, 2D = 0.30 s: 10 steps", {0.03, 0.03, 0.03, 0.03, 0.03}, 11},
        {"5 hops, 2D = 0.394 s: 13.13 steps", {0.03, 0.04, 0.05, 0.03, 0.047}, 14},
    };
    const std::pair<Order, const char*> orders[] = {{Order::PathOrder, "path order"},
                                                     {Order::BackwardFirst, "backward first"},
                                                     {Order::DuplexPairs, "duplex pairs"},
                                                     {Order::ForwardLastFirst, "forward last first"}};
    for (const Row& row : rows) {
        for (const auto& [order, how] : orders) {
            const std::string name = std::string(row.name) + ", " + how;
            velk2_network* net = chain(row.delays, order);
            const int k = static_cast<int>(row.delays.size());
            const int src = add_tcp(net, 0, 1, k + 1, 0.0, 1000);
            ASSERT_GT(src, 0) << name;
            int steps = 0;
            while (get_ackdsn(net, src) < 1000 && steps < 100) {
                ASSERT_GT(update_network(net), 0) << name;
                ++steps;
            }
            EXPECT_EQ(row.steps, steps) << name;
            EXPECT_EQ(1000, get_rcvdsn(net, src + 1)) << name;
            delete_network(net);
        }
    }
}

// What a TCP source sends in a step reaches the next hop in the following
// step when that hop's delay is one step, also while the bottleneck is busy
// to the end of every step. Its acknowledgements then end at the step's end
// and its output is stamped there, on the boundary of the next hop's step;
// held a step longer whenever it falls within the delivery's tolerance of
// it, the loop is a step longer than its delays in some steps and not in
// others. One flow whose window (200 packets at the start) overfills a
// bottleneck whose buffer it never fills: at the end of every step, what
// left the source up to the step before has arrived at the bottleneck and
// nothing more, but for the part of a step's output that the access link's
// own serialisation carries past the boundary.
TEST(TcpRoundTrip, WhatASourceSentArrivesAtTheNextHopAStepLater) {
    constexpr double ACCESS = 5e7;  // bytes/s, a hundred times the bottleneck
    constexpr double NECK = 5e5;
    constexpr int HUGE_BUFFER = 1000000000;  // never filled in the run
    velk2_network* net = create_network();
    for (int n = 1; n <= 4; ++n) ASSERT_EQ(0, add_node(net, n));
    ASSERT_GT(add_link(net, 1, 2, ACCESS, 1.0, HUGE_BUFFER, 0.03, 1), 0);
    const int neck = add_link(net, 2, 3, NECK, 1.0, HUGE_BUFFER, 0.03, 1);
    ASSERT_GT(neck, 0);
    ASSERT_GT(add_link(net, 3, 4, ACCESS, 1.0, HUGE_BUFFER, 0.03, 1), 0);
    ASSERT_GT(add_link(net, 4, 3, ACCESS, 1.0, HUGE_BUFFER, 0.03, 1), 0);
    ASSERT_GT(add_link(net, 3, 2, NECK, 1.0, HUGE_BUFFER, 0.03, 1), 0);
    ASSERT_GT(add_link(net, 2, 1, ACCESS, 1.0, HUGE_BUFFER, 0.03, 1), 0);
    set_default_routes(net);
    const int src = add_tcp(net, VELK2_TCP_NEWRENO, 1, 4, 0.0, 1000000000);
    ASSERT_GT(src, 0);
    double sent = 0;        // wire bytes the source sent up to the step before
    double sentbefore = 0;  // and up to the step before that
    double arrived = 0;     // wire bytes that arrived at the bottleneck so far
    double dropped = 0;
    int full = 0;  // steps that end with more than a step's service queued
    for (int step = 0; step < 200; ++step) {
        const double t = update_network(net);
        ASSERT_GT(t, 0);
        arrived += get_arrivedsize(net, neck);
        dropped += get_droppedsize(net, neck);
        const double output = sent - sentbefore;  // the source's output of the step before
        EXPECT_LE(arrived, sent + 1e-6) << "at " << t;  // nothing sooner than its delay
        EXPECT_LE(sentbefore, arrived + 1e-6) << "at " << t;
        EXPECT_LE(sent - arrived, 0.05 * output + 1024) << "at " << t;
        if (get_inbuffsize(net, neck) > NECK * 0.03) ++full;
        sentbefore = sent;
        sent = static_cast<double>(get_sentsize(net, src)) / 1000 * 1024;
    }
    EXPECT_GT(full, 50);
    EXPECT_EQ(0, dropped);
    delete_network(net);
}
