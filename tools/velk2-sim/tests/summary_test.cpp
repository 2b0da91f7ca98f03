// The per-group results: which connections each group takes, flow completion
// times counted from each connection's start, fairness over their goodputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "network.h"
#include "run.h"
#include "scenario.h"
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

// Runs one small scenario through the simulator, then regroups the per-connection rows by hand and
// requires the group results to match. The regrouping uses the same percentile and fairness
// functions, so what is tested is which connections a group takes and which times it counts. The
// JSON form is then read back and compared with the summary.
TEST(Summary, GroupsTakeTheirConnectionsAndCountCompletionFromTheStart) {
    sim::Scenario scenario = sim::parseScenario(scenarioText);
    sim::Network network(scenario);
    sim::RunSettings settings;
    settings.duration = scenario.duration;
    sim::Summary summary = sim::summarise(scenario, network, sim::run(scenario, network, settings, {}));

    std::map<std::string, std::vector<double>> times, goodputs;
    for (const sim::ConnectionSummary& row : summary.connections) {
        // The completion is a time on the simulation's clock, while fct is counted from the
        // connection's start: one that starts at 0.5 s and completes at 1.5 s has an fct of 1 s.
        if (row.completion) {
            ASSERT_TRUE(row.fct.has_value()) << row.entry->name;
            EXPECT_DOUBLE_EQ(*row.fct, *row.completion - row.entry->start) << row.entry->name;
            times[row.entry->group].push_back(*row.fct);
        } else {
            EXPECT_FALSE(row.fct.has_value()) << row.entry->name;
        }
        // Unfinished connections count here too, so the UDP stream must have a goodput; value()
        // throws if it has none.
        goodputs[row.entry->group].push_back(row.goodput.value());
    }
    ASSERT_EQ(times["bulk"].size(), 3u) << "the fixture's transfers should all complete";
    ASSERT_EQ(times["mice"].size(), 1u);
    EXPECT_TRUE(times["udp"].empty());  // 5 MB at 2 Mb/s take 20 s

    // The groups are compared by position, so their order is part of what is expected.
    const std::vector<std::pair<std::string, int>> expected = {{"bulk", 3}, {"mice", 1}, {"udp", 1}};
    ASSERT_EQ(summary.groups.size(), expected.size());
    for (std::size_t g = 0; g < expected.size(); ++g) {
        const sim::GroupSummary& group = summary.groups[g];
        const std::string& name = expected[g].first;
        EXPECT_EQ(group.name, name);
        EXPECT_EQ(group.connections, expected[g].second) << name;
        std::vector<double> sorted = times[name];
        // percentile takes its input sorted, and the times were gathered in connection order.
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(group.completed, static_cast<int>(sorted.size())) << name;
        // Two empty optionals compare equal, which is how the udp group, with no completion times,
        // passes here.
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
    // The dumbbell's three connections come first, so index 3 is the first entry of the scenario's
    // own connections list.
    EXPECT_EQ(json["connections"][3]["group"], "mice");
    // The comparison is exact, so the number must survive being written as text and parsed again.
    EXPECT_EQ(json["connections"][3]["fct"], *summary.connections[3].fct);
}

}  // namespace
