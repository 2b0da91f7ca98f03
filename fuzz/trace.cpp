/*
 * Formats calls and their results as C-like lines on standard error, such as "add_node(net0, 7) =
 * 0".
 */
#include "trace.h"

#include <cstdio>
#include <cstdlib>

std::string arg(int v) { return std::to_string(v); }

std::string arg(double v) {
    char buf[40];
    // Seventeen significant digits let the printed text read back as exactly the same double.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string arg(const Path& p) {
    const int* ids = p.data();
    if (ids == nullptr) return "NULL";
    std::string s = "{";
    for (int i = 0; i < p.len; ++i) s += (i ? ", " : "") + std::to_string(ids[i]);
    return s + "}";
}

// Looked up once per Trace; any value, even an empty one, turns tracing on.
Trace::Trace() : on_(std::getenv("VELK2_FUZZ_TRACE") != nullptr) {}

void Trace::write(const char* fn, int slot, std::initializer_list<std::string> args,
                  const std::string& result) const {
    std::string text = std::string(fn) + "(" + (slot < 0 ? "NULL" : "net" + std::to_string(slot));
    for (const std::string& a : args) text += ", " + a;
    std::fprintf(stderr, "%s) = %s\n", text.c_str(), result.c_str());
}
