#include "ecmp.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <queue>
#include <string>
#include <utility>

#include "fnv1a.h"

namespace sim {
namespace {

constexpr std::int64_t unreachable = std::numeric_limits<std::int64_t>::max();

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
    : ids_(nodes), seed_(seed) {
    std::sort(ids_.begin(), ids_.end());
    for (std::size_t i = 0; i < ids_.size(); ++i) positions_.emplace(ids_[i], static_cast<int>(i));
    out_.resize(ids_.size());
    in_.resize(ids_.size());
    for (const LinkEntry& link : links) {
        auto from = positions_.find(link.from);
        auto to = positions_.find(link.to);
        // A link from a node to itself is on no least-cost path; the library rejects it anyway.
        if (from == positions_.end() || to == positions_.end() || link.from == link.to) continue;
        out_[from->second].push_back(Arc{to->second, link.cost});
        in_[to->second].push_back(Arc{from->second, link.cost});
    }
    for (std::vector<Arc>& arcs : out_)
        std::sort(arcs.begin(), arcs.end(), [](const Arc& a, const Arc& b) { return a.to < b.to; });
}

std::vector<int> EcmpRoutes::path(int from, int to, std::string_view name, PathKind kind) {
    auto source = positions_.find(from);
    auto target = positions_.find(to);
    if (source == positions_.end() || target == positions_.end() || from == to) return {};
    const std::vector<std::int64_t>& distance = distancesTo(target->second);
    if (distance[source->second] == unreachable) return {};

    std::string key(name);
    key += '\0';
    appendBytes(key, seed_);
    appendBytes(key, static_cast<std::uint8_t>(kind));
    std::size_t prefix = key.size();

    std::vector<int> nodes{from};
    std::vector<int> candidates;
    for (int at = source->second; at != target->second;) {
        candidates.clear();
        for (const Arc& arc : out_[at])
            if (distance[arc.to] != unreachable && distance[arc.to] + arc.cost == distance[at])
                candidates.push_back(arc.to);
        // Costs below 1 (refused by the library later) could otherwise walk in a circle.
        if (candidates.empty() || nodes.size() == ids_.size()) return {};
        key.resize(prefix);
        appendBytes(key, ids_[at]);
        at = candidates[mixed(fnv1a64(key)) % candidates.size()];
        nodes.push_back(ids_[at]);
    }
    return nodes;
}

const std::vector<std::int64_t>& EcmpRoutes::distancesTo(int target) {
    if (auto kept = distances_.find(target); kept != distances_.end()) return kept->second;
    if ((distances_.size() + 1) * ids_.size() > keptValues) distances_.clear();

    // Dijkstra from the target along the links backwards.
    std::vector<std::int64_t> distance(ids_.size(), unreachable);
    using Entry = std::pair<std::int64_t, int>;  // distance, position
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    distance[target] = 0;
    queue.push({0, target});
    while (!queue.empty()) {
        auto [cost, at] = queue.top();
        queue.pop();
        if (cost > distance[at]) continue;
        for (const Arc& arc : in_[at]) {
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
