// The per-group results: which connections each group takes, flow completion
// times counted from each connection's start, fairness over their goodputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hostkit/network.h"
#include "hostkit/scenario.h"
#include "run.h"
#include "stats.h"
#include "summary.h"

namespace {

// Three staggered transfers of a dumbbell ("bulk"), a smaller one of its own
// group ("mice") and a UDP stream (group "udp") that ends with the run.
const char* const scenarioText = R"({"duration": "4s",
  "dumbbell": {"pairs": 3,
    "access": {"rate": "100Mbps", "delay": "30ms", "buffer": "1MB"},
    "bottleneck": {"rate": "10Mbps", "delay": "30ms", "buffer": "60kB"},
    "connection": {"kind": "tcp", "name": "bulk", "start": "0.1s", "bytes": "150kB"},
    "stagger": "0.4s"},
  "connections": [
    {"kind": "tcp", "group": "mice", "from": 1001, "to": 2001, "start": "0.5s", "bytes": "20kB"},
    {"kind": "udp", "from": 1002, "to": 2002, "start": 0, "bytes": "5MB", "rate": "2Mbps"}
  ]})";

TEST(Summary, GroupsTakeTheirConnectionsAndCountCompletionFromTheStart) {
    sim::Scenario scenario = sim::parseScenario(scenarioText);
    sim::Network network(scenario);
    sim::RunSettings settings;
    settings.duration = scenario.duration;
    sim::Summary summary = sim::summarise(scenario, sim::run(scenario, network, settings, {}));

    std::map<std::string, std::vector<double>> times, goodputs;
    for (const sim::ConnectionSummary& row : summary.connections) {
        if (row.completion) {
            ASSERT_TRUE(row.fct.has_value()) << row.entry->name;
            EXPECT_DOUBLE_EQ(*row.fct, *row.completion - row.entry->start) << row.entry->name;
            times[row.entry->group].push_back(*row.fct);
        } else {
            EXPECT_FALSE(row.fct.has_value()) << row.entry->name;
        }
        goodputs[row.entry->group].push_back(row.goodput.value());
    }
    ASSERT_EQ(times["bulk"].size(), 3u) << "the fixture's transfers should all complete";
    ASSERT_EQ(times["mice"].size(), 1u);
    EXPECT_TRUE(times["udp"].empty());  // 5 MB at 2 Mb/s take 20 s

    const std::vector<std::pair<std::string, int>> expected = {{"bulk", 3}, {"mice", 1}, {"udp", 1}};
    ASSERT_EQ(summary.groups.size(), expected.size());
    for (std::size_t g = 0; g < expected.size(); ++g) {
        const sim::GroupSummary& group = summary.groups[g];
        const std::string& name = expected[g].first;
        EXPECT_EQ(group.name, name);
        EXPECT_EQ(group.connections, expected[g].second) << name;
        std::vector<double> sorted = times[name];
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(group.completed, static_cast<int>(sorted.size())) << name;
        EXPECT_EQ(group.fctMedian, sim::percentile(sorted, 50)) << name;
        EXPECT_EQ(group.fctP99, sim::percentile(sorted, 99)) << name;
        EXPECT_EQ(group.jain, sim::jainIndex(goodputs[name])) << name;
    }
    EXPECT_EQ(summary.overall.connections, 5);
    EXPECT_EQ(summary.overall.completed, 4);

    nlohmann::json json = nlohmann::json::parse(
        sim::summaryJson(scenario, summary, sim::Provenance{{"velk2-sim"}, "s.json", "0"}));
    EXPECT_EQ(json["groups"][1]["name"], "mice");
    EXPECT_EQ(json["groups"][2]["fct_p95"], nullptr);
    EXPECT_EQ(json["overall"]["completed"], 4);
    EXPECT_EQ(json["connections"][3]["group"], "mice");
    EXPECT_EQ(json["connections"][3]["fct"], *summary.connections[3].fct);
}

// Two UDP streams at twice a link's rate each: the short one loses packets up
// to its last (which the old rule, "its last byte arrived", never saw). It
// completes once everything it sent is delivered or dropped, and its goodput
// is over the time it was active, about its half of the link, not over the
// whole run.
TEST(Summary, AUdpStreamThatLosesItsLastPacketsCompletesOverItsActiveTime) {
    sim::Scenario scenario = sim::parseScenario(R"({"duration": "10s", "nodes": [1, 2, 3],
      "links": [{"from": 1, "to": 2, "rate": "5Mbps", "delay": "30ms", "buffer": "20kB",
                 "bidirectional": true},
                {"from": 3, "to": 1, "rate": "100Mbps", "delay": "30ms", "buffer": "1MB",
                 "bidirectional": true}],
      "connections": [
        {"kind": "udp", "name": "short", "from": 1, "to": 2, "start": "0.5s", "bytes": "2500kB",
         "rate": "10Mbps"},
        {"kind": "udp", "name": "long", "from": 3, "to": 2, "start": 0, "bytes": "20MB",
         "rate": "10Mbps"}]})");
    sim::Network network(scenario);
    sim::RunSettings settings;
    settings.duration = scenario.duration;
    sim::Summary summary = sim::summarise(scenario, sim::run(scenario, network, settings, {}));
    const sim::ConnectionSummary& udp = summary.connections[0];
    ASSERT_TRUE(udp.completion.has_value());
    EXPECT_LT(udp.delivered, 1500000) << "the fixture should lose packets";
    // Sent from 0.5 s to 2.5 s; the last byte it delivers leaves within a
    // buffer's drain (32 ms) and a delay of that.
    EXPECT_GT(*udp.completion, 2.5);
    EXPECT_LT(*udp.completion, 2.5 + 0.032 + 0.03 + 3 * scenario.timestep());
    EXPECT_DOUBLE_EQ(*udp.goodput, udp.delivered / (*udp.completion - 0.5));
    EXPECT_NEAR(*udp.goodput * 8 / 1e6, 2.5, 0.5);
    EXPECT_FALSE(summary.connections[1].completion.has_value());  // still sending at the end
}

}  // namespace

namespace {

TEST(Summary, RatesAreShownInTheLargestUnitThatFits) {
    struct Row {
        double bytesPerSecond;
        const char* text;
    };
    const Row rows[] = {
        {12.5e9, "100 Gb/s"}, {1.25e6, "10 Mb/s"}, {1218750, "9.75 Mb/s"},
        {80, "640 b/s"}, {124.9, "999 b/s"}, {124.9375, "1 kb/s"}, {125e3, "1 Mb/s"}, {0, "0 b/s"},
    };
    for (const Row& row : rows) EXPECT_EQ(sim::rateText(row.bytesPerSecond), row.text) << row.bytesPerSecond;
}

}  // namespace
