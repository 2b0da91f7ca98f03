#pragma once
// The statistics quoted for a set of connections.

#include <optional>
#include <vector>

namespace sim {

// None for no values.
std::optional<double> mean(const std::vector<double>& values);

// The p-th percentile (0 to 100) of values sorted ascending, interpolated
// linearly between the closest ranks, as numpy.percentile and pandas'
// quantile do by default; none for no values.
std::optional<double> percentile(const std::vector<double>& sorted, double p);

// Jain's fairness index (Σx)² / (n·Σx²): 1 when all are equal, 1/n when one
// has everything; none for no values or when all are zero.
std::optional<double> jainIndex(const std::vector<double>& values);

}  // namespace sim
