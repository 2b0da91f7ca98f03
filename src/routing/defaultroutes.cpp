#include "routing/defaultroutes.h"

#include <climits>
#include <cstddef>
#include <memory>

#include "link/link.h"
#include "routing/relaxation.h"
#include "routing/routematrix.h"

namespace {

// Every entry is a least cost over routes, so at most the sum of all link
// costs, and the relaxation adds two entries: within an int, it never wraps.
bool sumsCanWrap(const std::map<int, Node*>& nodes) {
    long long total = 0;
    for (auto& [id, node] : nodes)
        for (auto& [neighbour, link] : node->outlinks) {
            if (link->linkcost < 1) return true;
            total += link->linkcost;
        }
    return 2 * total > INT_MAX;
}

std::shared_ptr<const RouteMatrix> relaxed(const std::map<int, Node*>& nodes, ThreadPool* pool) {
    Relaxation relaxation(nodes);
    relaxation.compute(pool);
    return relaxation.takeMatrix();
}

}  // namespace

void computeDefaultRoutes(const std::map<int, Node*>& nodes, ThreadPool* pool) {
    const std::shared_ptr<const RouteMatrix> matrix =
        sumsCanWrap(nodes) ? relaxed(nodes, pool) : std::make_shared<const RouteMatrix>(nodes);
    std::size_t position = 0;
    for (auto& [id, node] : nodes) node->routes = RouteTable(matrix, position++);
}
