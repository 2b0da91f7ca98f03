#include "recorder.h"

namespace pyvelk2 {
namespace {

// The clock is a running sum of steps, so it may end a hair short of the
// requested time; this keeps a run from taking one step too many, as the
// runner velk2-sim does.
constexpr double timeSlack = 1e-9;

// Often enough for Ctrl-C to feel immediate, rarely enough to cost nothing.
constexpr long pollPeriod = 4096;  // steps

// The state after the latest step, one value per link or application.
struct Reading {
    std::vector<std::int64_t> inbuffsize;
    std::vector<double> arrivedsize;
    std::vector<double> droppedsize;
    std::array<std::vector<std::int64_t>, counterCount> counters;

    Reading(std::size_t links, std::size_t apps)
        : inbuffsize(links), arrivedsize(links), droppedsize(links) {
        for (std::vector<std::int64_t>& column : counters) column.assign(apps, 0);
    }
};

// Every getter is read at every step, sampled or not: the wide counters need
// each step's difference.
void read(velk2_network* net, const std::vector<int>& links, std::vector<App>& apps,
          Reading& reading) {
    for (std::size_t i = 0; i < links.size(); ++i) {
        reading.inbuffsize[i] = get_inbuffsize(net, links[i]);
        reading.arrivedsize[i] = get_arrivedsize(net, links[i]);
        reading.droppedsize[i] = get_droppedsize(net, links[i]);
    }
    for (std::size_t i = 0; i < apps.size(); ++i) {
        App& app = apps[i];
        for (std::size_t c = 0; c < counterCount; ++c) {
            auto counter = static_cast<Counter>(c);
            if (!answers(app.kind, counter)) continue;
            int raw = readCounter(net, counter, app.id);
            reading.counters[c][i] = cumulative(counter) ? app.wide[c].update(raw) : raw;
        }
    }
}

template <typename T>
void append(std::vector<T>& table, const std::vector<T>& row) {
    table.insert(table.end(), row.begin(), row.end());
}

void append(Samples& samples, double time, const Reading& reading) {
    samples.times.push_back(time);
    append(samples.inbuffsize, reading.inbuffsize);
    append(samples.arrivedsize, reading.arrivedsize);
    append(samples.droppedsize, reading.droppedsize);
    for (std::size_t c = 0; c < counterCount; ++c) append(samples.counters[c], reading.counters[c]);
}

}  // namespace

bool RunPlan::goesOn(long step, double time) const {
    if (until) return time < *until - timeSlack;
    return step < steps;
}

Samples record(Network& network, const RunPlan& plan, const std::function<void()>& poll) {
    velk2_network* net = network.handle();
    const std::vector<int>& links = network.linkIds();
    std::vector<App>& apps = network.apps();
    Reading reading(links.size(), apps.size());
    Samples samples;
    double time = network.time();
    for (long step = 1; plan.goesOn(step - 1, time); ++step) {
        time = update_network(net);
        network.advanced(time);
        read(net, links, apps, reading);
        if (step % plan.every == 0 || !plan.goesOn(step, time)) append(samples, time, reading);
        if (step % pollPeriod == 0) poll();
    }
    return samples;
}

}  // namespace pyvelk2
