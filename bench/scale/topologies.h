// The networks of the suite, built through a Builder. Links are created in
// path order wherever connections run (every hop after the hop feeding it,
// for data and acknowledgement paths alike), so no hop adds a step of delay.
#ifndef SCALE_TOPOLOGIES_H
#define SCALE_TOPOLOGIES_H

#include <cstdint>
#include <vector>

#include "builder.h"

namespace scale {

// The suite's own generator (splitmix64), so the shape of a scenario does
// not touch the library's random sequence.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state(seed) {}
    std::uint64_t next();
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

private:
    std::uint64_t state;
};

// Every link has the same propagation delay, which is also the time step.
constexpr double DELAY = 0.03;  // seconds

struct DumbbellShape {
    int flows;
    double bottleneck;  // bytes per second
};

// Senders, a bottleneck each way, receivers; one TCP NewReno connection per
// sender-receiver pair, starts spread over startSpread seconds.
void dumbbell(Builder& b, const DumbbellShape& shape, double startSpread);

struct FatTreeShape {
    int k;              // switch ports: k pods, k^3/4 hosts, 5k^2/4 switches
    double hostRate;    // bytes per second, host to edge and back
    double fabricRate;  // bytes per second, between switches
};

// The k-ary fat-tree's nodes and links, then connections between random
// host pairs on explicit up-down routes.
void fatTree(Builder& b, const FatTreeShape& shape, int connections, double startSpread,
             std::uint64_t seed);

// The k-ary fat-tree's switches and links with any number of hosts, spread
// over the edge switches as evenly as they go, one link each way; no
// connections.
void fatTreeFabric(Builder& b, const FatTreeShape& shape, int hosts);

// n nodes on a ring of links both ways plus random links both ways between
// random pairs, degree links leaving a node on average, costs 1 to 4.
void sparseGraph(Builder& b, int n, int degree, std::uint64_t seed);

}  // namespace scale

#endif
