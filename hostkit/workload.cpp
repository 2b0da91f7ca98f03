/*
 * Turns a 64-bit generator into the random choices of a workload. WorkloadRandom yields doubles in
 * [0, 1); SizeDistribution::sample maps one to a size through a cumulative table, and
 * PairChooser::next uses them to pick a pair of hosts, except in all-to-all mode, which goes by a
 * turn counter. The table comes from text through the data line helpers, which report bad input as
 * a ScenarioError with its place and line. Draws advance the generator passed in, so changing
 * their order changes the results that follow.
 */
#include "hostkit/workload.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include "hostkit/scenario.h"

namespace sim {

std::uint64_t WorkloadRandom::next() {
    // The step is odd, so the state takes all 2^64 values before it repeats. The lines below mix
    // only the copy.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// 53 bits fit a double exactly, so the result can be 0 but never 1.
double WorkloadRandom::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

// Inverts the exponential distribution, with mean 1 / rate. As uniform() stays below 1, the
// logarithm is finite.
double WorkloadRandom::exponential(double rate) { return -std::log1p(-uniform()) / rate; }

// n must not be 0. The remainder keeps the index in range even if rounding lifts the product to n.
std::size_t WorkloadRandom::below(std::size_t n) {
    return static_cast<std::size_t>(uniform() * static_cast<double>(n)) % n;
}

std::vector<std::string> dataWords(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        // Only a "#" that opens the line starts a comment; a later one is kept as data.
        if (words.empty() && word.starts_with("#")) break;
        words.push_back(word);
    }
    return words;
}

void forEachDataLine(const std::string& text,
                     const std::function<void(std::size_t, const std::vector<std::string>&)>& each) {
    std::istringstream lines(text);
    std::size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Blank and comment lines count too, so reported numbers match the text.
        ++number;
        const std::vector<std::string> words = dataWords(line);
        if (!words.empty()) each(number, words);
    }
}

double dataNumber(const std::string& word, const std::string& place, std::size_t line, const char* what) {
    double value = 0.0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The end check rejects "12x"; isfinite rejects "inf" and "nan", which from_chars accepts.
    if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value))
        throw ScenarioError(place, "line " + std::to_string(line) + ": " + what + " \"" + word +
                                       "\" is not a number");
    return value;
}

SizeDistribution::SizeDistribution(const std::string& text, const std::string& place) {
    forEachDataLine(text, [&](std::size_t number, const std::vector<std::string>& words) {
        auto at = [&](const std::string& problem) {
            return ScenarioError(place, "line " + std::to_string(number) + ": " + problem);
        };
        if (words.size() != 2) throw at("expected a size and a cumulative probability");
        double size = dataNumber(words[0], place, number, "size");
        double cumulative = dataNumber(words[1], place, number, "cumulative probability");
        if (size < 0) throw at("negative size " + words[0]);
        if (cumulative < 0) throw at("negative cumulative probability " + words[1]);
        // Equal neighbours are allowed: a repeated size is a jump in probability, a repeated
        // probability a range that holds none.
        if (!sizes_.empty() && (size < sizes_.back() || cumulative < cumulative_.back()))
            throw at("not monotone (sizes and cumulative probabilities must not decrease)");
        sizes_.push_back(size);
        cumulative_.push_back(cumulative);
    });
    if (sizes_.empty()) throw ScenarioError(place, "holds no point");
    // Percent, as the usual files have it, or probability.
    double last = cumulative_.back();
    double scale = last == 100.0 ? 100.0 : 1.0;
    if (last != 1.0 && last != 100.0)
        throw ScenarioError(place, "does not end at 1 (or 100, in percent): the last point is " +
                                       std::to_string(last));
    // The last value becomes exactly 1, above any draw of uniform().
    for (double& value : cumulative_) value /= scale;
}

// Inverts the cumulative curve, linear between points. With points (1000, 0.5) and (3000, 1), a
// draw of 0.75 gives 1000 + 2000 * 0.25 / 0.5 = 2000, and any draw below 0.5 gives 1000.
double SizeDistribution::sample(WorkloadRandom& random) const {
    double u = random.uniform();
    // The first value strictly above u, so low <= u < high and the division below never meets a
    // zero.
    auto above = std::upper_bound(cumulative_.begin(), cumulative_.end(), u);
    if (above == cumulative_.end()) return sizes_.back();
    auto i = static_cast<std::size_t>(above - cumulative_.begin());
    if (i == 0) return sizes_.front();
    double low = cumulative_[i - 1], high = cumulative_[i];
    return sizes_[i - 1] + (sizes_[i] - sizes_[i - 1]) * (u - low) / (high - low);
}

double SizeDistribution::mean() const {
    // The first point holds its whole probability, as in sample; each later segment adds its
    // midpoint. The two points above give 500 + 1000 = 1500.
    double sum = sizes_.front() * cumulative_.front();
    for (std::size_t i = 1; i < sizes_.size(); ++i)
        sum += (cumulative_[i] - cumulative_[i - 1]) * (sizes_[i] + sizes_[i - 1]) / 2;
    return sum;
}

PairChooser PairChooser::uniform(std::size_t hosts) {
    PairChooser chooser;
    chooser.hosts_ = hosts;
    return chooser;
}

PairChooser PairChooser::allToAll(std::size_t hosts) {
    PairChooser chooser = uniform(hosts);
    chooser.rule_ = Rule::allToAll;
    return chooser;
}

PairChooser PairChooser::weighted(std::vector<std::pair<std::size_t, std::size_t>> pairs,
                                  std::vector<double> weights) {
    PairChooser chooser;
    chooser.rule_ = Rule::weighted;
    chooser.pairs_ = std::move(pairs);
    double sum = 0.0;
    // Running sums, then scaled to end at 1: weights 1 and 3 become 0.25 and 1. The sum must not
    // be 0.
    for (double weight : weights) chooser.cumulative_.push_back(sum += weight);
    for (double& value : chooser.cumulative_) value /= sum;
    return chooser;
}

std::pair<std::size_t, std::size_t> PairChooser::next(WorkloadRandom& random) {
    switch (rule_) {
        case Rule::uniform: {
            std::size_t from = random.below(hosts_);
            // Draws among the other hosts, so at least two are needed. With 4 hosts and from = 1,
            // the draws 0, 1, 2 become 0, 2, 3.
            std::size_t to = random.below(hosts_ - 1);
            return {from, to >= from ? to + 1 : to};
        }
        case Rule::allToAll: {
            // Goes through the ordered pairs in turn without a draw. With 3 hosts, turn 3 gives
            // from = 1 and to = 0 + 1, shifted to 2.
            std::size_t pair = turn_++ % (hosts_ * (hosts_ - 1));
            std::size_t from = pair / (hosts_ - 1), to = pair % (hosts_ - 1);
            return {from, to >= from ? to + 1 : to};
        }
        case Rule::weighted: break;
    }
    // A pair of weight 0 repeats the bound before it, so the strict search passes over it.
    auto found = std::upper_bound(cumulative_.begin(), cumulative_.end(), random.uniform());
    std::size_t i = std::min(static_cast<std::size_t>(found - cumulative_.begin()), pairs_.size() - 1);
    return pairs_[i];
}

}  // namespace sim
