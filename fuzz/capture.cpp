#include "capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "checks.h"

Capture::Capture() : fd_(memfd_create("velk2-stdout", 0)), saved_(dup(STDOUT_FILENO)) {
    require(fd_ >= 0 && saved_ >= 0, "cannot set up the output capture");
}

Capture::~Capture() {
    close(fd_);
    close(saved_);
}

void Capture::begin() {
    std::cout.flush();
    std::fflush(stdout);
    // The offset is shared with descriptor 1 once duplicated: rewind it
    // too, or the next text lands after a hole of zero bytes.
    require(ftruncate(fd_, 0) == 0 && lseek(fd_, 0, SEEK_SET) == 0, "rewind the capture");
    dup2(fd_, STDOUT_FILENO);
}

std::string Capture::end() {
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    std::string text;
    char buf[4096];
    off_t off = 0;
    for (ssize_t n; (n = pread(fd_, buf, sizeof buf, off)) > 0; off += n) text.append(buf, n);
    return text;
}
