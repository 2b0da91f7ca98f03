// velk2's side of the validation: the network its builder creates through
// the C interface and what a small run measures.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "velk2network.h"
#include "velk2run.h"

namespace validation {
namespace {

constexpr double stepTolerance = 1e-9;

// With the links in path order every hop forwards within the step in which
// its upstream hop delivered. The first acknowledgement arrives just after
// one base round trip (six delays plus transmission times), in the step
// [0.18, 0.21), and the source takes it in that step. Created in scenario
// order, the ack hops each read a step late and it is taken later.
TEST(ValidationVelk2, FirstAcknowledgementReturnsAfterTheBaseRoundTrip) {
    Options options = parseOptions({"--rate", "10e6", "--flows", "1"});
    const Scenario scenario = buildScenario(options);
    Velk2Network net(scenario, 1);
    const int src = net.sources().front();
    double t = 0;
    while (get_ackdsn(net.handle(), src) == 0 && t < 1) t = update_network(net.handle());
    EXPECT_EQ(get_ackdsn(net.handle(), src), 1000);
    EXPECT_NEAR(t, dumbbellRtt + linkDelay, stepTolerance);
    EXPECT_TRUE(net.lagging().empty());
}

// Positions in the order rise along every data path and on through its
// ack path: the sink feeds the first ack hop from the last data hop.
TEST(ValidationVelk2, LinkOrderPutsEveryHopAfterTheHopThatFeedsIt) {
    for (const auto& [name, arguments] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"dumbbell", {"--flows", "5"}},
             {"parking lot", {"--topology", "parking-lot", "--flows", "3"}}}) {
        const Scenario s = buildScenario(parseOptions(arguments));
        const hostkit::LinkOrder order = linkOrder(s);
        ASSERT_EQ(order.creation.size(), s.hops.size()) << name;
        std::vector<std::size_t> position(s.hops.size(), s.hops.size());
        for (std::size_t p = 0; p < order.creation.size(); ++p) position[order.creation[p]] = p;
        for (std::size_t p : position) ASSERT_LT(p, s.hops.size()) << name << ": a hop is missing";
        const HopIndex index(s);
        for (const Connection& c : s.connections) {
            std::vector<std::size_t> path = index.dataHops(c);
            const std::vector<std::size_t> acks = index.ackHops(c);
            path.insert(path.end(), acks.begin(), acks.end());
            for (std::size_t i = 1; i < path.size(); ++i)
                EXPECT_LT(position[path[i - 1]], position[path[i]])
                    << name << ": hop " << s.hops[path[i]].from << "->" << s.hops[path[i]].to
                    << " comes before the hop that feeds it";
        }
        EXPECT_TRUE(order.lagging.empty()) << name;
    }
}

TEST(ValidationVelk2, BuilderGivesEveryHopALinkInPathOrder) {
    const Scenario scenario =
        buildScenario(parseOptions({"--topology", "parking-lot", "--flows", "2"}));
    Velk2Network net(scenario, 1);
    const hostkit::LinkOrder order = linkOrder(scenario);
    ASSERT_EQ(net.linkIds().size(), scenario.hops.size());
    for (std::size_t p = 0; p < order.creation.size(); ++p)
        EXPECT_EQ(net.linkIds()[order.creation[p]], static_cast<int>(p) + 1) << "position " << p;
    ASSERT_EQ(net.sources().size(), scenario.connections.size());
    for (std::size_t i = 0; i < net.sources().size(); ++i)
        EXPECT_EQ(net.sources()[i], 1 + 2 * static_cast<int>(i)) << "connection " << i;
}

// Two fair shares of two seconds each over 10 Mb/s: both finish well before
// the limit, every packet arrives, and the bottleneck carried at least the
// delivered data.
TEST(ValidationVelk2, FiniteTransfersDeliverEveryPacketAndStopTheRun) {
    const Results r = runVelk2(parseOptions({"--rate", "10e6", "--flows", "2", "--transfer",
                                             "finite", "--duration", "2", "--limit", "30"}));
    ASSERT_EQ(r.flows.size(), 2u);
    const long long packets = 1250000LL * 2 / 2 / 1024;
    for (const FlowResult& f : r.flows) {
        EXPECT_EQ(f.packets, packets);
        EXPECT_EQ(f.deliveredBytes, packets * 1000);
        EXPECT_GT(f.completion, 2.0);
        EXPECT_LE(f.completion, r.endTime + stepTolerance);
    }
    EXPECT_LT(r.endTime, 30);
    ASSERT_EQ(r.bottlenecks.size(), 1u);
    const BottleneckResult& neck = r.bottlenecks.front();
    EXPECT_GE(neck.arrivedBytes, 2.0 * packets * 1024 - stepTolerance);
    EXPECT_GE(neck.droppedBytes, 0);
    EXPECT_LE(neck.meanQueueBytes, double(neck.bufferBytes));
    EXPECT_EQ(r.cwnd.values.size(), r.queue.values.size());
    EXPECT_NEAR(r.cwnd.values.size() * r.cwnd.interval, r.endTime, stepTolerance);
}

// A single flow at 1 Gb/s gets a fair share of 7.3 million packets, more
// than an int holds in bytes: it is handed over in pieces.
TEST(ValidationVelk2, TransferBeyondAnIntIsHandedOverInPieces) {
    const Scenario scenario =
        buildScenario(parseOptions({"--rate", "1e9", "--flows", "1", "--transfer", "finite"}));
    Velk2Network net(scenario, 1);
    ASSERT_EQ(net.dataSizes().size(), 1u);
    EXPECT_EQ(net.dataSizes().front(), scenario.connections.front().packets * 1000);
    EXPECT_GT(net.dataSizes().front(), std::int64_t{INT_MAX});
    // The source's total no longer fits the int its add_appdata reports.
    EXPECT_EQ(add_appdata(net.handle(), net.sources().front(), 1000), INT_MAX);
}

}  // namespace
}  // namespace validation
