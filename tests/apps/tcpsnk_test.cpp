/*
 * Feeds a Tcpsnk hand-made data chunks and checks the acknowledgements it puts in its output list,
 * the blocks of received data it keeps, and its counters. Ranges are half open, in sequence bytes,
 * with 1000 to a packet. Each update() replaces the previous step's output, so after deliver() the
 * list holds only the answers to the last arrival, while blocks, counters and the pending partial
 * packet carry over from step to step.
 */
#include "apps/tcpsnk.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Reception times of split pieces are interpolated: equal up to rounding.
constexpr double TOL = 1e-9;

// Data as it arrives at the sink: wire size in proportion to its length.
Flowchunk data(int lsn, int hsn, double srx, double erx) {
    // A packet of 1000 sequence bytes takes 1024 on the wire, so [0, 3000) has size 3072. Sending
    // times lie 0.2 before reception times, which lets the tests tell which pair an
    // acknowledgement was given.
    return {.type = 0, .psz = 1024, .lsn = lsn, .hsn = hsn, .size = (hsn - lsn) * 1.024,
            .stx = srx - 0.2, .etx = erx - 0.2, .srx = srx, .erx = erx, .cvsq = 0.3, .cvsq2 = 0.2};
}

// Expected acknowledgement. Type 1 covers data that moves the in-order point to its own hsn, and
// acksn stays 0. Type 2 covers repeats, out-of-order data and filled holes, where acksn carries
// the in-order point instead.
struct Ack {
    int type;
    int lsn;
    int hsn;
    int acksn;
};

using Range = std::pair<int, int>;

// Keeps the list's order, so comparing the result also checks that blocks are ascending and
// merged.
std::vector<Range> blocksOf(const Tcpsnk& snk) {
    std::vector<Range> v;
    for (const Flowchunk& b : snk.blocks) v.emplace_back(b.lsn, b.hsn);
    return v;
}

// Each earlier arrival in a step of its own, then the arrival under test.
void deliver(Tcpsnk& snk, const std::vector<Range>& earlier, Range now) {
    double t = 0;
    for (Range r : earlier) {
        ChunkList in{data(r.first, r.second, t, t + 0.01)};
        snk.update(t, 0.05, &in, &snk.out);
        t += 0.05;
    }
    // Starts well after the earlier arrivals, at most three steps of 0.05, and lasts 0.1 so that
    // the start of each split piece can be computed.
    ChunkList in{data(now.first, now.second, 1.0, 1.1)};
    snk.update(1.0, 0.05, &in, &snk.out);
}

TEST(Tcpsnk, AcknowledgesEveryArrivalAndTracksBlocks) {
    struct Row {
        const char* name;
        std::vector<Range> earlier;
        Range now;
        std::vector<Ack> acks;
        int rcvdsn;
        std::vector<Range> blocks;
    };
    // In the long hole row, [1000, 4000) is plain in-order data. The packet at 4000 closes the gap
    // to the block at 5000, so its piece runs to 6000 and jumps there; [6000, 7000) is in order
    // again. An arrival ending at 2500 is acknowledged only up to 2000.
    const Row rows[] = {
        {"first arrival", {}, {0, 3000}, {{1, 0, 3000, 0}}, 3000, {{0, 3000}}},
        {"in order after a block", {{0, 1000}}, {1000, 2500}, {{1, 1000, 2000, 0}}, 2000,
         {{0, 2000}}},
        {"out of order", {{0, 1000}}, {2000, 3000}, {{2, 2000, 3000, 1000}}, 1000,
         {{0, 1000}, {2000, 3000}}},
        {"hole filled: acksn jumps", {{0, 1000}, {2000, 3000}}, {1000, 2000},
         {{2, 1000, 2000, 3000}}, 3000, {{0, 3000}}},
        {"hole filled and beyond", {{0, 1000}, {2000, 3000}}, {1000, 4000},
         {{2, 1000, 3000, 3000}, {1, 3000, 4000, 0}}, 4000, {{0, 4000}}},
        {"long hole filled in passing", {{0, 1000}, {5000, 6000}}, {1000, 7000},
         {{1, 1000, 4000, 0}, {2, 4000, 6000, 6000}, {1, 6000, 7000, 0}}, 7000, {{0, 7000}}},
        {"repeat", {{0, 3000}}, {0, 1000}, {{2, 0, 1000, 3000}}, 3000, {{0, 3000}}},
        {"repeat running into new data", {{0, 2000}}, {1000, 3000},
         {{2, 1000, 2000, 2000}, {1, 2000, 3000, 0}}, 3000, {{0, 3000}}},
        {"out of order before a block", {{0, 1000}, {5000, 6000}}, {2000, 3000},
         {{2, 2000, 3000, 1000}}, 1000, {{0, 1000}, {2000, 3000}, {5000, 6000}}},
        {"out of order joining blocks", {{0, 1000}, {3000, 4000}, {6000, 7000}}, {2000, 6000},
         {{2, 2000, 6000, 1000}}, 1000, {{0, 1000}, {2000, 7000}}},
        {"out of order inside a block", {{0, 1000}, {2000, 5000}}, {3000, 4000},
         {{2, 3000, 4000, 1000}}, 1000, {{0, 1000}, {2000, 5000}}},
    };
    for (const Row& row : rows) {
        Tcpsnk snk(nullptr);
        deliver(snk, row.earlier, row.now);
        // Must stop the test on a mismatch, since the loop below advances through the output once
        // per expected entry.
        ASSERT_EQ(row.acks.size(), snk.out.size()) << row.name;
        auto a = snk.out.begin();
        for (const Ack& want : row.acks) {
            EXPECT_EQ(want.type, a->type) << row.name;
            EXPECT_EQ(want.lsn, a->lsn) << row.name;
            EXPECT_EQ(want.hsn, a->hsn) << row.name;
            EXPECT_EQ(want.acksn, a->acksn) << row.name;
            EXPECT_EQ(20, a->psz) << row.name;
            EXPECT_NEAR((want.hsn - want.lsn) * 0.02, a->size, TOL) << row.name;
            // The acknowledgement leaves while its piece of data arrives.
            const double at = 1.0 + 0.1 * (want.lsn - row.now.first) / (row.now.second - row.now.first);
            // For the piece at 4000 of [1000, 7000) this is 1.0 + 0.1 * 3000 / 6000 = 1.05.
            // Multiplying by 0.1 first keeps the division from being an integer one.
            EXPECT_NEAR(at, a->srx, TOL) << row.name;
            EXPECT_EQ(a->srx, a->stx) << row.name;
            EXPECT_EQ(a->erx, a->etx) << row.name;
            ++a;
        }
        EXPECT_EQ(row.rcvdsn, snk.rcvdsn) << row.name;
        EXPECT_EQ(row.rcvdsn, snk.getRcvdSn()) << row.name;
        EXPECT_EQ(row.blocks, blocksOf(snk)) << row.name;
        // Needs now.first on a packet edge. For [1000, 2500) after [0, 1000) it gives 2000 - 1000
        // + 1000 = 2000, the trailing 500 bytes not yet counted.
        int total = floorPkt(row.now.second) - row.now.first;
        for (Range r : row.earlier) total += r.second - r.first;
        EXPECT_EQ(total, snk.rcvdsize) << row.name;  // duplicates included
        EXPECT_EQ(total, snk.getRcvdSize()) << row.name;
    }
}

TEST(Tcpsnk, AckCarriesTheDataTimesAndVariability) {
    Tcpsnk snk(nullptr);
    snk.out.push_back(Flowchunk{.lsn = 5, .hsn = 9});  // last step's output, to be dropped
    ChunkList in{data(0, 3000, 1.0, 1.1)};
    snk.update(1.0, 0.05, &in, &snk.out);
    ASSERT_EQ(1u, snk.out.size());
    const Flowchunk& ack = snk.out.front();
    EXPECT_EQ(60, ack.size);
    EXPECT_EQ(0, ack.lsize);
    EXPECT_EQ(1.0, ack.stx);
    EXPECT_EQ(1.0, ack.srx);
    EXPECT_EQ(1.1, ack.etx);
    EXPECT_EQ(1.1, ack.erx);
    // The two values differ in data(), so swapping them would show.
    EXPECT_EQ(0.3, ack.cvsq);
    EXPECT_EQ(0.2, ack.cvsq2);
    EXPECT_EQ(1u, in.size());  // the delivered list is left as it was
    EXPECT_EQ(3000, in.front().hsn);

    // A step with nothing delivered sends nothing and clears the last acks.
    ChunkList none;
    snk.update(1.05, 0.05, &none, &snk.out);
    EXPECT_TRUE(snk.out.empty());
}

TEST(Tcpsnk, PartialPacketWaitsInPendingUntilComplete) {
    Tcpsnk snk(nullptr);
    // Half a packet beyond the in-order point: it is neither acknowledged nor counted, and only
    // pending shows it.
    deliver(snk, {{0, 3000}}, {3000, 3500});
    EXPECT_TRUE(snk.out.empty());
    EXPECT_EQ(3000, snk.rcvdsn);
    EXPECT_EQ(3000, snk.rcvdsize);
    EXPECT_EQ(3000, snk.pending.lsn);
    EXPECT_EQ(3500, snk.pending.hsn);

    ChunkList in{data(3500, 4000, 1.2, 1.25)};
    snk.update(1.2, 0.05, &in, &snk.out);
    ASSERT_EQ(1u, snk.out.size());
    EXPECT_EQ(1, snk.out.front().type);
    // The acknowledgement starts at 3000, where the pending half began, and not at 3500, where
    // this chunk does.
    EXPECT_EQ(3000, snk.out.front().lsn);
    EXPECT_EQ(4000, snk.out.front().hsn);
    EXPECT_EQ(4000, snk.rcvdsn);
    EXPECT_EQ(4000, snk.rcvdsize);
    // A size of 0 is what marks pending as empty.
    EXPECT_EQ(0, snk.pending.size);
}

}  // namespace
