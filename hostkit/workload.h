#pragma once
// The pieces of a generated workload: a flow-size distribution read from a
// CDF file, the choice of source and destination, and a random stream of
// its own, so that a workload is the same whatever the library draws.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// The workload's own generator: splitmix64, small, fast and the same on every
// platform (the standard distributions are not).
class WorkloadRandom {
public:
    explicit WorkloadRandom(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    double uniform();                  // in [0, 1)
    double exponential(double rate);   // mean 1 / rate
    std::size_t below(std::size_t n);  // in [0, n)

private:
    std::uint64_t state_;
};

// A flow-size distribution: points of size (bytes) and cumulative
// probability, linear in size between them, as the data-centre
// literature's CDF files are read.
class SizeDistribution {
public:
    // Parses "size cumulative" lines (blank lines and "#" comments skipped);
    // the cumulative column in probability (ending at 1) or percent (ending
    // at 100). Throws ScenarioError "<place>: line N: ..." on a bad point.
    SizeDistribution(const std::string& text, const std::string& place);
    double sample(WorkloadRandom& random) const;  // bytes, not rounded
    double mean() const;                          // bytes

private:
    std::vector<double> sizes_;
    std::vector<double> cumulative_;  // probabilities, ascending, ending at 1
};

// Picks the ends of each flow among the hosts, by index.
class PairChooser {
public:
    enum class Rule { uniform, allToAll, weighted };
    // Uniform: any host to any other. All to all: every ordered pair in turn.
    static PairChooser uniform(std::size_t hosts);
    static PairChooser allToAll(std::size_t hosts);
    // Weighted: pair (from, to) with probability in proportion to its weight.
    static PairChooser weighted(std::vector<std::pair<std::size_t, std::size_t>> pairs,
                                std::vector<double> weights);
    std::pair<std::size_t, std::size_t> next(WorkloadRandom& random);

private:
    Rule rule_ = Rule::uniform;
    std::size_t hosts_ = 0;
    std::size_t turn_ = 0;  // all to all
    std::vector<std::pair<std::size_t, std::size_t>> pairs_;
    std::vector<double> cumulative_;  // weighted
};

// Splits a line of a plain data file into its blank-separated words; a line
// that is blank or starts with "#" has none.
std::vector<std::string> dataWords(const std::string& line);

// Calls each(number, words) for every line of a plain data file that has
// words, number counting from 1 over every line.
void forEachDataLine(const std::string& text,
                     const std::function<void(std::size_t, const std::vector<std::string>&)>& each);

// A number of a data file, or ScenarioError "<place>: line N: <what> \"x\" is not a number".
double dataNumber(const std::string& word, const std::string& place, std::size_t line, const char* what);

}  // namespace sim
