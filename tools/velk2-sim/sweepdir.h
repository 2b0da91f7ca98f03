#pragma once
// The directory of a sweep: its manifest, one folder per run, and the run of
// one folder, which every way of running a sweep (its own processes, GNU
// parallel, a Slurm job array) goes through.
//
//   DIR/sweep.json          the parameters and the runs, in order
//   DIR/NAME/scenario.json  the run's expanded scenario
//   DIR/NAME/run.json       its parameters, seed and velk2-sim arguments
//   DIR/NAME/summary.json   ... and the other outputs of velk2-sim --out
//   DIR/NAME/error.txt      one line, if the run failed
//   DIR/NAME/stderr.txt     what the run wrote on standard error, if anything

#include <csignal>
#include <filesystem>
#include <string>

#include "sweep.h"

namespace sim {

extern const char* const manifestFileName;       // "sweep.json"
extern const char* const runScenarioFileName;    // "scenario.json"
extern const char* const runFileName;            // "run.json"
extern const char* const errorFileName;          // "error.txt"

// Writes the manifest and every run's folder; a file whose content is
// already the same is left alone. Throws std::runtime_error.
void prepareSweep(const Sweep& sweep, const std::filesystem::path& dir);

// A run is complete when its summary.json is that of the scenario.json
// beside it (the scenario hash matches), of a run that was not interrupted,
// and made by this library version and build (unless reuseAny: a run of any
// version and build counts).
bool runComplete(const std::filesystem::path& runDir, bool reuseAny = false);
// For a run complete but made by another version or build: which one made
// it ("0.1.0 at 5957a3a"); empty otherwise.
std::string madeByOtherBuild(const std::filesystem::path& runDir);

enum class RunOutcome { skipped, done, failed };

// Runs `program` (velk2-sim) on the folder's scenario with --out the folder,
// as a child process that dies with this one; a complete run is skipped. A
// failure (an exit status other than 0, or a signal) is recorded in
// error.txt: the last line the run wrote on standard error, or the signal.
// Once `stop` is set (by a signal) the run is asked to stop with SIGTERM; it
// then writes what it has and counts as failed ("interrupted").
RunOutcome runFolder(const std::filesystem::path& runDir, const std::string& program,
                     const volatile std::sig_atomic_t* stop, bool reuseAny = false);

// The error.txt line of a failed run; empty if it has none.
std::string runError(const std::filesystem::path& runDir);

// This program's own path, to start more of it.
std::string selfPath();

}  // namespace sim
