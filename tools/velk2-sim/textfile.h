#pragma once
// Reading a whole file, with the system's reason when it cannot be read.

#include <string>

namespace sim {

// Reads the whole file into `text`; returns 0, or the errno of the failure
// (a directory reads as EISDIR).
int readTextFile(const std::string& path, std::string& text);

}  // namespace sim
