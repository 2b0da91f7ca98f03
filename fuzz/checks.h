#pragma once
// What the fuzzer checks after every call and step: the printed lines of a
// call (exactly one error line naming the function on failure, nothing on
// success) and, after each step, that every counter stays finite, in range
// and, where it only grows, monotone. A broken check aborts the process
// with "INVARIANT BROKEN: " and the reason on standard error, which is
// what libFuzzer and the replay test catch.

#include <string>
#include <vector>

#include "callmodel.h"
#include "hostkit/widecounter.h"

[[noreturn]] void broken(const std::string& what);

void require(bool ok, const std::string& what);

std::vector<std::string> splitLines(const std::string& text, const char* fn);

bool startsWith(const std::string& s, const std::string& prefix);

// A wrapped call that returned its error value printed exactly one line,
// "API ERROR: fn: <message>" for -1 or "MALLOC ERROR: fn: memory alloc
// failed" for -2; a successful one printed nothing.
void checkWrapped(const char* fn, bool failed, bool malloc, const std::string& out);

// An unwrapped call prints nothing, except chunk diagnostics inside a step.
void checkSilent(const char* fn, const std::string& out, bool diagnosticsAllowed);

// A getter refused with why (see getterRefusal) returns -1 and prints that
// message; with why empty it succeeds and prints nothing.
template <typename R>
void checkGetter(const char* fn, const std::string& why, R r, const std::string& out) {
    checkWrapped(fn, !why.empty(), false, out);
    if (why.empty()) return;
    require(r == -1, std::string(fn) + " failed with " + std::to_string(r));
    require(out == std::string("API ERROR: ") + fn + ": " + why + "\n",
            std::string(fn) + " message: " + out);
}

// print_default_route prints one line: its error, or the route's header.
void checkRoutePrint(const NetModel* n, const PrintDefaultRoute& c, int r, const std::string& out);

// print_routingtable prints its error, or a header and one row per
// reachable destination.
void checkTablePrint(const NetModel* n, const PrintRoutingTable& c, int r, const std::string& out);

// A counter read through a getter that wraps modulo 2^32, rebuilt to 64
// bits as every host rebuilds it (hostkit/widecounter.h, which keeps a move
// back as one); the check is that it never moves back.
class Counter {
public:
    void advance(int now, const std::string& what);
    long long total() const { return wide_.total(); }

private:
    hostkit::WideCounter wide_;
    int raw_ = 0;  // the last reading, for the message
};

// The counters of one network after each step: every link's and every
// application's, checked against the buffer sizes and data sizes of the
// model and against each other (what a sink received was sent).
class CounterCheck {
public:
    // Reads every counter of n; none may fail.
    void afterStep(const NetModel& n);

private:
    struct AppCounters {
        Counter sentsize, sentsn, ackdsn, rcvdsize, rcvdsn;
    };

    std::vector<AppCounters> apps_;  // app id = index + 1

    void checkLink(const NetModel& n, int id) const;
    void checkApp(const NetModel& n, int id);
};
