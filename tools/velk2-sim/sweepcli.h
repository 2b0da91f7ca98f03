#pragma once
// The sweep commands of velk2-sim: sweep, collect and sweep-run (the one
// run of a sweep that every emitted line is).

#include <string>
#include <vector>

namespace sim {

extern const char* const sweepUsage;

// Whether the first argument names a sweep command.
bool isSweepCommand(const std::string& word);

// Runs the command (arguments[0] is its name) and returns the exit status:
// 0 done, 1 a run failed or a file could not be written, 2 a bad command line
// or sweep file, 130 stopped by a signal.
int sweepCommand(const std::vector<std::string>& arguments);

}  // namespace sim
