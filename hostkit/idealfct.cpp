#include "hostkit/idealfct.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

// The library's packets: 1000 sequence bytes cost 1024 on the wire; an
// acknowledgement of one packet costs 20.
constexpr double wireBytes = 1024.0;
constexpr double ackBytes = 20.0;
// The library's TCP source starts with a window of one packet and a
// slow-start threshold of 200 000 bytes, that is 200 packets.
constexpr double initialWindow = 1.0;       // packets
constexpr double slowStartThreshold = 200;  // packets

// Serialisation and propagation of one packet of `bytes` over the hops.
double crossing(const std::vector<const LinkEntry*>& hops, double bytes) {
    double seconds = 0.0;
    for (const LinkEntry* link : hops) seconds += bytes / link->rate + link->delay;
    return seconds;
}

double slowestRate(const std::vector<const LinkEntry*>& hops) {
    double rate = hops.front()->rate;
    for (const LinkEntry* link : hops) rate = std::min(rate, link->rate);
    return rate;
}

double tcpIdeal(double packets, const PathLinks& path) {
    const double oneWay = crossing(path.data, wireBytes);
    const double roundTrip = oneWay + crossing(path.acks, ackBytes);
    const double gap = wireBytes / slowestRate(path.data);  // between packets at the bottleneck
    double elapsed = 0.0, left = packets, window = initialWindow;
    // A round that cannot fill the pipe ends when its first acknowledgement is back.
    while (left > window && window * gap < roundTrip) {
        left -= window;
        elapsed += roundTrip;
        window = window < slowStartThreshold ? std::min(2 * window, slowStartThreshold) : window + 1;
    }
    // The last round, or the pipe full: the rest leaves back to back.
    return elapsed + oneWay + (left - 1) * gap;
}

}  // namespace

double idealFct(const ConnectionEntry& connection, const PathLinks& path) {
    if (path.data.empty()) return 0.0;
    if (connection.kind == Kind::tcp) {
        double packets = std::ceil(static_cast<double>(connection.bytes) / packetBytes);
        return packets > 0 ? tcpIdeal(packets, path) : 0.0;
    }
    double packets = std::floor(static_cast<double>(connection.bytes) / packetBytes);
    if (packets <= 0) return 0.0;
    double gap = std::max(packetBytes / connection.rate, wireBytes / slowestRate(path.data));
    return crossing(path.data, wireBytes) + (packets - 1) * gap;
}

}  // namespace sim
