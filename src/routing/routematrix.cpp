/*
 * Looks up routes between node positions in rows of first links and costs, either given complete
 * or searched for when first read. route settles the case of a stub origin, fromRow that of a stub
 * destination, and what remains is read from a row. Positions count all nodes and row indexes only
 * those with rows; place translates one to the other. Lookups are const, yet row fills and drops
 * rows.
 */
#include "routing/routematrix.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "link/link.h"
#include "network/node.h"

namespace {

// One link out and one link in, to and from the same neighbour.
bool hangsOffOne(const Node* node) {
    return node->outlinks.size() == 1 && node->inlinks.size() == 1 &&
           node->outlinks.begin()->first == node->inlinks.begin()->first;
}

// With costs of at least 1, a route through such a node would leave and
// reach its neighbour again, so no least-cost route has it in the middle.
// Two nodes joined only to each other keep their rows.
bool isStub(const Node* node) {
    return hangsOffOne(node) && !hangsOffOne(node->outlinks.begin()->first);
}

// Negative, so that the sign alone tells a stub from a row index: stub 2 becomes -3, and -1 - (-3)
// gives 2 back.
int stubPlace(std::size_t stub) { return -1 - static_cast<int>(stub); }

}  // namespace

RouteMatrix::RouteMatrix(const std::map<int, Node*>& all, std::size_t keptentries)
    : keepable(keptentries) {
    std::unordered_map<const Node*, std::size_t> position;
    int rowcount = 0;
    for (auto& [id, node] : all) {
        position.emplace(node, nodes.size());
        nodes.push_back(node);
        ids.push_back(id);
        // Row indexes ascend with the id, as the search's tie-breaking needs. Every place must be
        // set before the arcs are built, since a link may lead to a node later in the map.
        place.push_back(isStub(node) ? stubPlace(stubs.size()) : rowcount++);
        if (place.back() < 0) stubs.push_back({});
    }
    std::vector<std::vector<LeastCostSearch::Arc>> arcs(static_cast<std::size_t>(rowcount));
    for (std::size_t p = 0; p < nodes.size(); ++p) {
        const Node* node = nodes[p];
        if (place[p] < 0) {
            auto [neighbour, out] = *node->outlinks.begin();
            Link* in = node->inlinks.begin()->second;
            stubs[static_cast<std::size_t>(-1 - place[p])] =
                Stub{position.at(neighbour), out, in, out->linkcost, in->linkcost};
            continue;
        }
        for (auto& [neighbour, link] : node->outlinks) {
            const int to = place[position.at(neighbour)];
            if (to < 0) continue;  // a stub is reached through its neighbour's row
            arcs[static_cast<std::size_t>(place[p])].push_back(
                {to, link->linkcost, static_cast<int>(firstlinks.size())});
            firstlinks.push_back(link);
        }
    }
    rows.resize(arcs.size());
    search.emplace(std::move(arcs));
}

RouteMatrix::RouteMatrix(std::vector<Node*> nodeat, std::vector<Link*> links,
                         std::vector<Row> given)
    : nodes(std::move(nodeat)), firstlinks(std::move(links)), rows(std::move(given)) {
    ids.reserve(nodes.size());
    place.reserve(nodes.size());
    for (const Node* node : nodes) {
        place.push_back(static_cast<int>(ids.size()));
        ids.push_back(node->id);
    }
}

std::size_t RouteMatrix::positionOf(const Node* dest) const {
    const auto at = std::lower_bound(ids.begin(), ids.end(), dest->id);
    const auto position = static_cast<std::size_t>(at - ids.begin());
    // The id only finds the spot; the pointer decides, so another node with the same id counts as
    // not seen.
    return position < size() && nodes[position] == dest ? position : size();
}

// Past the bound every kept row goes: the simplest rule that bounds memory,
// and a walk reads a few rows at a time.
const RouteMatrix::Row& RouteMatrix::row(int index) const {
    Row& r = rows[static_cast<std::size_t>(index)];
    // An empty hop means not computed yet, or dropped. Without a search every row was given, and
    // none is dropped.
    if (!r.hop.empty() || !search) return r;
    // This can empty a row returned earlier, so its values must be copied out before another row
    // is asked for. A row larger than the whole bound is still kept, alone.
    if (kept + search->size() > keepable) {
        for (Row& other : rows) other = Row{};
        kept = 0;
    }
    r = search->routesFrom(index);
    kept += search->size();
    return r;
}

RouteTableEntry RouteMatrix::fromRow(int index, std::size_t dest) const {
    const int to = place[dest];
    if (to >= 0) {
        const Row& r = row(index);
        const int hop = r.hop[static_cast<std::size_t>(to)];
        if (hop == LeastCostSearch::NOHOP) return {};
        return {firstlinks[static_cast<std::size_t>(hop)], r.cost[static_cast<std::size_t>(to)]};
    }
    const Stub& stub = stubs[static_cast<std::size_t>(-1 - to)];
    if (place[stub.neighbour] == index) return {stub.in, stub.incost};
    // A stub's neighbour is never a stub, so this recurses only once. With cost 3 to the neighbour
    // and incost 2, the route costs 5 behind the same first link.
    const RouteTableEntry there = fromRow(index, stub.neighbour);
    if (there.link == nullptr) return {};
    return {there.link, there.cost + stub.incost};
}

RouteTableEntry RouteMatrix::route(std::size_t origin, std::size_t dest) const {
    // Needed for stubs above all: the steps below would route one to its neighbour and back to
    // itself.
    if (origin == dest) return {};
    if (place[origin] >= 0) return fromRow(place[origin], dest);
    const Stub& stub = stubs[static_cast<std::size_t>(-1 - place[origin])];
    if (dest == stub.neighbour) return {stub.out, stub.outcost};
    // For two stubs on one neighbour this yields the other's in link: outcost 1 and incost 2 make
    // 3.
    const RouteTableEntry onward = fromRow(place[stub.neighbour], dest);
    if (onward.link == nullptr) return {};
    return {stub.out, stub.outcost + onward.cost};
}

std::size_t RouteMatrix::nextRoute(std::size_t origin, std::size_t from) const {
    while (from < size() && route(origin, from).link == nullptr) ++from;
    return from;
}

std::size_t RouteMatrix::routeCount(std::size_t origin) const {
    std::size_t count = 0;
    for (std::size_t dest = 0; dest < size(); ++dest) count += route(origin, dest).link != nullptr;
    return count;
}
