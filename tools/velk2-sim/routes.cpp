#include "routes.h"

#include <algorithm>
#include <limits>
#include <queue>

namespace sim {
namespace {

constexpr std::int64_t unreachable = std::numeric_limits<std::int64_t>::max();

// Searches kept for reuse: a router's search serves every connection through
// it, while the memory stays bounded on large networks.
constexpr std::size_t keptSearches = 64;

}  // namespace

DefaultRoutes::DefaultRoutes(const std::vector<int>& nodes, const std::vector<LinkEntry>& links)
    : ids_(nodes) {
    std::sort(ids_.begin(), ids_.end());
    for (std::size_t i = 0; i < ids_.size(); ++i) positions_.emplace(ids_[i], static_cast<int>(i));
    arcs_.resize(ids_.size());
    for (const LinkEntry& link : links) {
        auto from = positions_.find(link.from);
        auto to = positions_.find(link.to);
        // A link from a node to itself never starts a route; the library rejects it anyway.
        if (from == positions_.end() || to == positions_.end() || link.from == link.to) continue;
        arcs_[from->second].push_back(Arc{to->second, link.cost});
    }
}

std::vector<int> DefaultRoutes::path(int from, int to) {
    auto source = positions_.find(from);
    auto target = positions_.find(to);
    if (source == positions_.end() || target == positions_.end() || from == to) return {};
    int last = static_cast<int>(ids_.size()) - 1;
    std::vector<int> nodes{from};
    // Each node follows its own table entry, as the library's walk does; a
    // loop-free route visits every node at most once.
    for (int at = source->second; at != target->second;) {
        at = firstHop(at, target->second, last);
        if (at == none || nodes.size() == ids_.size()) return {};
        nodes.push_back(ids_[at]);
    }
    return nodes;
}

int DefaultRoutes::firstHop(int origin, int target, int limit) {
    while (true) {
        const Label& label = search(origin, limit)[target];
        if (label.cost == unreachable) return none;
        if (label.highest == none) return target;  // the direct link
        // The route runs through its highest intermediate; its first hop is
        // that of the route there through the nodes below.
        target = label.highest;
        limit = label.highest - 1;
    }
}

const std::vector<DefaultRoutes::Label>& DefaultRoutes::search(int origin, int limit) {
    auto key = std::pair(origin, limit);
    if (auto kept = searches_.find(key); kept != searches_.end()) return kept->second;
    if (searches_.size() >= keptSearches) searches_.clear();

    std::vector<Label> labels(ids_.size(), Label{unreachable, none});
    using Entry = std::pair<Label, int>;  // label, position
    auto later = [](const Entry& a, const Entry& b) { return b.first < a.first; };
    std::priority_queue<Entry, std::vector<Entry>, decltype(later)> queue(later);
    std::vector<bool> settled(ids_.size(), false);
    labels[origin] = Label{0, none};
    queue.push({labels[origin], origin});
    while (!queue.empty()) {
        auto [label, at] = queue.top();
        queue.pop();
        if (settled[at]) continue;
        settled[at] = true;
        // Only the origin and the allowed intermediates lead on.
        if (at != origin && at > limit) continue;
        int highest = at == origin ? label.highest : std::max(label.highest, at);
        for (const Arc& arc : arcs_[at]) {
            if (arc.to == origin) continue;  // a node has no route to itself
            Label next{label.cost + arc.cost, highest};
            if (next < labels[arc.to]) {
                labels[arc.to] = next;
                queue.push({next, arc.to});
            }
        }
    }
    return searches_.emplace(key, std::move(labels)).first->second;
}

}  // namespace sim
