// Drives the C interface with arbitrary call sequences and checks, after
// every call, what the library promises a host: it does not crash, a failed
// call prints exactly one error line naming the function and returns its
// error value, a successful call prints no error line, ids are handed out in
// sequence and never used by a failed call, the clock moves by the step, and
// the counters stay finite, in range and (where they only grow) monotone.
//
// decoder.h reads the input as calls (format in fuzz/README.md),
// callmodel.h says what each call must accept and hand out, checks.h holds
// the checks, session.h runs one input.

#include <cstddef>
#include <cstdint>

#include "session.h"
#include "velk2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every input starts from the same random sequence, so that a find replays.
    set_randomseed(nullptr, 0);
    Reader in(data, size);
    Session session(in);
    session.run();
    return 0;
}
