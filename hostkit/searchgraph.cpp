#include "hostkit/searchgraph.h"

#include <algorithm>

namespace sim {
namespace {

// The links of a node, as the searches see them.
struct Ends {
    std::vector<std::pair<int, int>> out;  // neighbour position, cost
    std::vector<std::pair<int, int>> in;
};

bool hangsOffOne(const Ends& ends) {
    return ends.out.size() == 1 && ends.in.size() == 1 && ends.out[0].first == ends.in[0].first;
}

}  // namespace

SearchGraph::SearchGraph(const std::vector<int>& nodes, const std::vector<LinkEntry>& links)
    : ids_(nodes) {
    std::sort(ids_.begin(), ids_.end());
    for (std::size_t i = 0; i < ids_.size(); ++i) positions_.emplace(ids_[i], static_cast<int>(i));
    std::vector<Ends> ends(ids_.size());
    bool costsAtLeastOne = true;
    for (const LinkEntry& link : links) {
        int from = positionOf(link.from), to = positionOf(link.to);
        // A link from a node to itself never starts a route; the library rejects it anyway.
        if (from == none || to == none || from == to) continue;
        ends[from].out.push_back({to, link.cost});
        ends[to].in.push_back({from, link.cost});
        costsAtLeastOne = costsAtLeastOne && link.cost >= 1;
    }
    // Costs below 1 (refused by the library later) could put a host inside a
    // route: then every node is searched over.
    stubs_.resize(ids_.size());
    for (std::size_t p = 0; p < ids_.size(); ++p) {
        const Ends& mine = ends[p];
        if (costsAtLeastOne && hangsOffOne(mine) && !hangsOffOne(ends[mine.out[0].first]))
            stubs_[p] = Stub{mine.out[0].first, mine.out[0].second, mine.in[0].second};
    }
    coreIndex_.assign(ids_.size(), none);
    for (std::size_t p = 0; p < ids_.size(); ++p) {
        if (isStub(static_cast<int>(p))) continue;
        coreIndex_[p] = static_cast<int>(corePositions_.size());
        corePositions_.push_back(static_cast<int>(p));
    }
    out_.resize(coreSize());
    in_.resize(coreSize());
    for (std::size_t p = 0; p < ids_.size(); ++p) {
        int from = coreIndex_[p];
        if (from == none) continue;
        for (auto [position, cost] : ends[p].out) {
            int to = coreIndex_[position];
            if (to == none) continue;
            out_[from].push_back(Arc{to, cost});
            in_[to].push_back(Arc{from, cost});
        }
        std::sort(out_[from].begin(), out_[from].end(),
                  [](const Arc& a, const Arc& b) { return a.to < b.to; });
    }
}

int SearchGraph::positionOf(int id) const {
    auto at = positions_.find(id);
    return at == positions_.end() ? none : at->second;
}

}  // namespace sim
