#pragma once
// The library reports a failed call by one line on standard output. Around
// each call that may fail, file descriptor 1 points at an in-memory file, so
// that the line becomes the Python exception instead of printed text.

#include <string>

namespace pyvelk2 {

// One capture per call: it holds no descriptor once the call is over, so any
// number of networks can be alive at once. If standard output cannot be
// captured, the constructor or run() throws std::system_error before the
// call is made: a failure must never pass for a result.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Runs the call with standard output captured; restored even if it throws.
    // One call per capture.
    template <typename Call>
    auto run(const Call& call) {
        Redirect redirect(fd_);
        return call();
    }

    // Everything the call wrote, once it is over; to be called once.
    std::string take();

private:
    class Redirect {
    public:
        explicit Redirect(int target);
        ~Redirect();
        Redirect(const Redirect&) = delete;
        Redirect& operator=(const Redirect&) = delete;

    private:
        int saved_;
    };

    int fd_;
    // Room for the error line is made before the call: a call that ran out of
    // memory may leave none.
    std::string text_;
};

// Writes text on file descriptor 1, where it would have gone uncaptured.
void forwardToStdout(const std::string& text);

}  // namespace pyvelk2
