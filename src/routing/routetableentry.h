#pragma once

class Link;

// One row of a node's route table: the first link towards a destination.
struct RouteTableEntry {
    Link* link = nullptr;  // first link of the route; not owned
    int cost = 0;          // sum of the linkcost of every link of the route
};
