// Generated and imported traffic: the Poisson arrivals at the load asked
// for, sizes drawn from the CDF and rounded up to whole packets, the choice
// of ends, and one line per fault in the files.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "hostkit/fnv1a.h"
#include "hostkit/jsonreader.h"
#include "hostkit/scenario.h"
#include "hostkit/workload.h"
#include "runsim.h"
#include "testdir.h"

namespace {

// 4 hosts on one switch, each with a 10 MB/s access link: 40 MB/s of capacity.
const char* const starText = R"({"duration": "10s", "nodes": [1, 11, 12, 13, 14],
  "links": [
    {"from": 11, "to": 1, "rate": "10MB/s", "delay": "30ms", "buffer": "1MB", "bidirectional": true},
    {"from": 12, "to": 1, "rate": "10MB/s", "delay": "30ms", "buffer": "1MB", "bidirectional": true},
    {"from": 13, "to": 1, "rate": "10MB/s", "delay": "30ms", "buffer": "1MB", "bidirectional": true},
    {"from": 14, "to": 1, "rate": "10MB/s", "delay": "30ms", "buffer": "1MB", "bidirectional": true}],
  WORKLOAD})";

// Works on a copy of the template and swaps the 8 letters of the placeholder for a whole JSON
// member, key included. The member is the last one in the object, so the text passed in must not
// end with a comma.
std::string star(const std::string& workload) {
    std::string text = starText;
    return text.replace(text.find("WORKLOAD"), 8, workload);
}

// Sizes uniform between 1000 and 9000 bytes: mean 5000.
const char* const cdfText = "# size cumulative\n1000 0\n9000 100\n";

// Generates one block of traffic, checks it statistically and flow by flow, then parses again with
// the same seed and with another one.
TEST(Workload, ArrivalsSizesAndEndsFollowTheBlock) {
    TestDir dir;
    writeFile(dir / "sizes.cdf", cdfText);
    // 0.5 of 40 MB/s over 5000-byte flows: 4000 flows a second, for 2 s.
    sim::Scenario scenario = sim::parseScenario(
        star(R"("workload": {"cdf": "sizes.cdf", "load": 0.5, "seed": 3, "start": "1s", "end": "3s"})"),
        dir.path());
    // 0.5 * 40e6 / 5000 is 4000 flows a second, and two seconds give 8000. The mean of 5000 is
    // that of the drawn sizes, before rounding to packets.
    const double expected = 8000;
    // A Poisson count has a standard deviation equal to the square root of its mean, about 89
    // here, so four of them allow roughly 358 flows either way.
    ASSERT_NEAR(static_cast<double>(scenario.connections.size()), expected, 4 * std::sqrt(expected));
    EXPECT_EQ(scenario.generated.flows, static_cast<std::int64_t>(scenario.connections.size()));
    double bytes = 0;
    std::int64_t rounded = 0;
    std::set<int> hosts{11, 12, 13, 14};
    for (const sim::ConnectionEntry& c : scenario.connections) {
        ASSERT_EQ(c.bytes % 1000, 0) << c.name;
        ASSERT_GE(c.bytes, 1000) << c.name;
        ASSERT_LE(c.bytes, 9000) << c.name;
        // The window is half open: a flow may start at 1.0 exactly but not at 3.0.
        ASSERT_TRUE(c.start >= 1.0 && c.start < 3.0) << c.name;
        ASSERT_TRUE(hosts.count(c.from) && hosts.count(c.to) && c.from != c.to) << c.name;
        // Rounded sizes fall evenly on 2000, 3000, up to 9000, whose mean is 5500. Their standard
        // deviation is about 2291, so over 8000 flows the mean strays by about 26, and the
        // tolerance of 100 is nearly four times that.
        bytes += static_cast<double>(c.bytes);
        // Flows of 1000 or 9000 bytes are left out because those are also the ends of the
        // distribution. Many at 9000 were rounded up from above 8000, so this count is only a
        // lower bound, and the check on it is "at least".
        rounded += c.bytes != 9000 && c.bytes != 1000;
    }
    // Rounded up by half a packet on average: a mean of 5500.
    EXPECT_NEAR(bytes / static_cast<double>(scenario.connections.size()), 5500, 100);
    EXPECT_GE(scenario.generated.rounded, rounded);
    EXPECT_GT(scenario.generated.bytesAdded, 0);

    sim::Scenario again = sim::parseScenario(
        star(R"("workload": {"cdf": "sizes.cdf", "load": 0.5, "seed": 3, "start": "1s", "end": "3s"})"), dir.path());
    sim::Scenario other = sim::parseScenario(
        star(R"("workload": {"cdf": "sizes.cdf", "load": 0.5, "seed": 4, "start": "1s", "end": "3s"})"), dir.path());
    // The sizes must agree before the loop below indexes both lists with one counter. The start
    // times are then compared exactly, with no tolerance, since a repeated seed has to reproduce
    // the same doubles.
    ASSERT_EQ(again.connections.size(), scenario.connections.size());
    for (std::size_t i = 0; i < again.connections.size(); ++i)
        ASSERT_EQ(again.connections[i].start, scenario.connections[i].start) << "the same seed, the same flows";
    EXPECT_NE(other.connections.size(), scenario.connections.size());
}

// The three random choices are judged by each pair's share of the flows, and all_to_all, which has
// a fixed order, by its period.
TEST(Workload, PairChoicesTakeThePairsTheyName) {
    TestDir dir;
    writeFile(dir / "sizes.cdf", cdfText);
    // Weights 3 and 1 add up to 4, hence the shares 0.75 and 0.25 expected below. The pair 12->11
    // has weight 0 and must get no flow at all.
    writeFile(dir / "matrix.txt", "# src dst weight\n11 12 3\n13 14 1\n12 11 0\n");
    struct Row {
        const char* pairs;
        std::map<std::pair<int, int>, double> shares;  // expected share of each pair; empty: uniform
    };
    // Four hosts make 4 * 3 = 12 ordered pairs, direction included, so each expects one twelfth of
    // the flows.
    std::map<std::pair<int, int>, double> uniform;
    for (int a : {11, 12, 13, 14})
        for (int b : {11, 12, 13, 14})
            if (a != b) uniform[{a, b}] = 1.0 / 12;
    const Row rows[] = {
        {R"("pairs": "uniform")", uniform},
        {R"("pairs": "gravity")", uniform},  // equal access rates
        {R"("pairs": "matrix", "matrix": "matrix.txt")", {{{11, 12}, 0.75}, {{13, 14}, 0.25}}},
    };
    for (const Row& row : rows) {
        sim::Scenario scenario = sim::parseScenario(
            star(std::string(R"("workload": {"cdf": "sizes.cdf", "load": 0.5, )") + row.pairs + "}"), dir.path());
        std::map<std::pair<int, int>, double> counts;
        for (const sim::ConnectionEntry& c : scenario.connections) counts[{c.from, c.to}] += 1;
        double n = static_cast<double>(scenario.connections.size());
        // This has to come before the loop, where counts[pair] would insert a zero for a missing
        // pair. It also catches pairs that should not occur, such as the one with weight 0. The
        // tolerance in the loop is four times sqrt(share / n), slightly more than four standard
        // deviations: with a share of 1/12 and 10000 flows it would be about 0.0115.
        ASSERT_EQ(counts.size(), row.shares.size()) << row.pairs;
        for (const auto& [pair, share] : row.shares)
            EXPECT_NEAR(counts[pair] / n, share, 4 * std::sqrt(share / n)) << row.pairs << " " << pair.first << "->" << pair.second;
    }
    // All to all: every ordered pair in turn.
    sim::Scenario scenario = sim::parseScenario(
        star(R"("workload": {"cdf": "sizes.cdf", "load": 0.5, "pairs": "all_to_all", "end": "0.1s"})"), dir.path());
    // Two full rounds of 12 give the comparison below at least 11 pairs of flows to look at, and
    // keep the first twelve elements in range.
    ASSERT_GE(scenario.connections.size(), 24u);
    for (std::size_t i = 0; i + 12 < scenario.connections.size(); ++i) {
        EXPECT_EQ(scenario.connections[i].from, scenario.connections[i + 12].from) << i;
        EXPECT_EQ(scenario.connections[i].to, scenario.connections[i + 12].to) << i;
    }
    // A period of 12 would also hold if one pair were repeated for ever, so the first round must
    // contain twelve different pairs.
    std::set<std::pair<int, int>> first;
    for (std::size_t i = 0; i < 12; ++i) first.insert({scenario.connections[i].from, scenario.connections[i].to});
    EXPECT_EQ(first.size(), 12u);
}

// The summary's scenario hash covers the files the scenario reads: a changed
// distribution, matrix or flow list is another input, whatever the JSON says.
TEST(Workload, ADataFileChangesTheScenarioHash) {
    struct Row {
        const char* why;
        const char* block;
        const char* file;     // data.txt before
        const char* changed;  // and after
    };
    // In each row only data.txt differs between the two runs, and by little: the flow list changes
    // a single start time.
    const Row rows[] = {
        {"size distribution", R"("workload": {"cdf": "data.txt", "load": 0.1, "end": "1s"})", cdfText,
         "1000 0\n8000 100\n"},
        {"traffic matrix",
         R"("workload": {"cdf": "sizes.cdf", "load": 0.1, "end": "1s", "pairs": "matrix", "matrix": "data.txt"})",
         "11 12 1\n", "11 13 1\n"},
        {"flow list", R"("flows": {"file": "data.txt"})", "11 12 1500 0.5\n", "11 12 1500 0.6\n"},
    };
    for (const Row& row : rows) {
        TestDir dir;
        // Written for every row, because the traffic matrix row needs a size distribution besides
        // its data.txt.
        writeFile(dir / "sizes.cdf", cdfText);
        writeFile(dir / "s.json", star(row.block));
        // Runs the simulator into its own output directory and returns the "scenario" object of
        // the summary. The status is checked with EXPECT because a gtest ASSERT needs a function
        // returning void, and this lambda returns a value.
        auto hashOf = [&](const char* out) {
            Outcome run = runSim(dir, std::string("s.json --series none --quiet --out ") + out);
            EXPECT_EQ(run.status, 0) << row.why << ": " << run.err;
            return sim::Json::parse(readFile(dir / out / "summary.json"))["scenario"];
        };
        // The data file is replaced between the runs while s.json stays untouched, so a differing
        // hash can only come from the data.
        writeFile(dir / "data.txt", row.file);
        sim::Json before = hashOf("before");
        writeFile(dir / "data.txt", row.changed);
        sim::Json after = hashOf("after");
        EXPECT_NE(before["fnv1a64"], after["fnv1a64"]) << row.why;
        // The hash must also differ from that of the JSON bytes alone, which is what a scenario
        // without data files reports.
        EXPECT_NE(before["fnv1a64"], sim::fnv1a64Hex(readFile(dir / "s.json"))) << row.why;
        // Stops here if the list is empty, since the checks below take its last element. The last
        // one is used because the matrix row reads sizes.cdf too, and data.txt is expected after
        // it.
        ASSERT_FALSE(after["data_files"].empty()) << row.why;
        EXPECT_EQ(after["data_files"].back()["file"], std::filesystem::absolute(dir / "data.txt").lexically_normal().string())
            << row.why;
        EXPECT_EQ(after["data_files"].back()["fnv1a64"], sim::fnv1a64Hex(row.changed)) << row.why;
    }
    // Without data files the hash is that of the file's bytes, as before.
    TestDir dir;
    writeFile(dir / "s.json", star(R"("connections": [{"kind": "tcp", "from": 11, "to": 12, "start": 0, "bytes": 1000}])"));
    ASSERT_EQ(runSim(dir, "s.json --series none --quiet --out o").status, 0);
    sim::Json scenario = sim::Json::parse(readFile(dir / "o" / "summary.json"))["scenario"];
    EXPECT_EQ(scenario["fnv1a64"], sim::fnv1a64Hex(readFile(dir / "s.json")));
    EXPECT_TRUE(scenario["data_files"].empty());
}

TEST(Workload, SizeDistributionInterpolatesBetweenPoints) {
    sim::SizeDistribution sizes("0 0\n100 0.5\n1100 1\n", "cdf");
    // Half of the flows lie evenly in 0 to 100, mean 50, and half in 100 to 1100, mean 600, so the
    // mean is 325. Here the probabilities end at 1, whereas cdfText ends at 100.
    EXPECT_DOUBLE_EQ(sizes.mean(), 0.5 * 50 + 0.5 * 600);
    sim::WorkloadRandom random(9);
    int below = 0;
    for (int i = 0; i < 10000; ++i) below += sizes.sample(random) <= 100;
    // The point at 100 has cumulative probability 0.5, so about 5000 of 10000 draws fall at or
    // below it. The standard deviation is 50, which makes 200 four of them.
    EXPECT_NEAR(below, 5000, 200);
}

TEST(Workload, FlowsFileImportsOneConnectionPerLine) {
    TestDir dir;
    // The comment and the blank line yield no connection, so four lines give two. The second start
    // time checks that exponent notation is read.
    writeFile(dir / "flows.txt", "# src dst size start\n11 12 1500 0.5\n\n13 14 2000 1e-1\n");
    sim::Scenario scenario = sim::parseScenario(star(R"("flows": {"file": "flows.txt", "group": "trace"})"), dir.path());
    ASSERT_EQ(scenario.connections.size(), 2u);
    const sim::ConnectionEntry& a = scenario.connections[0];
    EXPECT_EQ(a.from, 11);
    EXPECT_EQ(a.to, 12);
    EXPECT_EQ(a.bytes, 2000);  // 1500 rounded up to whole packets
    EXPECT_EQ(a.start, 0.5);
    EXPECT_EQ(a.group, "trace");
    EXPECT_EQ(scenario.connections[1].bytes, 2000);
    EXPECT_EQ(scenario.connections[1].start, 0.1);
    // Only the first flow is changed, from 1500 to 2000, which adds 500 bytes. The second is
    // already two whole packets and must not be counted.
    EXPECT_EQ(scenario.generated.rounded, 1);
    EXPECT_EQ(scenario.generated.bytesAdded, 500);
}

// Every fault of a workload or a flows file: one line naming it, exit 2.
TEST(Workload, BadInputIsOneLineWithItsPlace) {
    // Each row runs the whole program, and err is compared with all of its standard error, final
    // newline included, so an extra line fails too.
    struct Row {
        const char* why;
        const char* file;  // written as data.txt
        std::string block;
        std::string err;
    };
    const std::string cdf = R"("workload": {"cdf": "data.txt", "load": 0.5})";
    const std::string edges =
        R"("edge_list": {"file": "data.txt", "link": {"rate": "1Gbps", "delay": "30ms", "buffer": "1MB"}})";
    // Line numbers in the messages start at 1. In the delay floor row, 12->13 at 40 ms passes,
    // while the bare 0.01 is taken as seconds and reported as 10 ms.
    const Row rows[] = {
        {"cdf not monotone", "1000 0\n5000 0.6\n3000 1\n", cdf,
         "workload.cdf: line 3: not monotone (sizes and cumulative probabilities must not decrease)\n"},
        {"cdf not ending at 1", "1000 0\n5000 0.9\n", cdf,
         "workload.cdf: does not end at 1 (or 100, in percent): the last point is 0.900000\n"},
        {"cdf with a negative size", "-5 0\n5000 1\n", cdf, "workload.cdf: line 1: negative size -5\n"},
        {"cdf with a word", "1000 0\n5000 one\n", cdf,
         "workload.cdf: line 2: cumulative probability \"one\" is not a number\n"},
        {"load of 1", "1000 0\n5000 1\n", R"("workload": {"cdf": "data.txt", "load": 1})",
         "workload.load: must be above 0 and below 1\n"},
        {"missing cdf file", nullptr, R"("workload": {"cdf": "none.cdf", "load": 0.5})",
         "workload.cdf: cannot read ./none.cdf: No such file or directory\n"},
        {"unknown matrix node", "11 12 1\n11 19 1\n",
         R"("workload": {"cdf": "sizes.cdf", "load": 0.5, "pairs": "matrix", "matrix": "data.txt"})",
         "workload.matrix: line 2: node 19 is not a host of the workload\n"},
        {"unknown pair choice", nullptr, R"("workload": {"cdf": "sizes.cdf", "load": 0.5, "pairs": "random"})",
         "workload.pairs: unknown choice \"random\" (expected \"uniform\", \"all_to_all\", \"matrix\" or \"gravity\")\n"},
        {"unknown link of the set", nullptr, R"("workload": {"cdf": "sizes.cdf", "load": 0.5, "of": ["1->9"]})",
         "workload.of[0]: no link 1->9 (write \"from->to\")\n"},
        {"flows line short of a field", "11 12 1000\n", R"("flows": "data.txt")",
         "flows: line 1: expected src dst size start\n"},
        {"flows unknown node", "11 12 1000 0\n11 99 1000 0\n", R"("flows": "data.txt")",
         "flows: line 2: node 99 is not defined\n"},
        {"flows size not positive", "11 12 0 0\n", R"("flows": "data.txt")",
         "flows: line 1: size 0 must be positive\n"},
        {"edge list with links below the floor", "11 12 5ms\n12 13 40ms\n13 14 0.01\n", edges,
         "edge_list.file: 2 link(s) below the 30 ms delay floor: 11->12 (5 ms), 13->14 (10 ms) "
         "(give \"min_delay\": \"raise\" to raise them to it)\n"},
        {"malformed edge list", "11 12 30ms 1Gbps extra\n", edges,
         "edge_list.file: line 1: expected from to [delay [rate]]\n"},
        {"edge list node not an id", "11 x1\n", edges, "edge_list.file: line 1: node \"x1\" is not a number\n"},
        {"edge list delay of no unit known", "11 12 5min\n", edges,
         "edge_list.file: line 1: \"5min\" has an unknown time unit \"min\" (use s, ms, us)\n"},
    };
    for (const Row& row : rows) {
        TestDir dir;
        writeFile(dir / "sizes.cdf", cdfText);
        // A null file means the row needs no data.txt. The test is required because writeFile
        // takes a std::string, which must not be built from a null pointer.
        if (row.file != nullptr) writeFile(dir / "data.txt", row.file);
        writeFile(dir / "s.json", star(row.block));
        // The leading "./" shows up in the expected text: data files are looked up beside the
        // scenario, so the missing one is named ./none.cdf.
        Outcome outcome = runSim(dir, "./s.json --out out");
        EXPECT_EQ(outcome.status, 2) << row.why;
        EXPECT_EQ(outcome.err, row.err) << row.why;
        // A rejected scenario must leave no output directory behind.
        EXPECT_FALSE(std::filesystem::exists(dir / "out")) << row.why;
    }
}

// Asked to, the import raises the short links to the floor and says which,
// on standard error and in the summary.
TEST(EdgeList, RaisedDelaysAreListed) {
    TestDir dir;
    // The first link is below the floor and gives no rate, the second is above it and gives one,
    // so raised, kept, default and explicit values are all covered.
    writeFile(dir / "net.txt", "# from to delay rate\n1 2 5ms\n2 3 0.04 100Mbps\n");
    writeFile(dir / "s.json", R"({"duration": "1s", "edge_list": {"file": "net.txt", "min_delay": "raise",
        "link": {"rate": "1Gbps", "delay": "30ms", "buffer": "1MB"}},
      "connections": [{"kind": "tcp", "from": 1, "to": 3, "start": 0, "bytes": "10kB"}]})");
    Outcome outcome = runSim(dir, "s.json --out out --quiet");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // The warning has to appear even with --quiet, and it quotes the delay as given in the file,
    // not the raised one.
    EXPECT_EQ(outcome.err, "velk2-sim: warning: raised to the 0.03 s delay floor: 1->2 (5 ms)\n");
    // The same scenario is parsed again in the test itself to look at the links, which the summary
    // check does not show.
    sim::Scenario scenario = sim::parseScenario(readFile(dir / "s.json"), dir.path());
    // Each line of the file becomes two neighbouring links, one per direction: 0 and 1 come from
    // the first line, 2 and 3 from the second.
    ASSERT_EQ(scenario.links.size(), 4u);  // both ways
    EXPECT_EQ(scenario.links[0].delay, 0.03);
    EXPECT_EQ(scenario.links[1].delay, 0.03);
    EXPECT_EQ(scenario.links[2].delay, 0.04);
    // Rates are held in bytes per second: 100 Mbps / 8 is 12.5e6. Links of the first line take the
    // 1 Gbps of "link", which is 125e6.
    EXPECT_EQ(scenario.links[2].rate, 12.5e6);
    EXPECT_EQ(scenario.links[0].rate, 125e6);
    // Matched as raw text, so the indentation and line breaks of the summary are part of what is
    // checked.
    EXPECT_NE(readFile(dir / "out" / "summary.json").find("\"raised_delays\": [\n    \"1->2 (5 ms)\"\n  ]"),
              std::string::npos);
}

}  // namespace
