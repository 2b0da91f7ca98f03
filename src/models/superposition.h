#pragma once
// Burstiness of the traffic offered to a link: the squared coefficient of
// variation of the superposition of the flows' arrival streams, blended from
// the asymptotic method and the stationary-interval method.
// Both functions are pure.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "flow/flowchunk.h"

// What getArrivalCvsq needs of one flow. Trivial, so that a stack buffer
// costs nothing to set up; every used entry is written before it is read.
struct RateCvsq {
    double rate;
    double cvsq;
};

// Working space kept by the caller from step to step: records for links
// with many flows, so that a step allocates nothing, and the weight's powers
// by their exact base. The power is a pure function, and links that take the
// same whole packets ask it the same over and over; no result depends on
// what the table holds.
class ArrivalWork {
public:
    std::vector<RateCvsq> records;
    // pow(base, exponent), as std::pow gives it.
    double power(double base, double exponent);

private:
    static constexpr std::size_t PLACES = 256;
    struct Power {
        std::uint64_t bits = 0;  // the base's
        double exponent = std::numeric_limits<double>::quiet_NaN();  // matches no call
        double value = 0;
    };
    // Made on first use: a link keeps working space of its own too, and a
    // table in it would spread the link's record over pages.
    std::unique_ptr<std::array<Power, PLACES>> powers;
};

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
