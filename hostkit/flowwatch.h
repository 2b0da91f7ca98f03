#pragma once
// The connections of a scenario through a run: their counters read after
// every step while anything of theirs can change, when each completed, and
// the per-flow table that comes of it. velk2-sim writes the table as
// flows.csv and Python hands it to pandas; both keep one of these, so the
// two tables are one computation.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "hostkit/network.h"
#include "hostkit/scenario.h"
#include "hostkit/widecounter.h"
#include "hostkit/workteam.h"
#include "velk2.h"

namespace sim {

// One connection after a step, the cumulative counters as 64-bit totals;
// acked and window exist for TCP only.
struct AppReading {
    std::int64_t sent = 0;        // source: sequence bytes emitted, retransmissions included
    std::int64_t received = 0;    // sink: sequence bytes received, duplicates included
    std::int64_t sentSn = 0;      // source: highest sequence number sent
    std::int64_t acked = 0;       // tcp source: cumulative acknowledgement
    int window = 0;               // tcp source: congestion window, bytes
    std::int64_t receivedSn = 0;  // sink: in-order (tcp) or last (udp) sequence number
};

// Payload delivered to the sink of a connection: in order for tcp, received for udp.
std::int64_t deliveredBytes(const AppReading& reading, Kind kind);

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

// One connection's line of the per-flow table.
struct FlowRow {
    int id = 0;  // the source's app id
    const ConnectionEntry* entry = nullptr;
    std::int64_t delivered = 0;        // payload bytes: in order (tcp) or received (udp)
    std::optional<double> completion;  // end of the step in which it completed, seconds
    std::optional<double> fct;         // flow completion time: completion less start, seconds
    std::optional<std::int64_t> retransmitted;  // tcp only, sequence bytes sent again
    double idealFct = 0.0;           // alone on its path, seconds (idealfct.h)
    std::optional<double> slowdown;  // fct over idealFct
    int hops = 0;                    // links of its data path
};

// Every connection of a built scenario, told each step. A connection is read
// from the step before its start until nothing of it can change: tcp once
// every byte is acknowledged and a stray retransmission has had time to
// arrive, udp once complete; so a large workload costs only the connections
// running. After each step, in this order: admit, read, retire (or step).
class FlowWatch {
public:
    // Both must outlive the watch.
    FlowWatch(const Scenario& scenario, const Network& network);

    // Reads many connections on up to `threads` threads (1: on the calling
    // one only); the readings are the same either way.
    void shareReads(int threads);

    // The connections starting within the step ending at `time` (or a hair
    // later, as the library's clock may round): read from this step on.
    const std::vector<std::size_t>& admit(double time);
    // Reads every connection being read, and sees whether it completed.
    void read(double time);
    // The connections read for the last time in this step.
    const std::vector<std::size_t>& retire(double time);
    void step(double time);  // all three, for a host that needs no more

    // The connections being read (admitted, not retired), ascending.
    const std::vector<std::size_t>& active() const { return active_; }
    // By connection: its counters when last read (zero before its start).
    const std::vector<AppReading>& readings() const { return readings_; }
    // The table after the last step, in scenario order.
    std::vector<FlowRow> rows() const;

private:
    void readOne(std::size_t i, double time);

    const Scenario& scenario_;
    const Network& network_;
    const double timestep_;  // the scenario's, found by a walk over its links: once
    std::vector<CompletionWatch> watches_;
    std::vector<ConnectionCounters> counters_;
    std::vector<AppReading> readings_;
    std::vector<std::optional<double>> completions_;
    std::vector<std::size_t> byStart_;  // indices, by start
    std::size_t admitted_ = 0;          // of byStart_
    std::vector<std::size_t> active_;
    std::vector<double> retireAt_;  // by connection; infinity until known
    std::vector<std::size_t> admittedNow_, retiredNow_;
    std::unique_ptr<hostkit::WorkTeam> team_;  // none: read on the calling thread
};

}  // namespace sim
