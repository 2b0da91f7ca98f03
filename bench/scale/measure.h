// One run of one scenario: build, warm up, measure.
#ifndef SCALE_MEASURE_H
#define SCALE_MEASURE_H

#include <cstdint>
#include <string>

#include "builder.h"
#include "scenarios.h"

namespace scale {

struct Options {
    int warmup = -1;  // steps before measuring; -1: until steady, at most the scenario's own
    int steps = -1;   // measured steps; -1: the scenario's own
    int threads = 0;  // VELK2_THREADS given to the library; 0: not set
    double memoryBound = 20e9;  // bytes of resident memory before a scenario is stopped
};

struct Result {
    std::string scenario;
    int threads = 0;
    int nodes = 0;
    int links = 0;
    int connections = 0;
    std::int64_t flowHops = 0;  // flows summed over the links they cross
    BuildTimes build;
    int warmup = 0;               // steps before measuring
    bool automatic = false;       // the warm-up was to end once steady
    bool steady = false;          // the warm-up ended when the activity stopped growing
    int steps = 0;                // measured steps completed
    double stepSeconds = 0;       // wall time in update_network over the measured steps
    double simulatedSeconds = 0;  // simulated time the measured steps covered
    double activeFlowHops = 0;    // over the measured steps (Activity in measure.cpp)
    double receivedBytes = 0;     // what the sinks received over the measured steps
    std::uint64_t allocations = 0;  // operator new calls in the measured steps
    double peakResident = 0;      // bytes, the process's peak
    int exhausted = 0;            // sources that sent all their data: then not unlimited
    std::string stopped;          // why the run ended early, empty if it did not
};

// Runs the scenario once. A refused library call throws Refused; a memory
// bound crossed ends the run early, with the reason in Result::stopped.
Result runScenario(const Scenario& scenario, const Options& options);

}  // namespace scale

#endif
