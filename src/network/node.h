#pragma once
// A node of the topology: its links to and from neighbours and its route table.

#include <map>
#include <string>

#include "routing/routetableentry.h"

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
    std::map<Node*, RouteTableEntry, NodeIdLess> routes;  // destination -> first link and cost

    explicit Node(int id) : id(id) {}
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    std::string toString() const;
    Link* getLinkTo(Node* n) const;

    void getRoute(Node* dest, Link*& link, int& cost) const;
    void setRoute(Node* dest, Link* link, int cost);
    void clearRoutes();
    void initRoutes();
    void printRoutingTable() const;
};

inline bool NodeIdLess::operator()(const Node* a, const Node* b) const { return a->id < b->id; }
