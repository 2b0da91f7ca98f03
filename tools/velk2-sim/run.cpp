#include "run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <optional>

#include "hostkit/libraryfailure.h"
#include "hostkit/stdoutcapture.h"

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

// A step longer than two seconds would round to 0 slots; at least one is needed, as update()
// indexes the window and takes a remainder by its size.
MovingGoodput::MovingGoodput(double timestep)
    : window_(static_cast<std::size_t>(std::max(1L, std::lround(goodputWindow / timestep)))) {}

double MovingGoodput::update(double time, std::int64_t delivered) {
    // The slot about to be overwritten holds the oldest reading, so it must be copied first. With
    // 33 slots and steps of 0.03 s, step 34 at 1.02 s replaces the reading of step 1 at 0.03 s, a
    // span of 0.99 s.
    Point oldest = full_ ? window_[next_] : Point{};  // the run starts with nothing delivered
    window_[next_] = Point{time, delivered};
    next_ = (next_ + 1) % window_.size();
    // The index returns to 0 exactly when the last slot has been filled.
    full_ = full_ || next_ == 0;
    double span = time - oldest.time;
    return span > 0 ? static_cast<double>(delivered - oldest.delivered) / span : 0.0;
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
    void updateGoodputs(double time);
    void sample();
    // Passes on what was printed; false if it held the library's error line.
    bool passOn();

    const Scenario& scenario_;
    const double timestep_;  // the scenario's, found by a walk over its links: once
    velk2_network* net_;
    const std::vector<int>& linkIds_;
    const RunSettings& settings_;
    const std::vector<SampleObserver*>& observers_;
    FlowWatch flows_;
    std::vector<LinkReading> links_;
    // Only the connections read keep a goodput window: a large workload has
    // few running at once.
    std::vector<std::optional<MovingGoodput>> goodputWindows_;
    std::vector<double> goodputs_;     // by connection, the last value of its window
    std::vector<double> recentTimes_;  // the last steps' times, for a window opened late
    std::vector<std::size_t> retired_;  // since the last sample
    std::vector<std::size_t> rows_;     // of the sample, reused
    capture::StdoutCapture capture_;
    RunResult result_;
};

Stepper::Stepper(const Scenario& scenario, const Network& network, const RunSettings& settings,
                 const std::vector<SampleObserver*>& observers)
    : scenario_(scenario), timestep_(scenario.timestep()), net_(network.handle()), linkIds_(network.linkIds()),
      settings_(settings), observers_(observers), flows_(scenario, network), links_(linkIds_.size()),
      goodputWindows_(scenario.connections.size()), goodputs_(scenario.connections.size()) {
    flows_.shareReads(settings.readThreads);
    result_.links.resize(linkIds_.size());
}

bool Stepper::passOn() {
    std::string printed = capture_.drain();
    std::string line = takeErrorLine(printed);
    if (!printed.empty()) capture_.forward(printed);
    if (line.empty()) return true;
    result_.failure = line;
    return false;
}

// Of the connections read in the step ending at `time`.
void Stepper::updateGoodputs(double time) {
    for (std::size_t i : flows_.active())
        if (goodputWindows_[i])
            goodputs_[i] = goodputWindows_[i]->update(
                time, deliveredBytes(flows_.readings()[i], scenario_.connections[i].kind));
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
    for (std::size_t i : flows_.admit(time)) {
        if (!settings_.goodput) continue;
        // Its earlier steps delivered nothing: the window is as if it had been kept.
        MovingGoodput& goodput = goodputWindows_[i].emplace(timestep_);
        for (double earlier : recentTimes_) goodput.update(earlier, 0);
    }
    flows_.read(time);
    updateGoodputs(time);
    for (std::size_t i : flows_.retire(time)) {
        goodputWindows_[i].reset();
        retired_.push_back(i);
    }
    if (settings_.goodput) {
        std::size_t window = static_cast<std::size_t>(std::max(1L, std::lround(goodputWindow / timestep_)));
        if (recentTimes_.size() == window) recentTimes_.erase(recentTimes_.begin());
        recentTimes_.push_back(time);
    }
    if (observers_.empty()) retired_.clear();
    return true;
}

void Stepper::sample() {
    if (observers_.empty()) return;
    rows_.clear();
    for (std::size_t i : flows_.active())
        if (scenario_.connections[i].start <= result_.time) rows_.push_back(i);
    rows_.insert(rows_.end(), retired_.begin(), retired_.end());
    retired_.clear();
    std::sort(rows_.begin(), rows_.end());
    Sample sample{result_.steps, result_.time, links_, flows_.readings(), goodputs_, rows_};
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
    result_.flows = flows_.rows();
    if (settings_.progress) clearProgress();
    return std::move(result_);
}

}  // namespace

RunResult run(const Scenario& scenario, const Network& network, const RunSettings& settings,
              const std::vector<SampleObserver*>& observers) {
    return Stepper(scenario, network, settings, observers).run();
}

}  // namespace sim
