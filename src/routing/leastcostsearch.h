#pragma once
// One origin's least-cost routes to every node in one search, with the
// first link the route tables keep for each.
//
// The tables relax routes through one intermediate at a time, in ascending
// position, and keep their entry on a tie. So the entry of a destination is
// fixed in the pass of the lowest intermediate k after which some least-cost
// route uses none higher, and its first link is that of the origin's entry
// for k, which no later pass changes: a cheaper route to k would make a
// cheaper one to the destination. A search whose labels are the cost, then
// the highest intermediate, finds that k for every destination (a label
// only grows along a route, and a lower label stays lower one node on), and
// the first link follows: the destination takes the first link of the node
// it is reached from, which is that of k, or the direct link when there is
// no intermediate. Sums run in 64 bits, so this holds only where the tables'
// int sums cannot wrap.

#include <cstdint>
#include <vector>

class LeastCostSearch {
public:
    static constexpr int NOHOP = -1;  // no route, in a row's hop

    struct Arc {
        int to;    // position
        int cost;  // of the link, at least 1
        int link;  // index of the link, which the row's hop names
    };
    // One origin's routes by destination position: the index of the first
    // link (NOHOP for none, and for the origin itself) and the cost.
    struct Row {
        std::vector<int> hop;
        std::vector<int> cost;
    };

    // arcs by position of the link's source; positions ascend in the order
    // in which the tables try intermediates.
    explicit LeastCostSearch(std::vector<std::vector<Arc>> arcs) : out(std::move(arcs)) {}

    std::size_t size() const { return out.size(); }
    Row routesFrom(int origin) const;

private:
    std::vector<std::vector<Arc>> out;
};
