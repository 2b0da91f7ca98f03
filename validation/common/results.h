#pragma once
// What a validation run measured, in one format for both hosts.

#include <ostream>
#include <string>
#include <vector>

#include "scenario.h"

namespace validation {

struct FlowResult {
    double start = 0;                  // s
    long long packets = 0;             // the transfer's size in packets; 0: unlimited
    long long deliveredBytes = 0;      // payload received in order by the end of the run
    double completion = -1;            // s, when the last packet arrived; -1: unfinished
    long long retransmittedBytes = 0;  // payload sent more than once
};

struct BottleneckResult {
    std::string name;
    double arrivedBytes = 0;    // wire bytes offered to the queue
    double droppedBytes = 0;    // wire bytes the queue dropped
    double meanQueueBytes = 0;  // time average of the queue's content
    long long bufferBytes = 0;
};

// Samples at a fixed interval.
struct Series {
    double interval = 0;  // s
    std::vector<double> values;
};

struct Results {
    std::string simulator;
    Options options;
    int payload = 0;         // payload bytes per data packet
    double endTime = 0;      // s, when the run stopped
    double wallSeconds = 0;  // how long the run took
    std::vector<FlowResult> flows;
    std::vector<BottleneckResult> bottlenecks;
    Series cwnd;   // packets, of options.cwndFlow
    Series queue;  // bytes, of the first bottleneck
    Series drops;  // wire bytes dropped per interval, first bottleneck
};

// One JSON object.
void writeJson(const Results& results, std::ostream& out);

// Writes to options.out, or to standard output when it is empty; throws
// std::runtime_error when the file cannot be written.
void writeResults(const Results& results);

}  // namespace validation
