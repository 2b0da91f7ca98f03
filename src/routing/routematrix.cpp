/*
 * Searches the shared route arrays: from a node to its position by halving over the ids, and along
 * one origin's row for entries that hold a route. Not found comes back as size(), which RouteTable
 * uses as its end position.
 */
#include "routing/routematrix.h"

#include <algorithm>
#include <utility>

#include "network/node.h"

RouteMatrix::RouteMatrix(std::vector<Node*> nodeat, std::vector<Link*> links,
                         std::vector<int> hops, std::vector<int> costs)
    : nodes(std::move(nodeat)),
      firstlinks(std::move(links)),
      hop(std::move(hops)),
      cost(std::move(costs)) {
    // Reads the member nodes, since the parameter nodeat has been moved from.
    ids.reserve(nodes.size());
    for (const Node* node : nodes) ids.push_back(node->id);
}

std::size_t RouteMatrix::positionOf(const Node* dest) const {
    const auto at = std::lower_bound(ids.begin(), ids.end(), dest->id);
    const auto position = static_cast<std::size_t>(at - ids.begin());
    // The search may stop at another node with a higher id, so the pointer decides; the bound is
    // tested first because the search can also run off the end.
    return position < size() && nodes[position] == dest ? position : size();
}

std::size_t RouteMatrix::nextRoute(std::size_t origin, std::size_t from) const {
    const auto row = hop.begin() + static_cast<std::ptrdiff_t>(origin * size());
    // In a row with hops -1, 0, -1, 2, from 2 gives 3, and from 4 gives 4, the end.
    const auto at = std::find_if(row + static_cast<std::ptrdiff_t>(from),
                                 row + static_cast<std::ptrdiff_t>(size()),
                                 [](int h) { return h != NOHOP; });
    return static_cast<std::size_t>(at - row);
}

std::size_t RouteMatrix::routeCount(std::size_t origin) const {
    const auto row = hop.begin() + static_cast<std::ptrdiff_t>(origin * size());
    return static_cast<std::size_t>(std::count_if(
        row, row + static_cast<std::ptrdiff_t>(size()), [](int h) { return h != NOHOP; }));
}
