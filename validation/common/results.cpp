/*
 * Turns the results of one run into a single JSON object and delivers it to standard output or to
 * a file. writeResults picks the destination and calls writeJson, which lays out the object and
 * leaves the options and the time series to two helpers. Floating-point values go through number,
 * so that they read back exactly, and strings through jsonQuoted. Nothing is kept between calls,
 * and a file that cannot be written or renamed is reported by an exception.
 */
#include "results.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "hostkit/jsontext.h"

namespace validation {
namespace {

using hostkit::jsonQuoted;

// Doubles in JSON: shortest text that reads back the same; JSON has no
// infinity or NaN, so they become null.
std::string number(double value) {
    if (!std::isfinite(value)) return "null";
    char text[32];
    // Seventeen significant digits identify any IEEE double, so this text is the fallback when no
    // shorter one works, as for 0.1 + 0.2, which needs 0.30000000000000004.
    std::snprintf(text, sizeof text, "%.17g", value);
    double back = 0;
    // Tries 6 to 16 digits and takes the first text that parses back to the same value. %g drops
    // trailing zeros, so 0.1 is already "0.1" at 6 digits, while 1.0 / 3 needs 16.
    for (int digits = 6; digits < 17; ++digits) {
        char shorter[32];
        std::snprintf(shorter, sizeof shorter, "%.*g", digits, value);
        std::sscanf(shorter, "%lf", &back);
        if (back == value) return shorter;
    }
    return text;
}

void writeSeries(const Series& series, std::ostream& out) {
    out << "{\"interval\": " << number(series.interval) << ", \"values\": [";
    // The separator goes before every value but the first, so an empty series gives [] and no
    // comma is left at the end.
    for (std::size_t i = 0; i < series.values.size(); ++i)
        out << (i ? ", " : "") << number(series.values[i]);
    out << "]}";
}

void writeOptions(const Options& o, std::ostream& out) {
    out << "{\"topology\": " << jsonQuoted(topologyName(o.topology))
        << ", \"rate\": " << number(o.rate)
        << ", \"flows\": " << o.flows << ", \"buffer_bdp\": " << number(o.bufferBdp)
        << ", \"variant\": " << jsonQuoted(variantName(o.variant))
        << ", \"transfer\": " << jsonQuoted(transferName(o.transfer))
        << ", \"duration\": " << number(o.duration) << ", \"limit\": " << number(o.limit)
        << ", \"seed\": " << o.seed << ", \"cwnd_flow\": " << o.cwndFlow
        << ", \"sack\": " << (o.sack ? "true" : "false") << ", \"access_delays\": [";
    for (std::size_t i = 0; i < o.accessDelays.size(); ++i)
        out << (i ? ", " : "") << number(o.accessDelays[i]);
    out << "], \"start_spread\": " << number(o.startSpread)
        << ", \"start_jitter\": " << number(o.startJitter) << ", \"start_seed\": " << o.startSeed
        << "}";
}

}  // namespace

void writeJson(const Results& r, std::ostream& out) {
    out << "{\"simulator\": " << jsonQuoted(r.simulator) << ",\n \"options\": ";
    writeOptions(r.options, out);
    out << ",\n \"payload\": " << r.payload << ", \"end_time\": " << number(r.endTime)
        << ", \"wall_seconds\": " << number(r.wallSeconds) << ",\n \"flows\": [";
    for (std::size_t i = 0; i < r.flows.size(); ++i) {
        const FlowResult& f = r.flows[i];
        // A negative completion stands for a flow with no completion time and is written as null,
        // so readers must accept null there.
        out << (i ? ",\n  " : "\n  ") << "{\"start\": " << number(f.start)
            << ", \"packets\": " << f.packets << ", \"delivered_bytes\": " << f.deliveredBytes
            << ", \"completion\": " << (f.completion < 0 ? "null" : number(f.completion))
            << ", \"retransmitted_bytes\": " << f.retransmittedBytes << "}";
    }
    out << "],\n \"bottlenecks\": [";
    for (std::size_t i = 0; i < r.bottlenecks.size(); ++i) {
        const BottleneckResult& b = r.bottlenecks[i];
        out << (i ? ",\n  " : "\n  ") << "{\"name\": " << jsonQuoted(b.name)
            << ", \"arrived_bytes\": " << number(b.arrivedBytes)
            << ", \"dropped_bytes\": " << number(b.droppedBytes)
            << ", \"mean_queue_bytes\": " << number(b.meanQueueBytes)
            << ", \"buffer_bytes\": " << b.bufferBytes << "}";
    }
    out << "],\n \"cwnd\": ";
    writeSeries(r.cwnd, out);
    out << ",\n \"queue\": ";
    writeSeries(r.queue, out);
    out << ",\n \"drops\": ";
    writeSeries(r.drops, out);
    out << "}\n";
}

void writeResults(const Results& results) {
    if (results.options.out.empty()) {
        writeJson(results, std::cout);
        return;
    }
    // Written aside and renamed, so that a stopped run leaves no half file.
    const std::string partial = results.options.out + ".part";
    {
        // The inner block closes the file before it is renamed.
        std::ofstream file(partial);
        writeJson(results, file);
        // Flushing brings out errors still hidden in the buffer. A failed open or an earlier
        // failed write leaves the stream in a failed state, so this one check covers them too, and
        // the rename is not reached.
        if (!file.flush()) throw std::runtime_error("cannot write " + partial);
    }
    // The suffix is only appended to the name, so both paths are in the same directory and the
    // rename copies no data.
    if (std::rename(partial.c_str(), results.options.out.c_str()) != 0)
        throw std::runtime_error("cannot rename " + partial + " to " + results.options.out);
}

}  // namespace validation
