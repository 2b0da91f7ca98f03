#include "apps/udpsrc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr double STEP = 0.05;
// Emission times are sums and products of step lengths: equal up to rounding.
constexpr double TOL = 1e-9;

struct Emitted {
    int lsn;
    int hsn;
    double t0;
    double t1;
};

struct Row {
    const char* name;
    double starttime;
    double srcrate;
    int datasize;
    std::vector<std::vector<Emitted>> steps;  // what each step from 0 emits
    int contsn;
    int sentsn;
};

void expectEmitted(const std::string& where, const std::vector<Emitted>& want, const ChunkList& out) {
    ASSERT_EQ(want.size(), out.size()) << where;
    auto c = out.begin();
    for (const Emitted& w : want) {
        EXPECT_EQ(0, c->type) << where;
        EXPECT_EQ(1024, c->psz) << where;
        EXPECT_EQ(w.lsn, c->lsn) << where;
        EXPECT_EQ(w.hsn, c->hsn) << where;
        EXPECT_EQ(0, c->acksn) << where;
        EXPECT_EQ((w.hsn - w.lsn) / 1000 * 1024, c->size) << where;
        EXPECT_EQ(0, c->lsize) << where;
        EXPECT_NEAR(w.t0, c->stx, TOL) << where;
        EXPECT_NEAR(w.t0, c->srx, TOL) << where;
        EXPECT_NEAR(w.t1, c->etx, TOL) << where;
        EXPECT_NEAR(w.t1, c->erx, TOL) << where;
        EXPECT_EQ(0.05, c->cvsq) << where;
        EXPECT_EQ(0.05, c->cvsq2) << where;
        ++c;
    }
}

TEST(Udpsrc, EmitsWholePacketsAtItsRate) {
    const Row rows[] = {
        {"rate 100000 from 0", 0.0, 100000, 10000,
         {{{0, 5000, 0.0, 0.05}}, {{5000, 10000, 0.05, 0.1}}, {}, {}}, 10000, 10000},
        {"rate 100000 from 0.02", 0.02, 100000, 10000,
         {{{0, 3000, 0.02, 0.05}}, {{3000, 8000, 0.05, 0.1}}, {{8000, 10000, 0.1, 0.12}}, {}},
         10000, 10000},
        // The last 500 bytes never make a whole packet and are never sent.
        {"datasize 2500", 0.0, 100000, 2500, {{{0, 2000, 0.0, 0.025}}, {}, {}}, 2500, 2000},
        // 500 bytes a step: every other step completes no packet.
        {"floorPkt unchanged", 0.0, 10000, 10000,
         {{}, {{0, 1000, 0.05, 0.1}}, {}, {{1000, 2000, 0.15, 0.2}}}, 2000, 2000},
        // A start at a step's end produces nothing there and starts over in
        // the next step.
        {"start at a step's end", 0.1, 100000, 3000, {{}, {}, {{0, 3000, 0.1, 0.13}}, {}}, 3000, 3000},
    };
    for (const Row& row : rows) {
        Udpsrc src(nullptr, row.starttime, row.srcrate, row.datasize);
        double t = 0;
        int sent = 0;
        for (size_t k = 0; k < row.steps.size(); ++k) {
            const std::string where = std::string(row.name) + ", step " + std::to_string(k);
            src.out.push_back(Flowchunk{.lsn = 77, .hsn = 99});  // last step's output, to be dropped
            src.update(t, STEP, nullptr, &src.out);
            expectEmitted(where, row.steps[k], src.out);
            for (const Emitted& e : row.steps[k]) sent += e.hsn - e.lsn;
            EXPECT_EQ(sent, src.sentsize) << where;
            EXPECT_EQ(sent, src.getSentSize()) << where;
            t += STEP;
        }
        EXPECT_EQ(row.contsn, src.contsn) << row.name;
        EXPECT_EQ(row.sentsn, src.sentsn) << row.name;
        EXPECT_EQ(row.sentsn, src.getSentSn()) << row.name;
    }
}

}  // namespace
