#pragma once
// Every node's least-cost route table, computed aside from the nodes: the
// relaxation runs over dense rows indexed by node position (ascending id),
// with no map look-ups, and the rows become the nodes' tables at the end.

#include <cstddef>
#include <map>
#include <vector>

#include "core/threadpool.h"
#include "network/node.h"

class DefaultRoutes {
public:
    // The entries of one origin by destination position: index of the first
    // link in firstlinks (or none) and cost.
    struct Row {
        int* hop;
        int* cost;
    };
    struct ConstRow {
        const int* hop;
        const int* cost;
    };

    // Starts every origin with its direct links.
    explicit DefaultRoutes(const std::map<int, Node*>& nodes);
    // Least-cost routes between all pairs, intermediates in ascending id
    // order; ties keep the route found first. With a pool, the rows of each
    // block of passes are shared out among its threads (each row is written
    // by one thread only, and reads only copies): the same tables.
    void compute(ThreadPool* pool = nullptr);
    // Hands the rows to the nodes: the arrays move, uncopied, into one
    // shared matrix whose rows the nodes' tables view. All-or-nothing: the
    // matrix is the only allocation, and no table changes before it is made.
    // Leaves this computation empty.
    void storeRoutes();
    std::size_t size() const { return nodeat.size(); }

private:
    std::vector<Node*> nodeat;       // position -> node
    std::vector<Link*> firstlinks;   // every link that can start a route
    std::vector<int> hop;            // n x n, row = origin, column = destination
    std::vector<int> cost;           // n x n

    // Intermediates per block of passes: the block's row copies stay in cache.
    static constexpr std::size_t kBlock = 16;

    // The intermediates whose pass may change an entry, ascending.
    std::vector<std::size_t> passesThatCanChange() const;
    // Lets origin i reach every destination through intermediate k, whose
    // row is through.
    void relaxThrough(std::size_t i, std::size_t k, ConstRow through);
    Row row(std::size_t i) { return {hop.data() + i * size(), cost.data() + i * size()}; }
    ConstRow row(std::size_t i) const {
        return {hop.data() + i * size(), cost.data() + i * size()};
    }
};
