#include "procstatus.h"

#include <fstream>
#include <sstream>
#include <string>

namespace scale {
namespace {

// The value of a "Name:   1234 kB" line of /proc/self/status, in bytes.
double statusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, name.size() + 1, name + ":") != 0) continue;
        std::istringstream rest(line.substr(name.size() + 1));
        double kilobytes = 0;
        rest >> kilobytes;
        return kilobytes * 1024;
    }
    return 0;
}

}  // namespace

double residentBytes() { return statusField("VmRSS"); }
double peakResidentBytes() { return statusField("VmHWM"); }

}  // namespace scale
