#include "hostkit/stdoutcapture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>

namespace capture {
namespace {

// Longer than any error line of the library.
constexpr std::size_t kReservedText = 1024;

// The library writes through std::cout, which forwards to C stdio: both are
// emptied before descriptor 1 moves, so no text lands on the wrong side.
void flushStdout() {
    std::cout.flush();
    std::fflush(stdout);
}

[[noreturn]] void cannotCapture(const char* what) {
    throw std::system_error(errno, std::generic_category(),
                            std::string("cannot capture standard output (") + what + ")");
}

}  // namespace

StdoutCapture::StdoutCapture() : fd_(memfd_create("velk2-stdout", MFD_CLOEXEC)) {
    if (fd_ < 0) cannotCapture("memfd_create");
}

StdoutCapture::~StdoutCapture() { close(fd_); }

StdoutCapture::Redirect::Redirect(StdoutCapture& capture) : capture_(capture) {
    capture.text_.clear();
    capture.text_.reserve(kReservedText);
    flushStdout();
    // Descriptor 1 shares the file offset once duplicated: rewind both.
    if (ftruncate(capture.fd_, 0) != 0 || lseek(capture.fd_, 0, SEEK_SET) != 0)
        cannotCapture("rewind");
    saved_ = dup(STDOUT_FILENO);
    if (saved_ < 0) cannotCapture("dup");
    if (dup2(capture.fd_, STDOUT_FILENO) < 0) {
        close(saved_);
        cannotCapture("dup2");
    }
    capture.outside_ = saved_;
}

StdoutCapture::Redirect::~Redirect() {
    flushStdout();
    capture_.outside_ = -1;
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
}

std::string StdoutCapture::take() {
    char buffer[512];
    off_t offset = 0;
    for (ssize_t n; (n = pread(fd_, buffer, sizeof buffer, offset)) > 0; offset += n)
        text_.append(buffer, static_cast<std::size_t>(n));
    return std::move(text_);
}

std::string StdoutCapture::drain() {
    flushStdout();
    std::string text = take();
    // Descriptor 1 shares the file offset: rewinding here rewinds it too.
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) cannotCapture("rewind");
    text_.reserve(kReservedText);
    return text;
}

namespace {

void writeAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;  // nowhere to show it: dropped, as a closed stdout would
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

void StdoutCapture::forward(const std::string& text) const {
    if (outside_ < 0) {
        forwardToStdout(text);
        return;
    }
    writeAll(outside_, text);
}

void forwardToStdout(const std::string& text) {
    flushStdout();
    writeAll(STDOUT_FILENO, text);
}

}  // namespace capture
