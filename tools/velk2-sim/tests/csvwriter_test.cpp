// The time series hold exactly what the C interface reports: the runner's
// rows are compared with the getters of a network built by hand with the
// same calls in the same order.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "csvwriter.h"
#include "hostkit/network.h"
#include "hostkit/scenario.h"
#include "run.h"
#include "testdir.h"
#include "velk2.h"

namespace {

// A 2 Mb/s bottleneck with a small buffer, so that drops (and with them the
// random draws) are part of what must agree.
const char* const scenarioText = R"({
  "seed": 11,
  "duration": 3,
  "nodes": [1, 2, 3],
  "links": [
    {"from": 1, "to": 2, "rate": "10Mbps", "delay": "30ms", "buffer": "64KiB", "bidirectional": true},
    {"from": 2, "to": 3, "rate": "2Mbps", "delay": "40ms", "buffer": "10kB", "bidirectional": true}
  ],
  "connections": [
    {"kind": "tcp", "from": 1, "to": 3, "start": 0, "bytes": "2MB"},
    {"kind": "udp", "from": 1, "to": 3, "start": "0.2s", "bytes": "1MB", "rate": "1.5Mbps"}
  ]
})";

using Row = std::vector<std::string>;

std::vector<Row> readCsv(const std::filesystem::path& path, std::string& header) {
    std::istringstream text(readFile(path));
    std::getline(text, header);
    std::vector<Row> rows;
    for (std::string line; std::getline(text, line);) {
        Row row;
        std::size_t start = 0;
        for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
            row.push_back(line.substr(start, comma - start));
        row.push_back(line.substr(start));
        rows.push_back(row);
    }
    return rows;
}

// The value a field reads back as; the files hold the shortest exact text.
double number(const std::string& field) { return std::stod(field); }

struct Expected {
    std::vector<Row> links;
    std::vector<Row> apps;
    double dropped = 0.0;
};

std::string text(double value) {
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
}

// The moving goodput over the last `window` steps from the whole history of
// one connection: what it delivered after each step, 0 at time 0.
class History {
public:
    void add(double time, double delivered) {
        times_.push_back(time);
        delivered_.push_back(delivered);
    }
    std::string goodput(std::size_t window) const {
        std::size_t now = times_.size() - 1, then = now > window ? now - window : 0;
        return text((delivered_[now] - delivered_[then]) / (times_[now] - times_[then]));
    }

private:
    std::vector<double> times_{0.0};
    std::vector<double> delivered_{0.0};
};

// 1 s of 0.03 s steps, rounded to whole steps.
constexpr std::size_t goodputSteps = 33;

// The same network through the C interface alone, sampled at the same steps.
Expected byHand(int every, long steps) {
    Expected expected;
    velk2_network* net = create_network();
    set_randomseed(net, 11);
    for (int node : {1, 2, 3}) add_node(net, node);
    // The scenario's links in file order, created so that every hop comes
    // after the one feeding it: data 1->2->3, then acknowledgements 3->2->1.
    const int ends[4][2] = {{1, 2}, {2, 1}, {2, 3}, {3, 2}};
    int links[4];
    for (int i : {0, 2, 3, 1}) {
        bool neck = i >= 2;
        links[i] = add_link(net, ends[i][0], ends[i][1], neck ? 2.5e5 : 1.25e6, 1.0,
                            neck ? 10000 : 65536, neck ? 0.04 : 0.03, 1);
    }
    set_default_routes(net);
    int tcp = add_tcp(net, 0, 1, 3, 0.0, 2000000);
    int udp = add_udp(net, 1, 3, 187500.0, 0.2, 1000000);
    History tcpDelivered, udpDelivered;  // in order for tcp, received for udp
    for (long step = 1; step <= steps; ++step) {
        double time = update_network(net);
        for (int link : links) expected.dropped += get_droppedsize(net, link);
        tcpDelivered.add(time, get_rcvdsn(net, tcp + 1));
        udpDelivered.add(time, get_rcvdsize(net, udp + 1));
        if (step % every != 0 && step != steps) continue;
        for (int i = 0; i < 4; ++i)
            expected.links.push_back({std::to_string(step), text(time), std::to_string(i + 1), std::to_string(ends[i][0]),
                                      std::to_string(ends[i][1]),
                                      std::to_string(get_inbuffsize(net, links[i])),
                                      text(get_arrivedsize(net, links[i])),
                                      text(get_droppedsize(net, links[i]))});
        expected.apps.push_back({std::to_string(step), text(time), std::to_string(tcp), "tcp",
                                 std::to_string(get_sentsize(net, tcp)),
                                 std::to_string(get_rcvdsize(net, tcp + 1)),
                                 std::to_string(get_sentsn(net, tcp)),
                                 std::to_string(get_ackdsn(net, tcp)),
                                 std::to_string(get_cwsize(net, tcp)),
                                 std::to_string(get_rcvdsn(net, tcp + 1)),
                                 tcpDelivered.goodput(goodputSteps)});
        // A connection has rows from its start on.
        if (time < 0.2) continue;
        expected.apps.push_back({std::to_string(step), text(time), std::to_string(udp), "udp",
                                 std::to_string(get_sentsize(net, udp)),
                                 std::to_string(get_rcvdsize(net, udp + 1)),
                                 std::to_string(get_sentsn(net, udp)), "", "",
                                 std::to_string(get_rcvdsn(net, udp + 1)),
                                 udpDelivered.goodput(goodputSteps)});
    }
    delete_network(net);
    return expected;
}

// Numbers compare by value (the file's text is the shortest that reads back
// exactly); everything else, empty fields included, by text.
void expectSameRows(const std::vector<Row>& actual, const std::vector<Row>& expected,
                    const char* file, int every) {
    ASSERT_EQ(actual.size(), expected.size()) << file << " every " << every;
    for (std::size_t r = 0; r < actual.size(); ++r) {
        ASSERT_EQ(actual[r].size(), expected[r].size()) << file << " row " << r + 1;
        for (std::size_t f = 0; f < actual[r].size(); ++f) {
            const std::string& a = actual[r][f];
            const std::string& e = expected[r][f];
            bool numeric = !e.empty() && e != "tcp" && e != "udp";
            if (numeric)
                EXPECT_EQ(number(a), number(e)) << file << " row " << r + 1 << " field " << f + 1;
            else
                EXPECT_EQ(a, e) << file << " row " << r + 1 << " field " << f + 1;
        }
    }
}

TEST(CsvWriter, RowsEqualWhatTheInterfaceReports) {
    for (int every : {1, 7}) {
        TestDir dir;
        sim::Scenario scenario = sim::parseScenario(scenarioText);
        sim::RunResult result;
        {
            sim::Network network(scenario);
            sim::CsvWriter csv(dir.path(), scenario, network, true, true);
            sim::RunSettings settings;
            settings.duration = scenario.duration;
            settings.every = every;
            result = sim::run(scenario, network, settings, {&csv});
            sim::RunFiles files(dir.path(), {});
            csv.commit(files);
        }
        ASSERT_EQ(result.steps, 100);  // 3 s of 0.03 s steps
        Expected expected = byHand(every, result.steps);
        EXPECT_GT(expected.dropped, 0.0) << "the fixture should drop traffic";

        std::string header;
        std::vector<Row> links = readCsv(dir / "links.csv", header);
        EXPECT_EQ(header, "step,time,link,from,to,buffer,arrived,dropped");
        expectSameRows(links, expected.links, "links.csv", every);
        std::vector<Row> apps = readCsv(dir / "apps.csv", header);
        EXPECT_EQ(header,
                  "step,time,connection,kind,sent,received,sent_sn,acked,window,received_sn,goodput");
        expectSameRows(apps, expected.apps, "apps.csv", every);

        // The totals of the summary add up every step, not only the sampled ones.
        double dropped = 0.0;
        for (const sim::LinkTotals& link : result.links) dropped += link.dropped;
        EXPECT_EQ(dropped, expected.dropped);
    }
}

TEST(CsvWriter, NothingUnderTheFinalNamesUntilCommitted) {
    TestDir dir;
    sim::Scenario scenario = sim::parseScenario(scenarioText);
    sim::Network network(scenario);
    {
        sim::CsvWriter csv(dir.path(), scenario, network, true, true);
        sim::RunSettings settings;
        settings.duration = 0.3;
        sim::run(scenario, network, settings, {&csv});
        EXPECT_FALSE(std::filesystem::exists(dir / "links.csv"));
        EXPECT_FALSE(std::filesystem::exists(dir / "apps.csv"));
    }  // dropped without commit, as when a run fails half-way
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(CsvWriter, NumbersReadBackExactly) {
    for (double value : {0.1, 0.49999999999999994, 1024.0, 1e-7, 123456789.125, 0.0}) {
        std::string text;
        sim::appendNumber(text, value);
        EXPECT_EQ(std::stod(text), value) << text;
    }
    std::string text;
    sim::appendNumber(text, 0.05 + 0.05 + 0.05);
    EXPECT_EQ(text, "0.15000000000000002");  // the clock's running sum, not rounded away
}

}  // namespace
