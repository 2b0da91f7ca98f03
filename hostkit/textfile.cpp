/*
 * Reads a file or standard input to its end through a POSIX descriptor, appending to the caller's
 * string and returning 0 or an errno.
 */
#include "hostkit/textfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sim {

const char* const standardInputName = "-";

int readTextFile(const std::string& path, std::string& text) {
    // A duplicate, so the close below leaves standard input open.
    int fd = path == standardInputName ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buffer[1 << 16];
    int error = 0;
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR) {
            // Saved before close can change errno.
            error = errno;
            break;
        }
    }
    close(fd);
    return error;
}

}  // namespace sim
