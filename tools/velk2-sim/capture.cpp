/*
 * Runs a call with descriptor 1 pointed at a temporary file, then reads back what landed there.
 * One file serves all runs of an object and is emptied before each. If it cannot be created or
 * rewound, the call still runs, uncaptured, and the result is empty.
 */
#include "capture.h"

#include <unistd.h>

#include <iostream>

namespace sim {
namespace {

void flushStdout() {
    std::cout.flush();
    std::fflush(stdout);
}

// Restores standard output even if the call throws.
class Redirect {
public:
    explicit Redirect(int target) : saved_(dup(STDOUT_FILENO)) {
        flushStdout();
        if (saved_ >= 0) dup2(target, STDOUT_FILENO);
    }
    ~Redirect() {
        flushStdout();
        if (saved_ < 0) return;
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

private:
    int saved_;
};

}  // namespace

StdoutCapture::StdoutCapture() : file_(std::tmpfile()) {}

StdoutCapture::~StdoutCapture() {
    if (file_ != nullptr) std::fclose(file_);
}

std::string StdoutCapture::run(const std::function<void()>& call) {
    if (file_ == nullptr) {  // no temporary file: the line stays on standard output
        call();
        return {};
    }
    int fd = fileno(file_);
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        call();
        return {};
    }
    {
        // The block ends before the read: the destructor flushes text still buffered into the
        // file, then puts descriptor 1 back.
        Redirect redirect(fd);
        call();
    }
    std::string text;
    char buffer[512];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
}

}  // namespace sim
