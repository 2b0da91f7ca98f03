#pragma once
// The walk along the route tables from one node towards a destination.

#include <cstddef>

#include "link/link.h"
#include "network/node.h"

// Hands each link of the route from `from` to `dest` to visit, in order, and
// returns the node where the walk stopped: dest, a node without an entry for
// dest, or the node reached after maxLinks links. A loop-free route has
// fewer links than there are nodes, and wrapped cost sums can make the
// tables loop, so callers pass the node count less one.
template <typename Visit>
Node* walkRoute(Node* from, Node* dest, std::size_t maxLinks, Visit visit) {
    Node* node = from;
    for (std::size_t taken = 0; node != dest && taken < maxLinks; ++taken) {
        const auto entry = node->routes.find(dest);
        if (entry == node->routes.end()) break;
        visit(entry->second.link);
        node = entry->second.link->dst;
    }
    return node;
}
