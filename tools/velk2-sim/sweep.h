#pragma once
// A sweep file: a base scenario and the values its parameters take, expanded
// into runs, each a whole scenario of its own.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "hostkit/jsonreader.h"

namespace sim {

struct SweepRun {
    std::size_t index = 0;     // in the order of expansion, from 0
    std::string name;          // its folder: a stable name from its parameters and seed
    Json parameters;           // parameter path -> value, the swept ones but the seed
    int seed = 1;
    std::string scenarioText;  // the expanded scenario, as written to its folder
};

struct Sweep {
    std::vector<std::string> parameters;  // the swept paths but "seed", in column order
    std::vector<std::string> runArguments;  // given to every run's velk2-sim, e.g. --every 10
    std::vector<SweepRun> runs;
};

// Expands a sweep file. A scenario named by a path is read relative to
// `folder`, the sweep file's. Throws ScenarioError naming the place.
Sweep expandSweep(const std::string& text, const std::filesystem::path& folder);

// Sets the value at a parameter path of a scenario document: keys joined by
// dots and array indices in brackets, as the scenario's error places are
// written ("dumbbell.bottleneck.buffer", "links[2].rate", "seed"). Every step
// but the last must exist; the last key may be new. Throws
// std::invalid_argument with the reason.
void setAt(Json& document, const std::string& path, const Json& value);

// The folder name of a run: "label=value" per parameter and "seed=N", joined
// by "_"; a label is the path's last key where that tells the parameters
// apart, else the whole path.
std::string runName(const std::vector<std::string>& parameters, const Json& values, int seed);

}  // namespace sim
