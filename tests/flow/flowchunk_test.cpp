/*
 * Checks how a Flowchunk, a range of sequence numbers with byte counts and send and receive
 * intervals, is joined to another, cut in two, mapped between fraction, time and sequence number,
 * and printed. In the table tests a row's chunk is copied, the operation runs on the copy, and the
 * outcome is compared with the row. Where an operation may print a diagnostic it runs inside
 * capture::printed, and the text counts as part of the result, so an empty text demands silence.
 * One test replaces the table by seeded random chunks and checks only what must hold for all of
 * them.
 */
#include "flow/flowchunk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hostkit/stdoutcapture.h"

namespace {

// Ordered comparisons with NaN are false, so it can slip past a clamp built from plain less-than
// and greater-than tests. The table rows that use it expect lsn.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
// Computed doubles are compared within this; exact ones are exact anyway.
constexpr double TOL = 1e-9;

// Integer fields must match exactly, doubles within TOL. A field missing here could go wrong in
// merge, append or a gap split unnoticed, so a new field of Flowchunk needs its own line.
void expectChunk(const Flowchunk& want, const Flowchunk& got) {
    EXPECT_EQ(want.type, got.type);
    EXPECT_EQ(want.psz, got.psz);
    EXPECT_EQ(want.lsn, got.lsn);
    EXPECT_EQ(want.hsn, got.hsn);
    EXPECT_EQ(want.acksn, got.acksn);
    EXPECT_NEAR(want.size, got.size, TOL);
    EXPECT_NEAR(want.lsize, got.lsize, TOL);
    EXPECT_NEAR(want.stx, got.stx, TOL);
    EXPECT_NEAR(want.etx, got.etx, TOL);
    EXPECT_NEAR(want.srx, got.srx, TOL);
    EXPECT_NEAR(want.erx, got.erx, TOL);
    EXPECT_NEAR(want.rate, got.rate, TOL);
    EXPECT_NEAR(want.cvsq, got.cvsq, TOL);
    EXPECT_NEAR(want.cvsq2, got.cvsq2, TOL);
}

// Finds a division by a zero length even where no exact value is expected: 0/0 gives NaN and x/0
// an infinity. A new double field has to be added to the list by hand.
bool allFinite(const Flowchunk& c) {
    for (double v : {c.size, c.lsize, c.stx, c.etx, c.srx, c.erx, c.rate, c.cvsq, c.cvsq2})
        if (!std::isfinite(v)) return false;
    return true;
}

// Three packets [0, 3000) sent over [1, 4] and received over [2, 5].
Flowchunk threePackets() {
    // Each packet takes one second on both sides, so sequence 2000, send time 3 and receive time 4
    // are the same point. size and lsize differ, which shows what splitAtSize divides by: 2000 is
    // 2/3 of lsize 3000, but only about 0.651 of size 3072.
    return {.type = 0, .psz = 1024, .lsn = 0, .hsn = 3000, .acksn = 7, .size = 3072, .lsize = 3000,
            .stx = 1, .etx = 4, .srx = 2, .erx = 5, .rate = 9, .cvsq = 0.3, .cvsq2 = 0.4};
}

// Works on a copy, so a shared constant such as data or dupAck can serve for several expected
// values that differ in lsize alone.
Flowchunk withLsize(Flowchunk c, double lsize) {
    c.lsize = lsize;
    return c;
}

// merge spans both chunks: the lower starts, the higher ends, and acksn 9 out of 5 and 9. append
// keeps its own start and acksn and takes only hsn, etx and erx from the other. Both add size and
// lsize, and both keep type, psz and rate of the receiving chunk unless that chunk is empty, in
// which case these come from the other.
TEST(FlowchunkMerge, GuardsRangesAndWeighting) {
    const Flowchunk data = threePackets();
    // An empty range without size, carrying nothing but lsize. Its 9000 and 100 lie far outside
    // data, so they would show up as hsn and etx if a gap were allowed to widen the ranges.
    const Flowchunk gap{.lsn = 9000, .hsn = 9000, .lsize = 5, .stx = 100, .etx = 100};
    const Flowchunk small{.type = 1, .psz = 20, .lsn = 1000, .hsn = 2000, .acksn = 5, .size = 8, .lsize = 1,
                          .stx = 2, .etx = 3, .srx = 2.5, .erx = 3.5, .rate = 7, .cvsq = 0.2, .cvsq2 = 0.6};
    // Starts below small but also ends below it in sequence numbers, 1500 against 2000, while its
    // times enclose small's. The expected [0, 2000) therefore needs lsn from one chunk and hsn
    // from the other.
    const Flowchunk wide{.type = 2, .psz = 1024, .lsn = 0, .hsn = 1500, .acksn = 9, .size = 8, .lsize = 2,
                         .stx = 1, .etx = 4, .srx = 2, .erx = 6, .rate = 1, .cvsq = 0.5, .cvsq2 = 0.0};
    // The sum 0.00005 is too small to weigh by, so plain means are expected: (0.2 + 0.5) / 2 =
    // 0.35 and (0.6 + 0) / 2 = 0.3. Weighing would give 5/8 * 0.2 + 3/8 * 0.5 = 0.3125 for cvsq.
    Flowchunk tiny1 = small, tiny2 = wide;
    tiny1.size = 0.00002;
    tiny2.size = 0.00003;
    // tail begins at sequence 1000, where head ends. It differs from head in type, psz, acksn and
    // rate, so the expected chunk shows that append leaves those four alone.
    const Flowchunk head{.psz = 1024, .lsn = 0, .hsn = 1000, .acksn = 3, .size = 1024, .lsize = 10,
                         .stx = 1, .etx = 2, .srx = 1.5, .erx = 2.5, .rate = 4, .cvsq = 0.2, .cvsq2 = 0.2};
    const Flowchunk tail{.type = 2, .psz = 20, .lsn = 1000, .hsn = 3000, .acksn = 8, .size = 2048, .lsize = 20,
                         .stx = 2, .etx = 4, .srx = 2.5, .erx = 4.5, .rate = 1, .cvsq = 0.5, .cvsq2 = 0.7};

    struct Row {
        const char* name;
        bool append;
        Flowchunk self, other, want;
    };
    // The receiving chunk weighs S / (S + s), where S is already the sum of both sizes and s the
    // size of the other: 16 / 24 = 2/3 and 3072 / 5120 = 0.6. Averaging before adding the sizes
    // would turn these weights into 1/2 and 1/3.
    const std::vector<Row> rows = {
        {"merge into a reset chunk copies other", false, {}, data, data},
        {"append into a reset chunk copies other", true, {}, data, data},
        {"merge into a gap gives other plus the gap's lsize", false, gap, data, withLsize(data, 3005)},
        {"append into a gap gives other plus the gap's lsize", true, gap, data, withLsize(data, 3005)},
        {"merge of a gap adds only its lsize", false, data, gap, withLsize(data, 3005)},
        {"append of a gap adds only its lsize", true, data, gap, withLsize(data, 3005)},
        // S = 16 against s = 8: cvsq = 2/3 * 0.2 + 1/3 * 0.5, cvsq2 = 2/3 * 0.6.
        {"merge weighs equal sizes 2:1 and spans both", false, small, wide,
         {.type = 1, .psz = 20, .lsn = 0, .hsn = 2000, .acksn = 9, .size = 16, .lsize = 3,
          .stx = 1, .etx = 4, .srx = 2, .erx = 6, .rate = 7, .cvsq = 0.3, .cvsq2 = 0.4}},
        {"merge of sizes summing below the threshold averages plainly", false, tiny1, tiny2,
         {.type = 1, .psz = 20, .lsn = 0, .hsn = 2000, .acksn = 9, .size = 0.00005, .lsize = 3,
          .stx = 1, .etx = 4, .srx = 2, .erx = 6, .rate = 7, .cvsq = 0.35, .cvsq2 = 0.3}},
        // S = 3072 against s = 2048: w = 0.6.
        {"append takes the far end from other and keeps the rest", true, head, tail,
         {.psz = 1024, .lsn = 0, .hsn = 3000, .acksn = 3, .size = 3072, .lsize = 30,
          .stx = 1, .etx = 4, .srx = 1.5, .erx = 4.5, .rate = 4, .cvsq = 0.32, .cvsq2 = 0.4}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Flowchunk self = row.self;
        if (row.append) self.append(row.other);
        else self.merge(row.other);
        expectChunk(row.want, self);
    }
}

// seqAtFraction also writes to its argument: f becomes the fraction that the rounded sequence
// number stands for. Half of [0, 7) is 3.5, which rounds to 4, so f comes back as 4/7. Rounding
// applies to the sequence number itself and not to the offset from lsn: in [-7, 0) the middle is
// -3.5 and gives -4, whereas a rounded offset of 4 would give -3.
TEST(FlowchunkSeqAtFraction, RoundsHalvesAwayFromZeroAndStaysInRange) {
    struct Row {
        const char* name;
        int lsn, hsn;
        double f;
        int wantSn;
        double wantF;
        std::string text;
    };
    // 1.00005 exceeds 1 by less than the check's tolerance of 0.0001, so it is printed as well as
    // clamped; 1e300 and minus infinity are too far off and are clamped silently. The clamp has to
    // precede the conversion to int, because converting a double outside int's range is undefined.
    const std::vector<Row> rows = {
        {"middle of whole packets", 0, 3000, 0.5, 1500, 0.5, ""},
        {"half goes up", 0, 7, 0.5, 4, 4.0 / 7, ""},
        {"half below zero goes down", -7, 0, 0.5, -4, 3.0 / 7, ""},
        {"offset chunk", 1000, 1003, 1.0 / 3, 1001, 1.0 / 3, ""},
        {"start", 0, 3000, 0, 0, 0, ""},
        {"end", 0, 3000, 1, 3000, 1, ""},
        {"just past the end is reported and clamped", 0, 1000000, 1.00005, 1000000, 1,
         "  FLOWCHUNK violated_LeLe: AT 0/f/1 = 0 / 1.00005 / 1\n"},
        {"a point range maps every fraction to lsn", 500, 500, 0.7, 500, 0, ""},
        {"NaN maps to lsn", 0, 3000, NaN, 0, 0, ""},
        {"huge fraction clamps to hsn", 0, 3000, 1e300, 3000, 1, ""},
        {"minus infinity clamps to lsn", 0, 3000, -INF, 0, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Flowchunk c{.lsn = row.lsn, .hsn = row.hsn};
        double f = row.f;
        int sn = 0;
        const std::string text = capture::printed([&] { sn = c.seqAtFraction(f); });
        EXPECT_EQ(row.wantSn, sn);
        EXPECT_NEAR(row.wantF, f, TOL);
        EXPECT_EQ(row.text, text);
    }
}

// Holds only the fields that a split divides between its parts. The fields both parts inherit
// unchanged are compared with the original chunk instead.
struct Part {
    int lsn, hsn;
    double size, lsize, stx, etx, srx, erx;
};

// The trace names the part, since head and rest of one row fail on the same source lines.
void expectPart(const Part& want, const Flowchunk& got, const char* which) {
    SCOPED_TRACE(which);
    EXPECT_EQ(want.lsn, got.lsn);
    EXPECT_EQ(want.hsn, got.hsn);
    EXPECT_NEAR(want.size, got.size, TOL);
    EXPECT_NEAR(want.lsize, got.lsize, TOL);
    EXPECT_NEAR(want.stx, got.stx, TOL);
    EXPECT_NEAR(want.etx, got.etx, TOL);
    EXPECT_NEAR(want.srx, got.srx, TOL);
    EXPECT_NEAR(want.erx, got.erx, TOL);
}

// A named split turns its argument into a fraction, cuts at the nearest whole sequence number, and
// then sets the named quantity exactly on both sides. Send time 1.0002 is 0.2 sequence numbers
// into the chunk and rounds to 0, so the head is [0, 0) without bytes, yet its etx and the rest's
// stx are 1.0002. The receive times, which were not named, follow the rounded cut and stay at 2.
TEST(FlowchunkSplit, NamedSplitsOfThreePackets) {
    using Split = std::function<void(Flowchunk&, Flowchunk&)>;
    const Part whole{0, 3000, 3072, 3000, 1, 4, 2, 5};
    // An empty part is not a reset chunk: it keeps the position of the cut, sequence 3000 and
    // times 4 and 5, so the two parts still adjoin.
    const Part nothingAtEnd{3000, 3000, 0, 0, 4, 4, 5, 5};
    const Part twoThirds{0, 2000, 2048, 2000, 1, 3, 2, 4};
    const Part lastThird{2000, 3000, 1024, 1000, 3, 4, 4, 5};
    const std::string ltlt = "  FLOWCHUNK violated_LtLt: ";
    struct Row {
        const char* name;
        Split split;
        Part head, rest;
        std::string text;
    };
    // On a bound the check only prints; the split still goes ahead and leaves one part empty.
    // Length 0 prints two lines, the second being the one splitAtSeq gives for a sequence number
    // equal to lsn.
    const std::vector<Row> rows = {
        {"splitAtFraction halves", [](Flowchunk& c, Flowchunk& r) { c.splitAtFraction(r, 0.5); },
         {0, 1500, 1536, 1500, 1, 2.5, 2, 3.5}, {1500, 3000, 1536, 1500, 2.5, 4, 3.5, 5}, ""},
        {"splitAtSeq inside", [](Flowchunk& c, Flowchunk& r) { c.splitAtSeq(r, 2000); }, twoThirds, lastThird, ""},
        {"splitAtLength inside", [](Flowchunk& c, Flowchunk& r) { c.splitAtLength(r, 2000); }, twoThirds, lastThird,
         ""},
        {"splitAtSize inside", [](Flowchunk& c, Flowchunk& r) { c.splitAtSize(r, 2000); }, twoThirds, lastThird, ""},
        {"splitAtTime inside", [](Flowchunk& c, Flowchunk& r) { c.splitAtTime(r, 3); }, twoThirds, lastThird, ""},
        {"splitAtRxTime inside", [](Flowchunk& c, Flowchunk& r) { c.splitAtRxTime(r, 4); }, twoThirds, lastThird, ""},
        // The fraction rounds to sequence 0, but t itself lands on both sides.
        {"splitAtTime puts t on both sides after rounding",
         [](Flowchunk& c, Flowchunk& r) { c.splitAtTime(r, 1.0002); }, {0, 0, 0, 0, 1, 1.0002, 2, 2},
         {0, 3000, 3072, 3000, 1.0002, 4, 2, 5}, ""},
        {"splitAtRxTime puts tb on both sides after rounding",
         [](Flowchunk& c, Flowchunk& r) { c.splitAtRxTime(r, 2.0002); }, {0, 0, 0, 0, 1, 1, 2, 2.0002},
         {0, 3000, 3072, 3000, 1, 4, 2.0002, 5}, ""},
        {"splitAtSize puts sz on both sides after rounding",
         [](Flowchunk& c, Flowchunk& r) { c.splitAtSize(r, 0.1); }, {0, 0, 0, 0.1, 1, 1, 2, 2},
         {0, 3000, 3072, 2999.9, 1, 4, 2, 5}, ""},
        {"splitAtTime at etx reports and keeps everything", [](Flowchunk& c, Flowchunk& r) { c.splitAtTime(r, 4); },
         whole, nothingAtEnd, ltlt + "SPLIT stx/t/etx = 1 / 4 / 4\n"},
        {"splitAtRxTime at srx reports and gives everything away",
         [](Flowchunk& c, Flowchunk& r) { c.splitAtRxTime(r, 2); }, {0, 0, 0, 0, 1, 1, 2, 2}, whole,
         ltlt + "SPLIT srx/tb/erx = 2 / 2 / 5\n"},
        {"splitAtSeq at hsn reports", [](Flowchunk& c, Flowchunk& r) { c.splitAtSeq(r, 3000); }, whole, nothingAtEnd,
         ltlt + "SPLIT lsn/sn/hsn = 0 / 3000 / 3000\n"},
        {"splitAtLength 0 reports for the length and the sequence number",
         [](Flowchunk& c, Flowchunk& r) { c.splitAtLength(r, 0); }, {0, 0, 0, 0, 1, 1, 2, 2}, whole,
         ltlt + "SPLIT 0/ln/len = 0 / 0 / 3000\n" + ltlt + "SPLIT lsn/sn/hsn = 0 / 0 / 3000\n"},
        {"splitAtSize at lsize reports", [](Flowchunk& c, Flowchunk& r) { c.splitAtSize(r, 3000); }, whole,
         nothingAtEnd, ltlt + "SPLIT 0/sz/lsize = 0 / 3000 / 3000\n"},
    };
    const Flowchunk orig = threePackets();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Flowchunk c = orig;
        Flowchunk rest{.lsn = -1, .hsn = -1, .size = 99};  // overwritten by the split
        const std::string text = capture::printed([&] { row.split(c, rest); });
        EXPECT_EQ(row.text, text);
        expectPart(row.head, c, "head");
        expectPart(row.rest, rest, "rest");
        // These values are carried over and not computed, so they are compared exactly, without
        // TOL.
        for (const Flowchunk* part : {&c, &rest}) {
            EXPECT_EQ(orig.type, part->type);
            EXPECT_EQ(orig.psz, part->psz);
            EXPECT_EQ(orig.acksn, part->acksn);
            EXPECT_EQ(orig.rate, part->rate);
            EXPECT_EQ(orig.cvsq, part->cvsq);
            EXPECT_EQ(orig.cvsq2, part->cvsq2);
        }
    }
}

// With no sequence numbers to divide, splitAtSize shares out lsize alone: 4 of 10 leaves 4 and 6.
// Both parts keep the full size 20 and the same times, so here the sizes of the parts do not add
// up to the original size.
TEST(FlowchunkSplit, SplitAtSizeOfAGapKeepsTheSizeOnBothSides) {
    const Flowchunk dupAck{.type = 2, .psz = 20, .lsn = 4000, .hsn = 4000, .acksn = 4000, .size = 20,
                           .lsize = 10, .stx = 1, .etx = 2, .srx = 1.5, .erx = 2.5, .cvsq = 0.1};
    struct Row {
        const char* name;
        Flowchunk c;
        double sz;
        Flowchunk head, rest;
    };
    const std::vector<Row> rows = {
        {"pure gap", {.lsize = 5}, 2, {.lsize = 2}, {.lsize = 3}},
        {"zero-length chunk with a size", dupAck, 4, withLsize(dupAck, 4), withLsize(dupAck, 6)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Flowchunk c = row.c, rest;
        const std::string text = capture::printed([&] { c.splitAtSize(rest, row.sz); });
        EXPECT_EQ("", text);
        expectChunk(row.head, c);
        expectChunk(row.rest, rest);
    }
}

// Zero-length sequence ranges and time intervals are points: results stay
// finite and inside the chunk.
TEST(FlowchunkZeroDivisor, PointsGiveFiniteResultsInsideTheChunk) {
    // Each of these chunks makes a different divisor zero: pointRx the receive interval, pointSeq
    // the sequence range, burst both time intervals, and unqueued lsize.
    const Flowchunk pointRx{.lsn = 1000, .hsn = 3000, .size = 2048, .srx = 2, .erx = 2};
    const Flowchunk pointSeq{.type = 2, .lsn = 1000, .hsn = 1000, .size = 20, .lsize = 4,
                             .stx = 1, .etx = 2, .srx = 2, .erx = 3};
    const Flowchunk burst{.lsn = 0, .hsn = 3000, .size = 3072, .lsize = 3000, .stx = 1, .etx = 1, .srx = 1, .erx = 1};
    const Flowchunk unqueued{.lsn = 0, .hsn = 3000, .size = 3072, .stx = 1, .etx = 4, .srx = 2, .erx = 5};
    using Op = std::function<double(Flowchunk&, Flowchunk&)>;
    // want is a double so that one column can hold sequence numbers, times and sizes; ints convert
    // to it without loss.
    struct Row {
        const char* name;
        Flowchunk c;
        Op op;
        double want;
        std::string text;
    };
    // On a point the position relative to it decides: at or before it the result is the lower end,
    // after it the upper end. Splitting the burst at 1.5 is silent although 1.5 is outside the
    // interval, because half a second is far beyond the tolerance within which the check prints.
    const std::vector<Row> rows = {
        {"seqAtRxTime before a point interval gives lsn", pointRx,
         [](Flowchunk& c, Flowchunk&) { return c.seqAtRxTime(1.5); }, 1000, ""},
        {"seqAtRxTime at a point interval gives lsn", pointRx,
         [](Flowchunk& c, Flowchunk&) { return c.seqAtRxTime(2); }, 1000, ""},
        {"seqAtRxTime after a point interval gives hsn", pointRx,
         [](Flowchunk& c, Flowchunk&) { return c.seqAtRxTime(2.5); }, 3000, ""},
        {"seqAtRxTime at NaN gives lsn", pointRx, [](Flowchunk& c, Flowchunk&) { return c.seqAtRxTime(NaN); }, 1000,
         ""},
        {"rxTimeAtSeq at a point range gives srx", pointSeq,
         [](Flowchunk& c, Flowchunk&) { return c.rxTimeAtSeq(1000); }, 2, ""},
        {"rxTimeAtSeq after a point range gives erx", pointSeq,
         [](Flowchunk& c, Flowchunk&) { return c.rxTimeAtSeq(1500); }, 3, ""},
        {"rxTimeAtSeq beyond hsn clamps to erx", unqueued,
         [](Flowchunk& c, Flowchunk&) { return c.rxTimeAtSeq(4000); }, 5, ""},
        {"splitAtTime of a burst at its time leaves all in the rest", burst,
         [](Flowchunk& c, Flowchunk& r) {
             c.splitAtTime(r, 1);
             return r.size;
         },
         3072, "  FLOWCHUNK violated_LtLt: SPLIT stx/t/etx = 1 / 1 / 1\n"},
        {"splitAtTime of a burst after its time keeps all in the head", burst,
         [](Flowchunk& c, Flowchunk& r) {
             c.splitAtTime(r, 1.5);
             return c.size;
         },
         3072, ""},
        {"splitAtFraction of a point range leaves all in the rest", pointSeq,
         [](Flowchunk& c, Flowchunk& r) {
             c.splitAtFraction(r, 0.5);
             return r.size;
         },
         20, ""},
        {"splitAtSize of a chunk without lsize", unqueued,
         [](Flowchunk& c, Flowchunk& r) {
             c.splitAtSize(r, 0);
             return r.size;
         },
         3072, "  FLOWCHUNK violated_LtLt: SPLIT 0/sz/lsize = 0 / 0 / 0\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Flowchunk c = row.c, rest;
        double got = 0;
        const std::string text = capture::printed([&] { got = row.op(c, rest); });
        EXPECT_NEAR(row.want, got, TOL);
        EXPECT_EQ(row.text, text);
        EXPECT_TRUE(allFinite(c));
        EXPECT_TRUE(allFinite(rest));
        // A split shrinks c to its head and a query leaves it alone, so in both cases c must stay
        // within the original range.
        EXPECT_LE(row.c.lsn, c.lsn);
        EXPECT_LE(c.hsn, row.c.hsn);
    }
}

// Random chunks, degenerate ones included, and random fractions, wild ones
// included: the two parts always tile the chunk.
TEST(FlowchunkSplit, PartsTileTheChunkForAnyFraction) {
    // The fixed seed repeats the same cases on each run with the same standard library, and the
    // trace below names the iteration that failed.
    const unsigned seed = 20240611;
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> start(0, 100000), len(0, 5000), pick(0, 9);
    // Half of the range of spread lies outside [0, 1], so fractions that need clamping are common
    // even without the wild values.
    std::uniform_real_distribution<double> unit(0, 1), spread(-0.5, 1.5);
    const double wild[] = {NaN, INF, -INF, 1e300, -1e300};
    testing::internal::CaptureStdout();  // near misses print diagnostics
    for (int i = 0; i < 2000; ++i) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " iteration " + std::to_string(i));
        Flowchunk c;
        c.lsn = start(gen);
        c.hsn = c.lsn + (pick(gen) < 2 ? 0 : len(gen));
        // Tied to the length, so a zero-length chunk has size 0 here; points that do carry a size
        // are covered by the tables above.
        c.size = 1024.0 * c.length() / 1000;
        c.lsize = pick(gen) < 2 ? 0 : 10 * unit(gen);
        c.stx = unit(gen);
        // In about three of ten chunks the interval is a single point, which makes the time
        // divisor zero.
        c.etx = c.stx + (pick(gen) < 3 ? 0 : unit(gen));
        c.srx = c.etx;
        c.erx = c.srx + (pick(gen) < 3 ? 0 : unit(gen));
        const double f = pick(gen) < 2 ? wild[pick(gen) % 5] : spread(gen);
        // The split shrinks its own chunk to the head, so c stays untouched as the reference for
        // the checks below.
        Flowchunk head = c, rest;
        head.splitAtFraction(rest, f);
        ASSERT_TRUE(allFinite(head) && allFinite(rest)) << "f = " << f;
        EXPECT_EQ(c.lsn, head.lsn);
        EXPECT_LE(head.lsn, head.hsn);
        // The end of the head is the start of the rest, leaving neither a hole nor an overlap.
        // With the outer ends fixed at c's own, the parts cover exactly the original range.
        EXPECT_EQ(head.hsn, rest.lsn);
        EXPECT_LE(rest.lsn, rest.hsn);
        EXPECT_EQ(c.hsn, rest.hsn);
        EXPECT_GE(head.size, 0);
        EXPECT_GE(rest.size, 0);
        // Looser than TOL because sizes reach 5120 and each side is a product rounded on its own.
        EXPECT_NEAR(c.size, head.size + rest.size, 1e-6);
        EXPECT_NEAR(c.lsize, head.lsize + rest.lsize, 1e-6);
        // The added second keeps the probe from collapsing onto a point interval: with srx = erx =
        // 2 the times still range from 1.5 to 3.5, before and after the point.
        const int sn = c.seqAtRxTime(c.srx + (c.erx - c.srx + 1) * spread(gen));
        EXPECT_LE(c.lsn, sn);
        EXPECT_LE(sn, c.hsn);
    }
    // Ends the capture and drops the text, as which near misses print depends on the random
    // fractions.
    testing::internal::GetCapturedStdout();
}

// The checks report near misses and pass over gross violations. For doubles checkLeLe prints when
// b is outside [a, c] by up to 0.0001, that distance included. checkLtLt also prints when b is on
// a bound, but at a distance of 0.0001 it is already silent.
TEST(FlowchunkCheck, LinesOnlyWithinTheTolerance) {
    const std::string lele = "  FLOWCHUNK violated_LeLe: ";
    const std::string ltlt = "  FLOWCHUNK violated_LtLt: ";
    struct Row {
        const char* name;
        std::function<void()> call;
        std::string text;
    };
    // Sequence numbers differ by at least 1, far more than the tolerance. So the sequence form of
    // checkLtLt prints only when b equals a bound, and that of checkLeLe has no case left to
    // print.
    const std::vector<Row> rows = {
        {"double LeLe holding is silent", [] { checkLeLe("x", 1.0, 1.0, 2.0); }, ""},
        {"double LeLe half a tolerance below a", [] { checkLeLe("x", 1.0, 0.99995, 2.0); },
         lele + "x = 1 / 0.99995 / 2\n"},
        {"double LeLe one tolerance below a", [] { checkLeLe("x", 1.0, 1.0 - 0.0001, 2.0); },
         lele + "x = 1 / 0.9999 / 2\n"},
        {"double LeLe half a tolerance above c", [] { checkLeLe("x", 0.0, 2.00005, 2.0); },
         lele + "x = 0 / 2.00005 / 2\n"},
        {"double LeLe far below a is silent", [] { checkLeLe("x", 1.0, 0.0, 2.0); }, ""},
        {"doubles print six significant digits", [] { checkLeLe("fmt", 0.123456789, 0.12345, 1.0); },
         lele + "fmt = 0.123457 / 0.12345 / 1\n"},
        {"the caller's stream format does not leak in",
         [] {
             // std::cout is shared with the following rows and with gtest's own output, so its
             // format has to be put back. flags() does not include the precision, which is why
             // both are saved. If the format leaked into the check, 0.123456789 would appear as
             // 0.12.
             const auto flags = std::cout.flags();
             const auto precision = std::cout.precision();
             std::cout << std::fixed << std::setprecision(2);
             checkLeLe("fmt", 0.123456789, 0.12345, 1.0);
             std::cout.flags(flags);
             std::cout.precision(precision);
         },
         lele + "fmt = 0.123457 / 0.12345 / 1\n"},
        {"double LtLt strictly inside is silent", [] { checkLtLt("y", 1.0, 1.5, 2.0); }, ""},
        {"double LtLt on the lower bound", [] { checkLtLt("y", 1.0, 1.0, 2.0); }, ltlt + "y = 1 / 1 / 2\n"},
        {"double LtLt on the upper bound", [] { checkLtLt("y", 1.0, 2.0, 2.0); }, ltlt + "y = 1 / 2 / 2\n"},
        {"double LtLt one tolerance below a is silent", [] { checkLtLt("y", 1.0, 1.0 - 0.0001, 2.0); }, ""},
        {"sequence LtLt on the lower bound", [] { checkLtLt("n", Seq{0}, Seq{0}, Seq{3000}); }, ltlt + "n = 0 / 0 / 3000\n"},
        {"sequence LtLt on the upper bound", [] { checkLtLt("n", Seq{0}, Seq{3000}, Seq{3000}); }, ltlt + "n = 0 / 3000 / 3000\n"},
        {"sequence LtLt one below a is silent", [] { checkLtLt("n", Seq{0}, Seq{-1}, Seq{3000}); }, ""},
        {"sequence LeLe never reports", [] { checkLeLe("n", Seq{5}, Seq{4}, Seq{10}); }, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text, capture::printed(row.call));
    }
}

// The form is [lsn-hsn| acksn]; type, sizes and times do not appear, so two chunks that print
// alike may still differ.
TEST(Flowchunk, PrintedForm) {
    struct Row {
        const char* name;
        Flowchunk c;
        const char* text;
    };
    const std::vector<Row> rows = {
        {"data chunk", {.lsn = 0, .hsn = 1000}, "[0-1000| 0]"},
        {"acknowledgement", {.type = 2, .lsn = 2000, .hsn = 3500, .acksn = 2000}, "[2000-3500| 2000]"},
    };
    for (const Row& row : rows) {
        std::ostringstream os;
        os << row.c;
        EXPECT_EQ(row.text, os.str()) << row.name;
    }
}

// A packet covers 1000 sequence numbers. Multiples of 1000, zero included, are their own floor and
// ceiling; anything between moves to the neighbouring multiple, 2999 down to 2000 and 2001 up to
// 3000.
TEST(Flowchunk, PacketFunctionsAndDupAck) {
    EXPECT_EQ(2000, floorPkt(2999));
    EXPECT_EQ(3000, floorPkt(3000));
    EXPECT_EQ(3000, ceilPkt(2001));
    EXPECT_EQ(3000, ceilPkt(3000));
    EXPECT_EQ(0, ceilPkt(0));
    EXPECT_TRUE(onPktBoundary(0));
    EXPECT_FALSE(onPktBoundary(1500));

    const Flowchunk dup{.type = 2, .acksn = 4000};
    // Carries the same acksn as dup but type 1: a matching number alone does not make a duplicate
    // acknowledgement, the type must be 2 as well.
    const Flowchunk progressive{.type = 1, .acksn = 4000};
    EXPECT_TRUE(dup.isDupAckOf(4000));
    EXPECT_FALSE(dup.isDupAckOf(3000));
    EXPECT_FALSE(progressive.isDupAckOf(4000));
}

}  // namespace
