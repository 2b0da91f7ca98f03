#pragma once
// Stepping a built network for the scenario's duration while keeping the
// totals of the summary and handing samples to the writers.

#include <csignal>
#include <optional>
#include <vector>

#include "network.h"
#include "scenario.h"

namespace sim {

// One link after a step, as the C interface reports it.
struct LinkReading {
    int buffer = 0;  // bytes, truncated by the library
    double arrived = 0.0;
    double dropped = 0.0;
};

// One connection after a step; acked and window exist for TCP only.
struct AppReading {
    int sent = 0;        // source: sequence bytes emitted, retransmissions included
    int received = 0;    // sink: sequence bytes received, duplicates included
    int sentSn = 0;      // source: highest sequence number sent
    int acked = 0;       // tcp source: cumulative acknowledgement
    int window = 0;      // tcp source: congestion window, bytes
    int receivedSn = 0;  // sink: in-order (tcp) or last (udp) sequence number
};

// Reads every counter of one connection (only those its kind has).
AppReading readConnection(velk2_network* net, Kind kind, int id);

// Gets the network's counters every --every steps.
class SampleObserver {
public:
    virtual ~SampleObserver() = default;
    virtual void sample(double time, const std::vector<LinkReading>& links,
                        const std::vector<AppReading>& connections) = 0;
};

struct LinkTotals {
    double arrived = 0.0;
    double dropped = 0.0;
    double bufferSum = 0.0;  // over steps, for the mean
    int bufferMax = 0;
    int bufferLast = 0;
};

struct ConnectionTotals {
    std::optional<double> completion;  // end of the step in which the sink had everything
    AppReading last;                   // after the last step
};

struct RunSettings {
    double duration = 0.0;  // seconds of simulated time
    int every = 1;          // steps between samples
    bool progress = false;  // a progress line on standard error
    const volatile std::sig_atomic_t* interrupt = nullptr;  // set by a signal: stop early
};

struct RunResult {
    long steps = 0;
    double time = 0.0;  // simulated time reached
    bool interrupted = false;
    double wallSeconds = 0.0;
    std::vector<LinkTotals> links;
    std::vector<ConnectionTotals> connections;
};

RunResult run(const Scenario& scenario, const Network& network, const RunSettings& settings,
              const std::vector<SampleObserver*>& observers);

}  // namespace sim
