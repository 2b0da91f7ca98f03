/*
 * Steps the network until the duration is reached or the interrupt flag is set. After each step it
 * reads every link and connection, updates the totals and, on sampled steps, calls the observers.
 * The vectors of readings are refilled in place, so an observer must copy what it wants to keep.
 * Counters and goodputs are updated on every step, sampled or not, because each MovingGoodput
 * counts its window in calls.
 */
#include "run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

// The clock is a running sum of steps, so the last step may end a hair short
// of the duration; this keeps it from taking one step too many.
constexpr double timeSlack = 1e-9;

// How often the progress line is redrawn: often enough to look alive, rarely
// enough to cost nothing.
constexpr double progressPeriod = 0.25;  // seconds of wall time

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The amount of data after which a sink holds the whole transfer; 0 if the
// connection never completes (a UDP source sends whole packets only).
std::int64_t completionTarget(const ConnectionEntry& connection) {
    if (connection.kind == Kind::tcp) return connection.bytes;
    // Integer division drops the unfinished packet: bytes worth 2.5 packets give a target of 2
    // packets, and less than one packet gives 0.
    return connection.bytes / packetBytes * packetBytes;
}

void showProgress(double time, double duration, long steps, double wall) {
    // The loop in run() takes a step only while time is short of the duration, so the duration is
    // above zero here.
    double percent = 100.0 * time / duration;
    double rate = wall > 0 ? steps / wall : 0.0;
    std::fprintf(stderr, "\r  t = %.2f s  %5.1f%%  %.0f steps/s   ", time, percent, rate);
    std::fflush(stderr);
}

// The blanks overwrite the progress line and the second return puts the cursor back at its start.
void clearProgress() {
    std::fprintf(stderr, "\r%60s\r", "");
    std::fflush(stderr);
}

}  // namespace

std::int64_t deliveredBytes(const AppReading& reading, Kind kind) {
    return kind == Kind::tcp ? reading.receivedSn : reading.received;
}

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

AppReading ConnectionCounters::read(velk2_network* net, Kind kind, int id) {
    AppReading reading;
    reading.sent = sent_.update(get_sentsize(net, id));
    reading.sentSn = sentSn_.update(get_sentsn(net, id));
    if (kind == Kind::tcp) {
        reading.acked = acked_.update(get_ackdsn(net, id));
        reading.window = get_cwsize(net, id);
    }
    // The source is read under id and its sink under id + 1. For udp, acked and window keep their
    // zeros.
    reading.received = received_.update(get_rcvdsize(net, id + 1));
    reading.receivedSn = receivedSn_.update(get_rcvdsn(net, id + 1));
    return reading;
}

RunResult run(const Scenario& scenario, const Network& network, const RunSettings& settings,
              const std::vector<SampleObserver*>& observers) {
    velk2_network* net = network.handle();
    const std::vector<int>& linkIds = network.linkIds();
    const std::vector<int>& connectionIds = network.connectionIds();
    std::vector<std::int64_t> targets;
    for (const ConnectionEntry& connection : scenario.connections)
        targets.push_back(completionTarget(connection));

    RunResult result;
    result.links.resize(linkIds.size());
    result.connections.resize(connectionIds.size());
    std::vector<LinkReading> links(linkIds.size());
    std::vector<AppReading> connections(connectionIds.size());
    std::vector<ConnectionCounters> counters(connectionIds.size());
    std::vector<MovingGoodput> goodputs(connectionIds.size(), MovingGoodput(scenario.timestep()));
    // Also prevents a remainder by zero in the sampling test below.
    long every = settings.every < 1 ? 1 : settings.every;

    Clock::time_point start = Clock::now();
    double lastProgress = 0.0;
    long lastSample = 0;
    while (result.time < settings.duration - timeSlack) {
        // Looked at only between steps, so a step once begun is still counted in full in the
        // totals.
        if (settings.interrupt != nullptr && *settings.interrupt != 0) {
            result.interrupted = true;
            break;
        }
        result.time = update_network(net);
        ++result.steps;

        for (std::size_t i = 0; i < linkIds.size(); ++i) {
            LinkReading& reading = links[i];
            reading.buffer = get_inbuffsize(net, linkIds[i]);
            reading.arrived = get_arrivedsize(net, linkIds[i]);
            reading.dropped = get_droppedsize(net, linkIds[i]);
            LinkTotals& totals = result.links[i];
            // Link amounts are summed over the steps, while the connection counters are already
            // cumulative and need only their last reading.
            totals.arrived += reading.arrived;
            totals.dropped += reading.dropped;
            totals.bufferSum += reading.buffer;
            if (reading.buffer > totals.bufferMax) totals.bufferMax = reading.buffer;
            totals.bufferLast = reading.buffer;
        }
        for (std::size_t i = 0; i < connectionIds.size(); ++i) {
            Kind kind = scenario.connections[i].kind;
            connections[i] = counters[i].read(net, kind, connectionIds[i]);
            connections[i].goodput = goodputs[i].update(result.time, deliveredBytes(connections[i], kind));
            ConnectionTotals& totals = result.connections[i];
            totals.last = connections[i];
            // Set once, at the first step that reaches the target; a target of 0 never completes.
            if (!totals.completion && targets[i] > 0 && connections[i].receivedSn >= targets[i])
                totals.completion = result.time;
        }

        // The same test as the loop's, so the final step is sampled even off the rhythm: 10 steps
        // with every = 4 give samples at 4, 8 and 10.
        bool last = !(result.time < settings.duration - timeSlack);
        if (result.steps % every == 0 || last) {
            lastSample = result.steps;
            for (SampleObserver* observer : observers) observer->sample(result.time, links, connections);
        }

        if (settings.progress) {
            double wall = secondsSince(start);
            // Measured in wall time, so the redraws do not grow with the speed of the simulation.
            if (wall - lastProgress >= progressPeriod) {
                lastProgress = wall;
                showProgress(result.time, settings.duration, result.steps, wall);
            }
        }
    }
    // A stopped run still ends its series with the state it stopped in.
    if (result.interrupted && result.steps > lastSample)
        for (SampleObserver* observer : observers) observer->sample(result.time, links, connections);
    result.wallSeconds = secondsSince(start);
    if (settings.progress) clearProgress();
    return result;
}

}  // namespace sim
