#pragma once
// Network.run: steps a network in C++ and keeps every link's and
// application's counters at the sampled steps.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "pynetwork.h"

namespace pyvelk2 {

// How far to run: a number of steps, or until the clock reaches a time.
struct RunPlan {
    long steps = 0;
    std::optional<double> until;  // seconds; replaces steps when set
    int every = 1;                // steps between samples; the last step is always one

    bool goesOn(long step, double time) const;
};

// Row-major tables, one row per sample: links in network.linkIds() order,
// applications in network.apps() order. A counter an application does not
// answer holds 0.
struct Samples {
    std::vector<double> times;
    std::vector<std::int64_t> inbuffsize;
    std::vector<double> arrivedsize;
    std::vector<double> droppedsize;
    std::array<std::vector<std::int64_t>, counterCount> counters;
};

// Runs the plan. poll is called every few thousand steps and may throw to
// stop the run (Ctrl-C in Python); the network keeps the steps taken.
Samples record(Network& network, const RunPlan& plan, const std::function<void()>& poll);

}  // namespace pyvelk2
