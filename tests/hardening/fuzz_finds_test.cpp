// Faults the fuzzer of the C interface found in the engine, each pinned down
// at the smallest level that shows it. The inputs that found them are
// replayed through the fuzzer's own checks by fuzz_replay_test.

#include <gtest/gtest.h>

#include "apps/tcpsrc.h"
#include "flow/chunklist.h"

namespace {

Flowchunk ack(int lsn, int hsn, double srx, double erx) {
    return {.type = 1, .psz = 20, .lsn = lsn, .hsn = hsn, .size = (hsn - lsn) * 0.02,
            .stx = srx, .etx = erx, .srx = srx, .erx = erx, .cvsq = 0.1, .cvsq2 = 0.1};
}

Flowchunk dupAck(int lsn, int hsn, int acksn, double srx, double erx) {
    Flowchunk c = ack(lsn, hsn, srx, erx);
    c.type = 2;
    c.acksn = acksn;
    return c;
}

// The acknowledgement that completes a transfer can be followed, in the
// same step, by duplicates of it (answers to spurious retransmissions).
// Three packets' worth of them used to take a fast retransmit of the packet
// after the last one: a sink then received bytes beyond datasize.
TEST(FuzzFinds, NoFastRetransmitOnceEverythingIsAcknowledged) {
    for (int srctype : {0, 1, 2}) {
        Tcpsrc src{srctype, nullptr, 0.0, 3000};
        src.sentsn = src.sndnxt = 3000;
        src.ackdsn = 2000;
        src.recover = 1000;  // NewReno: not in the window of an earlier recovery
        src.cwsize = 3000;
        src.timerset = true;
        src.rtxtime = 10;
        ChunkList in = {ack(2000, 3000, 1.00, 1.01), dupAck(0, 1000, 3000, 1.01, 1.02),
                        dupAck(1000, 2000, 3000, 1.02, 1.03), dupAck(2000, 3000, 3000, 1.03, 1.04)};
        src.update(1.0, 0.05, &in, &src.out);
        EXPECT_EQ(src.ackdsn, 3000) << "srctype " << srctype;
        EXPECT_FALSE(src.timerset) << "srctype " << srctype;
        for (const Flowchunk& c : src.out)
            EXPECT_LE(c.hsn, src.datasize) << "srctype " << srctype << ": sent [" << c.lsn << ", "
                                           << c.hsn << ")";
        EXPECT_EQ(src.sentsize, 0) << "srctype " << srctype;
    }
}

}  // namespace
