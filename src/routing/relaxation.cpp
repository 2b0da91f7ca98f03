// Least-cost route tables of every node, over dense arrays.

#include "routing/relaxation.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>

#include "link/link.h"
#include "routing/routematrix.h"

namespace {

constexpr int NOHOP = LeastCostSearch::NOHOP;

// Costs add as ints with no overflow check; the sum wraps around, which
// unsigned arithmetic does without undefined behaviour.
int addCosts(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}

// Where the processor has 256-bit vectors the relaxation runs in them, which
// almost halves the time of the whole computation on large networks. Not
// under ThreadSanitizer: the clones' resolver runs while the library is
// relocated, before that runtime is ready, and crashes the program.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define WIDE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define WIDE_VECTOR_CLONES
#endif

using Row = Relaxation::RowView;
using ConstRow = Relaxation::ConstRowView;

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
Relaxation::Relaxation(const std::map<int, Node*>& nodes) {
    std::unordered_map<const Node*, std::size_t> position;
    for (auto& [id, node] : nodes) {
        position.emplace(node, nodeat.size());
        nodeat.push_back(node);
    }
    rows.resize(size());
    for (LeastCostSearch::Row& r : rows) {
        r.hop.assign(size(), NOHOP);
        r.cost.assign(size(), 0);
    }
    for (std::size_t i = 0; i < size(); ++i)
        for (auto& [neighbour, link] : nodeat[i]->outlinks) {
            std::size_t j = position.at(neighbour);
            row(i).hop[j] = static_cast<int>(firstlinks.size());
            row(i).cost[j] = link->linkcost;
            firstlinks.push_back(link);
        }
}

// Origin i never gets an entry for itself, hence the two column ranges.
void Relaxation::relaxThrough(std::size_t i, std::size_t k, ConstRowView through) {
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
void Relaxation::compute(ThreadPool* pool) {
    const std::size_t n = size();
    std::vector<int> copies(2 * kBlock * n);
    for (std::size_t b0 = 0; b0 < n; b0 += kBlock) {
        const std::size_t b1 = std::min(n, b0 + kBlock);
        auto copy = [&](std::size_t k) {
            int* at = copies.data() + 2 * (k - b0) * n;
            return ConstRow{at, at + n};
        };
        // The block's own rows first, pass by pass, copying each row k as
        // pass k begins.
        for (std::size_t k = b0; k < b1; ++k) {
            const ConstRow r = std::as_const(*this).row(k);
            int* at = copies.data() + 2 * (k - b0) * n;
            std::copy(r.hop, r.hop + n, at);
            std::copy(r.cost, r.cost + n, at + n);
            for (std::size_t c = b0; c < b1; ++c)
                if (c != k) relaxThrough(c, k, copy(k));
        }
        // Every other row takes the block's passes in order.
        auto others = [&](std::size_t i) {
            if (i >= b0 && i < b1) return;
            for (std::size_t k = b0; k < b1; ++k) relaxThrough(i, k, copy(k));
        };
        if (pool != nullptr) pool->forEach(n, others);
        else for (std::size_t i = 0; i < n; ++i) others(i);
    }
}

std::shared_ptr<const RouteMatrix> Relaxation::takeMatrix() {
    return std::make_shared<const RouteMatrix>(std::move(nodeat), std::move(firstlinks),
                                               std::move(rows));
}
