// Steps on several threads give what steps on one give: every counter after
// every step, the same draws and the same printed lines, in scenarios whose
// link order makes links read each other's deliveries of the same step and
// of the previous one. No fewest-flows bound holds here, so that small
// networks use the threads: every batch of two links or more is stepped
// phase by phase, in windows, or shared out to the threads with the rest.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "apps/app.h"
#include "apps/udpsnk.h"
#include "apps/udpsrc.h"
#include "flow/flowchunk.h"
#include "link/link.h"
#include "network/network.h"
#include "velk2.h"

namespace {

constexpr int THREADS = 4;

// What a run showed: the counters after every step, the next number of the
// generator after the last step (the same only if as many were drawn), what
// was printed, and how many batches were stepped at once.
struct Trace {
    std::vector<double> counters;
    double nextDraw = 0;
    std::string printed;
    std::size_t batchesAtOnce = 0;
};

void record(const Network& net, double clock, std::vector<double>& out) {
    out.push_back(clock);
    for (const auto& [id, link] : net.links) {
        out.push_back(link->inbuffsize);
        out.push_back(link->arrivedsize);
        out.push_back(link->droppedsize);
    }
    for (const auto& [id, app] : net.apps) {
        out.push_back(static_cast<double>(app->sentsize));
        out.push_back(static_cast<double>(app->rcvdsize));
        if (app->type != AppKind::TcpSrc) continue;
        out.push_back(static_cast<double>(app->getSentSn()));
        out.push_back(static_cast<double>(app->getAckdSn()));
        out.push_back(static_cast<double>(app->getCwSize()));
    }
}

struct Scenario {
    const char* name;
    std::function<void(velk2_network*)> build;
    int steps;
    // Called before step i; may add links and connections.
    std::function<void(velk2_network*, int i)> before = nullptr;
};

// Windows of a few flows, so that the small networks here are stepped in
// many, their links borrowing per-step arrays, as very large ones are.
constexpr std::size_t SMALL_WINDOWS = 12;

// How the threads step the batches of two links or more.
enum class Batches { PhaseByPhase, InWindows, SharedOut };
const char* nameOf(Batches b) {
    switch (b) {
    case Batches::PhaseByPhase: return "phase by phase";
    case Batches::InWindows: return "in windows";
    case Batches::SharedOut: return "shared out";
    }
    return "";
}

void setThreads(Network& net, int threads, Batches batches) {
    switch (batches) {
    case Batches::PhaseByPhase: net.setThreads(threads, 0); return;
    case Batches::InWindows: net.setThreads(threads, 0, 0, SMALL_WINDOWS); return;
    case Batches::SharedOut:
        net.setThreads(threads, 0, LENDFLOWS, WINDOWFLOWS, std::size_t{1} << 40);
        return;
    }
}

Trace run(const Scenario& s, int threads, Batches batches = Batches::PhaseByPhase) {
    velk2_network* h = create_network();
    Network& net = *static_cast<Network*>(h);
    setThreads(net, threads, batches);
    s.build(h);
    set_randomseed(h, 7);
    Trace t;
    for (int i = 0; i < s.steps; ++i) {
        if (s.before) s.before(h, i);
        testing::internal::CaptureStdout();
        const double clock = update_network(h);
        t.printed += testing::internal::GetCapturedStdout();
        record(net, clock, t.counters);
        t.batchesAtOnce = std::max(t.batchesAtOnce, net.batchesAtOnce());
    }
    t.nextDraw = drand48();
    delete_network(h);
    return t;
}

void expectSame(const Scenario& s) {
    const Trace one = run(s, 1);
    for (const Batches batches : {Batches::PhaseByPhase, Batches::InWindows, Batches::SharedOut}) {
        const std::string name = std::string(s.name) + ", " + nameOf(batches);
        const Trace many = run(s, THREADS, batches);
        EXPECT_GT(many.batchesAtOnce, 0u) << name << ": nothing was stepped at once";
        ASSERT_EQ(one.counters.size(), many.counters.size()) << name;
        for (std::size_t i = 0; i < one.counters.size(); ++i) {
            if (one.counters[i] == many.counters[i]) continue;
            ADD_FAILURE() << name << ": counter " << i << " is " << many.counters[i] << " on "
                          << THREADS << " threads, " << one.counters[i] << " on one";
            break;
        }
        EXPECT_EQ(one.nextDraw, many.nextDraw) << name << ": another number of draws";
        EXPECT_EQ(one.printed, many.printed) << name;
    }
}

// Builder calls that must succeed.
void node(velk2_network* h, int id) { ASSERT_EQ(add_node(h, id), 0) << "node " << id; }
void link(velk2_network* h, int a, int b, double rate, int buffer, double delay = 0.03) {
    ASSERT_GT(add_link(h, a, b, rate, 1, buffer, delay, 1), 0) << "link " << a << "->" << b;
}
void duplex(velk2_network* h, int a, int b, double rate, int buffer, double delay = 0.03) {
    link(h, a, b, rate, buffer, delay);
    link(h, b, a, rate, buffer, delay);
}
// Connection i of a family: mostly TCP of every variant, every fifth UDP,
// starting within half a second of the network's clock.
void connection(velk2_network* h, int i, int from, int to, double udprate) {
    const double start = static_cast<Network*>(h)->curtime + 0.03 * (i % 17);
    if (i % 5 == 4) {
        ASSERT_GT(add_udp(h, from, to, udprate, start, 3000000), 0) << "udp " << i;
    } else {
        ASSERT_GT(add_tcp(h, i % 3, from, to, start, 400000 + 100000 * (i % 7)), 0) << "tcp " << i;
    }
}

constexpr int PAIRS = 12;
constexpr double NECK = 1.25e6;  // bytes per second
constexpr int NECKBUFFER = 40000;  // small: the bottleneck drops

// Senders 100 + i, receivers 200 + i around the bottleneck 1 -> 2. In path
// order every hop is stepped after the hop feeding it; in duplex pairs many
// hops are fed by links created after them.
void dumbbell(velk2_network* h, bool pathOrder) {
    node(h, 1);
    node(h, 2);
    for (int i = 0; i < PAIRS; ++i) {
        node(h, 100 + i);
        node(h, 200 + i);
    }
    if (pathOrder) {
        for (int i = 0; i < PAIRS; ++i) link(h, 100 + i, 1, 10 * NECK, 400000);
        link(h, 1, 2, NECK, NECKBUFFER, 0.04);
        for (int i = 0; i < PAIRS; ++i) link(h, 2, 200 + i, 10 * NECK, 400000);
        for (int i = 0; i < PAIRS; ++i) link(h, 200 + i, 2, 10 * NECK, 400000);
        link(h, 2, 1, NECK, NECKBUFFER, 0.04);
        for (int i = 0; i < PAIRS; ++i) link(h, 1, 100 + i, 10 * NECK, 400000);
    } else {
        duplex(h, 1, 2, NECK, NECKBUFFER, 0.04);
        for (int i = 0; i < PAIRS; ++i) {
            duplex(h, 100 + i, 1, 10 * NECK, 400000);
            duplex(h, 2, 200 + i, 10 * NECK, 400000);
        }
    }
    set_default_routes(h);
    for (int i = 0; i < PAIRS; ++i) connection(h, i, 100 + i, 200 + i, NECK / 4);
}

// A k = 4 fat-tree: hosts 100.., edge switches 10.., aggregation 30..,
// cores 50..; links in duplex pairs, default routes between pods.
void fatTree(velk2_network* h) {
    auto edge = [](int pod, int e) { return 10 + 2 * pod + e; };
    auto agg = [](int pod, int a) { return 30 + 2 * pod + a; };
    auto host = [](int pod, int e, int x) { return 100 + 4 * pod + 2 * e + x; };
    for (int c = 0; c < 4; ++c) node(h, 50 + c);
    for (int pod = 0; pod < 4; ++pod)
        for (int x = 0; x < 2; ++x) {
            node(h, edge(pod, x));
            node(h, agg(pod, x));
            for (int y = 0; y < 2; ++y) node(h, host(pod, x, y));
        }
    for (int pod = 0; pod < 4; ++pod)
        for (int e = 0; e < 2; ++e) {
            for (int x = 0; x < 2; ++x) duplex(h, host(pod, e, x), edge(pod, e), NECK, 30000);
            for (int a = 0; a < 2; ++a) duplex(h, edge(pod, e), agg(pod, a), 2 * NECK, 30000);
        }
    for (int pod = 0; pod < 4; ++pod)
        for (int a = 0; a < 2; ++a)
            for (int c = 0; c < 2; ++c) duplex(h, agg(pod, a), 50 + 2 * a + c, 2 * NECK, 30000);
    set_default_routes(h);
    for (int i = 0; i < 20; ++i) {
        const int pod = i % 4, other = (i + 1 + i / 4) % 4;
        connection(h, i, host(pod, i % 2, (i / 2) % 2),
                   host(other == pod ? (pod + 1) % 4 : other, (i / 3) % 2, i % 2), NECK / 3);
    }
}

// Routers 1..4 in a line; long connections on explicit routes over all
// three bottlenecks, cross traffic over one each.
void parkingLot(velk2_network* h) {
    for (int r = 1; r <= 4; ++r) node(h, r);
    for (int i = 0; i < 6; ++i) {
        node(h, 100 + i);
        node(h, 200 + i);
        duplex(h, 100 + i, 1, 10 * NECK, 400000);
        duplex(h, 4, 200 + i, 10 * NECK, 400000);
    }
    for (int r = 1; r < 4; ++r) duplex(h, r, r + 1, NECK, NECKBUFFER, 0.03 + 0.01 * (r % 2));
    for (int r = 1; r < 4; ++r) {
        node(h, 300 + r);
        node(h, 400 + r);
        duplex(h, 300 + r, r, 10 * NECK, 400000);
        duplex(h, r + 1, 400 + r, 10 * NECK, 400000);
    }
    set_default_routes(h);
    for (int i = 0; i < 6; ++i) {
        const int fwd[] = {100 + i, 1, 2, 3, 4, 200 + i};
        const int rev[] = {200 + i, 4, 3, 2, 1, 100 + i};
        if (i % 3 == 2)
            ASSERT_GT(add_udp_with_route(h, fwd, 6, NECK / 5, 0.02 * i, 2000000), 0);
        else
            ASSERT_GT(add_tcp_with_route(h, i % 3, fwd, 6, rev, 6, 0.02 * i, 3000000), 0);
    }
    for (int r = 1; r < 4; ++r) connection(h, r, 300 + r, 400 + r, NECK / 2);
}

// Links and connections added between steps: the batches must follow.
void grow(velk2_network* h, int i) {
    if (i == 80) {
        node(h, 300);
        duplex(h, 300, 1, 10 * NECK, 400000);
        set_default_routes(h);
        for (int j = 0; j < 4; ++j) connection(h, j, 300, 200 + j, NECK / 4);
    }
    if (i == 160)
        for (int j = 0; j < 4; ++j) connection(h, j + 1, 200 + j, 100 + j, NECK / 4);
}

TEST(Threads, EveryCounterAfterEveryStepAsOnOneThread) {
    const std::vector<Scenario> scenarios = {
        {"dumbbell, links in path order", [](velk2_network* h) { dumbbell(h, true); }, 400},
        {"dumbbell, links in duplex pairs", [](velk2_network* h) { dumbbell(h, false); }, 400},
        {"fat-tree, default routes", fatTree, 300},
        {"parking lot, explicit routes", parkingLot, 400},
        {"links and connections added while running",
         [](velk2_network* h) { dumbbell(h, false); }, 300, grow},
    };
    for (const Scenario& s : scenarios) expectSame(s);
}

// A UDP source that reports a near miss of a chunk check, naming itself,
// in every step it sends something: a line printed from inside a link's
// step, where the threads run it. It can be told to run out of memory at
// its n-th update instead. It wraps a Udpsrc (the applications are final)
// and, answering no idleUntil of its own, is stepped every step.
class ReportingSource : public App {
public:
    ReportingSource(Node* host, double start, double rate, int bytes)
        : App(AppKind::UdpSrc, host), source(host, start, rate, bytes) {}
    int failOn = 0;
    void update(double t, double dt, ChunkList* in, ChunkList* outlist) override {
        if (++updates == failOn) throw std::bad_alloc();
        source.update(t, dt, in, outlist);
        if (!outlist->empty()) checkLeLe("REPORT id", id, id + 0.00005, id);
    }

private:
    Udpsrc source;
    int updates = 0;
};

// Sources 100 + i send over their own access link and the shared link 1 -> 2
// to sinks at 2, each at its own rate and start; the access links form one
// batch, so their lines are collected on several threads.
std::vector<ReportingSource*> sources(Network& net, int n) {
    net.addNode(1);
    net.addNode(2);
    for (int i = 0; i < n; ++i) net.addNode(100 + i);
    for (int i = 0; i < n; ++i) net.addLink(100 + i, 1, 1e7, 1, 400000, 0.03, 1);
    net.addLink(1, 2, NECK, 1, NECKBUFFER, 0.03, 1);
    std::vector<ReportingSource*> made;
    for (int i = 0; i < n; ++i) {
        auto* src = new ReportingSource(net.getNode(100 + i), 0.03 * i, NECK / (2 + i), 1000000 * (1 + i));
        auto* snk = new Udpsnk(net.getNode(2));
        std::vector<Link*> path = {net.getLink(i + 1), net.getLink(n + 1)};
        Network::attachFlows(src, snk, path);
        src->id = ++net.appcount;
        net.apps[src->id] = src;
        snk->id = ++net.appcount;
        net.apps[snk->id] = snk;
        net.stepapps.push_back(snk);
        made.push_back(src);
    }
    return made;
}

TEST(Threads, LinesPrintedInsideTheStepComeInLinkOrder) {
    constexpr int SOURCES = 9, STEPS = 120;
    std::string printed[3];
    for (int run : {0, 1, 2}) {
        Network net;
        if (run == 0) net.setThreads(1);
        else setThreads(net, THREADS, run == 1 ? Batches::PhaseByPhase : Batches::SharedOut);
        sources(net, SOURCES);
        testing::internal::CaptureStdout();
        for (int i = 0; i < STEPS; ++i) net.update();
        printed[run] = testing::internal::GetCapturedStdout();
        if (run > 0) {
            EXPECT_GT(net.batchesAtOnce(), 0u);
        }
    }
    // Sources that start later and send longer interleave differently step
    // by step; a line per source and sending step.
    EXPECT_NE(printed[0].find("  FLOWCHUNK violated_LeLe: REPORT id = 1 / 1.00005 / 1\n"
                              "  FLOWCHUNK violated_LeLe: REPORT id = 3 / 3.00005 / 3\n"),
              std::string::npos);
    EXPECT_EQ(printed[0], printed[1]);
    EXPECT_EQ(printed[0], printed[2]) << "shared out";
}

// An allocation failure in a link stepped on another thread is reported as
// on one thread: the lines of the links before it, then the allocation line;
// the clock stays, and later steps run on.
TEST(Threads, AFailureInsideAThreadIsReportedLikeOnOne) {
    constexpr int SOURCES = 6, FAILING = 4, STEP = 30;
    std::string printed[4];
    for (int run : {0, 1, 2, 3}) {
        velk2_network* h = create_network();
        Network& net = *static_cast<Network*>(h);
        // Run 2 steps the sources' links in windows of two flows each, run 3
        // shares them out to the threads.
        if (run == 0) net.setThreads(1);
        else if (run == 2) net.setThreads(THREADS, 0, 0, 2);
        else setThreads(net, THREADS, run == 1 ? Batches::PhaseByPhase : Batches::SharedOut);
        sources(net, SOURCES)[FAILING]->failOn = STEP;
        testing::internal::CaptureStdout();
        for (int i = 1; i < STEP; ++i) update_network(h);
        testing::internal::GetCapturedStdout();
        const double before = net.curtime;
        testing::internal::CaptureStdout();
        EXPECT_EQ(update_network(h), -1.0) << "run " << run;
        printed[run] = testing::internal::GetCapturedStdout();
        EXPECT_EQ(net.curtime, before) << "run " << run;
        testing::internal::CaptureStdout();
        EXPECT_GT(update_network(h), before) << "run " << run;
        testing::internal::GetCapturedStdout();
        delete_network(h);
    }
    // Sources 0 to 3 (ids 1 to 7) send in that step, after it the failing one.
    EXPECT_EQ(printed[0],
              "  FLOWCHUNK violated_LeLe: REPORT id = 1 / 1.00005 / 1\n"
              "  FLOWCHUNK violated_LeLe: REPORT id = 3 / 3.00005 / 3\n"
              "  FLOWCHUNK violated_LeLe: REPORT id = 5 / 5.00005 / 5\n"
              "  FLOWCHUNK violated_LeLe: REPORT id = 7 / 7.00005 / 7\n"
              "MALLOC ERROR: update_network: memory alloc failed\n");
    EXPECT_EQ(printed[1], printed[0]);
    EXPECT_EQ(printed[2], printed[0]) << "in windows";
    EXPECT_EQ(printed[3], printed[0]) << "shared out";
}

}  // namespace
