#pragma once
// Every node's route table from one computation of default routes, shared by
// the tables of all nodes, which view their rows. Never changed once built,
// but rows may be computed only when first read, so that memory follows the
// tables read: one search per row, kept while the rows kept stay within a
// bound (a row dropped is computed again, identically, when read again).
//
// A node whose one link out and one link in both join it to a neighbour that
// has others (a host on its switch) gets no row of its own: its routes are
// its neighbour's, behind its own link, and routes to it are those to its
// neighbour and on. That keeps a fabric's rows to its switches, over
// switches only.

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "routing/leastcostsearch.h"
#include "routing/routetableentry.h"

class Link;
class Node;

class RouteMatrix {
public:
    using Row = LeastCostSearch::Row;

    // Entries of computed rows kept at once by default: 1 GB, every row of
    // 11 000 nodes, or of a fabric's switches however many hosts it has.
    static constexpr std::size_t kKeptEntries = std::size_t{1} << 27;

    // Rows computed as they are read, by a search over the links of nodes
    // (ascending id), at most keptentries entries of them kept at once.
    // Exact only where no sum of link costs wraps an int.
    explicit RouteMatrix(const std::map<int, Node*>& nodes,
                         std::size_t keptentries = kKeptEntries);
    // Every row given: nodeat in ascending id, rows by origin position, their
    // hop indexing firstlinks.
    RouteMatrix(std::vector<Node*> nodeat, std::vector<Link*> firstlinks, std::vector<Row> rows);

    std::size_t size() const { return nodes.size(); }
    Node* nodeAt(std::size_t position) const { return nodes[position]; }
    // The position of dest, or size() for a node the computation did not see.
    std::size_t positionOf(const Node* dest) const;
    // The route from origin to dest, positions; a null link for none.
    RouteTableEntry route(std::size_t origin, std::size_t dest) const;
    // The first destination at or after position from that origin has a
    // route to, or size().
    std::size_t nextRoute(std::size_t origin, std::size_t from) const;
    std::size_t routeCount(std::size_t origin) const;

private:
    // A node whose routes go through its one neighbour.
    struct Stub {
        std::size_t neighbour;  // position
        Link* out;
        Link* in;
        int outcost, incost;
    };

    std::vector<Node*> nodes;
    std::vector<int> ids;  // of nodes, apart so that a search reads one small array
    // Position -> index of its row, or for a stub -1 - index in stubs.
    std::vector<int> place;
    std::vector<Stub> stubs;
    std::vector<Link*> firstlinks;          // what rows' hop index
    std::optional<LeastCostSearch> search;  // none when every row is given
    mutable std::vector<Row> rows;  // by row index; empty until computed
    std::size_t keepable = 0;       // entries of rows kept at once
    mutable std::size_t kept = 0;

    const Row& row(int index) const;
    // From the node with row index to the node at position dest.
    RouteTableEntry fromRow(int index, std::size_t dest) const;
};
