// Least-cost route tables of every node, over dense arrays.

#include "routing/defaultroutes.h"

#include <unordered_map>
#include <utility>

#include "link/link.h"

namespace {

// Marks a destination without a route in the dense tables.
constexpr int NOHOP = -1;

// Costs add as ints with no overflow check; the sum wraps around, which
// unsigned arithmetic does without undefined behaviour.
int addCosts(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}

// Where the processor has 256-bit vectors the relaxation runs in them, which
// almost halves the time of the whole computation on large networks.
#if defined(__GNUC__) && defined(__x86_64__)
#define WIDE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define WIDE_VECTOR_CLONES
#endif

using Row = DefaultRoutes::Row;
using ConstRow = DefaultRoutes::ConstRow;

// Routes of an origin through the intermediate at position k to the
// destinations jbegin to jend. A strictly cheaper route, or the first one,
// replaces the entry; a tie keeps the entry already there. No branches, so
// that it vectorises.
WIDE_VECTOR_CLONES void relaxRow(Row origin, ConstRow through, std::size_t k,
                                 std::size_t jbegin, std::size_t jend) {
    const int hopk = origin.hop[k];
    const int costk = origin.cost[k];
    for (std::size_t j = jbegin; j < jend; ++j) {
        const int via = addCosts(costk, through.cost[j]);
        const int hopj = origin.hop[j];
        const int costj = origin.cost[j];
        const bool better = (through.hop[j] != NOHOP) & ((hopj == NOHOP) | (via < costj));
        origin.cost[j] = better ? via : costj;
        origin.hop[j] = better ? hopk : hopj;
    }
}

}  // namespace

// The direct links, entered as initRoutes would enter them, but into the
// dense rows: the maps are written once, at the end.
DefaultRoutes::DefaultRoutes(const std::map<int, Node*>& nodes) {
    std::unordered_map<const Node*, std::size_t> position;
    for (auto& [id, node] : nodes) {
        position.emplace(node, nodeat.size());
        nodeat.push_back(node);
    }
    hop.assign(size() * size(), NOHOP);
    cost.assign(size() * size(), 0);
    for (std::size_t i = 0; i < size(); ++i)
        for (auto& [neighbour, link] : nodeat[i]->outlinks) {
            std::size_t j = position.at(neighbour);
            row(i).hop[j] = static_cast<int>(firstlinks.size());
            row(i).cost[j] = link->linkcost;
            firstlinks.push_back(link);
        }
}

// Origin i never gets an entry for itself, hence the two column ranges.
// Row k changes in no pass over k: it would need an entry of k for k.
void DefaultRoutes::relaxThrough(std::size_t k) {
    const ConstRow through = std::as_const(*this).row(k);
    for (std::size_t i = 0; i < size(); ++i) {
        if (row(i).hop[k] == NOHOP) continue;
        relaxRow(row(i), through, k, 0, i);
        relaxRow(row(i), through, k, i + 1, size());
    }
}

void DefaultRoutes::storeRoutes() const {
    std::vector<decltype(Node::routes)> tables(size());
    for (std::size_t i = 0; i < size(); ++i) {
        auto& table = tables[i];
        const ConstRow r = row(i);
        // Positions ascend with ids, as the map's keys do: append at its end.
        for (std::size_t j = 0; j < size(); ++j)
            if (r.hop[j] != NOHOP)
                table.emplace_hint(table.end(), nodeat[j],
                                   RouteTableEntry{firstlinks[r.hop[j]], r.cost[j]});
    }
    for (std::size_t i = 0; i < size(); ++i) nodeat[i]->routes.swap(tables[i]);
}

void DefaultRoutes::compute() {
    for (std::size_t k = 0; k < size(); ++k) relaxThrough(k);
}
