#pragma once
// sweep.csv: one row per run of a sweep, in the order of the sweep file,
// with its parameters, seed, outcome, totals and per-group statistics.

#include <filesystem>
#include <string>

namespace sim {

extern const char* const sweepCsvFileName;  // "sweep.csv"

struct Collected {
    std::string csv;
    int done = 0;
    int failed = 0;
    int pending = 0;  // neither complete nor failed: not run yet, or still running
};

// Reads the manifest and every run's summary.json or error.txt. Throws
// std::runtime_error if the directory holds no sweep.
Collected collectSweep(const std::filesystem::path& dir);

// A field as CSV writes it: quoted when it holds a comma, a quote or a line end.
std::string csvField(const std::string& text);

}  // namespace sim
