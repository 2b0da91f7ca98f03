#include "run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "libraryfailure.h"
#include "stdoutcapture.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

// Of a step: a duration this close above a whole number of steps takes that number.
constexpr double stepSlack = 1e-9;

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

void showProgress(double time, double duration, long steps, double wall) {
    double percent = 100.0 * time / duration;
    double rate = wall > 0 ? steps / wall : 0.0;
    std::fprintf(stderr, "\r  t = %.2f s  %5.1f%%  %.0f steps/s   ", time, percent, rate);
    std::fflush(stderr);
}

void clearProgress() {
    std::fprintf(stderr, "\r%60s\r", "");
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
    void sample();
    // Passes on what was printed; false if it held the library's error line.
    bool passOn();

    const Scenario& scenario_;
    velk2_network* net_;
    const std::vector<int>& linkIds_;
    const std::vector<int>& connectionIds_;
    const RunSettings& settings_;
    const std::vector<SampleObserver*>& observers_;
    std::vector<CompletionWatch> watches_;
    std::vector<LinkReading> links_;
    std::vector<AppReading> connections_;
    std::vector<ConnectionCounters> counters_;
    std::vector<MovingGoodput> goodputs_;
    capture::StdoutCapture capture_;
    RunResult result_;
};

Stepper::Stepper(const Scenario& scenario, const Network& network, const RunSettings& settings,
                 const std::vector<SampleObserver*>& observers)
    : scenario_(scenario), net_(network.handle()), linkIds_(network.linkIds()),
      connectionIds_(network.connectionIds()), settings_(settings), observers_(observers),
      links_(linkIds_.size()), connections_(connectionIds_.size()), counters_(connectionIds_.size()),
      goodputs_(connectionIds_.size(), MovingGoodput(scenario.timestep())) {
    for (std::size_t i = 0; i < scenario.connections.size(); ++i)
        watches_.emplace_back(scenario.connections[i], network.drainTimes()[i]);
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

bool Stepper::step() {
    double time = update_network(net_);
    if (time < 0) {
        if (passOn()) result_.failure = "update_network returned " + std::to_string(time);
        return false;
    }
    result_.time = time;
    ++result_.steps;
    readLinks(net_, linkIds_, links_, result_.links);
    for (std::size_t i = 0; i < connectionIds_.size(); ++i) {
        Kind kind = scenario_.connections[i].kind;
        AppReading& reading = connections_[i];
        reading = counters_[i].read(net_, kind, connectionIds_[i]);
        reading.goodput = goodputs_[i].update(time, deliveredBytes(reading, kind));
        ConnectionTotals& totals = result_.connections[i];
        totals.last = reading;
        if (!totals.completion) totals.completion = watches_[i].update(time, reading);
    }
    return true;
}

void Stepper::sample() {
    for (SampleObserver* observer : observers_) observer->sample(result_.time, links_, connections_);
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
                if (settings_.progress) showProgress(result_.time, settings_.duration, result_.steps, wall);
            }
        }
        // The getters print only when they fail: at the end is soon enough.
        if (!passOn()) return 0;
        // A stopped run still ends its series with the state it stopped in.
        if (result_.interrupted && result_.steps > lastSample) sample();
        return 0;
    });
    result_.wallSeconds = secondsSince(start);
    if (settings_.progress) clearProgress();
    return std::move(result_);
}

}  // namespace

RunResult run(const Scenario& scenario, const Network& network, const RunSettings& settings,
              const std::vector<SampleObserver*>& observers) {
    return Stepper(scenario, network, settings, observers).run();
}

}  // namespace sim
