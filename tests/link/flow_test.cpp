/*
 * Checks one flow's part in a simulation step on a one-link network: queuing what the link
 * accepted, serving the queue, delivering what has crossed the link and stepping the application.
 * Each test is a table whose rows get a network of their own, so nothing carries over from row to
 * row. A row's state is written straight into the flow or its application, a single method is
 * called, and what it leaves behind is compared with the expected values. The methods are thus
 * tested apart; no test feeds one method's result to the next.
 */
#include "link/flow.h"

#include <gtest/gtest.h>

#include <vector>

#include "link/scriptedapp.h"

namespace {

// Every row runs the step from 1.0 to 1.05.
constexpr double TIME = 1.0;
constexpr double DT = 0.05;
// Far below the offsets of 0.00009 units and 0.00005 s with which rows probe the flow's own
// tolerances, so landing on the wrong side of one cannot pass as rounding.
constexpr double TOL = 1e-9;

// size is sequence bytes times psz / 1000, so 3000 bytes at the default psz of 1024 give 3072;
// lsize is the extent in the link's queue. An entry that is zero except for lsize stands for a
// gap.
struct Want {
    int lsn, hsn;
    double size, lsize;
};

ChunkList listOf(const std::vector<Flowchunk>& chunks) { return ChunkList(chunks.begin(), chunks.end()); }

void expectChunks(const char* row, const ChunkList& got, const std::vector<Want>& want) {
    // A failed ASSERT leaves only this helper, so the caller goes on to its next row. It also
    // keeps the iterator below from running past the end of a shorter list.
    ASSERT_EQ(got.size(), want.size()) << row;
    auto it = got.begin();
    for (const Want& w : want) {
        const Flowchunk& c = *it++;
        EXPECT_EQ(c.lsn, w.lsn) << row;
        EXPECT_EQ(c.hsn, w.hsn) << row;
        EXPECT_NEAR(c.size, w.size, TOL) << row;
        EXPECT_NEAR(c.lsize, w.lsize, TOL) << row;
        if (w.lsn == 0 && w.hsn == 0 && w.size == 0) {
            // A gap carries nothing but its queue extent.
            Flowchunk g = gap(c.lsize);
            EXPECT_TRUE(c.type == g.type && c.psz == g.psz && c.acksn == g.acksn && c.stx == g.stx &&
                        c.etx == g.etx && c.srx == g.srx && c.erx == g.erx && c.rate == g.rate &&
                        c.cvsq == g.cvsq && c.cvsq2 == g.cvsq2)
                << row << ": gap with data fields set";
        }
    }
}

TEST(FlowEnqueue, QueuesAcceptedBytesInTheLinksUnits) {
    struct Row {
        const char* name;
        std::vector<Flowchunk> waiting;  // already in the queue
        std::vector<Flowchunk> input;
        PfxMidSfx pms;
        // The link's totals, which may include other flows' bytes. Their difference is the queue
        // extent that the accepted chunks, or a gap if there are none, must add up to: 8000 over
        // sizes 3072 and 1024 splits three to one, into 6000 and 2000.
        double arrived, dropped;
        std::vector<Want> want;  // the whole queue afterwards
    };
    // Packet boundaries lie at multiples of 1000 sequence bytes. Middle drops come off the
    // middle's end: with 0..5500 split into 0, 5000 and 500, dropping 2000 removes 3000..5000 and
    // keeps the suffix. Of 1500..4200, the 500 up to 2000 and the 200 from 4000 go, leaving 2000
    // of the 2700 that arrived.
    const std::vector<Row> rows = {
        {"nothing brought: a gap keeps pace with the link", {}, {}, {}, 8000, 0, {{0, 0, 0, 8000}}},
        {"everything dropped: only a gap",
         {},
         {chunk(0, 2000, 1.0, 1.02, 1000)},
         {0, 2000, 0, false, 2000, false},
         5000,
         2000,
         {{0, 0, 0, 3000}}},
        {"3000 and 1000 share 8000 accepted bytes",
         {},
         {chunk(0, 3000, 1.0, 1.01), chunk(3000, 4000, 1.01, 1.02)},
         {},
         8000,
         0,
         {{0, 3000, 3072, 6000}, {3000, 4000, 1024, 2000}}},
        {"dropped middle packets are cut out",
         {},
         {chunk(0, 5500, 1.0, 1.05, 1000)},
         {0, 5000, 500, false, 2000, false},
         5500,
         2000,
         {{0, 3000, 3000, 3000}, {5000, 5500, 500, 500}}},
        {"dropped prefix and suffix, middle kept",
         {},
         {chunk(1500, 4200, 1.0, 1.05, 1000)},
         {500, 2000, 200, true, 0, true},
         2700,
         700,
         {{2000, 4000, 2000, 2000}}},
        {"behind what already waits",
         {gap(100), queued(chunk(0, 1000, 0.9, 0.95), 1024)},
         {chunk(1000, 2000, 1.0, 1.02)},
         {},
         1024,
         0,
         {{0, 0, 0, 100}, {0, 1000, 1024, 1024}, {1000, 2000, 1024, 1024}}},
    };
    for (const Row& r : rows) {
        OneLink net(1);
        Flow& f = net.flow(0);
        f.queue = listOf(r.waiting);
        net.app(0).out = listOf(r.input);
        f.enqueue(r.pms, r.arrived, r.dropped);
        expectChunks(r.name, f.queue, r.want);
        // Even a row that cuts packets out must leave the application's own list at its old
        // length.
        EXPECT_EQ(net.app(0).out.size(), r.input.size()) << r.name << ": input modified";
    }
}

struct Sent {
    int lsn, hsn;
    double size, lsize, stx, etx;
};

TEST(FlowServe, TakesTheBudgetOffTheFrontAndLaysItOutInTime) {
    struct Row {
        const char* name;
        std::vector<Flowchunk> queue;
        // The budget counts lsize and is spread over the busy part of the step, DT less idle: 1000
        // units with idle 0.01 go out from 1.00 to 1.04.
        double budget, idle;
        std::vector<Sent> sent;
        std::vector<Want> rest;  // the queue afterwards
    };
    // lsize differs from size here, 1000 against 1024, so charging the budget by the wrong one of
    // the two would change the results.
    const Flowchunk a = queued(chunk(0, 1000, 0.90, 0.92), 1000);
    const Flowchunk b = queued(chunk(5000, 7000, 0.92, 0.95), 2000);
    const Flowchunk c = queued(chunk(7000, 8000, 0.95, 0.96), 1000);
    // With 3000.00009 the 0.00009 left after two chunks is too little to split the third; with
    // 2999.99991 the second still goes whole. A single sequence byte with 700 of its 1000 units
    // served goes entirely with the served part, and the other 300 stay as a gap. Send times count
    // from the step's start but do not precede reception: 1000 of 3000 units would end at 1.0167,
    // yet reception lasts until 1.02, so the chunk ends there. In the last row a start delayed to
    // 1.01 does not push the end beyond 1.03.
    const std::vector<Row> rows = {
        {"budget under the tolerance serves nothing", {a}, 0.00009, 0, {}, {{0, 1000, 1024, 1000}}},
        {"budget just above two chunks serves those two whole",
         {a, b, c},
         3000.00009,
         0,
         {{0, 1000, 1024, 1000, 1.0, 1.0 + 1000 / 3000.00009 * DT},
          {5000, 7000, 2048, 2000, 1.0 + 1000 / 3000.00009 * DT, 1.0 + 3000 / 3000.00009 * DT}},
         {{7000, 8000, 1024, 1000}}},
        {"budget just below two chunks serves those two whole",
         {a, b, c},
         2999.99991,
         0,
         {{0, 1000, 1024, 1000, 1.0, 1.0 + 1000 / 2999.99991 * DT},
          {5000, 7000, 2048, 2000, 1.0 + 1000 / 2999.99991 * DT, 1.0 + 3000 / 2999.99991 * DT}},
         {{7000, 8000, 1024, 1000}}},
        {"a chunk beyond the budget is split; busy until the idle tail",
         {queued(chunk(0, 4000, 0.90, 0.95), 4000)},
         1000,
         0.01,
         {{0, 1000, 1024, 1000, 1.0, 1.04}},
         {{1000, 4000, 3072, 3000}}},
        {"gaps are served without a trace",
         {gap(500), a},
         1500,
         0,
         {{0, 1000, 1024, 1000, 1.0, 1.0 + 1000.0 / 1500 * DT}},
         {}},
        {"a gap beyond the budget keeps the rest of its queue time",
         {gap(1000), a},
         400,
         0,
         {},
         {{0, 0, 0, 600}, {0, 1000, 1024, 1000}}},
        {"a rest without sequence numbers becomes a gap",
         {queued(chunk(0, 1, 0.90, 0.95), 1000)},
         700,
         0,
         {{0, 1, 1.024, 700, 1.0, 1.05}},
         {{0, 0, 0, 300}}},
        {"nothing is sent before it was received here",
         {queued(chunk(0, 1000, 1.00, 1.02), 1000), queued(chunk(3000, 4000, 1.02, 1.03), 2000)},
         3000,
         0,
         {{0, 1000, 1024, 1000, 1.0, 1.02}, {3000, 4000, 1024, 2000, 1.02, 1.05}},
         {}},
        {"service starts with the first reception",
         {queued(chunk(0, 1000, 1.01, 1.02), 1000)},
         1000,
         0.02,
         {{0, 1000, 1024, 1000, 1.01, 1.03}},
         {}},
    };
    for (const Row& r : rows) {
        OneLink net(1);
        Flow& f = net.flow(0);
        f.queue = listOf(r.queue);
        f.sent = listOf({a});  // the last step's, to be replaced
        f.serve(TIME, DT, r.budget, r.idle);
        // This assertion stands in the test itself, so a wrong count ends the whole test and the
        // remaining rows do not run.
        ASSERT_EQ(f.sent.size(), r.sent.size()) << r.name;
        auto it = f.sent.begin();
        for (const Sent& w : r.sent) {
            const Flowchunk& s = *it++;
            EXPECT_EQ(s.lsn, w.lsn) << r.name;
            EXPECT_EQ(s.hsn, w.hsn) << r.name;
            EXPECT_NEAR(s.size, w.size, TOL) << r.name;
            EXPECT_NEAR(s.lsize, w.lsize, TOL) << r.name;
            EXPECT_NEAR(s.stx, w.stx, TOL) << r.name;
            EXPECT_NEAR(s.etx, w.etx, TOL) << r.name;
        }
        expectChunks(r.name, f.queue, r.rest);
    }
}

TEST(FlowDeliver, HandsOnWhatReachesTheFarEndWithinTheStep) {
    // With propdelay 0.03 the bytes sent up to 1.02 arrive by 1.05.
    struct Rx {
        int lsn, hsn;
        double size, srx, erx;
    };
    struct Tx {
        int lsn, hsn;
        double stx, etx;
    };
    struct Row {
        const char* name;
        std::vector<Flowchunk> transit;
        std::vector<Rx> delivered;
        std::vector<Tx> rest;  // transit afterwards
    };
    // Reception is the send time plus 0.03, held within the step: 0.90 to 0.95 would give 0.93 to
    // 0.98, so both ends become 1.0. A chunk sent from 1.00 to 1.03 has 0.02 of its 0.03 s before
    // the threshold, hence 2000 of 3000 bytes arrive. An overlap of only 0.00005 s on either side
    // causes no split.
    const std::vector<Row> rows = {
        {"sent before the threshold arrives whole", {chunk(0, 1000, 0.99, 1.01)}, {{0, 1000, 1024, 1.02, 1.04}}, {}},
        {"straddling the threshold: the first two thirds",
         {chunk(0, 3000, 1.00, 1.03)},
         {{0, 2000, 2048, 1.03, 1.05}},
         {{2000, 3000, 1.02, 1.03}}},
        {"ending within the tolerance after it arrives whole",
         {chunk(0, 1000, 1.00, 1.02005)},
         {{0, 1000, 1024, 1.03, 1.05}},
         {}},
        {"starting within the tolerance before it stays", {chunk(0, 1000, 1.01995, 1.03)}, {}, {{0, 1000, 1.01995, 1.03}}},
        {"stops at the first chunk that stays",
         {chunk(0, 1000, 0.98, 0.99), chunk(5000, 6000, 1.03, 1.04)},
         {{0, 1000, 1024, 1.01, 1.02}},
         {{5000, 6000, 1.03, 1.04}}},
        {"reception is bounded by the step", {chunk(0, 1000, 0.90, 0.95)}, {{0, 1000, 1024, 1.0, 1.0}}, {}},
    };
    for (const Row& r : rows) {
        OneLink net(1);
        Flow& f = net.flow(0);
        f.transit = listOf(r.transit);
        f.delivered = listOf({chunk(9000, 9500, 0.9, 0.95)});  // the last step's
        // The destination is the flow's own list, and the chunk placed in it above must be gone
        // afterwards.
        f.deliver(TIME, DT, f.delivered);
        ASSERT_EQ(f.delivered.size(), r.delivered.size()) << r.name;
        auto it = f.delivered.begin();
        for (const Rx& w : r.delivered) {
            const Flowchunk& c = *it++;
            EXPECT_EQ(c.lsn, w.lsn) << r.name;
            EXPECT_EQ(c.hsn, w.hsn) << r.name;
            EXPECT_NEAR(c.size, w.size, TOL) << r.name;
            EXPECT_NEAR(c.srx, w.srx, TOL) << r.name;
            EXPECT_NEAR(c.erx, w.erx, TOL) << r.name;
        }
        // What stays in transit keeps its send times, except that a split moves the start of the
        // rest to the threshold, 1.02.
        ASSERT_EQ(f.transit.size(), r.rest.size()) << r.name;
        auto jt = f.transit.begin();
        for (const Tx& w : r.rest) {
            const Flowchunk& c = *jt++;
            EXPECT_EQ(c.lsn, w.lsn) << r.name;
            EXPECT_EQ(c.hsn, w.hsn) << r.name;
            EXPECT_NEAR(c.stx, w.stx, TOL) << r.name;
            EXPECT_NEAR(c.etx, w.etx, TOL) << r.name;
        }
    }
}

TEST(FlowUpdateApp, StepsOnlyTheApplicationHeadingTheChain) {
    struct Row {
        const char* name;
        bool hasPrev;
        bool hasInflow;
        int updates;
    };
    const std::vector<Row> rows = {
        {"first flow, app without incoming chain", false, false, 1},
        {"first flow, app reading its incoming chain", false, true, 1},
        {"later flow of the chain", true, false, 0},
    };
    for (const Row& r : rows) {
        OneLink net(2);
        Flow& f = net.flow(0);
        Flow& other = net.flow(1);
        ScriptedApp& app = net.app(0);
        // Only whether prev is set matters here; the second flow merely gives it something to
        // point at.
        if (r.hasPrev) f.prev = &other;
        if (r.hasInflow) app.inflow = &other;
        f.updateApp(TIME, DT);
        EXPECT_EQ(app.updates, r.updates) << r.name;
        if (r.updates == 1) {
            // The application must be handed the very list the other flow delivers into, or null
            // without an inflow. The pointer is compared only when the application was stepped.
            EXPECT_EQ(app.lastin, r.hasInflow ? &other.delivered : nullptr) << r.name;
        }
    }
}

}  // namespace
