#pragma once
// Burstiness of the traffic offered to a link: the squared coefficient of
// variation of the superposition of the flows' arrival streams, blended from
// the asymptotic method and the stationary-interval method.
// Both functions are pure.

#include "flow/flowchunk.h"

// Squared coefficient of variation of the link's aggregate arrivals. records:
// n per-flow aggregates, of which only rate (bytes per second) and cvsq are
// read; lambda: total arrival rate in bytes per second; rho: utilisation.
// Returns 0 when lambda < 0.001.
double getArrivalCvsq(const Flowchunk* records, double lambda, int n, double rho);

// Squared coefficient of variation of the stationary interval of the
// superposition of two renewal streams of rates lambda1, lambda2, each
// fitted by the two-moment distribution its c (read as the coefficient of
// variation of the inter-arrival time) selects.
double mergeCvsq(double lambda1, double c1, double lambda2, double c2);
