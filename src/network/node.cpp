/*
 * Looks up and changes one node's links and routes. Both lookups report a missing entry as a null
 * link instead of failing.
 */
#include "network/node.h"

#include <iostream>

#include "core/format.h"
#include "link/link.h"

Link* Node::getLinkTo(Node* n) const {
    auto it = outlinks.find(n);
    return it == outlinks.end() ? nullptr : it->second;
}

void Node::getRoute(Node* dest, Link*& link, int& cost) const {
    const auto it = routes.find(dest);
    // With no entry the default one is used, so link becomes null and cost 0; a real route may
    // cost 0 too, so callers must test link.
    const RouteTableEntry entry = it == routes.end() ? RouteTableEntry{} : it->second;
    link = entry.link;
    cost = entry.cost;
}

void Node::setRoute(Node* dest, Link* link, int cost) {
    routes.insert_or_assign(dest, RouteTableEntry{link, cost});
}

void Node::clearRoutes() { routes.clear(); }

void Node::initRoutes() {
    // Overwrites only the entries of direct neighbours; other destinations keep theirs unless
    // clearRoutes runs first.
    for (auto& [neighbour, link] : outlinks) setRoute(neighbour, link, link->linkcost);
}

void Node::printRoutingTable() const {
    std::cout << "Routing table for node " << intToString(id) << std::endl;
    for (const auto& [dest, entry] : routes)
        std::cout << "   Route to " << intToString(dest->id) << " has cost "
                  << intToString(entry.cost) << " through link " << entry.link->toString()
                  << std::endl;
}
