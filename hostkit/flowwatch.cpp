#include "hostkit/flowwatch.h"

#include <algorithm>
#include <limits>

namespace sim {
namespace {

// A connection whose retirement time is not known yet.
constexpr double kNever = std::numeric_limits<double>::infinity();

// Below this many connections read in a step, handing parts to other threads
// costs more than reading them here (a reading is seven getter calls).
constexpr std::size_t kSharedReads = 4096;

// The amount of data after which a sink holds the whole transfer (a UDP
// source sends whole packets only); 0 if the connection never completes.
std::int64_t completionTarget(const ConnectionEntry& connection) {
    if (connection.kind == Kind::tcp) return connection.bytes;
    return connection.bytes / packetBytes * packetBytes;
}

}  // namespace

std::int64_t deliveredBytes(const AppReading& reading, Kind kind) {
    return kind == Kind::tcp ? reading.receivedSn : reading.received;
}

CompletionWatch::CompletionWatch(const ConnectionEntry& connection, double drainTime)
    : kind_(connection.kind), target_(completionTarget(connection)), drainTime_(drainTime) {}

std::optional<double> CompletionWatch::update(double time, const AppReading& reading) {
    if (target_ <= 0) return std::nullopt;
    if (reading.receivedSn >= target_ && (kind_ == Kind::tcp || reading.received >= target_))
        return time;
    if (kind_ == Kind::tcp) return std::nullopt;
    if (reading.received > delivered_) {
        delivered_ = reading.received;
        lastDelivery_ = time;
    }
    if (!sentAll_ && reading.sentSn >= target_) sentAll_ = time;
    if (!sentAll_ || time < *sentAll_ + drainTime_) return std::nullopt;
    // Nothing delivered after the last send: the last bytes were dropped, at the earliest then.
    return std::max(*sentAll_, lastDelivery_.value_or(*sentAll_));
}

AppReading ConnectionCounters::read(velk2_network* net, Kind kind, int id) {
    AppReading reading;
    reading.sent = sent_.update(get_sentsize(net, id));
    reading.sentSn = sentSn_.update(get_sentsn(net, id));
    if (kind == Kind::tcp) {
        reading.acked = acked_.update(get_ackdsn(net, id));
        reading.window = get_cwsize(net, id);
    }
    reading.received = received_.update(get_rcvdsize(net, id + 1));
    reading.receivedSn = receivedSn_.update(get_rcvdsn(net, id + 1));
    return reading;
}

FlowWatch::FlowWatch(const Scenario& scenario, const Network& network)
    : scenario_(scenario), network_(network), timestep_(scenario.timestep()),
      counters_(scenario.connections.size()), readings_(scenario.connections.size()),
      completions_(scenario.connections.size()), byStart_(scenario.connections.size()),
      retireAt_(scenario.connections.size(), kNever) {
    watches_.reserve(scenario.connections.size());
    for (std::size_t i = 0; i < scenario.connections.size(); ++i)
        watches_.emplace_back(scenario.connections[i], network.drainTimes()[i]);
    for (std::size_t i = 0; i < byStart_.size(); ++i) byStart_[i] = i;
    std::stable_sort(byStart_.begin(), byStart_.end(), [&](std::size_t a, std::size_t b) {
        return scenario.connections[a].start < scenario.connections[b].start;
    });
}

const std::vector<std::size_t>& FlowWatch::admit(double time) {
    admittedNow_.clear();
    const double horizon = time + timestep_;
    while (admitted_ < byStart_.size() && scenario_.connections[byStart_[admitted_]].start <= horizon) {
        std::size_t i = byStart_[admitted_++];
        active_.push_back(i);
        admittedNow_.push_back(i);
    }
    // Kept ascending, so that a step reads every array by connection in one
    // sweep instead of jumping in the order of their starts.
    const auto admitted = active_.end() - static_cast<std::ptrdiff_t>(admittedNow_.size());
    std::sort(admitted, active_.end());
    std::inplace_merge(active_.begin(), admitted, active_.end());
    return admittedNow_;
}

void FlowWatch::shareReads(int threads) {
    team_ = threads > 1 ? std::make_unique<hostkit::WorkTeam>(threads) : nullptr;
}

void FlowWatch::read(double time) {
    auto readParts = [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) readOne(active_[k], time);
    };
    if (team_ && active_.size() >= kSharedReads) team_->forParts(active_.size(), readParts);
    else readParts(0, active_.size());
}

// Touches only connection i's entries, so parts of the active list may run at once.
void FlowWatch::readOne(std::size_t i, double time) {
    const ConnectionEntry& entry = scenario_.connections[i];
    AppReading& reading = readings_[i];
    reading = counters_[i].read(network_.handle(), entry.kind, network_.connectionIds()[i]);
    std::optional<double>& completion = completions_[i];
    if (!completion) completion = watches_[i].update(time, reading);
    if (retireAt_[i] != kNever) return;
    if (entry.kind == Kind::udp && completion) retireAt_[i] = time;
    if (entry.kind == Kind::tcp && reading.acked >= entry.bytes)
        retireAt_[i] = time + network_.drainTimes()[i];
}

const std::vector<std::size_t>& FlowWatch::retire(double time) {
    retiredNow_.clear();
    std::size_t kept = 0;
    for (std::size_t i : active_) {
        if (retireAt_[i] <= time) retiredNow_.push_back(i);
        else active_[kept++] = i;
    }
    active_.resize(kept);
    return retiredNow_;
}

void FlowWatch::step(double time) {
    admit(time);
    read(time);
    retire(time);
}

std::vector<FlowRow> FlowWatch::rows() const {
    std::vector<FlowRow> rows;
    rows.reserve(scenario_.connections.size());
    for (std::size_t i = 0; i < scenario_.connections.size(); ++i) {
        const ConnectionEntry& entry = scenario_.connections[i];
        const AppReading& last = readings_[i];
        FlowRow row;
        row.id = network_.connectionIds()[i];
        row.entry = &entry;
        row.delivered = deliveredBytes(last, entry.kind);
        row.completion = completions_[i];
        if (row.completion) row.fct = *row.completion - entry.start;
        if (entry.kind == Kind::tcp) row.retransmitted = last.sent - last.sentSn;
        row.idealFct = network_.idealFcts()[i];
        if (row.fct && row.idealFct > 0) row.slowdown = *row.fct / row.idealFct;
        row.hops = network_.hops()[i];
        rows.push_back(row);
    }
    return rows;
}

}  // namespace sim
