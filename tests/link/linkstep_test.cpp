#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "apps/tcpsrc.h"
#include "link/scriptedapp.h"
#include "support/linkprobe.h"

namespace {

constexpr double TIME = 1.0;
constexpr double DT = 0.05;
constexpr double TOL = 1e-9;

// Each step the application emits [lsn, lsn + len) over the whole step, lsn
// running on from the last step.
void emitRun(ScriptedApp& app, int from, int len, int psz = 1024) {
    int next = from;
    app.emit = [next, len, psz](double t, double dt, ChunkList& out) mutable {
        out.push_back(chunk(next, next + len, t, t + dt, psz));
        next += len;
    };
}

TEST(LinkIdleTail, IsTheTimeTheServerHasNoWorkAtTheEnd) {
    const double eps = std::nextafter(1e-6, 1.0);
    struct Row {
        const char* name;
        double time, dt, q0, q1, mu, A, B, C;
        double idle;
    };
    const std::vector<Row> rows = {
        {"buffer not empty at the end", 1.0, 0.05, 0, 10, 100000, 1000, 1.0, 1.005, 0},
        {"server runs out at 1.01", 1.0, 0.05, 0, 0, 100000, 1000, 1.0, 1.005, 0.04},
        {"last arrival after the server ran out", 1.0, 0.05, 0, 0, 100000, 1000, 1.0, 1.02, 0.03},
        {"arrivals until just before the end", 1.0, 0.05, 0, 0, 100000, 1000, 1.0, 1.05 - 1e-7, 0},
        {"old content keeps the server busy", 1.0, 0.05, 5000, 0, 100000, 1000, 1.0, 1.005, 0},
        {"old content gone before the arrivals", 1.0, 0.05, 1000, 0, 100000, 1000, 1.02, 1.025, 0.02},
        // At this scale the margin's last bit shows: 1e-6 itself would give 1e-6.
        {"margin is the double above 1e-6", 0.0, 2e-6, 0, 0, 1, 1e-9, 0.0, 1e-6, 0},
        {"arrivals end exactly at the margin", 0.0, 2e-6, 0, 0, 1, 1e-9, 0.0, 2e-6 - eps, eps},
    };
    for (const Row& r : rows) {
        EXPECT_NEAR(LinkProbe::idleTail(r.time, r.dt, r.q0, r.q1, r.mu, r.A, r.B, r.C), r.idle, 1e-12)
            << r.name;
    }
    EXPECT_EQ(eps, 1.0000000000000002e-6);
}

TEST(LinkReturnUndropped, PutsTheShortfallBackIntoTheBuffer) {
    struct Row {
        const char* name;
        double inbuff, left;
        double wantInbuff, wantServed;  // served starts at 1000
    };
    const std::vector<Row> rows = {
        {"room for all 300", 1000, 300, 1300, 1000},
        {"room for 100 of 300: the rest is served", 4900, 300, 5000, 1200},
        {"excess drop leaves the buffer", 1000, -300, 700, 1000},
        {"excess beyond the content lowers served", 100, -300, 0, 800},
        {"nothing left", 1000, 0, 1000, 1000},
    };
    for (const Row& r : rows) {
        OneLink net(1, {100000, 1, 5000, 0.03});
        net.link->inbuffsize = r.inbuff;
        double served = 1000;
        LinkProbe::returnUndropped(*net.link, r.left, served);
        EXPECT_DOUBLE_EQ(net.link->inbuffsize, r.wantInbuff) << r.name;
        EXPECT_DOUBLE_EQ(served, r.wantServed) << r.name;
    }
}

TEST(LinkCollectArrivals, FoldsEachFlowsInputIntoItsAggregate) {
    struct Row {
        const char* name;
        std::vector<std::vector<Flowchunk>> inputs;
        double A, B, C, D;
        std::vector<double> rates;
        bool checkE;  // E is the one flow's cvsq, or 0 without arrivals
        double E;
    };
    const std::vector<Row> rows = {
        {"one chunk within the step", {{chunk(0, 5000, 1.00, 1.02, 1000)}}, 5000, 1.00, 1.02, 5000, {100000}, true, 0.05},
        {"a chunk left over from before the step",
         {{chunk(0, 5000, 0.98, 0.99, 1000)}},
         5000,
         0.98,
         1.00,
         5000,
         {100000},
         true,
         0.05},
        {"a silent flow keeps an all-zero aggregate",
         {{chunk(0, 1000, 1.01, 1.02, 1000), chunk(1000, 2000, 1.02, 1.03, 1000)}, {}},
         2000,
         1.01,
         1.03,
         2000,
         {40000, 0},
         false,
         0},
        {"nothing arrived", {{}, {}}, 0, 1.05, 1.00, 0, {0, 0}, true, 0},
        // Deterministic flows (cvsq 0, cvsq2 not) at load 0.8: D is 0; the
        // pair's tree value is (1 + k) / k * (1 - 1 / (3k)) - 1 = 0.28 with
        // k = 50000 / 30000, the rate-weighted mean is 0, and the mean weighs
        // 1 / (1 + 6 * (1 - 0.8)^2.2 * nu), nu = 1 / (0.625^2 + 0.375^2).
        {"two deterministic flows at load 0.8",
         {{varied(chunk(0, 2500, 1.00, 1.05, 1000), 0, 0.7)}, {varied(chunk(0, 1500, 1.00, 1.04, 1000), 0, 0.4)}},
         4000,
         1.00,
         1.05,
         0,
         {50000, 30000},
         true,
         (1 - 1 / (1 + 6 * std::pow(0.2, 2.2) / (0.625 * 0.625 + 0.375 * 0.375))) * 0.28},
    };
    for (const Row& r : rows) {
        OneLink net(static_cast<int>(r.inputs.size()));
        for (size_t i = 0; i < r.inputs.size(); ++i) {
            std::vector<Flowchunk> in = r.inputs[i];
            net.app(i).emit = [in](double, double, ChunkList& out) { out.assign(in.begin(), in.end()); };
        }
        net.link->droppedsize = 99;
        LinkProbe::Arrivals a = LinkProbe::collectArrivals(*net.link, TIME, DT);
        EXPECT_NEAR(a.A, r.A, TOL) << r.name;
        EXPECT_NEAR(a.B, r.B, TOL) << r.name;
        EXPECT_NEAR(a.C, r.C, TOL) << r.name;
        EXPECT_NEAR(a.D, r.D, TOL) << r.name;
        if (r.checkE) {
            EXPECT_NEAR(a.E, r.E, 1e-12) << r.name;
        }
        EXPECT_EQ(net.link->arrivedsize, a.A) << r.name;
        EXPECT_EQ(net.link->droppedsize, 0) << r.name;
        for (size_t i = 0; i < r.rates.size(); ++i) {
            EXPECT_NEAR(LinkProbe::arr(*net.link)[i].rate, r.rates[i], TOL) << r.name << ", flow " << i;
            EXPECT_EQ(net.app(i).updates, 1) << r.name << ", flow " << i;
            if (r.inputs[i].empty()) {
                EXPECT_EQ(LinkProbe::arr(*net.link)[i].size, 0) << r.name << ", flow " << i;
            }
        }
    }
}

TEST(LinkServeFlows, ServesTheSharedFifoAndPassesDeparturesOn) {
    // Flow 0 holds 2048 queued bytes, flow 1 the matching gap; flow 0 alone
    // departs, so it takes the link's departure cvsq.
    struct Row {
        const char* name;
        double pempty;
        double cvsq2;  // of the departing chunk
    };
    const std::vector<Row> rows = {
        {"server hardly idle: cvsq2 from random splitting", 0.01, 0.3},
        {"server often idle: cvsq2 of the merged sent chunks", 0.5, 0.05},
    };
    for (const Row& r : rows) {
        OneLink net(2);
        Flow& f0 = net.flow(0);
        Flow& f1 = net.flow(1);
        f0.queue.push_back(queued(chunk(0, 2000, 0.90, 0.95), 2048));
        f1.queue.push_back(gap(2048));
        f0.transit.push_back(chunk(9000, 9100, 0.99, 1.01));  // still leaving at 1.01
        Flowchunk waiting = chunk(100, 200, 0.99, 1.04);
        waiting.cvsq = 0.7;
        f1.transit.push_back(waiting);
        Link& link = *net.link;
        LinkProbe::arr(link).assign(2, Flowchunk());
        LinkProbe::arr(link)[0].rate = 40960;
        LinkProbe::arr(link)[0].cvsq = 0.05;
        LinkProbe::serveFlows(link, TIME, DT, 0, 40960, 40960 * 0.05, 2048, 0.3, r.pempty);

        ASSERT_EQ(f0.transit.size(), 2u) << r.name;
        const Flowchunk& c = f0.transit.back();
        EXPECT_EQ(c.lsn, 0) << r.name;
        EXPECT_EQ(c.hsn, 2000) << r.name;
        EXPECT_NEAR(c.stx, 1.01, TOL) << r.name << ": leaves after the flow's previous chunk";
        EXPECT_NEAR(c.etx, 1.05, TOL) << r.name;
        EXPECT_NEAR(c.cvsq, 0.3, TOL) << r.name;
        EXPECT_NEAR(c.cvsq2, r.cvsq2, TOL) << r.name;
        EXPECT_TRUE(f0.queue.empty()) << r.name;
        EXPECT_TRUE(f1.queue.empty()) << r.name << ": the gap is served alongside";
        EXPECT_TRUE(f1.sent.empty()) << r.name;
        ASSERT_EQ(f1.transit.size(), 1u) << r.name;
        EXPECT_EQ(f1.transit.front().cvsq, 0.7) << r.name << ": a flow that sent nothing is left alone";
    }
}

// One whole step of two flows whose rates differ and whose cvsq and cvsq2
// differ everywhere (queued, arriving and expected), so that each value can
// only have come from where it belongs. The expected values follow by hand
// from the queue and splitting formulas (comments per row), held to 1e-12
// for rounding. The link's draw is fixed at 0.5: a Gaussian content is then
// its mean.
TEST(LinkUpdate, CarriesEachFlowsVariabilityThroughTheStep) {
    struct FlowSetup {
        std::vector<Flowchunk> queue;  // waiting from earlier steps
        std::vector<Flowchunk> input;  // this step's arrivals
        double cvsq, cvsq2;            // of every chunk the flow sends in the step
    };
    struct Row {
        const char* name;
        double inbuff;
        std::vector<FlowSetup> flows;
        double inbuffAfter;
    };
    const std::vector<Row> rows = {
        // srvrate 1e5, cs2 0.2: 5000 bytes of work in the step, exactly the
        // old content, of which flow 0 holds 3000 and flow 1 2000 (f 0.6, 0.4).
        // Arrivals 2500 and 1500: rates 50000 and 30000, lambda 80000,
        // S = 50000 * 0.8 + 30000 * 0.3 = 49000. Free level 5000 + 4000 - 5000
        // = 4000, about 70 spreads above 0: content 4000, never empty
        // (pempty 0), so depscv = cs2 and cvsq2 comes from random splitting.
        //   flow 0: g = (49000 - 40000) / 30000 = 0.3,
        //     cvsq = 0.2 * 0.6 + 0.4 * (0.4 * 0.8 + 0.6 * 0.3) = 0.32, cvsq2 = 0.2 * 0.625 + 0.375 = 0.5
        //   flow 1: g = (49000 - 9000) / 50000 = 0.8,
        //     cvsq = 0.2 * 0.4 + 0.6 * (0.6 * 0.3 + 0.4 * 0.8) = 0.38, cvsq2 = 0.2 * 0.375 + 0.625 = 0.7
        {"loaded, server busy all step",
         5000,
         {{{varied(queued(chunk(0, 3000, 0.90, 0.95, 1000), 3000), 0.9, 0.15), gap(2000)},
           {varied(chunk(3000, 5500, 1.00, 1.05, 1000), 0.8, 0.1)},
           0.32,
           0.5},
          {{gap(3000), varied(queued(chunk(0, 2000, 0.92, 0.95, 1000), 2000), 0.4, 0.25)},
           {varied(chunk(2000, 3500, 1.00, 1.05, 1000), 0.3, 0.65)},
           0.38,
           0.7}},
         4000},
        // Nothing arrives: 200 bytes drain in 2 ms of the 50 ms step, so the
        // queue is surely empty at the end (pempty near 1) and cvsq2 is what
        // merging the sent chunks gives. Rates 0, so g is 0; depscv = cs2.
        //   flow 0 sends 60 + 100 of the 200: f 0.8, cvsq = 0.2 * 0.8 = 0.16,
        //     cvsq2 = (160 * 0.15 + 100 * 0.45) / 260 (the merge weighs the grown 160 against 100)
        //   flow 1 sends 40: f 0.2, cvsq = 0.2 * 0.2 = 0.04, cvsq2 its chunk's 0.35
        {"draining, server idle at the end",
         200,
         {{{varied(queued(chunk(0, 60, 0.90, 0.95, 1000), 60), 0.9, 0.15), gap(40),
            varied(queued(chunk(1000, 1100, 0.93, 0.95, 1000), 100), 0.3, 0.45)},
           {},
           0.16,
           (160 * 0.15 + 100 * 0.45) / 260},
          {{gap(60), varied(queued(chunk(0, 40, 0.91, 0.95, 1000), 40), 0.6, 0.35), gap(100)}, {}, 0.04, 0.35}},
         0},
    };
    for (const Row& r : rows) {
        OneLink net(static_cast<int>(r.flows.size()), {100000, 0.2, 1000000, 0.03});
        Link& link = *net.link;
        link.inbuffsize = r.inbuff;
        link.rnd = 0.5L;
        link.rnddrawn = true;
        for (size_t i = 0; i < r.flows.size(); ++i) {
            const std::vector<Flowchunk>& in = r.flows[i].input;
            net.flow(i).queue.assign(r.flows[i].queue.begin(), r.flows[i].queue.end());
            net.app(i).emit = [in](double, double, ChunkList& out) { out.assign(in.begin(), in.end()); };
        }
        link.update(TIME, DT);
        EXPECT_NEAR(link.inbuffsize, r.inbuffAfter, 1e-9) << r.name;
        EXPECT_EQ(link.droppedsize, 0) << r.name;
        for (size_t i = 0; i < r.flows.size(); ++i) {
            const Flow& f = net.flow(i);
            int departed = 0;
            for (const ChunkList* list : {&f.delivered, &f.transit}) {
                for (const Flowchunk& c : *list) {
                    EXPECT_NEAR(c.cvsq, r.flows[i].cvsq, 1e-12) << r.name << ", flow " << i;
                    EXPECT_NEAR(c.cvsq2, r.flows[i].cvsq2, 1e-12) << r.name << ", flow " << i;
                    ++departed;
                }
            }
            EXPECT_GT(departed, 0) << r.name << ", flow " << i;
        }
    }
}

// The server's idle time at the end of a step decides over how long the
// served bytes leave. 1000 bytes at 1e5 take 10 ms; with propagation 0.03 a
// chunk sent over s..e reaches the far end over s + 0.03..e + 0.03.
TEST(LinkUpdate, ServedBytesLeaveUntilTheServerFallsIdle) {
    struct Row {
        const char* name;
        double inbuff;
        std::vector<Flowchunk> queue, input;
        double srx, erx;  // of the one chunk delivered
    };
    const std::vector<Row> rows = {
        // q0 / srvrate = 0.01: idle 0.04, sent over 1.00..1.01.
        {"draining 1000 bytes", 1000, {queued(chunk(0, 1000, 0.95, 1.00, 1000), 1000)}, {}, 1.03, 1.04},
        // Arrivals from B = 1.00 to C = 1.005, the server runs out at 1.01:
        // idle 0.04, sent over 1.00..1.01.
        {"arrivals end before the server runs out", 0, {}, {chunk(0, 1000, 1.00, 1.005, 1000)}, 1.03, 1.04},
        // The same bytes arriving until C = 1.02 keep it busy until then:
        // idle 0.03, sent over 1.00..1.02.
        {"arrivals end after the server would have run out", 0, {}, {chunk(0, 1000, 1.00, 1.02, 1000)}, 1.03, 1.05},
    };
    for (const Row& r : rows) {
        OneLink net(1);
        Link& link = *net.link;
        link.inbuffsize = r.inbuff;
        link.rnd = 0.5L;
        link.rnddrawn = true;
        net.flow(0).queue.assign(r.queue.begin(), r.queue.end());
        const std::vector<Flowchunk> in = r.input;
        net.app(0).emit = [in](double, double, ChunkList& out) { out.assign(in.begin(), in.end()); };
        link.update(TIME, DT);
        EXPECT_EQ(link.inbuffsize, 0) << r.name << ": the server must have run dry";
        const Flow& f = net.flow(0);
        ASSERT_EQ(f.delivered.size(), 1u) << r.name;
        EXPECT_TRUE(f.transit.empty()) << r.name;
        EXPECT_EQ(f.delivered.front().hsn, 1000) << r.name;
        EXPECT_NEAR(f.delivered.front().srx, r.srx, TOL) << r.name;
        EXPECT_NEAR(f.delivered.front().erx, r.erx, TOL) << r.name;
    }
}

TEST(LinkUpdate, ALinkNoFlowCrossesIsLeftUntouched) {
    Node a(1), b(2);
    initStehfestTable();
    Link link(&a, &b, 100000, 1, 10000, 0.03, 1);
    link.inbuffsize = 5;
    link.arrivedsize = 6;
    link.droppedsize = 7;
    srand48(3);
    const double first = drand48();
    srand48(3);
    link.update(TIME, DT);
    EXPECT_EQ(link.inbuffsize, 5);
    EXPECT_EQ(link.arrivedsize, 6);
    EXPECT_EQ(link.droppedsize, 7);
    EXPECT_EQ(drand48(), first);
}

TEST(LinkUpdate, AnIdleStepOnlyDelivers) {
    OneLink net(2);
    net.flow(0).transit.push_back(chunk(0, 1000, 0.99, 1.01));
    net.flow(0).sent.push_back(chunk(0, 1000, 0.99, 1.01));
    net.flow(1).sent.push_back(chunk(0, 500, 0.99, 1.01));
    net.link->arrivedsize = 5;
    net.link->droppedsize = 6;
    net.link->update(TIME, DT);
    ASSERT_EQ(net.flow(0).delivered.size(), 1u);
    EXPECT_NEAR(net.flow(0).delivered.front().srx, 1.02, TOL);
    EXPECT_TRUE(net.flow(0).transit.empty());
    EXPECT_TRUE(net.flow(0).sent.empty());
    EXPECT_TRUE(net.flow(1).sent.empty());
    EXPECT_EQ(net.link->arrivedsize, 0);
    EXPECT_EQ(net.link->droppedsize, 0);
    EXPECT_EQ(net.link->inbuffsize, 0);
}

TEST(LinkUpdate, DropsCoveringEveryArrivalQueueNothing) {
    // One flow brings only the rest of a packet: 300 sequence bytes, 307.2 wire
    // bytes. The buffer has room, so the queue model drops nothing itself.
    struct Row {
        const char* name;
        bool marked;  // the packet's head was dropped in an earlier step
        double dropped;
    };
    const std::vector<Row> rows = {
        {"marked: the prefix goes and nothing is queued, not even a gap", true, 307.2},
        {"unmarked: no allocation, all bytes are queued", false, 0},
    };
    for (const Row& r : rows) {
        OneLink net(1);
        net.app(0).emit = [](double t, double dt, ChunkList& out) { out.push_back(chunk(1500, 1800, t, t + dt)); };
        net.flow(0).droppfx = r.marked;
        net.link->droppfx = r.marked;
        srand48(11);
        net.link->update(TIME, DT);
        const Flow& f = net.flow(0);
        EXPECT_NEAR(net.link->arrivedsize, 307.2, TOL) << r.name;
        EXPECT_NEAR(net.link->droppedsize, r.dropped, TOL) << r.name;
        EXPECT_EQ(net.link->flowrnddrawn, r.marked) << r.name;
        EXPECT_NEAR(totalSize(f.queue) + totalSize(f.sent), 307.2 - r.dropped, TOL) << r.name;
        if (r.marked) {
            EXPECT_TRUE(f.queue.empty() && f.sent.empty()) << r.name;
        }
    }
}

TEST(LinkUpdate, DrawsTheLinksValueThenOnePerFlowOnlyWhenNeeded) {
    struct Row {
        const char* name;
        double inbuff;
        int buffersize;
        int emitFrom, emitLen;       // each flow's arrivals of the step; len 0: none
        bool rnddrawn, flowrnddrawn;  // already drawn in this step
        bool marked;                  // flow 0 and the link carry a prefix drop
        bool linkDraw, flowDraws;     // what the step draws
        bool drops;                   // the allocation ran and dropped something
        unsigned senders = 0b111;     // the flows that bring arrivals, one bit each
    };
    const std::vector<Row> rows = {
        {"idle step", 0, 1000000, 0, 0, false, false, false, false, false, false},
        {"drain step", 3000, 1000000, 0, 0, false, false, false, true, false, false},
        {"loaded, room in the buffer", 0, 1000000, 0, 1000, false, false, false, true, false, false},
        {"loaded, link value already drawn", 0, 1000000, 0, 1000, true, false, false, false, false, false},
        {"loaded into a full buffer", 10000, 10000, 0, 50000, false, false, false, true, true, true},
        {"full buffer, flow values already drawn", 10000, 10000, 0, 50000, false, true, false, true, false, true},
        {"room, but a pending prefix drop", 0, 1000000, 500, 1000, false, false, true, true, true, true},
        // Every flow draws, in flows order, whether it brought arrivals or not.
        {"full buffer, only the middle flow sends", 10000, 10000, 0, 50000, false, false, false, true, true, true,
         0b010},
    };
    constexpr int N = 3;
    constexpr long SEED = 20240611;
    srand48(SEED);
    std::vector<double> ref(N + 2);
    for (double& v : ref) v = drand48();
    for (const Row& r : rows) {
        OneLink net(N, {100000, 1, r.buffersize, 0.03});
        Link& link = *net.link;
        for (int i = 0; i < N; ++i) {
            if (r.emitLen > 0 && (r.senders >> i & 1u)) emitRun(net.app(i), r.emitFrom, r.emitLen);
            net.flow(i).rnd = 0.25;
        }
        link.inbuffsize = r.inbuff;
        link.rnd = 0.75L;
        link.rnddrawn = r.rnddrawn;
        link.flowrnddrawn = r.flowrnddrawn;
        link.droppfx = r.marked;
        net.flow(0).droppfx = r.marked;

        srand48(SEED);
        link.update(TIME, DT);
        int k = 0;
        EXPECT_EQ(link.rnd, r.linkDraw ? ref[k++] : 0.75L) << r.name;
        for (int i = 0; i < N; ++i)
            EXPECT_EQ(net.flow(i).rnd, r.flowDraws ? ref[k++] : 0.25) << r.name << ", flow " << i;
        EXPECT_EQ(drand48(), ref[k]) << r.name << ": the generator's next value";
        EXPECT_EQ(link.droppedsize > 0, r.drops) << r.name;
    }
}

// A chain of two flows headed by app, over l1 and then l2; app owns it.
std::pair<Flow*, Flow*> chainOverTwoLinks(ScriptedApp& app, Link& l1, Link& l2) {
    Flow* f1 = new Flow(FlowPosition::First, &app, &l1);
    Flow* f2 = new Flow(FlowPosition::Last, &app, &l2);
    f1->next = f2;
    f2->prev = f1;
    f1->input = &app.out;
    f2->input = &f1->delivered;
    app.outflow = f1;
    l1.flows.push_back(f1);
    l2.flows.push_back(f2);
    return {f1, f2};
}

TEST(LinkUpdate, ALaterHopReadsItsPredecessorsDeliveries) {
    Node n1(1), n2(2), n3(3);
    initStehfestTable();
    Link l1(&n1, &n2, 100000, 1, 100000, 0.03, 1);
    Link l2(&n2, &n3, 100000, 1, 100000, 0.03, 1);
    ScriptedApp app(&n1);
    emitRun(app, 0, 3000);
    const auto [f1, f2] = chainOverTwoLinks(app, l1, l2);
    srand48(5);
    double reached = 0;
    for (int s = 0; s < 20; ++s) {
        double t = s * DT;
        l1.update(t, DT);
        const double handed = totalSize(f1->delivered);
        l2.update(t, DT);
        EXPECT_NEAR(l2.arrivedsize, handed, TOL) << "step " << s;
        EXPECT_EQ(app.updates, s + 1) << "step " << s << ": only the first hop steps the app";
        reached += totalSize(f2->delivered);
    }
    EXPECT_GT(reached, 0);
    app.releaseFlows();
}

// A hop whose flow has had nothing for a while is passed by, and woken by
// its predecessor's next delivery: bursts separated by silence all arrive,
// in both orders of the two links, and a flow passed by holds nothing but,
// for one step, what it delivered last.
TEST(LinkUpdate, AHopPassedByWhileIdleWakesForTheNextBurst) {
    for (const bool downstreamFirst : {false, true}) {
        SCOPED_TRACE(downstreamFirst ? "second hop stepped first" : "first hop stepped first");
        Node n1(1), n2(2), n3(3);
        initStehfestTable();
        Link l1(&n1, &n2, 100000, 1, 100000, 0.03, 1);
        Link l2(&n2, &n3, 100000, 1, 100000, 0.03, 1);
        ScriptedApp app(&n1);
        int next = 0;
        app.emit = [&next](double t, double dt, ChunkList& out) {
            const int step = static_cast<int>(std::lround(t / dt));
            if (step % 15 >= 2) return;  // two steps of data, then silence
            out.push_back(chunk(next, next + 2000, t, t + dt));
            next += 2000;
        };
        const auto [f1, f2] = chainOverTwoLinks(app, l1, l2);
        srand48(5);
        double handed = 0, arrived = 0, reached = 0;
        bool passedBy = false, wasQuiet = false;
        for (int s = 0; s < 60; ++s) {
            const double t = s * DT;
            if (downstreamFirst) {
                l2.update(t, DT);
                arrived += l2.arrivedsize;
                l1.update(t, DT);
                handed += totalSize(f1->delivered);
            } else {
                l1.update(t, DT);
                handed += totalSize(f1->delivered);
                l2.update(t, DT);
                arrived += l2.arrivedsize;
            }
            reached += totalSize(f2->delivered);
            if (LinkProbe::activity(l2).quiet(0)) {
                passedBy = true;
                EXPECT_TRUE(f2->queue.empty() && f2->transit.empty()) << "step " << s;
                // What it delivered in the step it went quiet goes in the next.
                EXPECT_TRUE(!wasQuiet || f2->delivered.empty()) << "step " << s;
            }
            wasQuiet = LinkProbe::activity(l2).quiet(0);
        }
        EXPECT_TRUE(passedBy);
        // Read a step late, the last burst's deliveries may still be waiting.
        EXPECT_NEAR(handed - (downstreamFirst ? totalSize(f1->delivered) : 0), arrived, TOL);
        EXPECT_NEAR(4 * 4000 * 1.024, reached, 1e-6);
        app.releaseFlows();
    }
}

// A TCP source left with nothing to do is not stepped, yet it times out in
// the step that reaches its timer, and takes acknowledgements put into the
// list its chain's end delivers to, by whatever means, in the next step.
TEST(LinkUpdate, AnIdleSourceWakesForItsTimerAndForWhatIsDeliveredToIt) {
    Node n1(1), n2(2);
    initStehfestTable();
    Link l1(&n1, &n2, 1e6, 1, 100000, 0.01, 1);
    Tcpsrc src(TcpVariant::NewReno, &n1, 0.0, 100 * PKTSEQ);
    Flow* f = new Flow(FlowPosition::Only, &src, &l1);
    f->input = &src.out;
    src.outflow = f;
    l1.flows.push_back(f);
    Flow acks(FlowPosition::Only, nullptr, nullptr);  // filled by hand below
    src.inflow = &acks;
    srand48(3);

    int s = 0;
    l1.update(0, DT);  // starts: one packet, the timer set
    ASSERT_EQ(src.sentsize, PKTSEQ);
    const double expiry = src.rtxtime;
    for (s = 1; s * DT < expiry; ++s) {
        l1.update(s * DT, DT);
        if (s * DT + DT < expiry) {
            ASSERT_EQ(src.sentsize, PKTSEQ) << "step " << s;
        } else {
            EXPECT_EQ(src.sentsize, 2 * PKTSEQ) << "step " << s << ": the packet goes again";
        }
    }
    EXPECT_TRUE(src.timerset);
    for (int k = 0; k < 3; ++k, ++s) l1.update(s * DT, DT);  // idle again
    EXPECT_EQ(src.sentsize, 2 * PKTSEQ);

    Flowchunk ack = chunk(0, PKTSEQ, s * DT, s * DT + DT / 2, 20);
    ack.type = ChunkKind::Ack;
    acks.delivered.push_back(ack);
    l1.update(s * DT, DT);
    EXPECT_EQ(src.ackdsn, PKTSEQ);
    EXPECT_GT(src.sentsn, PKTSEQ) << "the new window goes out";
    acks.delivered.clear();
    src.releaseFlows();
}

// Many random steps of one link with three data flows and one
// acknowledgement flow. Phases of a few hundred steps change how often the
// flows send and how long their chunks are, so that the link fills, drops
// whole packets, drops suffixes and prefixes, drains and idles.
class RandomSteps {
public:
    static constexpr int NFLOWS = 4;
    struct Phase {
        double load;  // chance that a flow sends in a step
        int maxlen;   // longest data chunk, sequence numbers
    };

    explicit RandomSteps(unsigned seed) : gen(seed), net(NFLOWS, {50000, 1, 20000, 0.03}) {
        srand48(seed);
        for (int i = 0; i < NFLOWS; ++i) {
            int psz = i == NFLOWS - 1 ? 20 : 1024;
            net.app(i).emit = [this, i, psz](double t, double dt, ChunkList& out) { emit(i, psz, t, dt, out); };
        }
    }

    void emit(int i, int psz, double t, double dt, ChunkList& out) {
        if (std::uniform_real_distribution<double>(0, 1)(gen) >= phase.load) return;
        int pieces = std::uniform_int_distribution<int>(1, 3)(gen);
        // Acknowledgements weigh 0.02 per sequence number: ten times as many.
        std::uniform_int_distribution<int> len(1, psz == 20 ? 10 * phase.maxlen : phase.maxlen);
        for (int j = 0; j < pieces; ++j) {
            int n = len(gen);
            out.push_back(chunk(next[i], next[i] + n, t + j * dt / pieces, t + (j + 1) * dt / pieces, psz));
            next[i] += n;
        }
    }

    std::mt19937 gen;
    OneLink net;
    Phase phase{1, 4000};
    int next[NFLOWS] = {};
};

void expectSound(const ChunkList& list, const char* what, int flow) {
    for (const Flowchunk& c : list) {
        ASSERT_LE(c.lsn, c.hsn) << what << " of flow " << flow;
        ASSERT_GE(c.size, 0) << what << " of flow " << flow;
    }
}

TEST(LinkUpdate, RandomStepsKeepTheQueuesInStepAndAccountForEveryByte) {
    constexpr int STEPS = 2000;
    const RandomSteps::Phase phases[] = {{0.3, 4000}, {1.0, 4000}, {0.0, 0}, {1.0, 900}, {0.1, 4000}};
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomSteps run(seed);
        Link& link = *run.net.link;
        int dropSteps = 0, drainSteps = 0, marks = 0;
        for (int s = 0; s < STEPS; ++s) {
            SCOPED_TRACE("step " + std::to_string(s));
            run.phase = phases[s / 400];
            double before[RandomSteps::NFLOWS];
            for (int i = 0; i < RandomSteps::NFLOWS; ++i) before[i] = totalSize(run.net.flow(i).queue);
            const double q0 = link.inbuffsize;
            link.rnddrawn = link.flowrnddrawn = false;  // as the network does every step
            link.update(s * DT, DT);

            double accepted = 0, qmin = INFINITY, qmax = -INFINITY;
            for (int i = 0; i < RandomSteps::NFLOWS; ++i) {
                Flow& f = run.net.flow(i);
                expectSound(f.queue, "queue", i);
                expectSound(f.transit, "transit", i);
                expectSound(f.delivered, "delivered", i);
                expectSound(f.sent, "sent", i);
                double q = totalLsize(f.queue);
                qmin = std::min(qmin, q);
                qmax = std::max(qmax, q);
                accepted += totalSize(f.queue) - before[i] + totalSize(f.sent);
            }
            ASSERT_LE(qmax - qmin, 0.0001 * (s + 1)) << "queues out of step";
            ASSERT_NEAR(link.arrivedsize, link.droppedsize + accepted, 1e-6 * (1 + link.arrivedsize))
                << "arrived " << link.arrivedsize << " dropped " << link.droppedsize;
            dropSteps += link.droppedsize > 0;
            drainSteps += link.arrivedsize == 0 && q0 > 0;
            marks += link.droppfx;
        }
        // The run must have gone through the paths it is meant to check.
        EXPECT_GT(dropSteps, 0);
        EXPECT_GT(drainSteps, 0);
        EXPECT_GT(marks, 0);
    }
}

}  // namespace
