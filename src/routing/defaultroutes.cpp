// Least-cost route tables of every node, over dense arrays.

#include "routing/defaultroutes.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <unordered_map>
#include <utility>

#include "link/link.h"
#include "routing/routematrix.h"

namespace {

constexpr int NOHOP = RouteMatrix::NOHOP;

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
// dense rows: the nodes' tables change once, at the end.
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
    const std::vector<std::size_t> pivots = passesThatCanChange();
    std::vector<int> copies(2 * kBlock * n);
    std::vector<char> inblock(n, 0);
    for (std::size_t b0 = 0; b0 < pivots.size(); b0 += kBlock) {
        const std::size_t b1 = std::min(pivots.size(), b0 + kBlock);
        auto copy = [&](std::size_t b) {
            int* at = copies.data() + 2 * (b - b0) * n;
            return ConstRow{at, at + n};
        };
        for (std::size_t b = b0; b < b1; ++b) inblock[pivots[b]] = 1;
        // The block's own rows first, pass by pass, copying each row k as
        // pass k begins.
        for (std::size_t b = b0; b < b1; ++b) {
            const std::size_t k = pivots[b];
            const ConstRow r = std::as_const(*this).row(k);
            int* at = copies.data() + 2 * (b - b0) * n;
            std::copy(r.hop, r.hop + n, at);
            std::copy(r.cost, r.cost + n, at + n);
            for (std::size_t c = b0; c < b1; ++c)
                if (c != b) relaxThrough(pivots[c], k, copy(b));
        }
        // Every other row takes the block's passes in order.
        auto others = [&](std::size_t i) {
            if (inblock[i]) return;
            for (std::size_t b = b0; b < b1; ++b) relaxThrough(i, pivots[b], copy(b));
        };
        if (pool != nullptr) pool->forEach(n, others);
        else for (std::size_t i = 0; i < n; ++i) others(i);
        for (std::size_t b = b0; b < b1; ++b) inblock[pivots[b]] = 0;
    }
}

// A pass through a node whose links all lead to and come from one neighbour
// e (a host on its switch) changes no entry, provided no cost is negative
// and no sum can wrap: a route through it runs e -> k -> e, and leaving that
// detour out gives a route through earlier intermediates only that is no
// dearer, which the tables hold already (and a tie keeps the entry).
std::vector<std::size_t> DefaultRoutes::passesThatCanChange() const {
    long long total = 0;
    bool negative = false;
    for (const Link* link : firstlinks) {
        total += link->linkcost;
        negative = negative || link->linkcost < 0;
    }
    // Every entry is a least cost over routes, so at most the sum of all
    // link costs, and a pass adds two entries.
    const bool exact = !negative && 2 * total <= INT_MAX;
    std::vector<std::size_t> pivots;
    for (std::size_t k = 0; k < size(); ++k) {
        const Node* node = nodeat[k];
        const bool detour = node->outlinks.size() == 1 && node->inlinks.size() == 1 &&
                            node->outlinks.begin()->first == node->inlinks.begin()->first;
        if (!(exact && detour)) pivots.push_back(k);
    }
    return pivots;
}

void DefaultRoutes::storeRoutes() {
    const auto matrix = std::make_shared<const RouteMatrix>(
        std::move(nodeat), std::move(firstlinks), std::move(hop), std::move(cost));
    for (std::size_t i = 0; i < matrix->size(); ++i)
        matrix->nodeAt(i)->routes = RouteTable(matrix, i);
}
