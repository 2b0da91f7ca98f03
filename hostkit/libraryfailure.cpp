/*
 * Scans printed text line by line, cuts out the first line starting with either error prefix and
 * leaves the rest in place.
 */
#include "hostkit/libraryfailure.h"

#include <string_view>

namespace sim {

const char* const runnerAllocationLine = "MALLOC ERROR: velk2-sim: memory alloc failed";

namespace {

constexpr std::string_view apiPrefix = "API ERROR: ";
constexpr std::string_view mallocPrefix = "MALLOC ERROR: ";

}  // namespace

std::string takeErrorLine(std::string& printed) {
    for (std::size_t start = 0; start < printed.size();) {
        std::size_t end = printed.find('\n', start);
        // An unterminated last line ends at the text's end, which also stops the loop.
        std::size_t next = end == std::string::npos ? printed.size() : end + 1;
        std::string_view line(printed.data() + start, next - start);
        if (line.starts_with(apiPrefix) || line.starts_with(mallocPrefix)) {
            // Copied before the erase, which shifts the text `line` views; the newline is erased
            // but not returned.
            std::string taken(printed, start, (end == std::string::npos ? printed.size() : end) - start);
            printed.erase(start, next - start);
            return taken;
        }
        start = next;
    }
    return {};
}

// Also true of runnerAllocationLine, which starts with the same prefix.
bool isAllocationLine(const std::string& line) { return line.starts_with(mallocPrefix); }

}  // namespace sim
