#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "link/scriptedapp.h"
#include "support/linkprobe.h"

namespace {

constexpr double TOL = 1e-9;

struct FlowIn {
    std::vector<Flowchunk> input;  // the flow's arrivals of the step
    bool marked = false;           // pending prefix drop from an earlier step
    double rnd = 0.5;              // used where a row gives no draws of its own
};

// Puts the arrivals in place as collectArrivals would and fixes the flows'
// draws, so that the allocation itself draws nothing.
void prepare(OneLink& net, const std::vector<FlowIn>& flows, bool linkMarked) {
    Link& link = *net.link;
    LinkProbe::arr(link).assign(flows.size(), Flowchunk());
    LinkProbe::pms(link).assign(flows.size(), PfxMidSfx());
    for (size_t i = 0; i < flows.size(); ++i) {
        net.app(i).out = ChunkList(flows[i].input.begin(), flows[i].input.end());
        mergeList(net.app(i).out, LinkProbe::arr(link)[i]);
        net.flow(i).droppfx = flows[i].marked;
        net.flow(i).rnd = flows[i].rnd;
    }
    link.droppfx = linkMarked;
    link.flowrnddrawn = true;
}

void expectPms(const std::string& row, const PfxMidSfx& got, const PfxMidSfx& want) {
    EXPECT_EQ(got.pfx, want.pfx) << row;
    EXPECT_EQ(got.mid, want.mid) << row;
    EXPECT_EQ(got.sfx, want.sfx) << row;
    EXPECT_EQ(got.pfxdrop, want.pfxdrop) << row;
    EXPECT_EQ(got.middrop, want.middrop) << row;
    EXPECT_EQ(got.sfxdrop, want.sfxdrop) << row;
}

TEST(AllocateDrops, RealisesTheFluidDropAsWholePackets) {
    struct FlowOut {
        PfxMidSfx pms;
        bool marked;
    };
    struct Row {
        const char* name;
        std::vector<FlowIn> flows;
        bool linkMarked;
        double drop;
        std::vector<double> rnds;  // the row holds for each of these draws
        double left;
        std::vector<FlowOut> want;
        bool linkMark;
    };
    const std::vector<Row> rows = {
        {"two whole packets of 0..5500",
         {{{chunk(0, 5500, 1.0, 1.05, 1000)}}},
         false,
         2000,
         {0.01, 0.3, 0.6, 0.99},
         0,
         {{{0, 5000, 500, false, 2000, false}, false}},
         false},
        {"middle not enough: the suffix goes too and marks the flow",
         {{{chunk(0, 5500, 1.0, 1.05, 1000)}}},
         false,
         5200,
         {0.1, 0.39, 0.41, 0.99},
         -300,
         {{{0, 5000, 500, false, 5000, true}, true}},
         true},
        {"psz 20 weighs 0.02: 50 bytes take exactly 3 packets",
         {{{chunk(0, 10000, 1.0, 1.05, 20)}}},
         false,
         50,
         {0.001, 0.2, 0.5, 0.8, 0.999},
         -10,
         {{{0, 10000, 0, false, 3000, false}, false}},
         false},
        {"a marked prefix inside one packet goes and stays marked",
         {{{chunk(1500, 1800, 1.0, 1.05, 1000)}, true}},
         true,
         0,
         {0.5},
         -300,
         {{{300, 0, 0, true, 0, false}, true}},
         true},
        {"drop 0 on a marked link takes only the marked prefix",
         {{{chunk(1500, 4200, 1.0, 1.05, 1000)}, true}},
         true,
         0,
         {0.5},
         -500,
         {{{500, 2000, 200, true, 0, false}, false}},
         false},
        {"a marked prefix in two chunks goes whole",
         {{{chunk(1500, 1700, 1.0, 1.02, 1000), chunk(1700, 1800, 1.02, 1.05, 1000)}, true}},
         true,
         0,
         {0.5},
         -300,
         {{{300, 0, 0, true, 0, false}, true}},
         true},
        {"a first chunk ending before the first boundary does not end the cut",
         {{{chunk(1500, 1700, 1.0, 1.02, 1000), chunk(1700, 3500, 1.02, 1.05, 1000)}, true}},
         true,
         0,
         {0.5},
         -500,
         {{{500, 1000, 500, true, 0, false}, false}},
         false},
        {"a marked flow whose arrivals start on a boundary has no prefix: marks cleared",
         {{{chunk(2000, 3500, 1.0, 1.05, 1000)}, true}},
         true,
         0,
         {0.5},
         0,
         {{{0, 1000, 500, false, 0, false}, false}},
         false},
        {"an unmarked flow keeps its prefix",
         {{{chunk(1500, 1800, 1.0, 1.05, 1000)}, true}, {{chunk(2500, 2800, 1.0, 1.05, 1000)}, false}},
         true,
         0,
         {0.5},
         -300,
         {{{300, 0, 0, true, 0, false}, true}, {{300, 0, 0, false, 0, false}, false}},
         true},
        {"a flow mark without the link's keeps the prefix",
         {{{chunk(1500, 3000, 1.0, 1.05, 1000)}, true}},
         false,
         1000,
         {0.2, 0.8},
         0,
         {{{500, 1000, 0, false, 1000, false}, false}},
         false},
        {"more than all droppable: every middle and suffix, flow without arrivals unmarked",
         {{{chunk(0, 2500, 1.0, 1.05, 1000)}}, {{chunk(200, 1500, 1.0, 1.05, 1000)}}, {{}, true}},
         true,
         10000,
         {0.5},
         7000,
         {{{0, 2000, 500, false, 2000, true}, true},
          {{800, 0, 500, false, 0, true}, true},
          {{0, 0, 0, false, 0, true}, false}},
         true},
    };
    for (const Row& r : rows) {
        for (double rnd : r.rnds) {
            const std::string name = std::string(r.name) + ", rnd " + std::to_string(rnd);
            OneLink net(static_cast<int>(r.flows.size()));
            std::vector<FlowIn> flows = r.flows;
            for (FlowIn& f : flows) f.rnd = rnd;
            prepare(net, flows, r.linkMarked);
            EXPECT_NEAR(LinkProbe::allocateDrops(*net.link, r.drop), r.left, TOL) << name;
            for (size_t i = 0; i < r.want.size(); ++i) {
                expectPms(name + ", flow " + std::to_string(i), LinkProbe::pms(*net.link)[i], r.want[i].pms);
                EXPECT_EQ(net.flow(i).droppfx, r.want[i].marked) << name << ", flow " << i;
            }
            EXPECT_EQ(net.link->droppfx, r.linkMark) << name;
        }
    }
}

TEST(AllocateDrops, DrawsTheFlowsValuesOnlyOncePerStep) {
    OneLink net(2);
    prepare(net, {{{chunk(0, 5000, 1.0, 1.05, 1000)}}, {{chunk(0, 5000, 1.0, 1.05, 1000)}}}, false);
    net.link->flowrnddrawn = false;
    srand48(7);
    const double first = drand48();
    const double second = drand48();
    srand48(7);
    LinkProbe::allocateDrops(*net.link, 1000);
    EXPECT_EQ(net.flow(0).rnd, first);
    EXPECT_EQ(net.flow(1).rnd, second);
    EXPECT_TRUE(net.link->flowrnddrawn);
    LinkProbe::pms(*net.link).assign(2, PfxMidSfx());
    LinkProbe::allocateDrops(*net.link, 1000);  // a second allocation in the same step
    EXPECT_EQ(net.flow(0).rnd, first);
    EXPECT_EQ(net.flow(1).rnd, second);
}

// Flows alike expect alike shares of the drops, whatever their place in the
// link's list: a drop-tail queue knows no order of connections. Each row
// drops a few whole packets, or a few suffixes, out of four flows alike, in
// many steps with the flows' numbers drawn as the link draws them (seeded,
// so the row is the same every run); each flow's share must be within a
// tenth of the even share (in list order the first flow took 0.40 of single
// packets and the last 0.14).
TEST(AllocateDrops, FlowsAlikeShareTheDropsWhateverTheirPlace) {
    constexpr int FLOWS = 4;
    constexpr int STEPS = 20000;
    struct Row {
        const char* name;
        Flowchunk input;
        double drop;
    };
    const Row rows[] = {
        {"one packet", chunk(0, 5000, 1.0, 1.05, 1000), 1000},
        {"two packets", chunk(0, 5000, 1.0, 1.05, 1000), 2000},
        {"three packets", chunk(0, 5000, 1.0, 1.05, 1000), 3000},
        // Every middle packet goes; 400 more bytes take one or two suffixes.
        {"suffixes", chunk(0, 2500, 1.0, 1.05, 1000), 4 * 2000 + 400},
    };
    for (const Row& row : rows) {
        std::vector<double> share(FLOWS, 0);
        double all = 0;
        std::mt19937 rng(17);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        for (int step = 0; step < STEPS; ++step) {
            OneLink net(FLOWS);
            std::vector<FlowIn> flows;
            for (int i = 0; i < FLOWS; ++i) flows.push_back({{row.input}, false, uniform(rng)});
            prepare(net, flows, false);
            LinkProbe::allocateDrops(*net.link, row.drop);
            for (int i = 0; i < FLOWS; ++i) {
                const PfxMidSfx& p = LinkProbe::pms(*net.link)[i];
                const double lost = p.middrop + (p.sfxdrop ? p.sfx : 0);
                share[i] += lost;
                all += lost;
            }
        }
        for (int i = 0; i < FLOWS; ++i)
            EXPECT_NEAR(share[i] / all, 1.0 / FLOWS, 0.1 / FLOWS) << row.name << ", flow " << i;
    }
}

// The passes end however the amount and the packets fall out; a row that
// loops for ever hangs the test instead of failing it.
TEST(DropPasses, EndWithoutEligibleFlows) {
    struct Row {
        const char* name;
        std::vector<FlowIn> flows;
        std::vector<PfxMidSfx> pms;
        bool suffixes;  // dropSuffixes, else dropWholePackets
        double total;   // mid or sfxtotal argument
        double left;
        double dropped;
        std::vector<PfxMidSfx> want;
    };
    const Flowchunk data = chunk(0, 5500, 1.0, 1.05, 1000);
    const std::vector<Row> rows = {
        {"no flow holds a whole undropped packet",
         {{{data}}},
         {{0, 500, 0, false, 0, false}},
         false,
         1000,
         300,
         0,
         {{0, 500, 0, false, 0, false}}},
        {"the droppable total is used up",
         {{{data}}},
         {{0, 3000, 0, false, 0, false}},
         false,
         0,
         500,
         0,
         {{0, 3000, 0, false, 0, false}}},
        {"short of packets: every one goes",
         {{{data}}, {{data}}},
         {{0, 3000, 0, false, 0, false}, {0, 2000, 0, false, 0, false}},
         false,
         5000,
         4500,
         5000,
         {{0, 3000, 0, false, 3000, false}, {0, 2000, 0, false, 2000, false}}},
        {"a residue left after every suffix is taken",
         {{{data}}},
         {{0, 5000, 500, false, 5000, false}},
         true,
         500,
         500 + 1e-9,
         500,
         {{0, 5000, 500, false, 5000, true}}},
        {"a residue and no suffix at all", {{{data}}}, {{0, 5000, 0, false, 5000, false}}, true, 0, 1e-9, 0, {{0, 5000, 0, false, 5000, false}}},
        {"the flow with the smaller draw goes first",
         {{{data}, false, 0.6}, {{data}, false, 0.2}},
         {{0, 5000, 500, false, 5000, false}, {0, 5000, 500, false, 5000, false}},
         true,
         1000,
         300,
         500,
         {{0, 5000, 500, false, 5000, false}, {0, 5000, 500, false, 5000, true}}},
        // 300 of 1000 suffix bytes: p 0.3, then 0.4 after one pass that took
        // nothing. Both draws above 0.3; which flow goes shows the bonus.
        {"the second pass's bonus reaches only the smaller draw",
         {{{data}, false, 0.405}, {{data}, false, 0.395}},
         {{0, 5000, 500, false, 5000, false}, {0, 5000, 500, false, 5000, false}},
         true,
         1000,
         300,
         500,
         {{0, 5000, 500, false, 5000, false}, {0, 5000, 500, false, 5000, true}}},
        // Passes visit the flows by their draws, smallest first, not by their
        // place in the list: the smaller draw goes and covers the drop.
        {"the second pass's bonus reaches both draws: the smaller draw goes",
         {{{data}, false, 0.395}, {{data}, false, 0.305}},
         {{0, 5000, 500, false, 5000, false}, {0, 5000, 500, false, 5000, false}},
         true,
         1000,
         300,
         500,
         {{0, 5000, 500, false, 5000, false}, {0, 5000, 500, false, 5000, true}}},
    };
    for (const Row& r : rows) {
        OneLink net(static_cast<int>(r.flows.size()));
        prepare(net, r.flows, false);
        LinkProbe::pms(*net.link) = r.pms;
        double dropped = r.suffixes ? LinkProbe::dropSuffixes(*net.link, r.total, r.left)
                                    : LinkProbe::dropWholePackets(*net.link, static_cast<int>(r.total), r.left);
        EXPECT_NEAR(dropped, r.dropped, TOL) << r.name;
        for (size_t i = 0; i < r.want.size(); ++i)
            expectPms(std::string(r.name) + ", flow " + std::to_string(i), LinkProbe::pms(*net.link)[i], r.want[i]);
    }
}

// Two flows bringing only suffixes of 8 and 1 sequence bytes (psz 1024) and
// a drop of exactly their weight: once both suffixes are taken, subtracting
// their weights one by one from the amount leaves a rounding residue just
// above 0 and no flow to take it from. The passes must end; left is the
// amount less what was dropped.
TEST(DropPasses, ASuffixResidueWithNoFlowLeftEnds) {
    OneLink net(2);
    prepare(net, {{{chunk(0, 8, 1.0, 1.05)}, false, 0.9}, {{chunk(3000, 3001, 1.0, 1.05)}, false, 0.9}}, false);
    const double k = 1024 / 1000.0;
    const double drop = 8 * k + 1 * k;
    ASSERT_GT((drop - 8 * k) - 1 * k, 0) << "the fixture no longer leaves a residue";
    const double left = LinkProbe::allocateDrops(*net.link, drop);
    EXPECT_NEAR(left, 0, 1e-12);
    expectPms("flow 0", LinkProbe::pms(*net.link)[0], {0, 0, 8, false, 0, true});
    expectPms("flow 1", LinkProbe::pms(*net.link)[1], {0, 0, 1, false, 0, true});
    EXPECT_TRUE(net.flow(0).droppfx && net.flow(1).droppfx && net.link->droppfx);
}

}  // namespace
