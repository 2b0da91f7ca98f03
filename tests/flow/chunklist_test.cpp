#include "flow/chunklist.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/stdoutcapture.h"

namespace {

// For values that come out of sums and proportions; times that are merely carried over are
// compared exactly.
constexpr double TOL = 1e-9;
// Wire bytes per sequence number of a data chunk.
constexpr double WIRE = 1.024;

// A data chunk [lsn, hsn) sent over [stx, etx] and received one second later.
Flowchunk data(int lsn, int hsn, double stx, double etx) {
    return {.psz = 1024, .lsn = lsn, .hsn = hsn, .size = WIRE * (hsn - lsn),
            .stx = stx, .etx = etx, .srx = stx + 1, .erx = etx + 1, .cvsq = 0.05, .cvsq2 = 0.05};
}

// All four times are 1, so a chunk starting at 1.0 follows without a pause.
Flowchunk ack(int type, int lsn, int hsn, int acksn) {
    return {.type = type, .psz = 20, .lsn = lsn, .hsn = hsn, .acksn = acksn, .size = 0.02 * (hsn - lsn),
            .stx = 1, .etx = 1, .srx = 1, .erx = 1};
}

using Ranges = std::vector<std::pair<int, int>>;

// Comparing the result checks the number, order and bounds of the entries at once, but not type,
// size or times.
Ranges ranges(const ChunkList& list) {
    Ranges r;
    for (const Flowchunk& c : list) r.emplace_back(c.lsn, c.hsn);
    return r;
}

TEST(ChunkListAppend, CoalescesContinuationsOfTheSameKind) {
    struct Row {
        const char* name;
        Flowchunk last, c;
        Ranges want;
    };
    // The pause runs from the end of the last chunk's sending to the start of c's: 1.005 - 1.0 is
    // 5 ms. It counts only at a packet boundary: 1500 lies inside the packet 1000-2000, so a 4 s
    // pause still coalesces there. Types need not be equal, as data joins an acknowledgement, but
    // type 1 does not join type 2.
    const std::vector<Row> rows = {
        {"5 ms pause at a packet boundary coalesces", data(0, 1000, 0.5, 1.0), data(1000, 2000, 1.005, 1.01),
         {{0, 2000}}},
        {"a pause of exactly 8 ms coalesces", data(0, 1000, 0.5, 1.0), data(1000, 2000, 1.0 + 0.008, 1.01),
         {{0, 2000}}},
        {"9 ms pause at a packet boundary starts a new entry", data(0, 1000, 0.5, 1.0),
         data(1000, 2000, 1.009, 1.01), {{0, 1000}, {1000, 2000}}},
        {"a seam inside a packet coalesces whatever the pause", data(0, 1500, 0.5, 1.0),
         data(1500, 2000, 5.0, 5.01), {{0, 2000}}},
        {"a chunk that does not continue starts a new entry", data(0, 1000, 0.5, 1.0),
         data(2000, 3000, 1.0, 1.01), {{0, 1000}, {2000, 3000}}},
        {"data after an acknowledgement coalesces", ack(2, 0, 1000, 0), data(1000, 2000, 1.0, 1.0),
         {{0, 2000}}},
        {"type 1 after type 1 coalesces", ack(1, 0, 1000, 0), ack(1, 1000, 2000, 0), {{0, 2000}}},
        {"type 1 after type 2 starts a new entry", ack(2, 0, 1000, 0), ack(1, 1000, 2000, 0),
         {{0, 1000}, {1000, 2000}}},
        {"type 2 with the same acksn coalesces", ack(2, 0, 1000, 500), ack(2, 1000, 2000, 500), {{0, 2000}}},
        {"type 2 with another acksn starts a new entry", ack(2, 0, 1000, 500), ack(2, 1000, 2000, 700),
         {{0, 1000}, {1000, 2000}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChunkList list{row.last};
        appendChunk(list, row.c);
        EXPECT_EQ(row.want, ranges(list));
        if (list.size() == 1) {  // appended: sizes add and the far end comes from c
            EXPECT_NEAR(row.last.size + row.c.size, list.back().size, TOL);
            EXPECT_EQ(row.c.etx, list.back().etx);
            EXPECT_EQ(row.last.stx, list.back().stx);
        } else {
            // The new entry must be c itself, with its own start time.
            EXPECT_EQ(row.c.stx, list.back().stx);
        }
    }
}

TEST(ChunkListAppend, IntoAnEmptyListPushes) {
    ChunkList list;
    appendChunk(list, data(1500, 2000, 1, 2));
    EXPECT_EQ((Ranges{{1500, 2000}}), ranges(list));
}

TEST(ChunkList, CopyMergeAndLength) {
    const ChunkList src{data(0, 1000, 1, 2), data(3000, 3500, 3, 4)};
    // Longer than the source and with other contents, so leftovers of the old list would show.
    ChunkList dst{data(9000, 9100, 0, 0), data(9100, 9200, 0, 0), data(9200, 9300, 0, 0)};
    copyList(src, dst);
    EXPECT_EQ(ranges(src), ranges(dst));
    EXPECT_EQ(2u, src.size());
    // Copying a list onto itself must keep its contents; emptying the target first would lose
    // them.
    copyList(dst, dst);
    EXPECT_EQ(ranges(src), ranges(dst));

    // The sum of the chunk lengths, 1000 + 500; the gap from 1000 to 3000 does not count.
    EXPECT_EQ(1500, listLength(src));
    EXPECT_EQ(0, listLength(ChunkList{}));

    // The aggregate is not reset first: a chunk already in it counts.
    Flowchunk agg = data(5000, 6000, 0.5, 0.7);
    // The range becomes the hull 0-6000 although only 1000 + 1500 = 2500 sequence numbers are in
    // it, and the size follows the latter. The earliest start is the aggregate's own 0.5, the
    // latest reception end 4 + 1 = 5 from the second chunk.
    mergeList(src, agg);
    EXPECT_EQ(0, agg.lsn);
    EXPECT_EQ(6000, agg.hsn);
    EXPECT_NEAR(WIRE * 2500, agg.size, TOL);
    EXPECT_EQ(0.5, agg.stx);
    EXPECT_EQ(5.0, agg.erx);
}

// The fields that splitting a chunk changes; all zeros stand for nothing held back.
struct Held {
    int lsn, hsn;
    double size, stx, etx, srx, erx;
};

void expectHeld(const Held& want, const Flowchunk& got) {
    EXPECT_EQ(want.lsn, got.lsn);
    EXPECT_EQ(want.hsn, got.hsn);
    EXPECT_NEAR(want.size, got.size, TOL);
    EXPECT_NEAR(want.stx, got.stx, TOL);
    EXPECT_NEAR(want.etx, got.etx, TOL);
    EXPECT_NEAR(want.srx, got.srx, TOL);
    EXPECT_NEAR(want.erx, got.erx, TOL);
}

TEST(ChunkListReassemble, HoldsBackATrailingPartialPacket) {
    // Size, not range, decides whether something is pending: this chunk would continue into
    // 7300-8000, yet it is left alone.
    Flowchunk sizeless = data(7000, 7300, 1, 2);
    sizeless.size = 0;
    struct Row {
        const char* name;
        ChunkList list;
        Flowchunk pending;
        Ranges wantList;
        Held wantPending;
    };
    // In the first row 500 of 2500 sequence numbers are held, a fifth of the 2.5 s, so the held
    // piece starts at 3.5 - 0.5 = 3 and is received from 4.
    const std::vector<Row> rows = {
        // Split in proportion: the last fifth of the bytes and of both intervals.
        {"the piece after the last boundary is held", {data(0, 2500, 1, 3.5)}, {}, {{0, 2000}},
         {2000, 2500, WIRE * 500, 3, 3.5, 4, 4.5}},
        {"a last chunk shorter than a packet is held whole, even across a boundary",
         {data(0, 1800, 1, 2), data(1800, 2300, 2, 3)}, {}, {{0, 1800}}, {1800, 2300, WIRE * 500, 2, 3, 3, 4}},
        {"only the last chunk is examined", {data(0, 500, 1, 2), data(1000, 2000, 2, 3)}, {},
         {{0, 500}, {1000, 2000}}, {0, 0, 0, 0, 0, 0, 0}},
        {"an empty list keeps the pending chunk", {}, data(2000, 2300, 1, 2), {},
         {2000, 2300, WIRE * 300, 1, 2, 2, 3}},
        {"a pending chunk without size is not merged back", {data(7300, 8000, 3, 4)}, sizeless, {{7300, 8000}},
         {7000, 7300, 0, 1, 2, 2, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // reassemble changes both arguments in place, so it works on copies of the row.
        ChunkList list = row.list;
        Flowchunk pending = row.pending;
        reassemble(list, pending);
        EXPECT_EQ(row.wantList, ranges(list));
        expectHeld(row.wantPending, pending);
    }
}

TEST(ChunkListReassemble, HeldBytesJoinTheNextStepsFirstChunk) {
    ChunkList step1{data(2000, 2300, 1.0, 1.1)};
    Flowchunk pending;
    reassemble(step1, pending);
    EXPECT_TRUE(step1.empty());
    expectHeld({2000, 2300, WIRE * 300, 1.0, 1.1, 2.0, 2.1}, pending);

    // The 300 held numbers complete the first chunk to a whole packet, while the 600 at the end
    // are too few and are held in turn.
    ChunkList step2{data(2300, 3000, 1.2, 1.3), data(3000, 3600, 1.3, 1.4)};
    reassemble(step2, pending);
    ASSERT_EQ((Ranges{{2000, 3000}}), ranges(step2));
    // Start times of this step's first chunk; the end is the later one.
    expectHeld({2000, 3000, WIRE * 1000, 1.2, 1.3, 2.2, 2.3}, step2.front());
    // One call both uses up the old pending chunk and fills it anew.
    expectHeld({3000, 3600, WIRE * 600, 1.3, 1.4, 2.3, 2.4}, pending);
}

TEST(ChunkList, PrintList) {
    struct Row {
        const char* name;
        ChunkList list;
        const char* text;
    };
    const std::vector<Row> rows = {
        {"empty", {}, "empty\n"},
        {"one chunk", {data(0, 1000, 1, 2)}, " [0-1000| 0]\n"},
        {"two chunks", {data(0, 1000, 1, 2), ack(2, 1000, 1500, 1000)}, " [0-1000| 0] [1000-1500| 1000]\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::ostringstream os;
        printList(row.list, os);
        EXPECT_EQ(row.text, os.str());
        // Without a stream argument the same text must reach standard output.
        EXPECT_EQ(row.text, capture::printed([&] { printList(row.list); }));
    }
}

}  // namespace

// The list against a deque under a long random mix of the operations the
// engine uses, pooled and not, with storage handed back and taken again:
// the contents must agree after every operation (ASan checks the storage).
TEST(ChunkListStorage, BehavesAsADequeUnderMixedOperations) {
    for (const bool pooled : {false, true}) {
        SCOPED_TRACE(pooled ? "pooled" : "heap");
        ChunkPool pool;
        ChunkList list(pooled ? &pool : nullptr);
        ChunkList other(pooled ? &pool : nullptr);
        std::deque<int> want;
        std::mt19937 rng(7);
        int next = 0;
        auto chunk = [](int n) { return data(n * 1000, n * 1000 + 1000, n, n + 1); };
        for (int step = 0; step < 20000; ++step) {
            const int op = static_cast<int>(rng() % 9);
            if (op <= 2) {  // pushes dominate so that the list grows and wraps
                list.push_back(chunk(next));
                want.push_back(next++);
            } else if (op == 3 && !want.empty()) {
                list.pop_front();
                want.pop_front();
            } else if (op == 4 && !want.empty()) {
                list.pop_back();
                want.pop_back();
            } else if (op == 5) {
                const std::size_t at = want.empty() ? 0 : rng() % (want.size() + 1);
                const auto pos = list.insert(list.begin() + at, chunk(next));
                EXPECT_EQ(next * 1000, pos->lsn);
                want.insert(want.begin() + static_cast<long>(at), next++);
            } else if (op == 6 && !want.empty()) {
                const std::size_t a = rng() % want.size();
                const std::size_t b = a + rng() % (want.size() - a + 1);
                list.erase(list.begin() + a, list.begin() + b);
                want.erase(want.begin() + static_cast<long>(a), want.begin() + static_cast<long>(b));
            } else if (op == 7) {
                for (int k = 0; k < static_cast<int>(rng() % 3); ++k) other.push_back(chunk(next + k));
                for (int k = 0; k < static_cast<int>(other.size()); ++k) want.push_back(next + k);
                next += static_cast<int>(other.size());
                if (rng() % 2 == 0)
                    list.splice(other);
                else
                    list.takeAll(other);  // into an empty list too: it takes the storage
                EXPECT_TRUE(other.empty());
            } else if (op == 8 && rng() % 50 == 0) {
                const ChunkList copy = list;  // a heap copy, then back into the list
                list.clear();
                list = copy;
            }
            ASSERT_EQ(want.size(), list.size()) << "step " << step;
            std::size_t i = 0;
            for (const Flowchunk& c : list) ASSERT_EQ(want[i++] * 1000, c.lsn) << "step " << step;
        }
    }
}

// An empty list takes the other's chunks where they lie when both share a
// pool; with another pool, or behind chunks of its own, they are copied.
TEST(ChunkListStorage, TakeAllMovesTheStorageOnlyWithinOnePool) {
    ChunkPool pool, elsewhere;
    struct Row {
        const char* name;
        ChunkPool* pool;
        bool before;  // the taking list holds a chunk already
        bool moves;
    };
    for (const Row& row : {Row{"one pool, empty", &pool, false, true},
                           Row{"one pool, behind a chunk", &pool, true, false},
                           Row{"another pool", &elsewhere, false, false}}) {
        SCOPED_TRACE(row.name);
        ChunkList from(&pool);
        from.push_back(data(1000, 2000, 1, 2));
        from.push_back(data(2000, 3000, 2, 3));
        from.pop_front();  // the chunk left does not start the storage
        const Flowchunk* where = &from.front();
        ChunkList to(row.pool);
        if (row.before) to.push_back(data(0, 1000, 0, 1));
        to.takeAll(from);
        EXPECT_TRUE(from.empty());
        EXPECT_EQ(row.moves, &to.back() == where);
        const Ranges want = row.before ? Ranges{{0, 1000}, {2000, 3000}} : Ranges{{2000, 3000}};
        EXPECT_EQ(want, ranges(to));
        to.push_back(data(3000, 4000, 3, 4));  // the list goes on as any other
        EXPECT_EQ(3000, to.back().lsn);
        EXPECT_EQ(2000, to[row.before ? 1 : 0].lsn);
    }
}

// A list refilled in place keeps its storage; emptied for good, it hands the
// storage back to its pool, where the next list to need a block finds it.
TEST(ChunkListStorage, RefillsKeepTheStorageAndTrimGivesItBack) {
    ChunkPool pool;
    ChunkList list(&pool);
    // Room for four: a list that took a new block would take one for one or two.
    const ChunkList three{data(0, 1000, 0, 1), data(1000, 2000, 1, 2), data(2000, 3000, 2, 3)};
    list.assign(three.begin(), three.end());
    const Flowchunk* block = &list.front();
    const ChunkList two{data(5000, 6000, 5, 6), data(6000, 7000, 6, 7)};
    list.assign(two.begin(), two.end());
    EXPECT_EQ(block, &list.front()) << "two chunks into room for four";
    EXPECT_EQ((Ranges{{5000, 6000}, {6000, 7000}}), ranges(list));

    list.discard();
    EXPECT_TRUE(list.empty());
    list.push_back(data(7000, 8000, 7, 8));
    EXPECT_EQ(block, &list.front()) << "refilled after discard";
    list.trim();  // not empty: keeps it
    EXPECT_EQ(block, &list.front());

    list.discard();
    list.trim();
    ChunkList next(&pool);
    next.assign(three.begin(), three.end());
    EXPECT_EQ(block, &next.front()) << "the trimmed list's block went back to the pool";
}
