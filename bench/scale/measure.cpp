#include "measure.h"

#include <chrono>
#include <vector>

#include "alloccount.h"
#include "hostkit/widecounter.h"
#include "procstatus.h"

namespace scale {
namespace {

// Which connections moved data in a step, read from their counters: a
// source whose sent bytes grew fed its data path, a sink whose received
// bytes grew fed its acknowledgement path. The C interface shows no arrivals
// per flow, so every hop of a fed path counts as active. Data entering a
// path reaches each later hop in a later step, so the count holds on
// average over the measured steps, not step by step.
class Activity {
public:
    explicit Activity(const Builder& builder) : b(builder) {
        for (const Connection& c : b.connections()) {
            sent.emplace_back().update(get_sentsize(b.network(), c.source));
            received.emplace_back().update(get_rcvdsize(b.network(), c.source + 1));
        }
    }

    // Active flow-hops of the step just run; adds the bytes the sinks
    // received in it to received.
    double flowHops(double* receivedBytes = nullptr) {
        double active = 0;
        const auto& connections = b.connections();
        for (size_t i = 0; i < connections.size(); ++i) {
            const std::int64_t sentBefore = sent[i].total(), receivedBefore = received[i].total();
            const std::int64_t nowSent = sent[i].update(get_sentsize(b.network(), connections[i].source));
            const std::int64_t nowReceived =
                received[i].update(get_rcvdsize(b.network(), connections[i].source + 1));
            if (nowSent != sentBefore) active += connections[i].dataHops;
            if (nowReceived != receivedBefore) active += connections[i].ackHops;
            if (receivedBytes != nullptr) *receivedBytes += static_cast<double>(nowReceived - receivedBefore);
        }
        return active;
    }

private:
    const Builder& b;
    std::vector<hostkit::WideCounter> sent;  // bytes
    std::vector<hostkit::WideCounter> received;
};

// Sources that sent everything they had: the run then did not keep them busy.
int exhaustedSources(const Builder& b) {
    int exhausted = 0;
    for (const Connection& c : b.connections())
        if (get_sentsn(b.network(), c.source) >= UNLIMITED) ++exhausted;
    return exhausted;
}

// The clock after the step.
double step(velk2_network* net) {
    const double now = update_network(net);
    if (now < 0) throw Refused("update_network");
    return now;
}

// Steps of a window of the automatic warm-up, and the growth of the mean
// active flow-hops from one window to the next below which the run counts
// as steady: the start-up (slow start, the first losses) is behind it.
constexpr int WARMUP_WINDOW = 50;
constexpr double STEADY_GROWTH = 1.02;

// Fixed: the given number of steps. Automatic: after least steps, windows
// of WARMUP_WINDOW steps until one carries at most STEADY_GROWTH times the active flow-hops
// of the one before, or the steps run out. Returns the clock after them.
double warmUp(Builder& b, int least, int most, bool automatic, Result& r) {
    double now = 0;
    Activity activity(b);
    double previous = -1, window = 0;
    for (int i = 0; i < most; ++i) {
        now = step(b.network());
        b.checkMemory("in warm-up step " + std::to_string(i + 1));
        ++r.warmup;
        if (!automatic) continue;
        window += activity.flowHops();
        if (i + 1 < least) {
            window = 0;
            continue;
        }
        if ((i + 1 - least) % WARMUP_WINDOW != 0) continue;
        if (previous >= 0 && window <= STEADY_GROWTH * previous) {
            r.steady = true;
            break;
        }
        previous = window;
        window = 0;
    }
    return now;
}

void measureSteps(Builder& b, int steps, double start, Result& r) {
    Activity activity(b);
    double now = start;
    for (int i = 0; i < steps; ++i) {
        const std::uint64_t allocationsBefore = allocationCount();
        const auto begin = std::chrono::steady_clock::now();
        now = step(b.network());
        r.stepSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        r.allocations += allocationCount() - allocationsBefore;
        r.activeFlowHops += activity.flowHops(&r.receivedBytes);
        ++r.steps;
        r.simulatedSeconds = now - start;
        b.checkMemory("in measured step " + std::to_string(i + 1));
    }
}

}  // namespace

Result runScenario(const Scenario& scenario, const Options& options) {
    Result r;
    r.scenario = scenario.name;
    r.threads = options.threads;
    // A scenario that times its build only has no steps to choose.
    const bool stepped = scenario.steps > 0;
    const int steps = !stepped ? 0 : options.steps >= 0 ? options.steps : scenario.steps;
    const int warmup = !stepped ? 0 : options.warmup >= 0 ? options.warmup : scenario.warmup;
    const bool automatic = stepped && options.warmup < 0;
    r.automatic = automatic;

    velk2_network* net = create_network();
    if (net == nullptr) throw Refused("create_network");
    set_randomseed(net, 1);
    Builder b(net, options.memoryBound);
    try {
        scenario.build(b);
        const double start = warmUp(b, scenario.leastWarmup, warmup, automatic, r);
        measureSteps(b, steps, start, r);
    } catch (const MemoryBound& stop) {
        r.stopped = stop.what();
    } catch (...) {
        delete_network(net);
        throw;
    }
    r.nodes = b.nodeCount();
    r.links = b.linkCount();
    r.connections = static_cast<int>(b.connections().size());
    r.flowHops = b.flowHops();
    r.build = b.times();
    if (r.stopped.empty()) r.exhausted = exhaustedSources(b);
    r.peakResident = peakResidentBytes();
    delete_network(net);
    return r;
}

}  // namespace scale
