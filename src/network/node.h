#pragma once
// A node of the topology: its links to and from neighbours and its route table.

#include <map>
#include <string>

#include "core/format.h"
#include "routing/routetable.h"

class Link;
class Node;

// Node-keyed maps walk in ascending node id, so that every printout and
// every walk over neighbours is deterministic.
struct NodeIdLess {
    bool operator()(const Node* a, const Node* b) const;
};

class Node {
public:
    int id;
    std::map<Node*, Link*, NodeIdLess> outlinks;  // neighbour reached -> link leaving this node
    std::map<Node*, Link*, NodeIdLess> inlinks;   // neighbour -> link entering this node
    RouteTable routes;  // destination -> first link and cost, by ascending destination id

    explicit Node(int nodeid) : id(nodeid) {}
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Header-only, so that a link can print its ends without the network.
    std::string toString() const { return intToString(id); }
    Link* getLinkTo(Node* n) const;

    void getRoute(Node* dest, Link*& link, int& cost) const;
    void setRoute(Node* dest, Link* link, int cost);
    void clearRoutes();
    void initRoutes();
    void printRoutingTable() const;
};

inline bool NodeIdLess::operator()(const Node* a, const Node* b) const { return a->id < b->id; }
