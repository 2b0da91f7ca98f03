#pragma once
// What a run amounts to: per connection and per link totals, as written to
// summary.json and shown in the table at the end of a run.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/network.h"
#include "hostkit/scenario.h"
#include "run.h"

namespace sim {

// A connection's line of flows.csv and what the summary adds to it.
struct ConnectionSummary : FlowRow {
    std::optional<double> goodput;  // bytes/s from start to completion or end of run
};

struct LinkSummary {
    int id = 0;  // its number in the scenario's order, from 1, not the library's id
    const LinkEntry* entry = nullptr;
    double utilisation = 0.0;  // bytes served over what the rate allows in the run
    double arrived = 0.0;      // wire bytes
    double dropped = 0.0;
    std::optional<double> lossRate;  // dropped / arrived; none when nothing arrived
    double meanBuffer = 0.0;         // bytes, over steps
    int maxBuffer = 0;
};

// The connections of one group, or all of them, taken together.
struct GroupSummary {
    std::string name;     // the group's; empty for all connections
    int connections = 0;
    int completed = 0;    // those with a flow completion time
    std::optional<double> goodputMean;  // bytes/s, over those with a goodput
    std::optional<double> jain;         // of their goodputs
    // Flow completion times of those completed, seconds.
    std::optional<double> fctMean, fctMedian, fctP95, fctP99;
    // Slowdowns of those completed.
    std::optional<double> slowdownMedian, slowdownP95, slowdownP99;
};

// The completed connections of a range of sizes: flow studies quote the
// slowdown of short and long flows apart, as they suffer differently.
struct SizeBucket {
    const char* label = "";     // "0-10kB", as the columns name it
    std::int64_t largest = 0;   // bytes, included; the last bucket has no bound
    int flows = 0;
    int completed = 0;
    std::optional<double> slowdownMedian, slowdownP95, slowdownP99;
};

struct Summary {
    double time = 0.0;  // simulated time reached
    long steps = 0;
    bool interrupted = false;
    std::vector<ConnectionSummary> connections;
    std::vector<LinkSummary> links;
    std::vector<GroupSummary> groups;  // in the order of their first connection
    GroupSummary overall;
    std::vector<SizeBucket> sizes;  // every bucket, empty ones too, smallest first
};

// Where a result came from, so that a result file names its inputs.
struct Provenance {
    std::vector<std::string> commandLine;
    std::string scenarioPath;
    std::string scenarioHash;  // inputsHash of the file and its data files
};

Summary summarise(const Scenario& scenario, const RunResult& result);

// summary.json lists each connection while there are at most this many (a
// few hundred kB); past it, a workload's list would be megabytes repeating
// flows.csv, so it holds only their totals and names the file that has them.
constexpr std::size_t summaryConnectionLimit = 1000;

// The text of summary.json.
std::string summaryJson(const Scenario& scenario, const Summary& summary, const Provenance& source);

// Links worth a row in the table: those that dropped traffic or ran at least
// half full (the table shows the busiest link instead, said so, if none did).
// Indices into summary.links.
std::vector<std::size_t> bottlenecks(const Summary& summary);

// Up to `count` links with the highest utilisation (ties: lower id first) that carried traffic.
std::vector<std::size_t> busiestLinks(const Summary& summary, std::size_t count);

// A rate for people, e.g. "100 Gb/s".
std::string rateText(double bytesPerSecond);

void printTable(std::FILE* out, const Scenario& scenario, const Summary& summary, double wallSeconds);

}  // namespace sim
