/*
 * Checks how a chunk list is divided at packet boundaries into a prefix, a middle of whole packets
 * and a suffix, and how the marked pieces are then removed. computePfxMidSfx fills in the three
 * lengths, the drop fields are set separately, and applyPfxMidSfx edits the list in place. The
 * position search and the range removal, seekOffset and cutRange, are also tested on their own.
 * The lists come from one builder whose sizes and times are linear in the sequence number, so a
 * cut piece can be checked without knowing which chunk it came from.
 */
#include "flow/pfxmidsfx.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

// Wire bytes per sequence number of a data chunk; every piece keeps it.
constexpr double WIRE = 1.024;

using Ranges = std::vector<std::pair<int, int>>;

// Chunks covering the given ranges, each sent over one second per packet.
ChunkList chunks(const Ranges& rs) {
    // For the range 1500..4200 this gives size 1.024 * 2700 = 2764.8, a sending interval of
    // 1.5..4.2 and a receiving one of 2.5..5.2.
    ChunkList list;
    for (const auto& [lsn, hsn] : rs)
        list.push_back({.psz = 1024, .lsn = lsn, .hsn = hsn, .size = WIRE * (hsn - lsn),
                        .stx = lsn / 1000.0, .etx = hsn / 1000.0, .srx = lsn / 1000.0 + 1, .erx = hsn / 1000.0 + 1});
    return list;
}

// Keeps the chunk borders, so comparing the pairs also catches a needless split or a join that
// leaves the covered range the same.
Ranges ranges(const ChunkList& list) {
    Ranges r;
    for (const Flowchunk& c : list) r.emplace_back(c.lsn, c.hsn);
    return r;
}

// Cut pieces must carry their share of the bytes and of the intervals.
void expectProportional(const ChunkList& list) {
    // Holds for untouched chunks and for pieces cut any number of times: a piece starting at 5000
    // must have stx 5 whichever chunk it was cut from.
    for (const Flowchunk& c : list) {
        EXPECT_NEAR(WIRE * c.length(), c.size, 1e-6) << c;
        EXPECT_NEAR(c.lsn / 1000.0, c.stx, 1e-9) << c;
        EXPECT_NEAR(c.hsn / 1000.0, c.etx, 1e-9) << c;
    }
}

TEST(PfxMidSfxCompute, CutsAtPacketBoundaries) {
    struct Row {
        const char* name;
        Ranges list;
        int pfx, mid, sfx;
    };
    // In each row the three lengths add up to the length of the list. For 1500..4300 that is 500
    // up to the boundary 2000, two packets up to 4000, and 300 left over. Lengths are summed over
    // the chunks and holes are not counted: the two gapped pieces give 100 + 100 = 200, short of
    // the 500 needed to reach a boundary, so there is just a prefix.
    const std::vector<Row> rows = {
        {"starts on a boundary, ends inside a packet", {{0, 5500}}, 0, 5000, 500},
        {"whole packets only", {{0, 5000}}, 0, 5000, 0},
        {"inside one packet", {{1500, 1800}}, 300, 0, 0},
        {"on a boundary with less than a packet is all suffix", {{2000, 2600}}, 0, 0, 600},
        {"prefix, middle and suffix over several chunks", {{1500, 2200}, {2200, 4300}}, 500, 2000, 300},
        {"prefix up to a boundary", {{1500, 2000}}, 500, 0, 0},
        {"prefix chunk ending on a boundary, more after it", {{1500, 2000}, {2000, 3500}}, 500, 1000, 500},
        {"prefix and suffix around one boundary", {{1500, 2300}}, 500, 0, 300},
        {"first chunk ends before the boundary, the list runs on", {{1500, 1700}, {1700, 3500}}, 500, 1000, 500},
        {"pieces inside one packet are all prefix", {{1500, 1600}, {1600, 1800}}, 300, 0, 0},
        {"gapped pieces too short for prefix and suffix are all prefix", {{1500, 1600}, {5900, 6000}}, 200, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PfxMidSfx pms;
        pms.middrop = 1000;  // the drop fields are left alone
        computePfxMidSfx(chunks(row.list), pms);
        EXPECT_EQ(row.pfx, pms.pfx);
        EXPECT_EQ(row.mid, pms.mid);
        EXPECT_EQ(row.sfx, pms.sfx);
        EXPECT_EQ(1000, pms.middrop);
    }
}

TEST(PfxMidSfxApply, RemovesWhatTheRecordMarks) {
    // pfx 500 (1500..2000), mid 5000 (2000..7000), sfx 300 (7000..7300).
    const Ranges input = {{1500, 4200}, {4200, 7300}};
    struct Row {
        const char* name;
        bool pfxdrop;
        // Counted from the end of the middle: 2000 out of 2000..7000 removes 5000..7000. The
        // border at 4200 stays, and where nothing is removed no new border is expected.
        int middrop;
        bool sfxdrop;
        Ranges want;
    };
    const std::vector<Row> rows = {
        {"everything: all three dropped", true, 5000, true, {}},
        {"whole middle: prefix and middle dropped, suffix kept", true, 5000, false, {{7000, 7300}}},
        {"partial middle: prefix and the end of the middle dropped", true, 2000, false,
         {{2000, 4200}, {4200, 5000}, {7000, 7300}}},
        {"partial middle with the suffix dropped too", true, 2000, true, {{2000, 4200}, {4200, 5000}}},
        {"prefix kept, end of the middle dropped", false, 1000, false, {{1500, 4200}, {4200, 6000}, {7000, 7300}}},
        {"prefix kept, only the suffix dropped", false, 0, true, {{1500, 4200}, {4200, 7000}}},
        {"prefix kept, nothing dropped", false, 0, false, input},
        {"prefix kept, middle and suffix dropped", false, 5000, true, {{1500, 2000}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChunkList list = chunks(input);
        // The lengths must match the input: 500 + 5000 + 300 is the 5800 that its two chunks
        // cover.
        PfxMidSfx pms{.pfx = 500, .mid = 5000, .sfx = 300,
                      .pfxdrop = row.pfxdrop, .middrop = row.middrop, .sfxdrop = row.sfxdrop};
        applyPfxMidSfx(list, pms);
        EXPECT_EQ(row.want, ranges(list));
        expectProportional(list);
    }
}

TEST(PfxMidSfxApply, ComputedRecordWithoutPrefix) {
    ChunkList list = chunks({{0, 5500}});
    PfxMidSfx pms;
    computePfxMidSfx(list, pms);
    // The computed middle is 0..5000, so dropping 2000 from its end leaves 0..3000 and the suffix
    // 5000..5500.
    pms.middrop = 2000;
    applyPfxMidSfx(list, pms);
    EXPECT_EQ((Ranges{{0, 3000}, {5000, 5500}}), ranges(list));
    expectProportional(list);
}

// An offset is a distance from the front of the list. This list starts at 0 and has no holes, so
// offsets and sequence numbers coincide.
TEST(PfxMidSfxCut, SeekOffsetSplitsOnlyInsideAChunk) {
    const Ranges input = {{0, 1000}, {1000, 1000}, {1000, 2500}};  // with a zero-length chunk
    struct Row {
        const char* name;
        int off;
        int wantLsn;  // of the returned chunk; -1 for the end
        Ranges wantList;
    };
    const std::vector<Row> rows = {
        {"offset 0 is the front", 0, 0, input},
        {"a chunk start is found without a split, after zero-length chunks", 1000, 1000, input},
        {"inside a chunk splits it", 1200, 1200, {{0, 1000}, {1000, 1000}, {1000, 1200}, {1200, 2500}}},
        {"at the end is the end", 2500, -1, input},
        {"beyond the end is the end", 9000, -1, input},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChunkList list = chunks(input);
        const auto it = seekOffset(list, row.off);
        EXPECT_EQ(row.wantLsn, it == list.end() ? -1 : it->lsn);
        // Two chunks start at 1000, so lsn alone cannot tell them apart; the position shows that
        // the zero-length one was passed over.
        if (row.wantLsn == 1000) {
            EXPECT_EQ(std::next(list.begin(), 2), it);
        }
        EXPECT_EQ(row.wantList, ranges(list));
        expectProportional(list);
    }
    ChunkList empty;
    EXPECT_EQ(empty.end(), seekOffset(empty, 500));
}

TEST(PfxMidSfxCut, CutRangeRemovesExactlyTheOffsets) {
    const Ranges input = {{0, 1000}, {1000, 2500}, {2500, 4000}};
    struct Row {
        const char* name;
        int a, b;
        Ranges want;
    };
    // The start is included and the end is not: 500 to 3000 leaves 0..500 and 3000..4000, with the
    // middle chunk gone whole. The empty range at 1200 must not even leave a split behind.
    const std::vector<Row> rows = {
        {"an empty range changes nothing", 1200, 1200, input},
        {"inside one chunk", 1200, 1800, {{0, 1000}, {1000, 1200}, {1800, 2500}, {2500, 4000}}},
        {"across a chunk boundary", 500, 3000, {{0, 500}, {3000, 4000}}},
        {"whole chunks", 1000, 2500, {{0, 1000}, {2500, 4000}}},
        {"up to the end", 3000, 4000, {{0, 1000}, {1000, 2500}, {2500, 3000}}},
        {"everything", 0, 4000, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChunkList list = chunks(input);
        cutRange(list, row.a, row.b);
        EXPECT_EQ(row.want, ranges(list));
        expectProportional(list);
    }
}

}  // namespace
