#include "routing/leastcostsearch.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <queue>
#include <tuple>

namespace {

constexpr int NONE = -1;  // no intermediate: the direct link

// Least cost first, then the lowest highest intermediate.
struct Label {
    std::int64_t cost;
    int highest;
    bool operator<(const Label& other) const {
        return std::tie(cost, highest) < std::tie(other.cost, other.highest);
    }
};

constexpr Label UNREACHED{std::numeric_limits<std::int64_t>::max(), NONE};

}  // namespace

LeastCostSearch::Row LeastCostSearch::routesFrom(int origin) const {
    const std::size_t n = size();
    std::vector<Label> label(n, UNREACHED);
    Row row{std::vector<int>(n, NOHOP), std::vector<int>(n, 0)};
    using Entry = std::tuple<std::int64_t, int, int>;  // label, position
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    std::vector<char> settled(n, 0);
    label[origin] = Label{0, NONE};
    queue.emplace(0, NONE, origin);
    while (!queue.empty()) {
        const int at = std::get<2>(queue.top());
        queue.pop();
        if (settled[at]) continue;
        settled[at] = 1;
        // The origin is no intermediate of its own routes.
        const int highest = at == origin ? NONE : std::max(label[at].highest, at);
        for (const Arc& arc : out[at]) {
            if (arc.to == origin) continue;  // no route to itself
            const Label next{label[at].cost + arc.cost, highest};
            if (!(next < label[arc.to])) continue;  // an equal label has the same first link
            label[arc.to] = next;
            row.hop[arc.to] = at == origin ? arc.link : row.hop[at];
            queue.emplace(next.cost, next.highest, arc.to);
        }
    }
    for (std::size_t p = 0; p < n; ++p)
        if (row.hop[p] != NOHOP) row.cost[p] = static_cast<int>(label[p].cost);
    return row;
}
