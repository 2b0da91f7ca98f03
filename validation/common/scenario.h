#pragma once
// The scenarios that both validation hosts build: one description from the
// same arguments, so that velk2 and the packet-level simulator run the same
// network. Nothing here depends on either simulator.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace validation {

enum class Topology { dumbbell, parkingLot };
// The integer values are velk2's srctype.
enum class Variant { newreno = 0, reno = 1 };
enum class Transfer { unlimited, finite };

const char* topologyName(Topology topology);
const char* variantName(Variant variant);
const char* transferName(Transfer transfer);

// Node ids from here on are hosts (senders and receivers), below are routers.
constexpr int firstHostId = 100000;

// Every link has this delay, so a dumbbell's round trip is six of them.
constexpr double linkDelay = 0.03;             // s
constexpr double dumbbellRtt = 6 * linkDelay;  // s
constexpr double accessFactor = 10;            // access rate over bottleneck rate
constexpr int wirePacket = 1024;               // wire bytes of a data packet
// Non-bottleneck queues are never meant to drop.
constexpr long long unlimitedBuffer = 1LL << 30;  // bytes
// Flows start within the first second, spread evenly, unless told otherwise.
constexpr double defaultStartSpread = 1.0;  // s

struct Options {
    Topology topology = Topology::dumbbell;
    double rate = 100e6;     // bottleneck, bits/s
    int flows = 10;          // dumbbell: all flows; parking lot: flows per group
    double bufferBdp = 1.0;  // bottleneck buffer in bandwidth-delay products of dumbbellRtt
    Variant variant = Variant::newreno;
    Transfer transfer = Transfer::unlimited;
    double duration = 60;  // unlimited: run length; finite: the time a fair share takes
    double limit = 300;    // finite: the run stops here even if a transfer is unfinished
    int seed = 1;
    int cwndFlow = 0;  // the flow whose congestion window is recorded
    bool sack = true;  // only the packet-level simulator has a choice
    // Delays of the senders' access links, dealt out to the flows in turn
    // (flow i gets entry i mod size); empty: every access link has linkDelay.
    std::vector<double> accessDelays;
    double startSpread = defaultStartSpread;  // s: flow i of n starts at i * spread / n
    // Plus a uniform draw from [0, startJitter) s per flow, from its own
    // generator seeded with startSeed: the starts are part of the scenario,
    // the same for both simulators whatever --seed they run with.
    double startJitter = 0;
    int startSeed = 1;
    std::string out;   // result file; empty: standard output
};

// Reads "--name value" pairs; throws std::invalid_argument naming the argument.
Options parseOptions(const std::vector<std::string>& arguments);
extern const char* const optionsUsage;

// One direction of a link between two nodes.
struct Hop {
    int from = 0;
    int to = 0;
    double rate = 0;       // bytes/s
    double delay = 0;      // s
    long long buffer = 0;  // bytes
    bool bottleneck = false;
    std::string name;  // bottlenecks only
};

struct Connection {
    std::vector<int> path;  // node ids from sender to receiver; acks go back along it
    double start = 0;       // s
    long long packets = 0;  // data packets to deliver; 0: unlimited
};

struct Scenario {
    std::vector<int> nodes;
    // Both directions of every link as consecutive entries, the forward one first.
    std::vector<Hop> hops;
    std::vector<Connection> connections;
    double runTime = 0;  // how long the run lasts at most, s
    Variant variant = Variant::newreno;
};

Scenario buildScenario(const Options& options);

// The jitter's draws: a 64-bit generator whose output the standard fixes,
// turned into [0, 1) by hand, so both hosts draw the same starts whatever
// their library's distributions do.
class StartJitter {
public:
    explicit StartJitter(int seed);
    double next();  // in [0, 1)

private:
    std::uint64_t state_;
};

// Finds hops by their ends.
class HopIndex {
public:
    explicit HopIndex(const Scenario& scenario);
    // Index into hops of from -> to; throws std::out_of_range if there is none.
    std::size_t at(int from, int to) const;
    // The hops a connection's data and its acknowledgements cross, in order.
    std::vector<std::size_t> dataHops(const Connection& connection) const;
    std::vector<std::size_t> ackHops(const Connection& connection) const;

private:
    std::map<std::pair<int, int>, std::size_t> byEnds_;
};

}  // namespace validation
