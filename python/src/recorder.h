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

// Without `every`, a run keeps at most this many samples (and the last
// step's), as velk2-sim's series do, and at most sampleBudgetBytes of them.
constexpr std::size_t maxSamples = 10000;
constexpr std::size_t sampleBudgetBytes = std::size_t{256} << 20;

// How far to run: a number of steps, or until the clock reaches a time.
struct RunPlan {
    long steps = 0;
    std::optional<double> until;  // seconds; replaces steps when set
    int every = 0;                // steps between samples; 0: bounded (see maxSamples)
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

// What a run tells its caller while it goes: poll after every step (it may
// throw to stop the run: Ctrl-C in Python; the network keeps the steps
// taken), progress now and then with the steps taken and the clock.
struct RunHooks {
    std::function<void()> poll;
    std::function<void(long, double)> progress;
};

// Runs the plan. A failed step (out of memory) throws LibraryError with the
// library's line; the network keeps the steps before it.
Samples record(Network& network, const RunPlan& plan, const RunHooks& hooks);

}  // namespace pyvelk2
