#include "apps/udpsnk.h"

#include <gtest/gtest.h>

namespace {

// Data as it arrives at the sink: wire size in proportion to its length.
Flowchunk data(int lsn, int hsn, double srx, double erx) {
    return {.type = 0, .psz = 1024, .lsn = lsn, .hsn = hsn, .size = (hsn - lsn) * 1.024,
            .stx = srx - 0.1, .etx = erx - 0.1, .srx = srx, .erx = erx, .cvsq = 0.3, .cvsq2 = 0.2};
}

TEST(Udpsnk, HoldsBackAPartialPacketUntilItsRestArrives) {
    Udpsnk snk(nullptr);

    ChunkList in{data(0, 1000, 1.0, 1.01), data(1000, 1500, 1.01, 1.02)};
    snk.update(1.0, 0.05, &in, nullptr);
    EXPECT_EQ(1000, snk.rcvdsize);
    EXPECT_EQ(1000, snk.getRcvdSize());
    EXPECT_EQ(1000, snk.rcvhsn);
    EXPECT_EQ(1000, snk.getRcvdSn());
    EXPECT_EQ(1000, snk.pending.lsn);
    EXPECT_EQ(1500, snk.pending.hsn);
    ASSERT_EQ(1u, in.size());  // the delivered list itself gave up the partial packet
    EXPECT_EQ(1000, in.back().hsn);

    // The held-back half joins the next step's first chunk.
    in = {data(1500, 3000, 1.06, 1.08)};
    snk.update(1.05, 0.05, &in, nullptr);
    EXPECT_EQ(3000, snk.rcvdsize);
    EXPECT_EQ(3000, snk.rcvhsn);
    ASSERT_EQ(1u, in.size());
    EXPECT_EQ(1000, in.front().lsn);
    EXPECT_EQ(0, snk.pending.size);

    // A step with nothing delivered keeps the last hsn.
    in.clear();
    snk.update(1.1, 0.05, &in, nullptr);
    EXPECT_EQ(3000, snk.rcvdsize);
    EXPECT_EQ(3000, snk.rcvhsn);

    // A last chunk spanning a packet edge keeps its whole packets.
    in = {data(3000, 5500, 1.15, 1.2)};
    snk.update(1.15, 0.05, &in, nullptr);
    EXPECT_EQ(5000, snk.rcvdsize);
    EXPECT_EQ(5000, snk.rcvhsn);
    EXPECT_EQ(5000, snk.pending.lsn);
    EXPECT_EQ(5500, snk.pending.hsn);
}

}  // namespace
