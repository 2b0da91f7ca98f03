/*
 * Turns the version and commit macros into strings at run time; versionText is put together from
 * the other two functions, so they agree.
 */
#include "buildinfo.h"

#include "buildcommit.h"
#include "velk2.h"

namespace sim {

std::string libraryVersion() {
    return std::to_string(VELK2_VERSION_MAJOR) + "." + std::to_string(VELK2_VERSION_MINOR) + "." +
           std::to_string(VELK2_VERSION_PATCH);
}

std::string buildCommit() { return VELK2_BUILD_COMMIT; }

std::string versionText() {
    return "velk2-sim: library " + libraryVersion() + ", build " + buildCommit() + "\n";
}

}  // namespace sim
