/*
 * Computes a mean, an interpolated percentile and a fairness index, each giving nullopt where it
 * would otherwise divide by zero or read an empty list.
 */
#include "stats.h"

#include <cmath>

namespace sim {

std::optional<double> mean(const std::vector<double>& values) {
    if (values.empty()) return std::nullopt;
    double sum = 0.0;
    for (double value : values) sum += value;
    return sum / static_cast<double>(values.size());
}

std::optional<double> percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return std::nullopt;
    // For five values and p = 95 the rank is 3.8: the fourth value plus 0.8 of the step to the
    // fifth.
    double rank = p / 100.0 * static_cast<double>(sorted.size() - 1);
    auto below = static_cast<std::size_t>(std::floor(rank));
    if (below + 1 >= sorted.size()) return sorted.back();
    double fraction = rank - static_cast<double>(below);
    return sorted[below] + fraction * (sorted[below + 1] - sorted[below]);
}

std::optional<double> jainIndex(const std::vector<double>& values) {
    double sum = 0.0, squares = 0.0;
    for (double value : values) sum += value, squares += value * value;
    if (values.empty() || squares == 0.0) return std::nullopt;
    return sum * sum / (static_cast<double>(values.size()) * squares);
}

}  // namespace sim
