#pragma once
// A link of a scenario with only its ends and cost, for route tests.

#include "hostkit/scenario.h"

inline sim::LinkEntry link(int from, int to, int cost) {
    sim::LinkEntry entry;
    entry.from = from;
    entry.to = to;
    entry.cost = cost;
    return entry;
}
