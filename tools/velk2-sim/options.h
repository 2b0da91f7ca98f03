#pragma once
// The command line of velk2-sim.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

extern const char* const usageLine;
std::string helpText();  // the usage line and what every option does

// Without --every, each series gets at most this many rows (and the last step's).
constexpr long maxSeriesRows = 10000;

// The default --every: the smallest that keeps a run of `duration` seconds in
// steps of `timestep` within maxSeriesRows rows per series.
long defaultEvery(double duration, double timestep);

// Which time series a run writes (--series).
struct Series {
    bool links = true;
    bool apps = true;
};

struct Options {
    std::string scenarioPath;
    std::string outDir;            // empty: no files are written
    std::optional<int> seed;       // replaces the scenario's
    std::optional<double> duration;  // seconds; replaces the scenario's
    std::optional<int> every;      // steps between rows of the time series; default: sampling rule
    // --set PATH=VALUE, in the order given: values set in the scenario before it is read.
    std::vector<std::pair<std::string, std::string>> sets;
    Series series;
    bool gzip = false;             // every CSV file compressed, named .csv.gz
    bool plot = false;
    bool quiet = false;
    bool help = false;             // --help or -h: nothing else is read
    bool version = false;          // --version: nothing else is read
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One option of a command line, "--name value" or "--name=value" alike.
class OptionWord {
public:
    // The option at arguments[at]; value() moves `at` past a separate value.
    OptionWord(const std::vector<std::string>& arguments, std::size_t& at);
    std::string name;  // "--seed"
    // The value, after "=" or in the next word; UsageError if there is none.
    const std::string& value();
    // For an option without a value: UsageError if it was given one with "=".
    void flag() const;

private:
    const std::vector<std::string>& arguments_;
    std::size_t& at_;
    std::optional<std::string> inline_;
};

// Throws UsageError with a one-line reason.
Options parseOptions(const std::vector<std::string>& arguments);

// Why the value of VELK2_THREADS (null: not set) cannot be a thread count
// (the library would take it for 1 without a word); empty if it can. A count
// past the cores available is fine: the library uses the cores.
std::string threadsProblem(const char* value);

}  // namespace sim
