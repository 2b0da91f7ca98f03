#include "recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "hostkit/stdoutcapture.h"

namespace pyvelk2 {
namespace {

// Of a step: a span this close above a whole number of steps takes that
// number, as velk2-sim counts them.
constexpr double stepSlack = 1e-9;

// How often progress is shown and what the library printed is passed on.
constexpr double lookPeriod = 0.1;  // seconds of wall time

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

// Keeps every second row of a table of rows of `width` values: the rows of
// steps 2k, 4k, ... of a table sampled every k steps from step k.
template <typename T>
void keepEverySecond(std::vector<T>& table, std::size_t width) {
    std::size_t rows = width == 0 ? 0 : table.size() / width, kept = 0;
    for (std::size_t row = 1; row < rows; row += 2, ++kept)
        std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(row * width), width,
                    table.begin() + static_cast<std::ptrdiff_t>(kept * width));
    table.resize(kept * width);
}

void keepEverySecond(Samples& samples, std::size_t links, std::size_t apps) {
    keepEverySecond(samples.times, 1);
    keepEverySecond(samples.inbuffsize, links);
    keepEverySecond(samples.arrivedsize, links);
    keepEverySecond(samples.droppedsize, links);
    for (std::vector<std::int64_t>& column : samples.counters) keepEverySecond(column, apps);
}

// The samples a bounded run keeps: maxSamples, fewer when a row is so wide
// that they would pass the budget; at least two, so that halving works.
std::size_t sampleLimit(std::size_t links, std::size_t apps) {
    std::size_t rowBytes = 8 + links * 24 + apps * counterCount * 8;
    return std::max<std::size_t>(2, std::min(maxSamples, sampleBudgetBytes / rowBytes));
}

long stepsOf(double span, double timestep) {
    return std::max(0L, static_cast<long>(std::ceil(span / timestep - stepSlack)));
}

// Passes on what the library printed; throws LibraryError on its error line.
void passOn(capture::StdoutCapture& capture) {
    std::string printed = capture.drain();
    if (std::optional<LibraryError> error = errorIn(printed)) throw std::move(*error);
    capture.forward(printed);
}

}  // namespace

Samples record(Network& network, const RunPlan& plan, const RunHooks& hooks) {
    using Clock = std::chrono::steady_clock;
    velk2_network* net = network.handle();
    const std::vector<int>& links = network.linkIds();
    std::vector<App>& apps = network.apps();
    Reading reading(links.size(), apps.size());
    Samples samples;
    const bool bounded = plan.every == 0;
    const std::size_t limit = sampleLimit(links.size(), apps.size());
    long every = bounded ? 1 : plan.every;
    // With `until`, the steps are counted once the first step shows their length.
    std::optional<long> total;
    if (!plan.until) total = plan.steps;
    const double begin = network.time();
    capture::StdoutCapture capture;
    Clock::time_point lastLook = Clock::now();
    capture.run([&] {
        for (long step = 1; total ? step <= *total : begin < *plan.until - stepSlack; ++step) {
            double time = update_network(net);
            if (time < 0) {
                passOn(capture);
                throw LibraryError(LibraryError::Kind::api,
                                   "update_network returned " + std::to_string(time));
            }
            network.advanced(time);
            if (!total) total = stepsOf(*plan.until - begin, time - begin);
            read(net, links, apps, reading);
            bool last = step >= *total;
            if (step % every == 0 || last) append(samples, time, reading);
            if (bounded && samples.times.size() >= limit && !last) {
                keepEverySecond(samples, links.size(), apps.size());
                every *= 2;
            }
            if (hooks.poll) hooks.poll();
            if (Clock::now() - lastLook >= std::chrono::duration<double>(lookPeriod)) {
                lastLook = Clock::now();
                passOn(capture);
                if (hooks.progress) hooks.progress(step, time);
            }
        }
        passOn(capture);
        return 0;
    });
    return samples;
}

}  // namespace pyvelk2
