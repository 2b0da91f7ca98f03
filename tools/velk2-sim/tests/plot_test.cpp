// The figures arrive from gnuplot as one stream of PNG files; only whole ones are kept.

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "hostkit/network.h"
#include "hostkit/scenario.h"
#include "plot.h"
#include "run.h"
#include "summary.h"

namespace {

std::string chunk(const std::string& type, const std::string& data) {
    std::string bytes;
    for (int shift : {24, 16, 8, 0}) bytes += static_cast<char>(data.size() >> shift & 0xff);
    return bytes + type + data + "CRC!";  // the checksum is not what the split reads
}

// A PNG's framing: the signature, a header chunk, a data chunk, the end chunk.
std::string png(const std::string& pixels) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", std::string(13, 'h')) +
           chunk("IDAT", pixels) + chunk("IEND", "");
}

TEST(Plot, SplitsTheStreamIntoWholePngs) {
    std::string a = png("first"), b = png(std::string(300, 'x')), c = png("");
    struct Row {
        const char* why;
        std::string stream;
        std::vector<std::string> files;
    };
    const Row rows[] = {
        {"three files", a + b + c, {a, b, c}},
        {"the last cut short in a chunk", a + b + c.substr(0, c.size() - 3), {a, b}},
        {"the second cut short before its end chunk", a + b.substr(0, b.size() - 12), {a}},
        {"a chunk longer than the rest of the stream", a + b.substr(0, 40), {a}},
        {"no PNG at all", "gnuplot: warning", {}},
        {"nothing", "", {}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> files;
        for (std::string_view file : sim::splitPngs(row.stream)) files.emplace_back(file);
        EXPECT_EQ(files, row.files) << row.why;
    }
}

// The script of a scenario with many connections draws groups; one with few
// draws each connection only while it is active; titles and key entries are
// cut to fit, at whole characters, and carry no control character.
TEST(Plot, ManyConnectionsAreDrawnAsGroupsAndTitlesFit) {
    std::string longName(200, 'n');
    std::string text = R"({"name": ")" + longName + R"(\u001b[2J", "duration": "2s",
      "dumbbell": {"pairs": PAIRS,
        "access": {"rate": "100Mbps", "delay": "30ms", "buffer": "1MB"},
        "bottleneck": {"rate": "10Mbps", "delay": "30ms", "buffer": "100kB"},
        "connection": {"kind": "tcp", "name": "bulk", "start": "0.1s", "bytes": "50kB"}}})";
    for (int pairs : {3, 20}) {
        std::string scenarioText = text;
        scenarioText.replace(scenarioText.find("PAIRS"), 5, std::to_string(pairs));
        sim::Scenario scenario = sim::parseScenario(scenarioText);
        sim::Network network(scenario);
        sim::WindowBands bands(scenario);
        sim::RunSettings settings;
        settings.duration = scenario.duration;
        sim::Summary summary = sim::summarise(scenario, sim::run(scenario, network, settings, {&bands}));
        std::vector<std::string> names;
        std::string script = sim::plotScript(sim::PlotFiles{"out"}, scenario, summary, names, &bands);
        EXPECT_EQ(script.find('\x1b'), std::string::npos) << pairs;
        EXPECT_EQ(script.find(longName), std::string::npos) << pairs;
        for (std::size_t at = script.find("set title "); at != std::string::npos;
             at = script.find("set title ", at + 1))
            EXPECT_LE(script.find('\n', at) - at, std::size_t{10 + 2 + 110}) << script.substr(at, 200);
        if (pairs > static_cast<int>(sim::drawnConnections)) {
            EXPECT_NE(script.find("filledcurves"), std::string::npos);
            EXPECT_NE(script.find("'bulk median'"), std::string::npos);
            EXPECT_EQ(script.find("'bulk 1'"), std::string::npos) << "no line per connection";
            EXPECT_NE(script.find("\"bulk (20)\""), std::string::npos) << "one goodput bar for the group";
            ASSERT_EQ(bands.points().size(), 1u);
            EXPECT_FALSE(bands.points()[0].empty());
        } else {
            // The first transfer is drawn from its start at 0.1 s to its completion.
            const sim::ConnectionSummary& first = summary.connections[0];
            ASSERT_TRUE(first.completion.has_value());
            std::size_t block = script.find("$line0 << EOD\n");
            ASSERT_NE(block, std::string::npos) << script;
            std::istringstream points(script.substr(block + 14, script.find("EOD\n", block + 14) - block - 14));
            int count = 0;
            for (std::string point; std::getline(points, point); ++count) {
                double time = std::stod(point.substr(0, point.find(',')));
                EXPECT_GE(time, 0.1) << point;
                EXPECT_LE(time, *first.completion) << point;
            }
            EXPECT_GT(count, 10);
            EXPECT_NE(script.find("$line0 using 1:2 with lines title 'bulk 1'"), std::string::npos) << script;
        }
    }
}

}  // namespace

namespace {

// The flow figures are drawn from the summary: the CDF of the completion
// times of the completed flows, and the slowdown points of each size bucket
// that has completed flows, none of an empty one.
TEST(Plot, FlowFiguresShowTheCompletedFlows) {
    sim::Scenario scenario = sim::parseScenario(R"({"duration": "3s", "nodes": [1, 2, 3],
      "links": [{"from": 1, "to": 2, "rate": "10Mbps", "delay": "30ms", "buffer": "100kB", "bidirectional": true},
                {"from": 2, "to": 3, "rate": "10Mbps", "delay": "30ms", "buffer": "100kB", "bidirectional": true}],
      "connections": [
        {"kind": "tcp", "from": 1, "to": 3, "start": 0, "bytes": "2kB"},
        {"kind": "tcp", "from": 1, "to": 3, "start": "0.1s", "bytes": "5kB"},
        {"kind": "tcp", "from": 3, "to": 1, "start": 0, "bytes": "50kB"},
        {"kind": "tcp", "from": 3, "to": 1, "start": 0, "bytes": "500MB"}]})");
    sim::Network network(scenario);
    sim::RunSettings settings;
    settings.duration = scenario.duration;
    sim::Summary summary = sim::summarise(scenario, sim::run(scenario, network, settings, {}));
    std::vector<std::string> names;
    std::string script = sim::plotScript(sim::PlotFiles{"out"}, scenario, summary, names);
    EXPECT_NE(std::find(names.begin(), names.end(), "fct_cdf.png"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "slowdown.png"), names.end());

    std::size_t block = script.find("$fct0 << EOD\n");
    ASSERT_NE(block, std::string::npos) << script;
    std::istringstream points(script.substr(block + 13, script.find("EOD\n", block + 13) - block - 13));
    std::vector<double> fractions;
    for (double time, fraction; points >> time >> fraction;) fractions.push_back(fraction);
    // Three completed, the last point at 1; written to six digits.
    const std::vector<double> expected{1.0 / 3, 2.0 / 3, 1.0, 1.0};
    ASSERT_EQ(fractions.size(), expected.size()) << script.substr(block, 200);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(fractions[i], expected[i], 1e-6) << i;
    EXPECT_NE(script.find("\"0-10kB (2)\""), std::string::npos) << script;
    EXPECT_NE(script.find("\"10-100kB (1)\""), std::string::npos) << script;
    EXPECT_EQ(script.find("10MB+"), std::string::npos) << "the bucket of the unfinished transfer has no point";
}

}  // namespace
