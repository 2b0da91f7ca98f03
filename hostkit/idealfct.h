#pragma once
// The flow completion time a connection would have alone on its path: the
// yardstick of its slowdown.

#include <vector>

#include "hostkit/scenario.h"

namespace sim {

// What the ideal completion time needs of a path: its links' rates and delays.
struct PathLinks {
    std::vector<const LinkEntry*> data;  // source to sink
    std::vector<const LinkEntry*> acks;  // tcp: sink to source
};

// Seconds from the start until the sink holds every byte, on idle links, in
// continuous time (no step). A packet crosses a hop in its serialisation
// (wire bytes over rate) and delay; TCP sends in rounds of one round trip,
// from a window of one packet doubling up to the slow-start threshold and
// then growing by one a round, until the window fills the bottleneck's
// pipe, after which the rest streams at the bottleneck's rate. UDP streams
// its whole packets at its rate (or the bottleneck's, if lower).
// docs/scenario.md has the formula. 0 for a connection that sends nothing.
double idealFct(const ConnectionEntry& connection, const PathLinks& path);

}  // namespace sim
