#pragma once
// The figures of --plot, drawn by gnuplot from the CSV files of a run.

#include <filesystem>
#include <string>
#include <vector>

#include "scenario.h"
#include "summary.h"

namespace sim {

struct PlotOutcome {
    enum class Status { written, noGnuplot, failed } status = Status::written;
    std::vector<std::string> files;  // names of the PNGs written in the directory
    std::string message;             // why, when not written
};

// The gnuplot script that draws windows.png, buffers.png and goodput.png from
// links.csv and apps.csv in `dir`; every PNG goes to its temporary name.
std::string plotScript(const std::filesystem::path& dir, const Scenario& scenario,
                       const Summary& summary, std::vector<std::string>& pngNames);

// Runs gnuplot (found on PATH) on that script and renames the PNGs into place.
PlotOutcome plot(const std::filesystem::path& dir, const Scenario& scenario, const Summary& summary);

}  // namespace sim
