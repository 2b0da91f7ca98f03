/*
 * Turns SIGINT and SIGTERM into a polled flag; the handler only stores to a sig_atomic_t, which a
 * handler may do.
 */
#include "stopsignal.h"

#include <signal.h>

namespace sim {

volatile std::sig_atomic_t stopSignalled = 0;

namespace {

extern "C" void onStop(int) { stopSignalled = 1; }

}  // namespace

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace sim
