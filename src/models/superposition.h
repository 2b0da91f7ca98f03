#pragma once
// Burstiness of the traffic offered to a link: the squared coefficient of
// variation of the superposition of the flows' arrival streams, blended from
// the asymptotic method and the stationary-interval method.
// Both functions are pure.

#include <vector>

#include "flow/flowchunk.h"

// What getArrivalCvsq needs of one flow. Trivial, so that a stack buffer
// costs nothing to set up; every used entry is written before it is read.
struct RateCvsq {
    double rate;
    double cvsq;
};

// Working space for links with many flows, kept by the caller from step to
// step so that a step allocates nothing. Scratch only: nothing carries over.
using ArrivalWork = std::vector<RateCvsq>;

// Squared coefficient of variation of the link's aggregate arrivals. records:
// n per-flow aggregates, of which only rate (bytes per second) and cvsq are
// read; lambda: total arrival rate in bytes per second; rho: utilisation.
// Returns 0 when lambda < 0.001.
// kept: working space to reuse for more than 64 flows (a local one otherwise).
double getArrivalCvsq(const Flowchunk* records, double lambda, int n, double rho,
                      ArrivalWork* kept = nullptr);

// Squared coefficient of variation of the stationary interval of the
// superposition of two renewal streams of rates lambda1, lambda2, each
// fitted by the two-moment distribution its c (read as the coefficient of
// variation of the inter-arrival time) selects.
double mergeCvsq(double lambda1, double c1, double lambda2, double c2);
