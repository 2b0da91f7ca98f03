#pragma once
// Every node's route table from one computation of default routes, kept in
// the computation's own dense arrays: per origin and destination position
// (positions ascend with node ids), the index of the first link and the cost,
// 8 bytes an entry. Never changed once built, so that every node's table can
// view its row of one shared matrix instead of holding a copy.

#include <cstddef>
#include <vector>

#include "routing/routetableentry.h"

class Link;
class Node;

class RouteMatrix {
public:
    // A destination without a route, in hop.
    static constexpr int NOHOP = -1;

    // nodeat in ascending id; hop and cost n x n, row = origin, column =
    // destination, hop indexing firstlinks.
    RouteMatrix(std::vector<Node*> nodeat, std::vector<Link*> firstlinks, std::vector<int> hop,
                std::vector<int> cost);

    std::size_t size() const { return nodes.size(); }
    Node* nodeAt(std::size_t position) const { return nodes[position]; }
    // The position of dest, or size() for a node the computation did not see.
    std::size_t positionOf(const Node* dest) const;
    bool hasRoute(std::size_t origin, std::size_t dest) const {
        return hop[origin * size() + dest] != NOHOP;
    }
    RouteTableEntry entry(std::size_t origin, std::size_t dest) const {
        const std::size_t at = origin * size() + dest;
        return {firstlinks[static_cast<std::size_t>(hop[at])], cost[at]};
    }
    // The first destination at or after position from that origin has a
    // route to, or size().
    std::size_t nextRoute(std::size_t origin, std::size_t from) const;
    std::size_t routeCount(std::size_t origin) const;

private:
    std::vector<Node*> nodes;
    std::vector<int> ids;  // of nodes, apart so that a search reads one small array
    std::vector<Link*> firstlinks;
    std::vector<int> hop;
    std::vector<int> cost;
};
