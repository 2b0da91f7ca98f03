#pragma once
// Every node's route table by the relaxation itself: routes through one
// intermediate at a time, over dense rows indexed by node position
// (ascending id), with int sums that wrap as the tables' own do. Cubic in
// the nodes; used only where some sum of link costs can wrap, which the
// search does not reproduce.

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "core/threadpool.h"
#include "network/node.h"
#include "routing/leastcostsearch.h"

class RouteMatrix;

class Relaxation {
public:
    // The entries of one origin by destination position: index of the first
    // link in firstlinks (or none) and cost.
    struct RowView {
        int* hop;
        int* cost;
    };
    struct ConstRowView {
        const int* hop;
        const int* cost;
    };

    // Starts every origin with its direct links.
    explicit Relaxation(const std::map<int, Node*>& nodes);
    // Least-cost routes between all pairs, intermediates in ascending id
    // order; ties keep the route found first. With a pool, the rows of each
    // block of passes are shared out among its threads (each row is written
    // by one thread only, and reads only copies): the same tables.
    void compute(ThreadPool* pool = nullptr);
    // The rows, moved uncopied into a matrix; leaves this computation empty.
    std::shared_ptr<const RouteMatrix> takeMatrix();
    std::size_t size() const { return nodeat.size(); }

private:
    std::vector<Node*> nodeat;                 // position -> node
    std::vector<Link*> firstlinks;             // every link that can start a route
    std::vector<LeastCostSearch::Row> rows;    // by origin, n entries each

    // Intermediates per block of passes: the block's row copies stay in cache.
    static constexpr std::size_t kBlock = 16;

    // Lets origin i reach every destination through intermediate k, whose
    // row is through.
    void relaxThrough(std::size_t i, std::size_t k, ConstRowView through);
    RowView row(std::size_t i) { return {rows[i].hop.data(), rows[i].cost.data()}; }
    ConstRowView row(std::size_t i) const { return {rows[i].hop.data(), rows[i].cost.data()}; }
};
