#pragma once
// The figures of --plot, drawn by gnuplot from the CSV files of a run.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "outputfile.h"
#include "scenario.h"
#include "summary.h"

namespace sim {

// Every figure a run may draw, by its file name in the output directory.
extern const char* const figureNames[3];

struct PlotOutcome {
    enum class Status { written, noGnuplot, failed } status = Status::written;
    std::vector<std::string> files;  // names of the PNGs written completely in the directory
    std::string message;             // why, when not all were written
};

// The gnuplot script that draws windows.png, buffers.png and goodput.png (those
// there is data for, named in pngNames) from links.csv and apps.csv in `dir`.
// It writes the PNGs one after the other to its standard output.
std::string plotScript(const std::filesystem::path& dir, const Scenario& scenario,
                       const Summary& summary, std::vector<std::string>& pngNames);

// Runs gnuplot (found on PATH) on that script and writes each PNG it drew
// into the files' directory, as an OutputFile. Stops at the first figure that cannot be
// written completely: its message names the file and the reason.
PlotOutcome plot(RunFiles& files, const Scenario& scenario, const Summary& summary);

// Splits a stream of concatenated PNG files after each one's end chunk. A
// file cut short is left out.
std::vector<std::string_view> splitPngs(std::string_view stream);

}  // namespace sim
