#include "hostkit/routes.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <tuple>

namespace sim {
namespace {

// First hops kept for reuse, in values over all origins: a fabric's switches
// all fit, while the memory stays near 64 MB on any network.
constexpr std::size_t keptValues = std::size_t{1} << 24;

// The best route to a node: least cost, then the lowest highest intermediate.
struct Label {
    std::int64_t cost;
    int highest;  // core index of the highest intermediate; none for a direct link
    bool operator<(const Label& other) const {
        return std::tie(cost, highest) < std::tie(other.cost, other.highest);
    }
};

}  // namespace

DefaultRoutes::DefaultRoutes(const std::vector<int>& nodes, const std::vector<LinkEntry>& links)
    : graph_(nodes, links), firstHops_(graph_.coreSize()) {}

std::vector<int> DefaultRoutes::path(int from, int to) {
    int source = graph_.positionOf(from), target = graph_.positionOf(to);
    if (source == none || target == none || from == to) return {};
    std::vector<int> nodes{from};
    // Each node follows its own table entry, as the library's walk does; a
    // loop-free route visits every node at most once.
    for (int at = source; at != target;) {
        at = nextHop(at, target);
        if (at == none || nodes.size() == graph_.size()) return {};
        nodes.push_back(graph_.id(at));
    }
    return nodes;
}

// A host goes to its switch, if that reaches the destination; a switch goes
// to a host of its own directly, and towards any other host as towards the
// host's switch: every route to it ends there.
int DefaultRoutes::nextHop(int at, int to) {
    if (graph_.isStub(at)) {
        int neighbour = graph_.stub(at).neighbour;
        return neighbour == to || nextHop(neighbour, to) != none ? neighbour : none;
    }
    if (graph_.isStub(to)) {
        int neighbour = graph_.stub(to).neighbour;
        if (neighbour == at) return to;
        to = neighbour;
    }
    int hop = firstHops(graph_.coreIndex(at))[graph_.coreIndex(to)];
    return hop == none ? none : graph_.corePosition(hop);
}

const std::vector<int>& DefaultRoutes::firstHops(int origin) {
    std::vector<int>& hops = firstHops_[origin];
    if (!hops.empty()) return hops;
    std::size_t n = graph_.coreSize();
    if (kept_ + n > keptValues) {
        for (std::vector<int>& other : firstHops_) other = {};
        kept_ = 0;
    }
    kept_ += n;

    std::vector<Label> labels(n, Label{SearchGraph::unreachable, none});
    hops.assign(n, none);
    using Entry = std::tuple<std::int64_t, int, int>;  // label, core index
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    std::vector<bool> settled(n, false);
    labels[origin] = Label{0, none};
    queue.push({0, none, origin});
    while (!queue.empty()) {
        int at = std::get<2>(queue.top());
        queue.pop();
        if (settled[at]) continue;
        settled[at] = true;
        // The origin is no intermediate of its own routes.
        int highest = at == origin ? none : std::max(labels[at].highest, at);
        for (const SearchGraph::Arc& arc : graph_.out(at)) {
            if (arc.to == origin) continue;  // a node has no route to itself
            Label next{labels[at].cost + arc.cost, highest};
            if (!(next < labels[arc.to])) continue;  // an equal label has the same first hop
            labels[arc.to] = next;
            hops[arc.to] = at == origin ? arc.to : hops[at];
            queue.push({next.cost, next.highest, arc.to});
        }
    }
    return hops;
}

}  // namespace sim
