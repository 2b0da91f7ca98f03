#pragma once
// Reading a whole file, with the system's reason when it cannot be read.

#include <string>

namespace sim {

// The name that stands for standard input, as in most command-line tools.
extern const char* const standardInputName;  // "-"

// Reads the whole file into `text` ("-": standard input); returns 0, or the
// errno of the failure (a directory reads as EISDIR).
int readTextFile(const std::string& path, std::string& text);

}  // namespace sim
