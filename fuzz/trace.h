#pragma once
// With VELK2_FUZZ_TRACE set, every call is written to standard error as C,
// with its result, so that a find can be turned into a plain test.

#include <initializer_list>
#include <string>

#include "calls.h"

// An argument or result as C source.
std::string arg(int v);
std::string arg(double v);
std::string arg(const Path& p);

class Trace {
public:
    Trace();

    // slot: the network's slot, or -1 for a null handle.
    template <typename R>
    void call(const char* fn, int slot, std::initializer_list<std::string> args, R result) const {
        if (on_) write(fn, slot, args, arg(result));
    }

private:
    bool on_;

    void write(const char* fn, int slot, std::initializer_list<std::string> args,
               const std::string& result) const;
};
