#pragma once
// Stepping a built network for the scenario's duration while keeping the
// totals of the summary and handing samples to the writers.

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/flowwatch.h"
#include "hostkit/network.h"
#include "hostkit/scenario.h"

namespace sim {

// One link after a step, as the C interface reports it.
struct LinkReading {
    int buffer = 0;  // bytes, truncated by the library
    double arrived = 0.0;
    double dropped = 0.0;
};

// The window of the moving goodput of the time series, in seconds: long
// enough to smooth a window's sawtooth, short enough to show a flow's phases.
constexpr double goodputWindow = 1.0;

// The goodput of a connection over its last whole steps, given after each step:
// bytes delivered in the window over the time it spans. The window is
// goodputWindow rounded to whole steps (33 steps of 0.03 s), shorter at the
// start of the run.
class MovingGoodput {
public:
    explicit MovingGoodput(double timestep);
    double update(double time, std::int64_t delivered);
    std::size_t steps() const { return window_.size(); }  // the window, in steps

private:
    struct Point {
        double time = 0.0;
        std::int64_t delivered = 0;
    };
    std::vector<Point> window_;  // the last steps, oldest at next_ once full
    std::size_t next_ = 0;
    bool full_ = false;
};

// The network after a sampled step. Only the connections in `active` were
// read for it: those started (start at or before `time`) that had not
// finished by the sample before (tcp: every byte acknowledged; udp:
// completed), in scenario order; each connection's last sample shows it
// finished. Those not started read all zero, the others keep their last reading.
struct Sample {
    long step = 0;      // steps run, from 1
    double time = 0.0;  // at the end of the step
    const std::vector<LinkReading>& links;
    const std::vector<AppReading>& connections;  // by index of the scenario's
    const std::vector<double>& goodputs;         // by index: bytes/s over goodputWindow (MovingGoodput)
    const std::vector<std::size_t>& active;      // indices into connections, ascending
};

// Gets the network's counters every --every steps.
class SampleObserver {
public:
    virtual ~SampleObserver() = default;
    virtual void sample(const Sample& sample) = 0;
};

struct LinkTotals {
    double arrived = 0.0;
    double dropped = 0.0;
    double bufferSum = 0.0;  // over steps, for the mean
    int bufferMax = 0;
    int bufferLast = 0;
};

struct RunSettings {
    double duration = 0.0;  // seconds of simulated time
    long every = 1;         // steps between samples
    bool progress = false;  // a progress line on standard error
    bool goodput = true;    // keep the moving goodput (Sample::goodputs) of the connections read
    int readThreads = 1;    // threads that read the connections' counters after a step
    const volatile std::sig_atomic_t* interrupt = nullptr;  // set by a signal: stop early
};

struct RunResult {
    long steps = 0;
    double time = 0.0;  // simulated time reached
    bool interrupted = false;
    // The library's line when a step failed (out of memory): the run stopped
    // there, and nothing of it is worth keeping.
    std::string failure;
    double wallSeconds = 0.0;
    std::vector<LinkTotals> links;
    std::vector<FlowRow> flows;  // by connection, after the last step
};

// Steps the network for stepsFor(duration, timestep) steps, stopping early at
// an interrupt or at the first failed step.
RunResult run(const Scenario& scenario, const Network& network, const RunSettings& settings,
              const std::vector<SampleObserver*>& observers);

// The steps of a run of `duration` seconds: counted, not summed, so that a
// long run takes neither a step too many nor one too few from the rounding
// of a running sum. A duration a hair over a whole number of steps (less
// than 1e-9 of one) takes that number.
long stepsFor(double duration, double timestep);

}  // namespace sim
