#include "apps/tcpsrc.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "velk2.h"

static_assert(VELK2_TCP_NEWRENO == static_cast<int>(TcpVariant::NewReno) &&
                  VELK2_TCP_RENO == static_cast<int>(TcpVariant::Reno) &&
                  VELK2_TCP_TAHOE == static_cast<int>(TcpVariant::Tahoe),
              "the header's srctype values are the variants'");

namespace {

constexpr double STEP = 0.05;
// Times here are sums of step lengths and interpolations: equal up to rounding.
constexpr double TOL = 1e-9;

struct Burst {
    Seq lsn;
    Seq hsn;
    double time;
};

// Every data chunk a TCP source emits is a burst of whole-packet wire size.
std::vector<Burst> burstsOf(const ChunkList& out) {
    std::vector<Burst> v;
    for (const Flowchunk& c : out) {
        EXPECT_EQ(0, c.type);
        EXPECT_EQ(1024, c.psz);
        EXPECT_EQ((c.hsn - c.lsn) / 1000 * 1024, c.size);
        EXPECT_EQ(c.stx, c.etx);
        EXPECT_EQ(c.stx, c.srx);
        EXPECT_EQ(c.stx, c.erx);
        EXPECT_EQ(0.05, c.cvsq);
        EXPECT_EQ(0.05, c.cvsq2);
        v.push_back({c.lsn, c.hsn, c.stx});
    }
    return v;
}

void expectBursts(const std::string& where, const std::vector<Burst>& want, const ChunkList& out) {
    const std::vector<Burst> got = burstsOf(out);
    ASSERT_EQ(want.size(), got.size()) << where;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].lsn, got[i].lsn) << where << ", burst " << i;
        EXPECT_EQ(want[i].hsn, got[i].hsn) << where << ", burst " << i;
        EXPECT_NEAR(want[i].time, got[i].time, TOL) << where << ", burst " << i;
    }
}

// Acknowledgements as the sink sends them: 20 wire bytes per packet.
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

void step(Tcpsrc& src, double t, ChunkList in = {}) { src.update(t, STEP, &in, &src.out); }

// Steps with nothing delivered from t while t < until; returns every burst
// emitted meanwhile and leaves t at the first step not taken.
std::vector<Burst> runSilent(Tcpsrc& src, double& t, double until) {
    std::vector<Burst> all;
    for (; t < until; t += STEP) {
        step(src, t);
        for (const Burst& b : burstsOf(src.out)) all.push_back(b);
    }
    return all;
}

// The example transfer: 5000 bytes from 0.22, the first acknowledgement
// received over 0.30 to 0.31.
class TcpsrcFirstRtt : public ::testing::Test {
protected:
    Tcpsrc src{1, nullptr, 0.22, 5000};
    double t = 0;

    void startAndFirstAck() {
        EXPECT_TRUE(runSilent(src, t, 0.2 - TOL).empty()) << "before the step containing 0.22";
        step(src, t);
        expectBursts("start", {{0, 1000, 0.22}}, src.out);
        EXPECT_TRUE(src.timing);
        EXPECT_EQ(500, src.timedsn);
        EXPECT_NEAR(0.22, src.timesent, TOL);
        EXPECT_TRUE(src.timerset);
        EXPECT_NEAR(1.22, src.rtxtime, TOL);
        EXPECT_EQ(1000, src.sentsize);
        t += STEP;
        EXPECT_TRUE(runSilent(src, t, 0.3 - TOL).empty()) << "waiting for the first ack";

        step(src, t, {ack(0, 1000, 0.30, 0.31)});
        expectBursts("first ack", {{1000, 3000, 0.31}}, src.out);
        EXPECT_EQ(1000, src.getAckdSn());
        EXPECT_EQ(2000, src.getCwSize());
        EXPECT_NEAR(0.09, src.srtt, TOL);
        EXPECT_NEAR(0.045, src.rttvar, TOL);
        EXPECT_EQ(1500, src.timedsn);
        EXPECT_NEAR(0.31, src.timesent, TOL);
        EXPECT_NEAR(1.31, src.rtxtime, TOL);  // 0.09 + 4 * 0.045 is below the 1 s floor
        EXPECT_EQ(3000, src.getSentSn());
        EXPECT_EQ(3000, src.getSentSize());
        t += STEP;
    }
};

TEST_F(TcpsrcFirstRtt, SecondSampleIsTakenWhenTheMeasuredPacketIsAcked) {
    startAndFirstAck();
    // One chunk acknowledging [1000, 3000): the sample must fall at 2000,
    // the end of the packet holding byte 1500, not at the end of the chunk.
    step(src, t, {ack(1000, 3000, 0.40, 0.42)});
    expectBursts("second ack", {{3000, 5000, 0.41}}, src.out);
    EXPECT_NEAR(0.75 * 0.045 + 0.25 * 0.01, src.rttvar, TOL);
    EXPECT_NEAR(0.875 * 0.09 + 0.125 * 0.10, src.srtt, TOL);
    EXPECT_EQ(3000, src.ackdsn);
    EXPECT_EQ(4000, src.cwsize);  // slow start: one byte per byte acknowledged
    EXPECT_EQ(3500, src.timedsn);
    EXPECT_NEAR(1.41, src.rtxtime, TOL);
}

TEST_F(TcpsrcFirstRtt, TimeoutsBackOffFromTheSampledTimeoutUpTo60) {
    startAndFirstAck();
    // srtt + 4 rttvar = 0.27: spacings 1 (the restart), 1 (0.54 raised to the
    // floor), then doubling from 1.08 until the 60 s cap.
    const std::vector<Burst> got = runSilent(src, t, 260);
    const double gaps[] = {1, 1, 1.08, 2.16, 4.32, 8.64, 17.28, 34.56, 60, 60, 60};
    ASSERT_EQ(std::size(gaps), got.size());
    double at = 0.31;
    for (size_t i = 0; i < got.size(); ++i) {
        at += gaps[i];
        EXPECT_EQ(1000, got[i].lsn) << "timeout " << i;
        EXPECT_EQ(2000, got[i].hsn) << "timeout " << i;
        EXPECT_NEAR(at, got[i].time, 1e-6) << "timeout " << i;
    }
    EXPECT_EQ(1000, src.cwsize);
    EXPECT_EQ(2000, src.ssthresh);  // half of two packets in flight, raised to two packets
    EXPECT_EQ(2000, src.sndnxt);
}

// After timeouts the multiplier returns to its start only with a round-trip
// sample: the acknowledgement of a resent packet gives none (it cannot tell
// which copy came back), the next one of a packet sent once does.
TEST_F(TcpsrcFirstRtt, ASampleAfterTimeoutsResetsTheBackoff) {
    startAndFirstAck();
    EXPECT_EQ(3u, runSilent(src, t, 4.0).size());  // timeouts at 1.31, 2.31 and 3.39
    EXPECT_EQ(16, src.backoff);

    step(src, t, {ack(1000, 2000, t, t + 0.01)});
    expectBursts("ack of the resent packet", {{2000, 4000, t + 0.01}}, src.out);
    EXPECT_EQ(16, src.backoff) << "no sample from a resent packet";
    t += STEP;

    step(src, t, {ack(2000, 4000, t, t + 0.02)});
    EXPECT_EQ(4000, src.ackdsn);
    EXPECT_EQ(2, src.backoff);
    EXPECT_NEAR(0.875 * 0.09 + 0.125 * (STEP + 0.01), src.srtt, TOL);
}

TEST(Tcpsrc, WithoutASampleTheTimeoutIsOneSecond) {
    Tcpsrc src(0, nullptr, 0.0, 5000);
    double t = 0;
    const std::vector<Burst> got = runSilent(src, t, 5.5);
    expectBursts("silence", {}, ChunkList{});
    ASSERT_EQ(6u, got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(0, got[i].lsn) << "send " << i;
        EXPECT_EQ(1000, got[i].hsn) << "send " << i;
        EXPECT_EQ(double(i), got[i].time) << "send " << i;  // sums of whole seconds: exact
    }
    EXPECT_EQ(0, src.srtt);
    EXPECT_EQ(0, src.rttvar);
    EXPECT_EQ(6000, src.sentsize);
}

// The multiplier doubles at every timeout and is never reset; after some
// thirty timeouts it would overflow and the spacing would fall back to the
// floor instead of staying at the cap.
TEST(Tcpsrc, LongSilenceKeepsTheTimeoutAtTheCap) {
    Tcpsrc src(1, nullptr, 0.0, 5000);
    src.srtt = 0.27;
    src.timerset = true;
    for (int i = 0; i < 40; ++i) {
        const double before = src.rtxtime;
        src.timeout();
        if (i >= 10) {
            EXPECT_NEAR(60, src.rtxtime - before, TOL) << "timeout " << i;
        }
        EXPECT_GT(src.backoff, 0) << "timeout " << i;
    }
}

TEST(Tcpsrc, StarttimeAtAStepsEndStartsOnce) {
    const double t = 0.2;
    Tcpsrc src(0, nullptr, t + STEP, 5000);
    step(src, t);
    expectBursts("step ending at starttime", {{0, 1000, t + STEP}}, src.out);
    EXPECT_EQ(t + STEP + 1.0, src.rtxtime);
    // The next step starts at starttime and takes the start branch again: it
    // sends nothing more and looks at no acknowledgement.
    step(src, t + STEP, {ack(0, 1000, t + STEP, t + STEP + 0.01)});
    expectBursts("step starting at starttime", {}, src.out);
    EXPECT_EQ(0, src.ackdsn);
    EXPECT_EQ(1000, src.sentsize);
    EXPECT_EQ(t + STEP + 1.0, src.rtxtime);
}

TEST(Tcpsrc, CompletionStopsTheTimerAndMoreDataReopens) {
    Tcpsrc src(0, nullptr, 0.0, 2000);
    step(src, 0.0);
    step(src, 0.05, {ack(0, 1000, 0.06, 0.07)});
    expectBursts("first ack", {{1000, 2000, 0.07}}, src.out);
    step(src, 0.1, {ack(1000, 2000, 0.11, 0.12)});
    expectBursts("completing ack", {}, src.out);
    EXPECT_EQ(2000, src.ackdsn);
    EXPECT_FALSE(src.timerset);

    double t = 0.15;
    src.out.push_back(Flowchunk{.lsn = 1, .hsn = 2});  // last step's output, to be dropped
    EXPECT_TRUE(runSilent(src, t, 3.0).empty()) << "no timeout after completion";
    EXPECT_TRUE(src.out.empty());
    EXPECT_EQ(2000, src.sentsize);

    EXPECT_EQ(8000, src.addAppData(6000));
    const double now = t;
    step(src, now);
    // Sent from sentsn with the window grown by the two acknowledgements.
    expectBursts("reopened", {{2000, 5000, now + STEP}}, src.out);
    EXPECT_TRUE(src.timerset);
    EXPECT_NEAR(now + STEP + 1.0, src.rtxtime, TOL);
    EXPECT_EQ(5000, src.sentsn);
    EXPECT_EQ(5000, src.sndnxt);  // no resend pending: the window start moves along
    EXPECT_EQ(5000, src.sentsize);

    // The first acknowledgement of the reopened window sends only what lies
    // beyond sentsn: the packets still in flight are not sent again.
    step(src, now + STEP, {ack(2000, 3000, now + 0.06, now + 0.07)});
    expectBursts("after reopening", {{5000, 7000, now + 0.07}}, src.out);
    EXPECT_EQ(4000, src.cwsize);
    EXPECT_EQ(7000, src.sentsize);
}

TEST(Tcpsrc, AddAppDataRejectsWhatCouldNeverComplete) {
    struct Row {
        const char* name;
        Seq datasize;
        int n;
        const char* msg;  // null: accepted
    };
    const Row rows[] = {
        {"adds", 5000, 3000, nullptr},
        {"past the largest int", 2147483000, 2000000000, nullptr},
        {"zero", 5000, 0, "datasize 0 <=  0"},
        {"negative", 5000, -1000, "datasize -1000 <=  0"},
        {"partial packet", 5000, 1500, "datasize 1500 not a multiple of 1000"},
    };
    for (const Row& row : rows) {
        Tcpsrc src(1, nullptr, 0.0, row.datasize);
        if (row.msg == nullptr) {
            EXPECT_EQ(row.datasize + row.n, src.addAppData(row.n)) << row.name;
            EXPECT_EQ(row.datasize + row.n, src.datasize) << row.name;
            continue;
        }
        try {
            src.addAppData(row.n);
            ADD_FAILURE() << row.name << ": no exception";
        } catch (const VelkApiException& e) {
            EXPECT_EQ(row.msg, e.msg) << row.name;
        }
        EXPECT_EQ(row.datasize, src.datasize) << row.name;
    }
}

TEST(Tcpsrc, IncreaseWindowByRegime) {
    struct Row {
        const char* name;
        double cwsize;
        double ssthresh;
        int n;
        double want;
    };
    const Row rows[] = {
        {"slow start", 1000, 200000, 1000, 2000},
        {"slow start up to the threshold", 4000, 5000, 1000, 5000},
        {"crossing the threshold", 4000, 5000, 2000, 5000 + 1000 * 1000 / 5000.0},
        {"congestion avoidance", 10000, 5000, 1000, 10000 + 1000 * 1000 / 10000.0},
    };
    for (const Row& row : rows) {
        Tcpsrc src(1, nullptr, 0.0, 100000);
        src.cwsize = row.cwsize;
        src.ssthresh = row.ssthresh;
        src.increaseWindow(row.n);
        EXPECT_DOUBLE_EQ(row.want, src.cwsize) << row.name;
    }
}

// Ten packets in flight: acknowledged up to 10000, sent up to 20000.
class TcpsrcInFlight : public ::testing::Test {
protected:
    static void inFlight(Tcpsrc& src) {
        src.ackdsn = 10000;
        src.sndnxt = src.sentsn = 20000;
        src.nexttimedsn = 20500;
        src.cwsize = 12000;
        src.timerset = true;
        src.rtxtime = 100;
    }
};

// The events at which the variants differ, each from ten packets in flight.
// Four duplicate packets in one chunk received over 1.00 to 1.04; the third
// ends at 1.03.
void threeDuplicates(Tcpsrc& src) { step(src, 1.0, {dupAck(11000, 15000, 10000, 1.0, 1.04)}); }

void twoDuplicates(Tcpsrc& src) { step(src, 1.0, {dupAck(11000, 13000, 10000, 1.0, 1.02)}); }

// A fast retransmit at 1.03, then two packets newly acknowledged: the first
// is below recover unless the retransmit moved it there.
void partialAck(Tcpsrc& src) {
    step(src, 1.0, {dupAck(11000, 14000, 10000, 1.0, 1.03)});
    step(src, 1.1, {ack(10000, 12000, 1.1, 1.12)});
}

// Two timeouts in a row with two duplicate packets counted.
void twoTimeouts(Tcpsrc& src) {
    src.dupbytes = 2000;
    src.rtxtime = 1.02;
    src.timeout();
    src.timeout();
}

// One row per variant and event: whether and what it sends, the window, the
// recovery state and point. -1 and 3 are srctypes of no variant; the
// connection check lets the negative one through.
TEST_F(TcpsrcInFlight, EachVariantsRuleByEvent) {
    struct Row {
        const char* name;
        int srctype;
        void (*event)(Tcpsrc&);
        int recover;  // before the event
        std::vector<Burst> bursts;
        double ssthresh;
        double cwsize;
        int ackdsn;
        int sndnxt;
        bool inrecovery;
        int recoverAfter;
        int dupbytes;
        int inflation;
    };
    const Row rows[] = {
        // The fourth duplicate inflates the window during recovery.
        {"reno, three duplicates", 1, threeDuplicates, 0, {{10000, 11000, 1.03}}, 5000, 9000, 10000,
         20000, true, 11000, 0, 0},
        {"newreno, three duplicates", 0, threeDuplicates, 0, {{10000, 11000, 1.03}}, 5000, 9000,
         10000, 20000, true, 20000, 0, 0},
        // No recovery: one packet of window, resending from the lost packet on.
        {"tahoe, three duplicates", 2, threeDuplicates, 0, {{10000, 11000, 1.03}}, 6000, 1000, 10000,
         11000, false, 0, 1000, 0},
        // Not cut at the threshold: the retransmit waits for the chunk's end.
        {"no variant, three duplicates", 3, threeDuplicates, 0, {{10000, 11000, 1.04}}, 5000, 8000,
         10000, 20000, true, 0, 0, 0},
        // Losses of a window already recovered from: no retransmit, and the
        // duplicates past the threshold leave the window as it is (each used
        // to add a packet of inflation, without bound). The window had room
        // for two packets beyond the flight before the duplicates came.
        {"newreno, three duplicates, same window", 0, threeDuplicates, 10000, {{20000, 22000, 1.05}},
         200000, 12000, 10000, 22000, false, 10000, 4000, 0},
        // Below the threshold the window opens by the duplicates, except in
        // Tahoe, which sends only the two packets its window had room for.
        {"newreno, two duplicates", 0, twoDuplicates, 0, {{20000, 24000, 1.05}}, 200000, 12000, 10000,
         24000, false, 0, 2000, 2000},
        {"reno, two duplicates", 1, twoDuplicates, 0, {{20000, 24000, 1.05}}, 200000, 12000, 10000,
         24000, false, 0, 2000, 2000},
        {"tahoe, two duplicates", 2, twoDuplicates, 0, {{20000, 22000, 1.05}}, 200000, 12000, 10000,
         22000, false, 0, 2000, 0},
        {"no variant, two duplicates", -1, twoDuplicates, 0, {{20000, 24000, 1.05}}, 200000, 12000,
         10000, 24000, false, 0, 2000, 2000},
        // NewReno resends each next hole and stays in recovery; Reno's
        // recovery ended at the first packet, the second grows the window;
        // Tahoe had none and resends from the acknowledgement on; a value of
        // no variant keeps its recovery point and does nothing.
        {"newreno, partial ack", 0, partialAck, 0, {{11000, 12000, 1.11}, {12000, 13000, 1.12}}, 5000,
         8000, 12000, 20000, true, 20000, 0, 0},
        {"reno, partial ack", 1, partialAck, 0, {}, 5000, 5000 + 1000 * 1000 / 5000.0, 12000, 20000,
         false, 11000, 0, 0},
        {"tahoe, partial ack", 2, partialAck, 0, {{12000, 15000, 1.12}}, 6000, 3000, 12000, 15000,
         false, 0, 0, 0},
        {"no variant, partial ack", -1, partialAck, 30000, {}, 5000, 8000, 12000, 20000, true, 30000,
         0, 0},
        // Half the flight once in a series, or in Tahoe half the window at
        // every timeout, keeping the duplicates; NewReno moves its recovery
        // point to the window's end each time.
        {"newreno, two timeouts", 0, twoTimeouts, 7000, {{10000, 11000, 1.02}, {10000, 11000, 2.02}},
         5000, 1000, 10000, 11000, false, 11000, 0, 0},
        {"reno, two timeouts", 1, twoTimeouts, 7000, {{10000, 11000, 1.02}, {10000, 11000, 2.02}},
         5000, 1000, 10000, 11000, false, 7000, 0, 0},
        {"tahoe, two timeouts", 2, twoTimeouts, 7000, {{10000, 11000, 1.02}, {10000, 11000, 2.02}},
         500, 1000, 10000, 11000, false, 7000, 2000, 0},
        {"no variant, two timeouts", -1, twoTimeouts, 7000,
         {{10000, 11000, 1.02}, {10000, 11000, 2.02}}, 5000, 1000, 10000, 11000, false, 7000, 0, 0},
    };
    for (const Row& row : rows) {
        Tcpsrc src(row.srctype, nullptr, 0.0, 100000);
        inFlight(src);
        src.recover = row.recover;
        row.event(src);
        expectBursts(row.name, row.bursts, src.out);
        EXPECT_EQ(row.ssthresh, src.ssthresh) << row.name;
        EXPECT_DOUBLE_EQ(row.cwsize, src.cwsize) << row.name;
        EXPECT_EQ(row.ackdsn, src.ackdsn) << row.name;
        EXPECT_EQ(row.sndnxt, src.sndnxt) << row.name;
        EXPECT_EQ(row.inrecovery, src.inrecovery) << row.name;
        EXPECT_EQ(row.recoverAfter, src.recover) << row.name;
        EXPECT_EQ(row.dupbytes, src.dupbytes) << row.name;
        EXPECT_EQ(row.inflation, src.inflation) << row.name;
    }
}

// Limited transmit lets two duplicates send two packets beyond the window;
// the next new acknowledgement ends it, so the usable window is cwsize again
// and nothing still in flight goes a second time.
TEST_F(TcpsrcInFlight, LimitedTransmitEndsWithTheNextNewAck) {
    for (int srctype : {0, 1}) {
        const std::string name = "srctype " + std::to_string(srctype);
        Tcpsrc src(srctype, nullptr, 0.0, 100000);
        inFlight(src);
        step(src, 1.0, {dupAck(11000, 13000, 10000, 1.0, 1.02)});
        expectBursts(name + ", duplicates", {{20000, 24000, 1.05}}, src.out);
        EXPECT_EQ(2000, src.inflation) << name;
        EXPECT_EQ(24000, src.sndnxt) << name;

        step(src, 1.1, {ack(10000, 11000, 1.1, 1.11)});
        EXPECT_EQ(0, src.inflation) << name;
        EXPECT_EQ(13000, src.cwsize) << name;
        expectBursts(name + ", new ack", {}, src.out);  // 11000 + 13000 is what was sent
        EXPECT_EQ(4000, src.sentsize) << name << ": only the limited-transmit packets";
    }
}

TEST_F(TcpsrcInFlight, RenoRecoveryEndsAtRecover) {
    struct Row {
        const char* name;
        Flowchunk next;
        int ackdsn;
        double cwsize;
    };
    const Row rows[] = {
        {"ack of exactly recover", ack(10000, 11000, 1.1, 1.11), 11000, 5000},
        // The excess beyond recover grows the window in congestion avoidance.
        {"ack beyond recover", dupAck(14000, 15000, 13000, 1.1, 1.11), 13000,
         5000 + 2000 * 1000 / 5000.0},
    };
    for (const Row& row : rows) {
        Tcpsrc src(1, nullptr, 0.0, 100000);
        inFlight(src);
        step(src, 1.0, {dupAck(11000, 14000, 10000, 1.0, 1.03)});
        ASSERT_TRUE(src.inrecovery) << row.name;
        EXPECT_EQ(8000, src.cwsize) << row.name;
        step(src, 1.1, {row.next});
        EXPECT_FALSE(src.inrecovery) << row.name;
        EXPECT_EQ(row.ackdsn, src.ackdsn) << row.name;
        EXPECT_DOUBLE_EQ(row.cwsize, src.cwsize) << row.name;
        expectBursts(row.name, {}, src.out);  // the window stays below what was sent
    }
}

TEST_F(TcpsrcInFlight, NewRenoPartialAcksResendEachHole) {
    Tcpsrc src(0, nullptr, 0.0, 100000);
    inFlight(src);
    step(src, 1.0, {dupAck(11000, 14000, 10000, 1.0, 1.03)});
    ASSERT_TRUE(src.inrecovery);
    EXPECT_EQ(20000, src.recover);

    // Two packets acknowledged at once are taken one at a time: each is a
    // partial acknowledgement resending the next packet; only the first
    // restarts the timer.
    step(src, 1.1, {ack(10000, 12000, 1.1, 1.12)});
    expectBursts("partial acks", {{11000, 12000, 1.11}, {12000, 13000, 1.12}}, src.out);
    EXPECT_TRUE(src.inrecovery);
    EXPECT_EQ(12000, src.ackdsn);
    EXPECT_EQ(8000, src.cwsize);  // deflated by what was acked, one packet added back
    EXPECT_TRUE(src.partialrearmed);
    EXPECT_NEAR(2.11, src.rtxtime, TOL);

    // A jump to recover ends recovery; the window falls to ssthresh and the
    // end of the step sends what it allows beyond sentsn.
    step(src, 1.2, {dupAck(13000, 14000, 20000, 1.2, 1.21)});
    EXPECT_FALSE(src.inrecovery);
    EXPECT_EQ(20000, src.ackdsn);
    EXPECT_EQ(5000, src.cwsize);
    expectBursts("full ack", {{20000, 25000, 1.25}}, src.out);
}

// Duplicates during recovery inflate the window, and what it sends moves
// sndnxt past the flight of the loss. A recovery with several holes that ends
// in a timeout halves that flight, never the larger one: otherwise every such
// timeout raised ssthresh instead of lowering it.
TEST_F(TcpsrcInFlight, TimeoutInRecoveryHalvesTheFlightOfTheLoss) {
    for (int srctype : {0, 1}) {
        const std::string name = "srctype " + std::to_string(srctype);
        Tcpsrc src(srctype, nullptr, 0.0, 100000);
        inFlight(src);
        step(src, 1.0, {dupAck(11000, 14000, 10000, 1.0, 1.03)});
        ASSERT_TRUE(src.inrecovery) << name;
        ASSERT_EQ(5000, src.ssthresh) << name;
        // Ten more duplicates: the window grows to 18000 and sends up to 28000.
        step(src, 1.1, {dupAck(14000, 24000, 10000, 1.1, 1.14)});
        ASSERT_EQ(28000, src.sndnxt) << name;
        ASSERT_TRUE(src.inrecovery) << name;
        src.rtxtime = 1.2;
        step(src, 1.2);
        EXPECT_FALSE(src.inrecovery) << name;
        EXPECT_EQ(5000, src.ssthresh) << name << ": half of the 10000 in flight at the loss";
        EXPECT_EQ(11000, src.sndnxt) << name;
    }
}

TEST_F(TcpsrcInFlight, TimerExpiringInsideAChunkFiresOnAPacketEdge) {
    Tcpsrc src(1, nullptr, 0.0, 100000);
    inFlight(src);
    src.rtxtime = 1.005;
    // Two duplicate packets over 1.00 to 1.02: the expiry moves to the edge
    // at 12000 (1.01) and fires when the second packet starts.
    step(src, 1.0, {dupAck(11000, 13000, 10000, 1.0, 1.02)});
    expectBursts("timeout", {{10000, 11000, 1.01}}, src.out);
    EXPECT_NEAR(2.01, src.rtxtime, TOL);
    EXPECT_EQ(4, src.backoff);
    EXPECT_EQ(1000, src.cwsize);
    EXPECT_EQ(5000, src.ssthresh);
    EXPECT_EQ(11000, src.sndnxt);
    EXPECT_EQ(1000, src.dupbytes);  // the timeout reset it; the second packet counts
}

// An acknowledgement that jumps, or that starts beyond the acknowledgement
// point, is taken one packet at a time, so each packet is its own event.
TEST(Tcpsrc, AcknowledgementsAreTakenOnePacketAtATime) {
    struct Row {
        const char* name;
        int sentsn;  // and sndnxt; acknowledged up to 1000
        double cwsize;
        double ssthresh;
        Flowchunk chunk;
        std::vector<Burst> bursts;
        double cwsizeAfter;
        int ackdsn;
        int dupbytes;
        int inflation;
    };
    const Row rows[] = {
        // The first packet carries the jump to 3000; the second duplicates
        // it and opens one packet of limited transmit at the step's end.
        {"type 2 jump", 5000, 4000, 200000, dupAck(1000, 3000, 3000, 1.0, 1.02),
         {{5000, 9000, 1.01}, {9000, 10000, 1.05}}, 6000, 3000, 1000, 1000},
        // After a lost acknowledgement: two increases in congestion
        // avoidance, the second from the already grown window.
        {"type 1 beyond the point", 20000, 10000, 5000, ack(3000, 5000, 1.0, 1.02), {},
         10300 + 1000 * 1000 / 10300.0, 5000, 0, 0},
    };
    for (const Row& row : rows) {
        Tcpsrc src(1, nullptr, 0.0, 100000);
        src.ackdsn = 1000;
        src.sndnxt = src.sentsn = row.sentsn;
        src.nexttimedsn = src.sentsn + 500;
        src.cwsize = row.cwsize;
        src.ssthresh = row.ssthresh;
        src.timerset = true;
        src.rtxtime = 100;
        step(src, 1.0, {row.chunk});
        expectBursts(row.name, row.bursts, src.out);
        EXPECT_DOUBLE_EQ(row.cwsizeAfter, src.cwsize) << row.name;
        EXPECT_EQ(row.ackdsn, src.ackdsn) << row.name;
        EXPECT_EQ(row.dupbytes, src.dupbytes) << row.name;
        EXPECT_EQ(row.inflation, src.inflation) << row.name;
    }
}

TEST(Tcpsrc, StaleAcknowledgementsAreSkipped) {
    Tcpsrc src(1, nullptr, 0.0, 100000);
    src.ackdsn = 5000;
    src.sndnxt = src.sentsn = 10000;
    src.cwsize = 5000;
    src.timerset = true;
    src.rtxtime = 100;
    step(src, 1.0, {ack(3000, 5000, 1.0, 1.01), dupAck(6000, 9000, 4000, 1.01, 1.02)});
    expectBursts("stale", {}, src.out);
    EXPECT_EQ(5000, src.ackdsn);
    EXPECT_EQ(0, src.dupbytes);
    EXPECT_EQ(5000, src.cwsize);
}

// The acknowledgement that completes a transfer can be followed, in the
// same step, by duplicates of it (answers to spurious retransmissions).
// Three packets' worth of them used to take a fast retransmit of the packet
// after the last one: a sink then received bytes beyond datasize (found by
// the fuzzer; fuzz/regressions holds the input).
TEST(Tcpsrc, NoFastRetransmitOnceEverythingIsAcknowledged) {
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
