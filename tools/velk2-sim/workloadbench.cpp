// How long a large workload takes at each stage: generating its flows
// (reading the scenario), building the network, and stepping it, with the
// peak memory; and the same connections written out by hand, to compare.
//
//   velk2-sim-workload-bench SCENARIO.json STEPS [HAND.json]
//
// With HAND.json, the generated connections are also written there as a
// scenario of explicit "connections" (and the same topology), which this
// program then measures as it measured the first.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "hostkit/jsonreader.h"
#include "hostkit/libraryfailure.h"
#include "hostkit/network.h"
#include "hostkit/scenario.h"
#include "hostkit/textfile.h"
#include "run.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB on Linux
}

// The scenario without its generated traffic, and its connections listed one by one.
void writeByHand(const std::string& text, const sim::Scenario& scenario, const std::string& path) {
    nlohmann::json document = nlohmann::json::parse(text);
    document.erase("workload");
    document.erase("flows");
    nlohmann::json connections = nlohmann::json::array();
    for (const sim::ConnectionEntry& c : scenario.connections)
        connections.push_back({{"kind", "tcp"}, {"name", c.name}, {"group", c.group}, {"from", c.from},
                               {"to", c.to}, {"start", c.start}, {"bytes", c.bytes}});
    document["connections"] = std::move(connections);
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) throw std::runtime_error("cannot write " + path);
    std::string out = document.dump();
    bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    if (std::fclose(file) != 0 || !written) throw std::runtime_error("cannot write " + path);
}

void measure(const std::string& path, long steps, const char* handPath) {
    std::string text;
    if (int error = sim::readTextFile(path, text); error != 0)
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
    Clock::time_point start = Clock::now();
    sim::Scenario scenario =
        sim::parseScenario(text, std::filesystem::path(path).parent_path());
    double parsed = since(start);
    start = Clock::now();
    sim::Network network(scenario);
    double built = since(start);
    sim::RunSettings settings;
    settings.duration = steps * scenario.timestep();
    settings.goodput = false;
    start = Clock::now();
    sim::RunResult result = sim::run(scenario, network, settings, {});
    double stepped = since(start);
    if (!result.failure.empty()) throw std::runtime_error(result.failure);
    long completed = 0;
    for (const sim::FlowRow& flow : result.flows) completed += flow.completion.has_value();
    std::printf("%s: %zu connections (%lld generated), %zu links\n", path.c_str(), scenario.connections.size(),
                static_cast<long long>(scenario.generated.flows), scenario.links.size());
    std::printf("  read and generate %.2f s, build %.2f s, %ld steps in %.2f s (%.1f steps/s), "
                "%ld completed by %.2f s, peak memory %.0f MB\n",
                parsed, built, result.steps, stepped, result.steps / stepped, completed, result.time,
                peakMegabytes());
    if (handPath != nullptr) writeByHand(text, scenario, handPath);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: velk2-sim-workload-bench SCENARIO.json STEPS [HAND.json]\n");
        return 2;
    }
    try {
        measure(argv[1], std::atol(argv[2]), argc == 4 ? argv[3] : nullptr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
