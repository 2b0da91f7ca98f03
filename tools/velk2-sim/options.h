#pragma once
// The command line of velk2-sim.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

extern const char* const usageLine;

struct Options {
    std::string scenarioPath;
    std::string outDir;            // empty: no files are written
    std::optional<int> seed;       // replaces the scenario's
    std::optional<double> duration;  // seconds; replaces the scenario's
    int every = 1;                 // steps between rows of the time series
    bool plot = false;
    bool quiet = false;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws UsageError with a one-line reason.
Options parseOptions(const std::vector<std::string>& arguments);

}  // namespace sim
