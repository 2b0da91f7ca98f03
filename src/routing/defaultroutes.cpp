// Least-cost route tables of every node, and the walk along them.

#include <cstddef>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/exceptions.h"
#include "api/format.h"
#include "link/link.h"
#include "network/network.h"
#include "network/node.h"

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

// The entries of one origin by destination position: index of the first
// link in firstlinks or NOHOP, and cost.
struct Row {
    int* hop;
    int* cost;
};
struct ConstRow {
    const int* hop;
    const int* cost;
};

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

// Every node's route table as dense rows indexed by node position (ascending
// id), so that the cubic loop does no map look-ups.
class RouteMatrix {
public:
    // Starts every origin with its direct links.
    explicit RouteMatrix(const std::map<int, Node*>& nodes);
    // Lets every origin reach every destination through intermediate k.
    void relaxThrough(std::size_t k);
    // Writes the dense tables into the nodes' route maps. All-or-nothing:
    // the new maps are built first and swapped in only when every one is.
    void storeRoutes() const;
    std::size_t size() const { return nodeat.size(); }

private:
    std::vector<Node*> nodeat;       // position -> node
    std::vector<Link*> firstlinks;   // every link that can start a route
    std::vector<int> hop;            // n x n, row = origin, column = destination
    std::vector<int> cost;           // n x n

    Row row(std::size_t i) { return {hop.data() + i * size(), cost.data() + i * size()}; }
    ConstRow row(std::size_t i) const {
        return {hop.data() + i * size(), cost.data() + i * size()};
    }
};

// The direct links, entered as initRoutes would enter them, but into the
// dense rows: the maps are written once, at the end.
RouteMatrix::RouteMatrix(const std::map<int, Node*>& nodes) {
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
void RouteMatrix::relaxThrough(std::size_t k) {
    const ConstRow through = std::as_const(*this).row(k);
    for (std::size_t i = 0; i < size(); ++i) {
        if (row(i).hop[k] == NOHOP) continue;
        relaxRow(row(i), through, k, 0, i);
        relaxRow(row(i), through, k, i + 1, size());
    }
}

void RouteMatrix::storeRoutes() const {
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

}  // namespace

void Network::setDefaultRoutes() {
    RouteMatrix routes(nodes);
    for (std::size_t k = 0; k < routes.size(); ++k) routes.relaxThrough(k);
    routes.storeRoutes();
}

// Wrapped cost sums can make the tables loop. A loop-free route has fewer
// links than there are nodes, so the walk gives up there instead of growing
// the path forever.
void Network::defaultPath(int src, int dst, std::vector<Link*>& path) const {
    path.clear();
    Node* node = getNode(src);
    Node* dest = getNode(dst);
    while (node != dest) {
        Link* link = nullptr;
        int cost = 0;
        node->getRoute(dest, link, cost);
        if (link == nullptr || path.size() + 1 == nodes.size())
            throw VelkApiException("no path to dest " + intToString(dst));
        path.push_back(link);
        node = link->dst;
    }
}
