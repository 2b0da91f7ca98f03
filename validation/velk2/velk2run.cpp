/*
 * Runs one scenario in velk2 and gathers its results. The scenario and network are built first,
 * then the network is advanced step by step, and after each step the library's counters are added
 * to running totals and time series. The loop ends at the run time, or earlier once all finite
 * transfers are delivered. The totals are turned into results only after a check that no unlimited
 * source ran dry.
 */
#include "velk2run.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "hostkit/widecounter.h"
#include "velk2network.h"

namespace validation {
namespace {

constexpr int payloadPacket = 1000;     // sequence bytes of a velk2 packet
constexpr double timeTolerance = 1e-9;  // s, against the clock's running sum

// Per-step counters of one bottleneck, summed over the run.
struct Meter {
    int link = 0;
    double arrived = 0;
    double dropped = 0;
    double queueSum = 0;  // bytes, summed over steps
};

// A connection's counters, read every step so that their wrapping is undone.
struct FlowCounters {
    // Sequence bytes on all three, so their totals can be compared with packets * payloadPacket
    // and with the data sizes handed to the network.
    hostkit::WideCounter rcvdsn;    // the sink's in-order payload
    hostkit::WideCounter sentsize;  // the source's, resent data included
    hostkit::WideCounter sentsn;
};

class Velk2Run {
public:
    explicit Velk2Run(const Options& options)
        : options_(options), scenario_(buildScenario(options)), net_(scenario_, options.seed) {
        for (std::size_t i = 0; i < scenario_.hops.size(); ++i)
            if (scenario_.hops[i].bottleneck) {
                meters_.push_back({net_.linkIds()[i]});
                bottleneckHops_.push_back(i);
            }
        // -1 means not completed, and it stays in the results for unlimited transfers and for
        // those cut off by the run time.
        completion_.assign(scenario_.connections.size(), -1);
        counters_.resize(scenario_.connections.size());
        for (const Connection& c : scenario_.connections)
            if (c.packets > 0) ++unfinished_;
    }

    Results run() {
        velk2_network* net = net_.handle();
        double t = 0;
        long steps = 0;
        // The clock is a sum of steps and may end a hair below runTime; without the tolerance that
        // would add a whole extra step.
        while (t < scenario_.runTime - timeTolerance) {
            t = update_network(net);
            // Out of memory: the library printed its line; no result stands.
            if (t < 0) throw std::runtime_error("update_network failed at step " + std::to_string(steps + 1));
            ++steps;
            measureStep(t);
            if (options_.transfer == Transfer::finite && unfinished_ == 0) break;
        }
        checkUnlimited();
        return collect(t, steps);
    }

private:
    // Has to run exactly once after each update_network: arrivals and drops cover one step, so a
    // skipped call loses them and a second one counts them twice.
    void measureStep(double t) {
        velk2_network* net = net_.handle();
        for (Meter& m : meters_) {
            m.arrived += get_arrivedsize(net, m.link);
            m.dropped += get_droppedsize(net, m.link);
            m.queueSum += get_inbuffsize(net, m.link);
        }
        if (!meters_.empty()) {
            // The queue and drop series follow the first bottleneck in hop order only; the meters
            // cover each of them.
            queue_.push_back(get_inbuffsize(net, meters_.front().link));
            drops_.push_back(get_droppedsize(net, meters_.front().link));
        }
        cwnd_.push_back(get_cwsize(net, net_.sources()[options_.cwndFlow]) / double(payloadPacket));
        for (std::size_t i = 0; i < completion_.size(); ++i) {
            const int src = net_.sources()[i];
            FlowCounters& c = counters_[i];
            // The sink's id is the source's plus one. All three counters are updated before the
            // continue lines below, because a finished flow's counters must still be followed
            // through a wrap.
            const std::int64_t received = c.rcvdsn.update(get_rcvdsn(net, src + 1));
            c.sentsize.update(get_sentsize(net, src));
            c.sentsn.update(get_sentsn(net, src));
            const long long packets = scenario_.connections[i].packets;
            if (packets == 0 || completion_[i] >= 0) continue;
            if (received < packets * payloadPacket) continue;
            // The time at the end of the step, so a completion is rounded up to the step in which
            // the last byte arrived.
            completion_[i] = t;
            --unfinished_;
        }
    }

    void checkUnlimited() const {
        // A source that has sent all it was given may have gone idle, and its figures would no
        // longer describe an unlimited transfer. Reaching the limit exactly counts too.
        for (std::size_t i = 0; i < scenario_.connections.size(); ++i)
            if (scenario_.connections[i].packets == 0 &&
                counters_[i].sentsn.total() >= net_.dataSizes()[i])
                throw std::runtime_error("an unlimited transfer ran out of data");
    }

    Results collect(double end, long steps) const {
        Results r;
        r.simulator = "velk2";
        r.options = options_;
        r.payload = payloadPacket;
        r.endTime = end;
        for (std::size_t i = 0; i < scenario_.connections.size(); ++i) {
            const Connection& c = scenario_.connections[i];
            const FlowCounters& n = counters_[i];
            // The last field is the resent data: everything sent, less the new data the sequence
            // number stands for.
            r.flows.push_back({c.start, c.packets, n.rcvdsn.total(), completion_[i],
                               n.sentsize.total() - n.sentsn.total()});
        }        for (std::size_t k = 0; k < meters_.size(); ++k) {
            const Hop& hop = scenario_.hops[bottleneckHops_[k]];
            // Queue bytes summed over steps, divided by the steps, give the mean; a run without
            // steps reports 0.
            r.bottlenecks.push_back({hop.name, meters_[k].arrived, meters_[k].dropped,
                                     steps > 0 ? meters_[k].queueSum / steps : 0, hop.buffer});
        }
        // There is one sample per step, so linkDelay is the right interval only as long as the
        // network's step equals it.
        r.cwnd = {linkDelay, cwnd_};
        r.queue = {linkDelay, queue_};
        r.drops = {linkDelay, drops_};
        return r;
    }

    // Held by reference, so the caller's options must outlive this object. The order of the next
    // members matters too: net_ is built from scenario_ and has to be declared after it.
    const Options& options_;
    Scenario scenario_;
    Velk2Network net_;
    std::vector<Meter> meters_;
    std::vector<std::size_t> bottleneckHops_;
    std::vector<double> completion_;
    std::vector<FlowCounters> counters_;
    std::size_t unfinished_ = 0;
    std::vector<double> cwnd_;
    std::vector<double> queue_;
    std::vector<double> drops_;
};

}  // namespace

Results runVelk2(const Options& options) {
    // The measured time includes building the scenario and the network, not just the steps.
    const auto wallStart = std::chrono::steady_clock::now();
    Results results = Velk2Run(options).run();
    results.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    return results;
}

}  // namespace validation
