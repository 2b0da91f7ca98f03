#pragma once
// The per-flow arrays a link's step works in. They matter only while the
// link steps, so a network lends one set to the links it steps one by one,
// and a scheduler lends sets to the links of a window of a very large batch
// (see LinkScheduler): they take memory for the flows of a link or of a
// window, not of all.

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
    std::vector<Flowchunk> arr;
    std::vector<PfxMidSfx> pms;
    std::vector<LinkDeparture> departures;
    ArrivalWork arrivalwork;
    std::vector<UniformDraw> draws;
    std::vector<std::size_t> droporder;
    std::vector<const Flow*> wakes;
};
