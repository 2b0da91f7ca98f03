#pragma once
// The per-flow arrays a link's step works in. They matter only while the
// link steps, so a network lends one set to the links it steps one by one,
// and a scheduler lends sets to the links of a window of a very large batch
// (see LinkScheduler): they take memory for the flows of a link or of a
// window, not of all. A link works in its own set unless it is lent one.

#include <cstddef>
#include <vector>

#include "flow/flowchunk.h"
#include "flow/pfxmidsfx.h"
#include "models/splitting.h"
#include "models/superposition.h"

class Flow;

// One flow's departures of a step.
struct LinkDeparture {
    std::size_t flow;  // index in the link's flows
    Flowchunk agg;     // aggregate of what it sent in the step
};

struct LinkScratch {
    // Aggregate arrivals per flow, in flows order: all zero but the entries
    // of arrivedflows, which the next collection clears. Entries past the
    // flows (of a longer array lent for the step) are zero and unused.
    std::vector<Flowchunk> arr;
    std::vector<std::size_t> arrivedflows;
    // Drop decision per flow.
    std::vector<PfxMidSfx> pms;
    std::vector<LinkDeparture> departures;  // the flows that sent, in flows order
    ArrivalWork arrivalwork;                // for getArrivalCvsq on links with many flows
    std::vector<UniformDraw> draws;         // each flow's number of the step, for drop passes
    std::vector<std::size_t> droporder;     // flows by their numbers of the step
    // The next hops delivered to in this step, woken together at the end of
    // its delivery so that the fetches of their links overlap; empty between steps.
    std::vector<const Flow*> wakes;
};
