#include "topologies.h"

#include <algorithm>
#include <unordered_set>

namespace scale {

std::uint64_t Rng::next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

namespace {

// A buffer of one bandwidth-delay product of the longest round trip.
int bdpBuffer(double rate, int roundTripHops) {
    return static_cast<int>(rate * DELAY * roundTripHops);
}

std::vector<int> reversed(const std::vector<int>& path) { return {path.rbegin(), path.rend()}; }

// The start of connection i: spread evenly over the spread in 100 slots.
double startOf(int i, double spread) { return spread * (i % 100) / 100.0; }

}  // namespace

void dumbbell(Builder& b, const DumbbellShape& shape, double startSpread) {
    constexpr int LEFT = 1, RIGHT = 2;
    constexpr int ACCESS_FACTOR = 10;
    constexpr int ROUND_TRIP_HOPS = 6;
    auto sender = [](int i) { return 10 + 2 * i; };
    auto receiver = [](int i) { return 11 + 2 * i; };
    const double access = ACCESS_FACTOR * shape.bottleneck;
    // Access links get the bottleneck's buffer: at ten times its rate they
    // never hold more, and at 10 Gb/s their own product would not fit an int.
    const int buffer = bdpBuffer(shape.bottleneck, ROUND_TRIP_HOPS);

    b.node(LEFT);
    b.node(RIGHT);
    for (int i = 0; i < shape.flows; ++i) {
        b.node(sender(i));
        b.node(receiver(i));
    }
    for (int i = 0; i < shape.flows; ++i) b.link(sender(i), LEFT, access, buffer, DELAY);
    b.link(LEFT, RIGHT, shape.bottleneck, buffer, DELAY);
    for (int i = 0; i < shape.flows; ++i) b.link(RIGHT, receiver(i), access, buffer, DELAY);
    for (int i = 0; i < shape.flows; ++i) b.link(receiver(i), RIGHT, access, buffer, DELAY);
    b.link(RIGHT, LEFT, shape.bottleneck, buffer, DELAY);
    for (int i = 0; i < shape.flows; ++i) b.link(LEFT, sender(i), access, buffer, DELAY);

    for (int i = 0; i < shape.flows; ++i) {
        const std::vector<int> fpath = {sender(i), LEFT, RIGHT, receiver(i)};
        b.tcp(fpath, reversed(fpath), startOf(i, startSpread));
    }
}

namespace {

// Node ids of a k-ary fat-tree: cores first, then aggregation, edge and
// host nodes. Core a * k/2 + c links to aggregation switch a of every pod.
// The hosts fill the edge switches in id order, as evenly as their count
// allows: k/2 each for the full tree's k^3/4.
class FatTreeIds {
public:
    FatTreeIds(int ports, int hostcount) : k(ports), half(ports / 2), hostsum(hostcount) {}
    int pods() const { return k; }
    int perPod() const { return half; }  // edge and aggregation switches per pod
    int hosts() const { return hostsum; }
    int core(int a, int c) const { return a * half + c; }
    int agg(int pod, int a) const { return half * half + pod * half + a; }
    int edge(int pod, int e) const { return half * half + k * half + pod * half + e; }
    int podOfHost(int index) const { return edgeSlot(index) / half; }
    int edgeOfHost(int index) const { return edgeSlot(index) % half; }
    int hostId(int index) const { return half * half + 2 * k * half + index; }

    // The up-down path between two hosts (by index), through the
    // aggregation switch and core that choice picks.
    std::vector<int> path(int from, int to, std::uint64_t choice) const {
        const int fp = podOfHost(from), fe = edgeOfHost(from);
        const int tp = podOfHost(to), te = edgeOfHost(to);
        const int a = static_cast<int>(choice % half);
        const int c = static_cast<int>(choice / half % half);
        if (fp == tp && fe == te) return {hostId(from), edge(fp, fe), hostId(to)};
        if (fp == tp) return {hostId(from), edge(fp, fe), agg(fp, a), edge(tp, te), hostId(to)};
        return {hostId(from), edge(fp, fe), agg(fp, a), core(a, c),
                agg(tp, a),   edge(tp, te), hostId(to)};
    }

private:
    int k;
    int half;
    int hostsum;

    // The edge switch of a host, counted over all pods.
    int edgeSlot(int index) const {
        return static_cast<int>(static_cast<std::int64_t>(index) * k * half / hostsum);
    }
};

// Nodes, then links tier by tier: every path climbs and then descends, so
// links up from the hosts first and down to the hosts last are in path order.
void fatTreeLinks(Builder& b, const FatTreeIds& t, const FatTreeShape& shape) {
    constexpr int ROUND_TRIP_HOPS = 12;
    const int hostBuffer = bdpBuffer(shape.hostRate, ROUND_TRIP_HOPS);
    const int fabricBuffer = bdpBuffer(shape.fabricRate, ROUND_TRIP_HOPS);
    const int n = t.perPod();
    for (int a = 0; a < n; ++a)
        for (int c = 0; c < n; ++c) b.node(t.core(a, c));
    for (int p = 0; p < t.pods(); ++p)
        for (int x = 0; x < n; ++x) b.node(t.agg(p, x));
    for (int p = 0; p < t.pods(); ++p)
        for (int x = 0; x < n; ++x) b.node(t.edge(p, x));
    for (int i = 0; i < t.hosts(); ++i) b.node(t.hostId(i));

    // The link between a lower and an upper node, in the direction asked.
    auto link = [&](int lower, int upper, bool up, double rate, int buffer) {
        if (up) b.link(lower, upper, rate, buffer, DELAY);
        else b.link(upper, lower, rate, buffer, DELAY);
    };
    auto hostLinks = [&](bool up) {
        for (int i = 0; i < t.hosts(); ++i)
            link(t.hostId(i), t.edge(t.podOfHost(i), t.edgeOfHost(i)), up, shape.hostRate,
                 hostBuffer);
    };
    auto edgeAggLinks = [&](bool up) {
        for (int p = 0; p < t.pods(); ++p)
            for (int e = 0; e < n; ++e)
                for (int a = 0; a < n; ++a)
                    link(t.edge(p, e), t.agg(p, a), up, shape.fabricRate, fabricBuffer);
    };
    auto aggCoreLinks = [&](bool up) {
        for (int p = 0; p < t.pods(); ++p)
            for (int a = 0; a < n; ++a)
                for (int c = 0; c < n; ++c)
                    link(t.agg(p, a), t.core(a, c), up, shape.fabricRate, fabricBuffer);
    };
    hostLinks(true);
    edgeAggLinks(true);
    aggCoreLinks(true);
    aggCoreLinks(false);
    edgeAggLinks(false);
    hostLinks(false);
}

}  // namespace

void fatTree(Builder& b, const FatTreeShape& shape, int connections, double startSpread,
             std::uint64_t seed) {
    const FatTreeIds t(shape.k, shape.k * shape.k * shape.k / 4);
    fatTreeLinks(b, t, shape);
    Rng pairs(seed);
    for (int i = 0; i < connections; ++i) {
        const int from = pairs.below(t.hosts());
        const int to = (from + 1 + pairs.below(t.hosts() - 1)) % t.hosts();
        const std::vector<int> fpath = t.path(from, to, Rng(i).next());
        b.tcp(fpath, reversed(fpath), startOf(i, startSpread));
    }
}

void fatTreeFabric(Builder& b, const FatTreeShape& shape, int hosts) {
    fatTreeLinks(b, FatTreeIds(shape.k, hosts), shape);
}

void sparseGraph(Builder& b, int n, int degree, std::uint64_t seed) {
    constexpr double RATE = 1.25e7;  // 100 Mb/s; routes do not look at it
    constexpr int BUFFER = 1000000;
    constexpr int MAX_COST = 4;
    Rng rng(seed);
    std::unordered_set<std::uint64_t> linked;  // unordered pairs already joined
    auto join = [&](int x, int y) {
        const std::uint64_t key = static_cast<std::uint64_t>(std::min(x, y)) * n + std::max(x, y);
        if (x == y || !linked.insert(key).second) return false;
        b.link(x, y, RATE, BUFFER, DELAY, 1 + rng.below(MAX_COST));
        b.link(y, x, RATE, BUFFER, DELAY, 1 + rng.below(MAX_COST));
        return true;
    };
    for (int i = 0; i < n; ++i) b.node(i);
    for (int i = 0; i < n; ++i) join(i, (i + 1) % n);
    while (b.linkCount() < degree * n) join(rng.below(n), rng.below(n));
}

}  // namespace scale
