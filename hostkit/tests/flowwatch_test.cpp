// The connections through a run: when each completes, when it is read, and
// its line of the per-flow table.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/flowwatch.h"
#include "hostkit/network.h"
#include "hostkit/scenario.h"

namespace {

// The completion of a connection from its readings after each step.
TEST(FlowWatch, CompletionFromTheReadings) {
    struct Reading {
        double time;
        std::int64_t sentSn, received, receivedSn;
    };
    struct Row {
        const char* why;
        sim::Kind kind;
        std::vector<Reading> readings;
        std::optional<double> expected;
    };
    const double drain = 0.5;
    const Row rows[] = {
        {"udp, every byte delivered: at once", sim::Kind::udp,
         {{1.0, 5000, 4000, 4000}, {1.1, 5000, 5000, 5000}}, 1.1},
        {"udp, losses: the last delivery, once the drain time has passed", sim::Kind::udp,
         {{1.0, 5000, 2000, 2000}, {1.2, 5000, 3000, 5000}, {1.4, 5000, 3000, 5000}, {1.5, 5000, 3000, 5000}},
         1.2},
        {"udp, losses, not yet drained when the run ends", sim::Kind::udp,
         {{1.0, 5000, 2000, 2000}, {1.2, 5000, 3000, 5000}, {1.4, 5000, 3000, 5000}}, std::nullopt},
        {"udp, the last packets dropped: when the source had sent them", sim::Kind::udp,
         {{0.8, 3000, 3000, 3000}, {1.0, 5000, 3000, 3000}, {1.6, 5000, 3000, 3000}}, 1.0},
        {"udp, still sending", sim::Kind::udp,
         {{1.0, 4000, 3000, 3000}, {2.0, 4000, 3000, 3000}}, std::nullopt},
        {"tcp: the whole transfer in order", sim::Kind::tcp,
         {{1.0, 5000, 6000, 4000}, {1.1, 5000, 7000, 5000}}, 1.1},
        {"tcp: a hole is never complete, drained or not", sim::Kind::tcp,
         {{1.0, 5000, 4000, 3000}, {9.0, 5000, 4000, 3000}}, std::nullopt},
    };
    for (const Row& row : rows) {
        sim::ConnectionEntry entry;
        entry.kind = row.kind;
        entry.bytes = 5000;
        sim::CompletionWatch watch(entry, drain);
        std::optional<double> completion;
        for (const Reading& r : row.readings) {
            sim::AppReading reading;
            reading.sentSn = r.sentSn;
            reading.received = r.received;
            reading.receivedSn = r.receivedSn;
            if (!completion) completion = watch.update(r.time, reading);
        }
        EXPECT_EQ(completion, row.expected) << row.why;
    }
}

// A short TCP transfer from the start, one starting later, and a UDP stream
// over a link it overruns, so that it loses packets; stepped as a host does.
const char* const threeFlows = R"({"duration": 3, "nodes": [1, 2],
  "links": [{"from": 1, "to": 2, "rate": "10Mbps", "delay": "30ms", "buffer": "20kB",
             "bidirectional": true}],
  "connections": [
    {"kind": "tcp", "name": "early", "from": 1, "to": 2, "start": 0, "bytes": "30kB"},
    {"kind": "tcp", "name": "late", "from": 1, "to": 2, "start": "1.5s", "bytes": "10kB"},
    {"kind": "udp", "name": "lossy", "from": 1, "to": 2, "start": "0.1s", "bytes": "400kB",
     "rate": "20Mbps"}]})";

TEST(FlowWatch, ReadsEachConnectionFromTheStepBeforeItsStartUntilItIsDone) {
    sim::Scenario scenario = sim::parseScenario(threeFlows);
    sim::Network network(scenario);
    sim::FlowWatch flows(scenario, network);
    const double timestep = scenario.timestep();
    const std::size_t count = scenario.connections.size();
    std::vector<std::optional<double>> admittedAt(count), retiredAt(count);
    std::vector<sim::AppReading> atRetirement(count);
    double time = 0.0;
    while (time < scenario.duration - 1e-9) {
        time = update_network(network.handle());
        ASSERT_GE(time, 0.0);
        for (std::size_t i : flows.admit(time)) {
            EXPECT_FALSE(admittedAt[i]) << i << " admitted twice";
            admittedAt[i] = time;
            EXPECT_EQ(flows.readings()[i].sent, 0) << "read before its admission";
        }
        flows.read(time);
        for (std::size_t i : flows.retire(time)) {
            EXPECT_FALSE(retiredAt[i]) << i << " retired twice";
            retiredAt[i] = time;
            atRetirement[i] = flows.readings()[i];
        }
        for (std::size_t i : flows.active()) EXPECT_FALSE(retiredAt[i]) << i << " read after it retired";
    }
    const std::vector<sim::FlowRow> rows = flows.rows();
    ASSERT_EQ(rows.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        const sim::ConnectionEntry& entry = scenario.connections[i];
        const sim::FlowRow& row = rows[i];
        ASSERT_TRUE(admittedAt[i]) << entry.name;
        // Admitted in the step before the one it starts in (or the first), not earlier or later.
        EXPECT_LE(entry.start, *admittedAt[i] + timestep) << entry.name;
        if (*admittedAt[i] > 1.5 * timestep) {
            EXPECT_GT(entry.start, *admittedAt[i]) << entry.name;
        }
        ASSERT_TRUE(row.completion) << entry.name;
        ASSERT_TRUE(retiredAt[i]) << entry.name;
        EXPECT_GE(*retiredAt[i], *row.completion) << entry.name;
        // Nothing of it changes once retired: the table shows it as it was then.
        EXPECT_EQ(row.delivered, sim::deliveredBytes(atRetirement[i], entry.kind)) << entry.name;
        EXPECT_EQ(row.id, network.connectionIds()[i]);
        EXPECT_EQ(row.entry, &entry);
        EXPECT_EQ(row.fct, *row.completion - entry.start) << entry.name;
        EXPECT_EQ(row.idealFct, network.idealFcts()[i]) << entry.name;
        EXPECT_EQ(row.slowdown, *row.fct / row.idealFct) << entry.name;
        // UDP may beat its ideal by losing what the ideal delivers.
        if (entry.kind == sim::Kind::tcp) {
            EXPECT_GE(*row.slowdown, 1.0) << entry.name;
        }
        EXPECT_EQ(row.hops, 1);
        EXPECT_EQ(row.retransmitted.has_value(), entry.kind == sim::Kind::tcp) << entry.name;
    }
    EXPECT_EQ(rows[0].delivered, 30000);
    EXPECT_EQ(rows[1].delivered, 10000);
    // TCP: retired a drain time after its last acknowledgement, which is after its completion.
    EXPECT_GE(*retiredAt[0], *rows[0].completion + network.drainTimes()[0] - 1e-9);
    // UDP: lost some, and retired in the step it was seen complete.
    EXPECT_LT(rows[2].delivered, 400000) << "the fixture should lose packets";
    EXPECT_TRUE(flows.active().empty());
}

// Enough connections that a step's reading is shared by threads: the same
// readings after every step, and the same table, as on one thread.
TEST(FlowWatch, ReadsSharedByThreadsAreTheReadingsOfOne) {
    std::string text = R"({"duration": 0.5, "nodes": [1, 2], "links": [{"from": 1, "to": 2,
      "rate": "1Gbps", "delay": "30ms", "buffer": "100kB", "bidirectional": true}], "connections": [)";
    for (int i = 0; i < 5000; ++i)
        text += std::string(i ? "," : "") + R"({"kind": "tcp", "from": 1, "to": 2, "bytes": "20kB", "start": ")" +
                std::to_string(i % 50) + "ms\"}";
    text += "]}";
    const sim::Scenario scenario = sim::parseScenario(text);
    auto run = [&](int threads) {
        sim::Network network(scenario);
        sim::FlowWatch flows(scenario, network);
        flows.shareReads(threads);
        std::vector<std::vector<std::int64_t>> steps;
        for (double time = 0.0; time < scenario.duration - 1e-9;) {
            time = update_network(network.handle());
            EXPECT_GE(time, 0.0);
            flows.step(time);
            std::vector<std::int64_t>& seen = steps.emplace_back();
            for (const sim::AppReading& r : flows.readings())
                seen.insert(seen.end(), {r.sent, r.received, r.sentSn, r.acked, r.window, r.receivedSn});
        }
        std::vector<std::optional<double>> completions;
        for (const sim::FlowRow& row : flows.rows()) completions.push_back(row.completion);
        return std::make_pair(steps, completions);
    };
    const auto one = run(1), four = run(4);
    ASSERT_EQ(one.first.size(), four.first.size());
    for (std::size_t s = 0; s < one.first.size(); ++s) EXPECT_EQ(one.first[s], four.first[s]) << "step " << s;
    EXPECT_EQ(one.second, four.second);
    EXPECT_GT(std::count(one.second.begin(), one.second.end(), std::nullopt), 0) << "some still running";
    EXPECT_LT(std::count(one.second.begin(), one.second.end(), std::nullopt), 5000) << "some complete";
}

}  // namespace
