#pragma once
// A call of the library that failed in a way no scenario can be blamed for
// (out of memory in a step, in the route tables or while building): the run
// cannot go on, and ends with the library's own line.

#include <stdexcept>
#include <string>

namespace sim {

class LibraryFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;  // what(): the library's line
};

// The library's error line ("API ERROR: ..." or "MALLOC ERROR: ...") in what
// a call printed, taken out of `printed` with its line end; empty if none.
std::string takeErrorLine(std::string& printed);

bool isAllocationLine(const std::string& line);

// The line the runner shows when its own allocation failed, in the library's form.
extern const char* const runnerAllocationLine;  // "MALLOC ERROR: velk2-sim: memory alloc failed"

}  // namespace sim
