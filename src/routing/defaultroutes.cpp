// Least-cost route tables of every node, over dense arrays.

#include "routing/defaultroutes.h"

#include <algorithm>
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
void DefaultRoutes::relaxThrough(std::size_t i, std::size_t k, ConstRow through) {
    if (row(i).hop[k] == NOHOP) return;
    relaxRow(row(i), through, k, 0, i);
    relaxRow(row(i), through, k, i + 1, size());
}

// The passes over intermediates k go in ascending order, as in the plain
// triple loop, but a block of them at a time, so that a row is read from
// memory once per block instead of once per pass. This gives exactly the
// loop's tables: the pass over k changes no entry of row k (it would need an
// entry of k for k) nor any entry for k (through k to k is no route), so
// what a row reads in pass k is row k as it stood when pass k began, kept
// here as a copy, and the row's own entry for k as left by the passes before.
void DefaultRoutes::compute(ThreadPool* pool) {
    const std::size_t n = size();
    std::vector<int> copies(2 * kBlock * n);
    for (std::size_t k0 = 0; k0 < n; k0 += kBlock) {
        const std::size_t k1 = std::min(n, k0 + kBlock);
        auto copy = [&](std::size_t k) {
            int* at = copies.data() + 2 * (k - k0) * n;
            return Row{at, at + n};
        };
        // The block's own rows first, pass by pass, copying each row k as
        // pass k begins.
        for (std::size_t k = k0; k < k1; ++k) {
            const ConstRow r = std::as_const(*this).row(k);
            std::copy(r.hop, r.hop + n, copy(k).hop);
            std::copy(r.cost, r.cost + n, copy(k).cost);
            for (std::size_t i = k0; i < k1; ++i)
                if (i != k) relaxThrough(i, k, {copy(k).hop, copy(k).cost});
        }
        // Every other row takes the block's passes in order.
        auto others = [&](std::size_t i) {
            if (i >= k0 && i < k1) return;
            for (std::size_t k = k0; k < k1; ++k) relaxThrough(i, k, {copy(k).hop, copy(k).cost});
        };
        if (pool != nullptr) pool->forEach(n, others);
        else for (std::size_t i = 0; i < n; ++i) others(i);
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

