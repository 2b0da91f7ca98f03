#pragma once
// SIGINT and SIGTERM as a request to stop: the handler sets one flag that
// runs and sweeps poll. The handler is installed without SA_RESTART, so that
// a wait returns at the signal and the signal can be passed on.

#include <csignal>

namespace sim {

extern volatile std::sig_atomic_t stopSignalled;

void catchStopSignals();

}  // namespace sim
