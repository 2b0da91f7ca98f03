#pragma once
// Captures what the library prints on standard output during a call, by
// pointing file descriptor 1 at an in-memory file, so that the text of a C
// host's stdout is seen whatever writes it.

#include <string>

class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    void begin();
    std::string end();  // the text printed since begin()

    // Runs call() and returns its result; out receives what it printed.
    template <typename F>
    auto captured(std::string& out, F&& call) {
        begin();
        auto r = call();
        out = end();
        return r;
    }

    // Runs a call without result and returns what it printed.
    template <typename F>
    std::string printed(F&& call) {
        begin();
        call();
        return end();
    }

private:
    int fd_;
    int saved_;
};
