#pragma once
// Stepping a built network for the scenario's duration while keeping the
// totals of the summary and handing samples to the writers.

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/network.h"
#include "hostkit/scenario.h"
#include "hostkit/widecounter.h"

namespace sim {

// One link after a step, as the C interface reports it.
struct LinkReading {
    int buffer = 0;  // bytes, truncated by the library
    double arrived = 0.0;
    double dropped = 0.0;
};

// One connection after a step, the cumulative counters as 64-bit totals;
// acked and window exist for TCP only.
struct AppReading {
    std::int64_t sent = 0;        // source: sequence bytes emitted, retransmissions included
    std::int64_t received = 0;    // sink: sequence bytes received, duplicates included
    std::int64_t sentSn = 0;      // source: highest sequence number sent
    std::int64_t acked = 0;       // tcp source: cumulative acknowledgement
    int window = 0;               // tcp source: congestion window, bytes
    std::int64_t receivedSn = 0;  // sink: in-order (tcp) or last (udp) sequence number
    double goodput = 0.0;         // bytes/s delivered over the last goodputWindow (MovingGoodput)
};

// The window of the moving goodput of the time series, in seconds: long
// enough to smooth a window's sawtooth, short enough to show a flow's phases.
constexpr double goodputWindow = 1.0;

// Payload delivered to the sink of a connection: in order for tcp, received for udp.
std::int64_t deliveredBytes(const AppReading& reading, Kind kind);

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

// When a connection completes. TCP: in the step its sink holds the whole
// transfer in order. UDP: once every byte its source sent is delivered or
// dropped, which may be after a loss: the source has sent all it will (the
// whole packets of `bytes`) and `drainTime` has passed since, the longest a
// byte can take to cross its path (network.h); it completed in the step of
// its last delivery. A UDP sink that received every byte completes at once.
class CompletionWatch {
public:
    CompletionWatch(const ConnectionEntry& connection, double drainTime);
    // After each step; the completion time once there is one.
    std::optional<double> update(double time, const AppReading& reading);

private:
    Kind kind_;
    std::int64_t target_;  // 0: never completes
    double drainTime_;
    std::optional<double> sentAll_;  // end of the step in which the source had sent everything
    std::optional<double> lastDelivery_;
    std::int64_t delivered_ = 0;
};

// The counters of one connection, unwrapped: read them after every step.
class ConnectionCounters {
public:
    // Reads every counter the connection's kind has.
    AppReading read(velk2_network* net, Kind kind, int id);

private:
    hostkit::WideCounter sent_, received_, sentSn_, acked_, receivedSn_;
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
    const std::vector<std::size_t>& active;     // indices into connections, ascending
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

struct ConnectionTotals {
    std::optional<double> completion;  // end of the step in which the sink had everything
    AppReading last;                   // after the last step
};

struct RunSettings {
    double duration = 0.0;  // seconds of simulated time
    long every = 1;         // steps between samples
    bool progress = false;  // a progress line on standard error
    bool goodput = true;    // keep the moving goodput (AppReading::goodput) of the connections read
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
    std::vector<ConnectionTotals> connections;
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
