#pragma once
// The library reports a failed call by one line on standard output. Hosts
// that want the line as text (the scenario runner, the Python package, the
// fuzzer, the tests) point file descriptor 1 at an in-memory file around the
// call and read it back: whatever writes to stdout, C or C++, is caught.

#include <string>
#include <utility>

namespace capture {

// One in-memory file, reusable: every run starts empty. If standard output
// cannot be captured, the constructor or run throws std::system_error before
// the call is made, so a failure never passes for a result.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Runs the call with standard output captured, restored even if it throws.
    template <typename Call>
    auto run(const Call& call) {
        Redirect redirect(*this);
        return call();
    }

    // What the last run printed. Room for an error line is made before each
    // run, so reading it back after the call ran out of memory allocates nothing.
    std::string take();

    // Inside a run: what was printed since it began or since the last drain,
    // after which the capture starts empty again. A long run of many calls
    // (a loop of steps) reads its text now and then, at no cost per call.
    std::string drain();
    // Writes text where standard output went before the run (inside a run),
    // or on standard output.
    void forward(const std::string& text) const;

    // Runs call and returns its result; out receives what it printed.
    template <typename Call>
    auto run(std::string& out, const Call& call) {
        auto result = run(call);
        out = take();
        return result;
    }

    // Runs a call without result and returns what it printed.
    template <typename Call>
    std::string printed(const Call& call) {
        run([&] {
            call();
            return 0;
        });
        return take();
    }

private:
    class Redirect {
    public:
        explicit Redirect(StdoutCapture& capture);
        ~Redirect();
        Redirect(const Redirect&) = delete;
        Redirect& operator=(const Redirect&) = delete;

    private:
        StdoutCapture& capture_;
        int saved_;
    };

    int fd_;
    int outside_ = -1;  // during a run: the descriptor standard output had before
    std::string text_;
};

// Runs call and returns its result with what it printed.
template <typename Call>
auto captured(const Call& call) {
    StdoutCapture capture;
    auto result = capture.run(call);
    return std::make_pair(std::move(result), capture.take());
}

// What a call without a result printed.
template <typename Call>
std::string printed(const Call& call) {
    StdoutCapture capture;
    return capture.printed(call);
}

// Writes text on file descriptor 1, where it would have gone uncaptured.
void forwardToStdout(const std::string& text);

}  // namespace capture
