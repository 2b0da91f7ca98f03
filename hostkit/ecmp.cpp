#include "hostkit/ecmp.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <queue>
#include <string>
#include <utility>

#include "hostkit/fnv1a.h"

namespace sim {
namespace {

constexpr std::int64_t unreachable = SearchGraph::unreachable;

// Distances kept for reuse, in values over all targets: every connection to a
// host reuses its search, while the memory stays near 32 MB on any network.
constexpr std::size_t keptValues = std::size_t{1} << 22;

// FNV-1a's low bits depend on the low bits of the input bytes only, and a
// choice among a few next hops reads just those: spread every bit over them
// first (the finaliser of MurmurHash3).
std::uint64_t mixed(std::uint64_t hash) {
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ULL;
    hash ^= hash >> 33;
    return hash;
}

template <typename T>
void appendBytes(std::string& key, T value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    key.append(bytes, sizeof value);
}

}  // namespace

EcmpRoutes::EcmpRoutes(const std::vector<int>& nodes, const std::vector<LinkEntry>& links, int seed)
    : graph_(nodes, links), seed_(seed) {}

std::vector<int> EcmpRoutes::path(int from, int to, std::string_view name, PathKind kind) {
    int source = graph_.positionOf(from), target = graph_.positionOf(to);
    if (source == SearchGraph::none || target == SearchGraph::none || from == to) return {};
    if (distance(source, target) == unreachable) return {};

    std::string key(name);
    key += '\0';
    appendBytes(key, seed_);
    appendBytes(key, static_cast<std::uint8_t>(kind));
    std::size_t prefix = key.size();

    std::vector<int> nodes{from};
    std::vector<int> next;
    for (int at = source; at != target;) {
        candidates(at, target, next);
        // Costs below 1 (refused by the library later) could otherwise walk in a circle.
        if (next.empty() || nodes.size() == graph_.size()) return {};
        key.resize(prefix);
        appendBytes(key, graph_.id(at));
        at = next[mixed(fnv1a64(key)) % next.size()];
        nodes.push_back(graph_.id(at));
    }
    return nodes;
}

// Every route to a host ends with its switch's link to it, and every route
// from one starts with its link to its switch.
std::int64_t EcmpRoutes::distance(int from, int to) {
    if (from == to) return 0;
    std::int64_t last = 0;  // the cost after `to`'s switch, if `to` hangs off it
    if (graph_.isStub(to)) {
        last = graph_.stub(to).in;
        to = graph_.stub(to).neighbour;
        if (from == to) return last;
    }
    std::int64_t first = 0;
    if (graph_.isStub(from)) {
        first = graph_.stub(from).out;
        from = graph_.stub(from).neighbour;
    }
    std::int64_t between = from == to ? 0 : distancesTo(graph_.coreIndex(to))[graph_.coreIndex(from)];
    return between == unreachable ? unreachable : first + between + last;
}

// Of a switch's links, one to a host is on a least-cost path only when the
// host is the destination, and then it is the only one: the costs of the
// others (at least 1) come on top of the switch's distance. Towards another
// host, the switches' distances to its switch compare as theirs to it.
void EcmpRoutes::candidates(int at, int to, std::vector<int>& next) {
    next.clear();
    if (graph_.isStub(at)) {
        next.push_back(graph_.stub(at).neighbour);  // its distance is the host's, less its link
        return;
    }
    if (graph_.isStub(to)) {
        int neighbour = graph_.stub(to).neighbour;
        if (neighbour == at) {
            next.push_back(to);
            return;
        }
        to = neighbour;
    }
    const std::vector<std::int64_t>& distance = distancesTo(graph_.coreIndex(to));
    std::int64_t here = distance[graph_.coreIndex(at)];
    for (const SearchGraph::Arc& arc : graph_.out(graph_.coreIndex(at)))
        if (distance[arc.to] != unreachable && distance[arc.to] + arc.cost == here)
            next.push_back(graph_.corePosition(arc.to));
}

const std::vector<std::int64_t>& EcmpRoutes::distancesTo(int target) {
    if (auto kept = distances_.find(target); kept != distances_.end()) return kept->second;
    std::size_t n = graph_.coreSize();
    if ((distances_.size() + 1) * n > keptValues) distances_.clear();

    // Dijkstra from the target along the links backwards.
    std::vector<std::int64_t> distance(n, unreachable);
    using Entry = std::pair<std::int64_t, int>;  // distance, core index
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    distance[target] = 0;
    queue.push({0, target});
    while (!queue.empty()) {
        auto [cost, at] = queue.top();
        queue.pop();
        if (cost > distance[at]) continue;
        for (const SearchGraph::Arc& arc : graph_.in(at)) {
            std::int64_t next = cost + arc.cost;
            if (next < distance[arc.to]) {
                distance[arc.to] = next;
                queue.push({next, arc.to});
            }
        }
    }
    return distances_.emplace(target, std::move(distance)).first->second;
}

}  // namespace sim
