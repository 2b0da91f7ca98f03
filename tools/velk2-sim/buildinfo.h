#pragma once
// Which library and which build made a result: written in every summary, so
// that a sweep can tell runs of another build from its own.

#include <string>

namespace sim {

// "0.1.0": the version of velk2.h the runner was built against.
std::string libraryVersion();
// The commit the runner was built from ("git describe", "-dirty" with
// uncommitted changes), or "unknown".
std::string buildCommit();

// What --version prints.
std::string versionText();

}  // namespace sim
