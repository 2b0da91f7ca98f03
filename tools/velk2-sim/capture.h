#pragma once
// The library reports a failed call by a line on standard output; the runner
// catches that line so it can show it with the scenario place that caused it.

#include <cstdio>
#include <functional>
#include <string>

namespace sim {

// Points file descriptor 1 at one temporary file for the duration of each call.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Runs the call and returns everything it wrote on standard output.
    std::string run(const std::function<void()>& call);

private:
    std::FILE* file_;
};

}  // namespace sim
