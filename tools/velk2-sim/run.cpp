#include "run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <limits>
#include <optional>

#include "hostkit/libraryfailure.h"
#include "hostkit/stdoutcapture.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

// Of a step: a duration this close above a whole number of steps takes that number.
constexpr double stepSlack = 1e-9;

// A connection whose retirement time is not known yet.
constexpr double kNever = std::numeric_limits<double>::infinity();

// How often the progress line is redrawn: often enough to look alive, rarely
// enough to cost nothing.
constexpr double progressPeriod = 0.25;  // seconds of wall time

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The amount of data after which a sink holds the whole transfer (a UDP
// source sends whole packets only); 0 if the connection never completes.
std::int64_t completionTarget(const ConnectionEntry& connection) {
    if (connection.kind == Kind::tcp) return connection.bytes;
    return connection.bytes / packetBytes * packetBytes;
}

// "1:02:03", "4:05": a wall time left, to the second.
std::string clockText(double seconds) {
    long whole = std::lround(std::max(0.0, seconds));
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// The steps still to run at the rate so far.
void showProgress(double time, double duration, long steps, long total, double wall) {
    double percent = 100.0 * time / duration;
    double rate = wall > 0 ? steps / wall : 0.0;
    std::string left = rate > 0 ? clockText(static_cast<double>(total - steps) / rate) : "?";
    std::fprintf(stderr, "\r  t = %.2f s  %5.1f%%  %.0f steps/s  ETA %s   ", time, percent, rate, left.c_str());
    std::fflush(stderr);
}

void clearProgress() {
    std::fprintf(stderr, "\r%75s\r", "");
    std::fflush(stderr);
}

}  // namespace

std::int64_t deliveredBytes(const AppReading& reading, Kind kind) {
    return kind == Kind::tcp ? reading.receivedSn : reading.received;
}

MovingGoodput::MovingGoodput(double timestep)
    : window_(static_cast<std::size_t>(std::max(1L, std::lround(goodputWindow / timestep)))) {}

double MovingGoodput::update(double time, std::int64_t delivered) {
    Point oldest = full_ ? window_[next_] : Point{};  // the run starts with nothing delivered
    window_[next_] = Point{time, delivered};
    next_ = (next_ + 1) % window_.size();
    full_ = full_ || next_ == 0;
    double span = time - oldest.time;
    return span > 0 ? static_cast<double>(delivered - oldest.delivered) / span : 0.0;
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

long stepsFor(double duration, double timestep) {
    return std::max(0L, static_cast<long>(std::ceil(duration / timestep - stepSlack)));
}

namespace {

// What a step changes, read right after it.
void readLinks(velk2_network* net, const std::vector<int>& linkIds, std::vector<LinkReading>& links,
               std::vector<LinkTotals>& totals) {
    for (std::size_t i = 0; i < linkIds.size(); ++i) {
        LinkReading& reading = links[i];
        reading.buffer = get_inbuffsize(net, linkIds[i]);
        reading.arrived = get_arrivedsize(net, linkIds[i]);
        reading.dropped = get_droppedsize(net, linkIds[i]);
        LinkTotals& total = totals[i];
        total.arrived += reading.arrived;
        total.dropped += reading.dropped;
        total.bufferSum += reading.buffer;
        if (reading.buffer > total.bufferMax) total.bufferMax = reading.buffer;
        total.bufferLast = reading.buffer;
    }
}

}  // namespace

namespace {

// The loop of a run, with standard output captured throughout: a failure is
// the line the library prints, which is then the run's last word; anything
// else it prints is passed on at least every progressPeriod.
class Stepper {
public:
    Stepper(const Scenario& scenario, const Network& network, const RunSettings& settings,
            const std::vector<SampleObserver*>& observers);
    RunResult run();

private:
    bool step();  // false when the library failed
    void admit(double time);
    void read(std::size_t i, double time);
    void retire(double time);
    void sample();
    // Passes on what was printed; false if it held the library's error line.
    bool passOn();

    const Scenario& scenario_;
    const double timestep_;  // the scenario's, found by a walk over its links: once
    velk2_network* net_;
    const std::vector<int>& linkIds_;
    const std::vector<int>& connectionIds_;
    const std::vector<double>& drainTimes_;
    const RunSettings& settings_;
    const std::vector<SampleObserver*>& observers_;
    std::vector<CompletionWatch> watches_;
    std::vector<LinkReading> links_;
    std::vector<AppReading> connections_;
    std::vector<ConnectionCounters> counters_;
    // Only the connections read keep a goodput window: a large workload has
    // few running at once.
    std::vector<std::optional<MovingGoodput>> goodputs_;
    std::vector<double> recentTimes_;  // the last steps' times, for a window opened late
    // Connections are read from the step before their start until nothing of
    // theirs can change: tcp once every byte is acknowledged and a stray
    // retransmission has had time to arrive, udp once complete.
    std::vector<std::size_t> byStart_;  // indices, by start
    std::size_t admitted_ = 0;          // of byStart_
    std::vector<std::size_t> active_;
    std::vector<double> retireAt_;      // by connection; infinity until known
    std::vector<std::size_t> retired_;  // since the last sample
    std::vector<std::size_t> rows_;     // of the sample, reused
    capture::StdoutCapture capture_;
    RunResult result_;
};

Stepper::Stepper(const Scenario& scenario, const Network& network, const RunSettings& settings,
                 const std::vector<SampleObserver*>& observers)
    : scenario_(scenario), timestep_(scenario.timestep()), net_(network.handle()), linkIds_(network.linkIds()),
      connectionIds_(network.connectionIds()), drainTimes_(network.drainTimes()), settings_(settings),
      observers_(observers), links_(linkIds_.size()), connections_(connectionIds_.size()),
      counters_(connectionIds_.size()), goodputs_(connectionIds_.size()),
      byStart_(connectionIds_.size()), retireAt_(connectionIds_.size(), kNever) {
    watches_.reserve(scenario.connections.size());
    for (std::size_t i = 0; i < scenario.connections.size(); ++i)
        watches_.emplace_back(scenario.connections[i], drainTimes_[i]);
    for (std::size_t i = 0; i < byStart_.size(); ++i) byStart_[i] = i;
    std::stable_sort(byStart_.begin(), byStart_.end(), [&](std::size_t a, std::size_t b) {
        return scenario.connections[a].start < scenario.connections[b].start;
    });
    result_.links.resize(linkIds_.size());
    result_.connections.resize(connectionIds_.size());
}

bool Stepper::passOn() {
    std::string printed = capture_.drain();
    std::string line = takeErrorLine(printed);
    if (!printed.empty()) capture_.forward(printed);
    if (line.empty()) return true;
    result_.failure = line;
    return false;
}

// Before a step ending at `time`: a connection starting within it (or a hair
// later, as the library's clock may round) is read from this step on.
void Stepper::admit(double time) {
    const double horizon = time + timestep_;
    while (admitted_ < byStart_.size() && scenario_.connections[byStart_[admitted_]].start <= horizon) {
        std::size_t i = byStart_[admitted_++];
        active_.push_back(i);
        if (!settings_.goodput) continue;
        // Its earlier steps delivered nothing: the window is as if it had been kept.
        MovingGoodput& goodput = goodputs_[i].emplace(timestep_);
        for (double earlier : recentTimes_) goodput.update(earlier, 0);
    }
}

void Stepper::read(std::size_t i, double time) {
    const ConnectionEntry& entry = scenario_.connections[i];
    AppReading& reading = connections_[i];
    double goodput = reading.goodput;
    reading = counters_[i].read(net_, entry.kind, connectionIds_[i]);
    reading.goodput = goodputs_[i] ? goodputs_[i]->update(time, deliveredBytes(reading, entry.kind)) : goodput;
    std::optional<double>& completion = result_.connections[i].completion;
    if (!completion) completion = watches_[i].update(time, reading);
    if (retireAt_[i] != kNever) return;
    if (entry.kind == Kind::udp && completion) retireAt_[i] = time;
    if (entry.kind == Kind::tcp && reading.acked >= entry.bytes) retireAt_[i] = time + drainTimes_[i];
}

void Stepper::retire(double time) {
    std::size_t kept = 0;
    for (std::size_t i : active_) {
        if (retireAt_[i] <= time) {
            goodputs_[i].reset();
            retired_.push_back(i);
        } else {
            active_[kept++] = i;
        }
    }
    active_.resize(kept);
}

bool Stepper::step() {
    double time = update_network(net_);
    if (time < 0) {
        if (passOn()) result_.failure = "update_network returned " + std::to_string(time);
        return false;
    }
    result_.time = time;
    ++result_.steps;
    readLinks(net_, linkIds_, links_, result_.links);
    admit(time);
    for (std::size_t i : active_) read(i, time);
    retire(time);
    if (settings_.goodput) {
        std::size_t window = static_cast<std::size_t>(std::max(1L, std::lround(goodputWindow / timestep_)));
        if (recentTimes_.size() == window) recentTimes_.erase(recentTimes_.begin());
        recentTimes_.push_back(time);
    }
    if (observers_.empty()) retired_.clear();
    return true;
}

void Stepper::sample() {
    rows_.clear();
    for (std::size_t i : active_)
        if (scenario_.connections[i].start <= result_.time) rows_.push_back(i);
    rows_.insert(rows_.end(), retired_.begin(), retired_.end());
    retired_.clear();
    std::sort(rows_.begin(), rows_.end());
    Sample sample{result_.steps, result_.time, links_, connections_, rows_};
    for (SampleObserver* observer : observers_) observer->sample(sample);
}

RunResult Stepper::run() {
    long every = settings_.every < 1 ? 1 : settings_.every;
    const long total = stepsFor(settings_.duration, scenario_.timestep());
    Clock::time_point start = Clock::now();
    double lastLook = 0.0;
    long lastSample = 0;
    capture_.run([&] {
        while (result_.steps < total) {
            if (settings_.interrupt != nullptr && *settings_.interrupt != 0) {
                result_.interrupted = true;
                break;
            }
            if (!step()) return 0;
            if (result_.steps % every == 0 || result_.steps == total) {
                lastSample = result_.steps;
                sample();
            }
            double wall = secondsSince(start);
            if (wall - lastLook >= progressPeriod) {
                lastLook = wall;
                if (!passOn()) return 0;
                if (settings_.progress) showProgress(result_.time, settings_.duration, result_.steps, total, wall);
            }
        }
        // The getters print only when they fail: at the end is soon enough.
        if (!passOn()) return 0;
        // A stopped run still ends its series with the state it stopped in.
        if (result_.interrupted && result_.steps > lastSample) sample();
        return 0;
    });
    result_.wallSeconds = secondsSince(start);
    for (std::size_t i = 0; i < connections_.size(); ++i) result_.connections[i].last = connections_[i];
    if (settings_.progress) clearProgress();
    return std::move(result_);
}

}  // namespace

RunResult run(const Scenario& scenario, const Network& network, const RunSettings& settings,
              const std::vector<SampleObserver*>& observers) {
    return Stepper(scenario, network, settings, observers).run();
}

}  // namespace sim
