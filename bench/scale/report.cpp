/*
 * Turns measured results into text in two forms: a JSON array and a fixed-width table. Both take
 * their derived rates from figures(), so the two outputs agree on what a rate means. A rate with
 * nothing to divide by travels as NaN and becomes text only at the end, null in JSON and "-" in
 * the table. No state is kept between calls, so the caller prints the table header before the
 * rows.
 */
#include "report.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "hostkit/jsontext.h"

namespace scale {
namespace {

using hostkit::jsonQuoted;

// Decimal megabytes: a peak of 250 000 000 prints as 250, not 238.
constexpr double MB = 1e6;

// The derived figures, NaN where the run has nothing to divide by.
struct Figures {
    // figures() fills these members by position and all are doubles, so a changed order here would
    // still compile and put figures under the wrong names.
    double msPerStep;
    double usPerActiveFlowHop;
    double usPerFlowHop;
    double activeFlowHopsPerStep;
    double allocationsPerStep;
    double stepsPerSecond;              // wall
    double wallPerSimulatedSecond;
    double receivedGbps;  // what the sinks received per simulated second
};

Figures figures(const Result& r) {
    const double nan = std::nan("");
    // A run without measured steps has no rates at all. The list needs one nan per member, since a
    // member left out would become 0 and read as a real figure.
    if (r.steps == 0) return {nan, nan, nan, nan, nan, nan, nan, nan};
    // 2 s over 100 steps give 20 000 us, shown as 20 ms per step; with 4000 active flow hops per
    // step that is 5 us each.
    const double stepUs = 1e6 * r.stepSeconds / r.steps;
    const double active = r.activeFlowHops / r.steps;
    // Each divisor is tested separately, so a zero blanks only the figures that need it. The
    // factor 8e-9 turns bytes into gigabits: 2.5e9 bytes in 2 simulated seconds give 10.
    return {stepUs / 1000,
            active > 0 ? stepUs / active : nan,
            r.flowHops > 0 ? stepUs / static_cast<double>(r.flowHops) : nan,
            active,
            static_cast<double>(r.allocations) / r.steps,
            r.stepSeconds > 0 ? r.steps / r.stepSeconds : nan,
            r.simulatedSeconds > 0 ? r.stepSeconds / r.simulatedSeconds : nan,
            r.simulatedSeconds > 0 ? 8e-9 * r.receivedBytes / r.simulatedSeconds : nan};
}

// JSON has no NaN, hence null. The format must consume exactly one double.
std::string number(double value, const char* format = "%.10g") {
    if (std::isnan(value)) return "null";
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string jsonObject(const Result& r) {
    const Figures f = figures(r);
    // The values are finished JSON text, with strings already quoted; the loop below quotes only
    // the names. Fields appear in the order listed.
    const std::vector<std::pair<const char*, std::string>> fields = {
        {"scenario", jsonQuoted(r.scenario)},
        {"threads", r.threads > 0 ? std::to_string(r.threads) : "null"},
        {"nodes", std::to_string(r.nodes)},
        {"links", std::to_string(r.links)},
        {"connections", std::to_string(r.connections)},
        {"flow_hops", std::to_string(r.flowHops)},
        {"build_links_s", number(r.build.links)},
        {"build_connections_s", number(r.build.connections)},
        {"routes_s", number(r.build.routes)},
        {"warmup_steps", std::to_string(r.warmup)},
        {"warmup_steady", r.steady ? "true" : "false"},
        {"steps", std::to_string(r.steps)},
        {"ms_per_step", number(f.msPerStep)},
        {"us_per_active_flow_hop", number(f.usPerActiveFlowHop)},
        {"us_per_flow_hop", number(f.usPerFlowHop)},
        {"active_flow_hops_per_step", number(f.activeFlowHopsPerStep)},
        {"steps_per_s", number(f.stepsPerSecond)},
        {"wall_s_per_simulated_s", number(f.wallPerSimulatedSecond)},
        {"received_gbps", number(f.receivedGbps)},
        {"allocs_per_step", number(f.allocationsPerStep)},
        {"peak_rss_mb", number(r.peakResident / MB)},
        {"exhausted_sources", std::to_string(r.exhausted)},
        {"stopped", r.stopped.empty() ? "null" : jsonQuoted(r.stopped)},
    };
    std::string out = "{";
    for (const auto& [name, value] : fields) {
        // The opening brace counts as one character, so a longer text already holds a field.
        if (out.size() > 1) out += ", ";
        out += jsonQuoted(name) + ": " + value;
    }
    return out + "}";
}

// A figure for the table: "-" where there is none.
std::string cell(double value, const char* format) {
    // NaN is caught here because number() would print null.
    return std::isnan(value) ? "-" : number(value, format);
}

}  // namespace

void writeJson(std::ostream& out, const std::vector<Result>& results) {
    out << "[\n";
    for (size_t i = 0; i < results.size(); ++i)
        out << jsonObject(results[i]) << (i + 1 < results.size() ? ",\n" : "\n");
    out << "]\n";
}

void writeTableHeader(std::ostream& out) {
    char line[256];
    // The column widths repeat those in writeTableRow; change both together.
    std::snprintf(line, sizeof line,
                  "%-18s %4s %8s %7s %8s %8s %8s %6s %10s %9s %9s %9s %9s %9s %11s %9s  %s\n",
                  "scenario", "thr", "conns", "links", "links_s", "conns_s", "routes_s", "warmup",
                  "ms/step", "steps/s", "wall/sim", "rcvd_Gbps", "us/afh", "us/fh", "allocs/step",
                  "peak_MB", "note");
    out << line;
}

void writeTableRow(std::ostream& out, const Result& r) {
    const Figures f = figures(r);
    const std::string threads = r.threads > 0 ? std::to_string(r.threads) : "-";
    std::string note = r.stopped;
    if (r.exhausted > 0) note += std::to_string(r.exhausted) + " sources ran out of data";
    char line[512];
    // A star, as in "600*", marks an automatic warm-up that ended before a steady state.
    const std::string warmup = std::to_string(r.warmup) + (r.automatic && !r.steady ? "*" : "");
    // Figures that may be missing are passed as text, so "-" keeps the column width. The temporary
    // strings from cell() live until this call ends.
    std::snprintf(line, sizeof line,
                  "%-18s %4s %8d %7d %8.3f %8.3f %8.3f %6s %10s %9s %9s %9s %9s %9s %11s %9.0f  %s\n",
                  r.scenario.c_str(), threads.c_str(), r.connections, r.links, r.build.links,
                  r.build.connections, r.build.routes, warmup.c_str(),
                  cell(f.msPerStep, "%.3f").c_str(), cell(f.stepsPerSecond, "%.0f").c_str(),
                  cell(f.wallPerSimulatedSecond, "%.4f").c_str(), cell(f.receivedGbps, "%.2f").c_str(),
                  cell(f.usPerActiveFlowHop, "%.3f").c_str(), cell(f.usPerFlowHop, "%.4f").c_str(),
                  cell(f.allocationsPerStep, "%.0f").c_str(), r.peakResident / MB, note.c_str());
    out << line;
}

}  // namespace scale
