// The scenarios both validation hosts build from the same arguments: sizes
// and shapes of the generated networks, the path order of the hops, and the
// command line.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "scenario.h"

namespace validation {
namespace {

Options parsed(const std::vector<std::string>& arguments) { return parseOptions(arguments); }

std::size_t bottlenecks(const Scenario& s) {
    return static_cast<std::size_t>(
        std::count_if(s.hops.begin(), s.hops.end(), [](const Hop& h) { return h.bottleneck; }));
}

// Expected values worked out by hand: the buffer is the fraction of
// rate/8 * 0.18 s, a finite transfer is rate/8 * duration / 1024 / sharing
// flows, rounded down.
TEST(ValidationScenario, BuildersMakeTheNetworkTheArgumentsDescribe) {
    // longestPath counts the nodes on a path, not its hops: the dumbbell's 4 are a sender, two
    // routers and a receiver. The buffer is in bytes, and packets is 0 for a transfer without an
    // end.
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        std::size_t hops, bottlenecks, connections, longestPath;
        long long buffer, packets;
    };
    // Rates are given in bits per second, so the first buffer is 10e6 / 8 * 0.18 = 225000 bytes
    // and the second 12.5e6 * 0.18 * 0.2 = 450000. The hop counts are two directions per router
    // link plus four access hops per connection. In the parking lot the divisor is the 4 flows
    // that share a bottleneck, not all 8 connections: 1.25e6 * 20 / 1024 / 4 = 6103.5, rounded
    // down to 6103.
    const Row rows[] = {
        {"dumbbell 10 Mb/s x 3, one BDP, unlimited",
         {"--rate", "10e6", "--flows", "3"},
         2 + 3 * 4,
         1,
         3,
         4,
         225000,
         0},
        {"dumbbell 100 Mb/s x 4, a fifth, finite",
         {"--rate", "100e6", "--flows", "4", "--buffer-bdp", "0.2", "--transfer", "finite"},
         2 + 4 * 4,
         1,
         4,
         4,
         450000,
         183105},
        {"parking lot 10 Mb/s x 2 per group, finite over 20 s",
         {"--topology", "parking-lot", "--rate", "10e6", "--flows", "2", "--transfer", "finite",
          "--duration", "20"},
         3 * 2 + 8 * 4,
         3,
         8,
         6,
         225000,
         6103},
    };
    for (const Row& row : rows) {
        const Scenario s = buildScenario(parsed(row.arguments));
        EXPECT_EQ(s.hops.size(), row.hops) << row.name;
        EXPECT_EQ(bottlenecks(s), row.bottlenecks) << row.name;
        ASSERT_EQ(s.connections.size(), row.connections) << row.name;
        std::size_t longest = 0;
        for (const Connection& c : s.connections) {
            longest = std::max(longest, c.path.size());
            EXPECT_EQ(c.packets, row.packets) << row.name;
        }
        EXPECT_EQ(longest, row.longestPath) << row.name;
        for (const Hop& h : s.hops) {
            // Just one direction of a router link is marked as a bottleneck: the dumbbell has two
            // router hops but expects one. The reverse direction falls in the else branch with the
            // access hops.
            if (h.bottleneck)
                EXPECT_EQ(h.buffer, row.buffer) << row.name;
            else
                EXPECT_EQ(h.buffer, unlimitedBuffer) << row.name << ": " << h.from << "->" << h.to;
        }
        // Consecutive entries are the two directions of one link.
        for (std::size_t i = 0; i + 1 < s.hops.size(); i += 2) {
            // Both directions of a link have to be appended together, since one hop inserted
            // between them would shift the pairing for all hops that follow.
            EXPECT_EQ(s.hops[i].from, s.hops[i + 1].to) << row.name << " hop " << i;
            EXPECT_EQ(s.hops[i].to, s.hops[i + 1].from) << row.name << " hop " << i;
        }
        // Starts spread evenly over the first second, in connection order.
        for (std::size_t i = 0; i < s.connections.size(); ++i)
            EXPECT_DOUBLE_EQ(s.connections[i].start, double(i) / double(s.connections.size()))
                << row.name << " connection " << i;
    }
}

TEST(ValidationScenario, AccessLinksAreTenTimesTheBottleneckAndEveryDelayIsThirtyMs) {
    const Scenario s = buildScenario(parsed({"--topology", "parking-lot", "--rate", "20e6"}));
    for (const Hop& h : s.hops) {
        EXPECT_DOUBLE_EQ(h.delay, 0.03) << h.from << "->" << h.to;
        // A hop with a host at either end is an access link; router ids lie below firstHostId, so
        // a hop between two routers fails both comparisons.
        const bool access = h.from >= firstHostId || h.to >= firstHostId;
        // Hop rates are in bytes per second: 20e6 bits/s becomes 2.5e6 at the bottleneck and ten
        // times that, 25e6, on the access links.
        EXPECT_DOUBLE_EQ(h.rate, access ? 25e6 : 2.5e6) << h.from << "->" << h.to;
    }
}

// Mixed round trips: the senders' access links (both directions) take the
// delays in turn; every other hop keeps 30 ms.
TEST(ValidationScenario, AccessDelaysAreDealtToTheSendersInTurn) {
    // Seven flows are not a multiple of the three delays, so the turn has to wrap twice and end on
    // the first delay again.
    const Scenario s = buildScenario(
        parsed({"--flows", "7", "--access-delays", "0.03,0.06,0.09"}));
    const HopIndex index(s);
    const double expected[] = {0.03, 0.06, 0.09, 0.03, 0.06, 0.09, 0.03};
    // The loop below indexes the seven entries of expected, so a wrong count has to stop the test
    // here.
    ASSERT_EQ(s.connections.size(), 7u);
    for (std::size_t i = 0; i < s.connections.size(); ++i) {
        const Connection& c = s.connections[i];
        // Sums the propagation delay once around: three data hops out and three acknowledgement
        // hops back.
        double loop = 0;
        for (std::size_t hop : index.dataHops(c)) loop += s.hops[hop].delay;
        for (std::size_t hop : index.ackHops(c)) loop += s.hops[hop].delay;
        EXPECT_DOUBLE_EQ(s.hops[index.at(c.path[0], c.path[1])].delay, expected[i]) << i;
        EXPECT_DOUBLE_EQ(s.hops[index.at(c.path[1], c.path[0])].delay, expected[i]) << i;
        // The two directions of the sender's access link count twice, the other four hops keep
        // linkDelay: for 0.06 the loop is 0.12 + 4 * 0.03 = 0.24 s. Adding six doubles can round,
        // hence the tolerance.
        EXPECT_NEAR(loop, 2 * expected[i] + 4 * linkDelay, 1e-12) << "connection " << i;
    }
}

// The jittered starts are part of the scenario: the same for any --seed
// (the simulators' own randomness), another set for another --start-seed,
// each within its slot of the spread plus the jitter.
TEST(ValidationScenario, StaggeredStartsDependOnTheirOwnSeedOnly) {
    // Builds the same 50 flow scenario with extra options appended and returns the start times in
    // connection order, so that two calls differ in nothing but those options.
    auto starts = [](const std::vector<std::string>& extra) {
        std::vector<std::string> arguments = {"--flows", "50", "--start-spread", "20",
                                              "--start-jitter", "1"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        std::vector<double> result;
        for (const Connection& c : buildScenario(parsed(arguments)).connections)
            result.push_back(c.start);
        return result;
    };
    const std::vector<double> first = starts({});
    EXPECT_EQ(starts({"--seed", "7"}), first);
    // Pins the default: leaving --start-seed out has to give the same starts as passing 1.
    EXPECT_EQ(starts({"--start-seed", "1"}), first);
    const std::vector<double> other = starts({"--start-seed", "2"});
    ASSERT_EQ(other.size(), first.size());
    std::size_t same = 0;
    double offsets = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        // Adds 1 when the two seeds gave a flow exactly the same start; a single match already
        // fails the check after the loop.
        same += other[i] == first[i];
        // Slots lie 20 / 50 = 0.4 s apart, so flow 10 starts in [4, 5). The 1 s jitter is wider
        // than a slot, so neighbouring flows may start out of order.
        const double slot = 20.0 * static_cast<double>(i) / 50.0;
        for (double start : {first[i], other[i]}) {
            EXPECT_GE(start, slot) << "flow " << i;
            EXPECT_LT(start, slot + 1) << "flow " << i;
        }
        offsets += first[i] - slot;
    }
    EXPECT_EQ(same, 0u);
    // Fifty uniform draws from [0, 1): their mean is 0.5 within 0.15
    // (about four standard deviations), not stuck at one end.
    EXPECT_NEAR(offsets / 50, 0.5, 0.15);
}

// Each message is looked for as a part of the exception text, so wording around it may change, but
// the option name and the reason may not.
TEST(ValidationScenario, CommandLineErrorsNameTheArgument) {
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        const char* message;
    };
    // Some rows fix which check answers first: zero flows is reported as not a whole number, and
    // the empty item between two commas as a delay that is not positive rather than as bad text.
    const Row rows[] = {
        {"unknown option", {"--colour", "red"}, "--colour: unknown option"},
        {"value missing", {"--rate"}, "--rate: missing value"},
        {"not a number", {"--rate", "10Mbps"}, "--rate: \"10Mbps\" is not a number"},
        {"negative rate", {"--rate", "-1"}, "--rate: must be positive"},
        {"fractional flows", {"--flows", "2.5"}, "--flows: \"2.5\" is not a whole number"},
        {"no flows", {"--flows", "0"}, "--flows: \"0\" is not a whole number"},
        {"unknown variant",
         {"--variant", "tahoe"},
         "--variant: \"tahoe\" is not one of newreno, reno"},
        {"unknown topology", {"--topology", "star"}, "is not one of dumbbell, parking-lot"},
        {"empty delay in a list", {"--access-delays", "0.03,,0.06"}, "--access-delays: must be positive"},
        {"zero delay", {"--access-delays", "0"}, "--access-delays: must be positive"},
        {"negative jitter", {"--start-jitter", "-1"}, "--start-jitter: must not be negative"},
        {"zero spread", {"--start-spread", "0"}, "--start-spread: must be positive"},
    };
    for (const Row& row : rows) {
        try {
            parseOptions(row.arguments);
            // Reached when nothing was thrown. It records the failure without leaving the loop, so
            // the remaining rows are still tried.
            ADD_FAILURE() << row.name << ": accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos)
                << row.name << ": " << e.what();
        }
    }
}

TEST(ValidationScenario, ScenarioErrorsNameTheArgument) {
    // These arguments are well formed one by one and fail in combination. At 10e3 bits/s a fifth
    // of the bandwidth-delay product is 1250 * 0.18 * 0.2 = 45 bytes. Flows are numbered from 0,
    // so with two of them the highest valid --cwnd-flow is 1.
    const std::pair<std::vector<std::string>, const char*> rows[] = {
        {{"--rate", "10e3", "--buffer-bdp", "0.2"}, "--buffer-bdp"},
        {{"--flows", "2", "--cwnd-flow", "2"}, "--cwnd-flow: there are only 2 flows"},
    };
    for (const auto& [arguments, message] : rows) {
        try {
            // Parsing is inside the try as well, so the test accepts the error from either stage.
            buildScenario(parseOptions(arguments));
            ADD_FAILURE() << message << ": accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace validation
