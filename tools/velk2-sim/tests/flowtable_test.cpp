// Per-flow results: the ideal completion time against values worked out by
// hand and against the simulation of a flow alone, and flows.csv as written.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hostkit/idealfct.h"
#include "hostkit/network.h"
#include "hostkit/scenario.h"
#include "run.h"
#include "runsim.h"
#include "summary.h"
#include "testdir.h"

namespace {

// Tests per-flow figures at three depths. The hand-worked rows call idealFct directly on entries
// built by the two small builders, with no scenario or network. The lone-flow test takes scenario
// text through parseScenario, Network, run and summarise, and checks the slowdown that comes out.
// The last test runs the program into a temporary directory, then reads flows.csv back through
// split and compares it with the summary.json of the same run.
sim::LinkEntry hop(double rate, double delay) {
    sim::LinkEntry link;
    link.rate = rate;
    link.delay = delay;
    return link;
}

// The tcp rows leave the rate at 0; the udp rows pass one, since it sets their pacing.
sim::ConnectionEntry flow(sim::Kind kind, std::int64_t bytes, double rate = 0.0) {
    sim::ConnectionEntry connection;
    connection.kind = kind;
    connection.bytes = bytes;
    connection.rate = rate;
    return connection;
}

TEST(IdealFct, MatchesTheRoundsWorkedOutByHand) {
    // Two hops of distinct rates and delays, so that a swap of the two shows.
    const sim::LinkEntry slow = hop(1e6, 0.03), fast = hop(2e6, 0.04);
    // At these rates 200 packets take 200 * 1.024e-5 = 0.002 s, far below R, so the window never
    // fills the pipe and whole rounds go on being counted.
    const sim::LinkEntry wide1 = hop(1e8, 0.03), wide2 = hop(1e8, 0.04);
    // The second list is the way back, which the acknowledgements take: 20 bytes each, 20/1e6 +
    // 20/2e6 = 0.00003 s on top of the delays. The lists hold pointers, so the entries above must
    // outlive the paths.
    const sim::PathLinks narrow{{&slow, &fast}, {&fast, &slow}};
    const sim::PathLinks wide{{&wide1, &wide2}, {&wide2, &wide1}};
    // narrow: L = 1024/1e6 + 0.03 + 1024/2e6 + 0.04 = 0.071536, acks 0.07003, R = 0.141566,
    // g = 0.001024. wide: L = 0.07002048, R = 0.14002088, g = 1.024e-5.
    struct Row {
        const char* why;
        sim::ConnectionEntry connection;
        const sim::PathLinks* path;
        double expected;
    };
    // The last packet of n sent back to back arrives n - 1 gaps after the first. So 1000 packets
    // less 255 leave 745 and 744 gaps, and 706 - 255 - 200 - 201 leaves 50 and 49 gaps. Udp rounds
    // down where tcp rounds up: 5999 bytes are five packets, four gaps. Its own gap is 1000 bytes
    // over its rate, 0.002 s at 5e5, and the larger of that and g counts.
    const Row rows[] = {
        {"one packet: one way", flow(sim::Kind::tcp, 1000), &narrow, 0.071536},
        {"a partial packet counts whole", flow(sim::Kind::tcp, 1), &narrow, 0.071536},
        {"three packets: a round of one, then two back to back", flow(sim::Kind::tcp, 3000), &narrow,
         0.141566 + 0.071536 + 0.001024},
        {"1500 bytes are two packets", flow(sim::Kind::tcp, 1500), &narrow, 0.141566 + 0.071536},
        // Rounds of 1 ... 128 (255 packets), then the window of 200 fills the pipe (0.2048 s > R).
        {"the pipe fills: the rest streams at the bottleneck", flow(sim::Kind::tcp, 1000000), &narrow,
         8 * 0.141566 + 0.071536 + 744 * 0.001024},
        // Rounds of 1 ... 128, then 200 (the threshold, not 256), then 201; 50 packets are left.
        {"the window stops doubling at the threshold", flow(sim::Kind::tcp, 706000), &wide,
         10 * 0.14002088 + 0.07002048 + 49 * 1.024e-5},
        {"udp paced by its own rate", flow(sim::Kind::udp, 5000, 5e5), &narrow, 0.071536 + 4 * 0.002},
        {"udp faster than the bottleneck", flow(sim::Kind::udp, 5999, 1e7), &narrow,
         0.071536 + 4 * 0.001024},
        {"udp below a packet sends nothing", flow(sim::Kind::udp, 999, 1e7), &narrow, 0.0},
    };
    // The tolerance is far below the smallest gap, 1.024e-5 s, so a count wrong by a single packet
    // fails.
    for (const Row& row : rows)
        EXPECT_NEAR(sim::idealFct(row.connection, *row.path), row.expected, 1e-9) << row.why;
}

// A flow alone on three hops: the simulation takes at least the ideal and
// not much more (whole steps, the hand-overs between links).
TEST(IdealFct, BoundsTheSimulationOfAFlowAlone) {
    struct Row {
        const char* bytes;
        double most;  // the largest slowdown expected
    };
    // The delays alone make 0.1 s one way, so for a single packet one 0.03 s step is already 30 %;
    // longer transfers spread that cost and get tighter bounds.
    const Row rows[] = {{"1kB", 1.4}, {"20kB", 1.1}, {"300kB", 1.1}, {"2MB", 1.15}};
    for (const Row& row : rows) {
        std::string text = std::string(R"({"duration": "30s", "nodes": [1, 2, 3, 4], "links": [
            {"from": 1, "to": 2, "rate": "100Mbps", "delay": "30ms", "buffer": "1MB", "bidirectional": true},
            {"from": 2, "to": 3, "rate": "10Mbps", "delay": "40ms", "buffer": "1MB", "bidirectional": true},
            {"from": 3, "to": 4, "rate": "50Mbps", "delay": "30ms", "buffer": "1MB", "bidirectional": true}],
          "connections": [{"kind": "tcp", "from": 1, "to": 4, "start": "0.1s", "bytes": ")") +
                           row.bytes + "\"}]}";
        sim::Scenario scenario = sim::parseScenario(text);
        sim::Network network(scenario);
        sim::RunSettings settings;
        settings.duration = scenario.duration;
        sim::Summary summary = sim::summarise(scenario, sim::run(scenario, network, settings, {}));
        const sim::ConnectionSummary& only = summary.connections.at(0);
        // Must stop the test here: the lines below dereference the optional.
        ASSERT_TRUE(only.slowdown.has_value()) << row.bytes;
        EXPECT_GE(*only.slowdown, 1.0) << row.bytes << ": fct " << *only.fct << ", ideal " << only.idealFct;
        EXPECT_LE(*only.slowdown, row.most) << row.bytes << ": fct " << *only.fct << ", ideal " << only.idealFct;
        // Counts the links of one direction, not both halves of each duplex pair.
        EXPECT_EQ(only.hops, 3) << row.bytes;
    }
}

// Splits at commas outside quotes and drops the quotes: 1,"short, quoted",mice gives three fields.
// An empty field is kept, as the column count relies on it.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) fields.push_back(std::exchange(field, {}));
        else field += c;
    }
    fields.push_back(field);
    return fields;
}

TEST(FlowsCsv, OneRowPerConnectionAgreeingWithTheSummary) {
    TestDir dir;
    // Each connection covers a different case: a comma in a name with an explicit group, a group
    // left to default to the kind, and a udp flow without a variant. At 10Mbps, 50MB needs 40 s,
    // so the second cannot finish in 2 s.
    writeFile(dir / "s.json", R"({"duration": "2s", "nodes": [1, 2, 3],
      "links": [{"from": 1, "to": 2, "rate": "10Mbps", "delay": "30ms", "buffer": "100kB", "bidirectional": true},
                {"from": 2, "to": 3, "rate": "10Mbps", "delay": "30ms", "buffer": "100kB", "bidirectional": true}],
      "connections": [
        {"kind": "tcp", "name": "short, quoted", "group": "mice", "from": 1, "to": 3, "start": 0, "bytes": "5kB"},
        {"kind": "tcp", "name": "long", "variant": "tahoe", "from": 1, "to": 3, "start": "0.2s", "bytes": "50MB"},
        {"kind": "udp", "name": "stream", "from": 3, "to": 1, "start": 0, "bytes": "20kB", "rate": "1Mbps"}]})");
    ASSERT_EQ(runSim(dir, "s.json --out out --quiet").status, 0);
    std::istringstream lines(readFile(dir / "out" / "flows.csv"));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "id,name,group,kind,variant,from,to,start,bytes,delivered,fct,ideal_fct,slowdown,resent,hops");
    nlohmann::json summary = nlohmann::json::parse(readFile(dir / "out" / "summary.json"));
    std::size_t i = 0;
    // The header is already consumed, so row i pairs with connection i; i outlives the loop for
    // the row count below.
    for (; std::getline(lines, line); ++i) {
        std::vector<std::string> f = split(line);
        ASSERT_EQ(f.size(), 15u) << line;
        const nlohmann::json& c = summary["connections"].at(i);
        EXPECT_EQ(f[0], std::to_string(c["id"].get<int>())) << line;
        EXPECT_EQ(f[1], c["name"]) << line;
        EXPECT_EQ(f[2], c["group"]) << line;
        EXPECT_EQ(f[10].empty(), c["fct"].is_null()) << line;
        EXPECT_EQ(f[12].empty(), c["fct"].is_null()) << line;
        if (!f[10].empty()) {
            // Holds only if the file carries enough digits for the doubles to survive the round
            // trip through text.
            EXPECT_DOUBLE_EQ(std::stod(f[12]), std::stod(f[10]) / std::stod(f[11])) << line;
        }
        EXPECT_EQ(f[14], "2") << line;
    }
    EXPECT_EQ(i, 3u);
    std::string text = readFile(dir / "out" / "flows.csv");
    // The leading newline and id pin the match to the start of a row.
    EXPECT_NE(text.find("\n1,\"short, quoted\",mice,tcp,newreno,1,3,0,5000,5000,0."), std::string::npos) << text;
    EXPECT_NE(text.find(",long,tcp,tcp,tahoe,1,3,0.2,50000000,"), std::string::npos) << text;
    EXPECT_NE(text.find(",stream,udp,udp,,3,1,0,20000,20000,"), std::string::npos) << text;
    // The long transfer does not complete: no fct, no slowdown; udp resends nothing it could count.
    EXPECT_TRUE(summary["connections"][1]["fct"].is_null());
    // Checks that the file ends in a newline. Without one, reading the last row would already hit
    // the end, and the failing getline would leave that row in the string.
    EXPECT_EQ(line, "");
    const nlohmann::json& sizes = summary["sizes"];
    // Empty buckets are listed too, so the indices below are fixed.
    ASSERT_EQ(sizes.size(), 5u);
    EXPECT_EQ(sizes[0]["sizes"], "0-10kB");
    EXPECT_EQ(sizes[0]["connections"], 1);
    EXPECT_EQ(sizes[1]["connections"], 1);  // 20 kB
    EXPECT_EQ(sizes[4]["connections"], 1);  // 50 MB
    EXPECT_EQ(sizes[4]["completed"], 0);
    EXPECT_TRUE(sizes[4]["slowdown_p99"].is_null());
    // With one completed flow in the bucket, the median is that flow's own slowdown.
    EXPECT_EQ(sizes[0]["slowdown_median"], summary["connections"][0]["slowdown"]);
}

}  // namespace
