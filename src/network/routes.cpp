// The network's route operations: default routes for every node, the paths
// connections follow (from the tables or given by the host), and the
// printout of a default route.

#include <cstddef>
#include <iostream>
#include <vector>

#include "core/exceptions.h"
#include "core/format.h"
#include "core/threadpool.h"
#include "link/link.h"
#include "network/network.h"
#include "network/node.h"
#include "routing/defaultroutes.h"
#include "routing/routewalk.h"

void Network::setDefaultRoutes() {
    computeDefaultRoutes(nodes, threadcount > 1 ? threads() : nullptr);
}

void Network::defaultPath(int src, int dst, std::vector<Link*>& path) const {
    path.clear();
    Node* source = getNode(src);
    Node* dest = getNode(dst);
    const Node* end =
        walkRoute(source, dest, nodes.size() - 1, [&](Link* link) { path.push_back(link); });
    if (end != dest) throw VelkApiException("no path to dest " + intToString(dst));
}

void Network::explicitPath(const int* ids, int len, std::vector<Link*>& path) const {
    if (len < 2) throw VelkApiException("len < 2");
    // The array comes from the host: a null one is a caller error, not a crash.
    if (ids == nullptr) throw VelkApiException("path is null");
    // The nodes as they are checked, so that each is looked up once: a large
    // network is built from millions of such paths.
    constexpr int SHORT = 16;
    Node* shortPath[SHORT];
    std::vector<Node*> longPath(len > SHORT ? static_cast<std::size_t>(len) : 0);
    Node** at = len > SHORT ? longPath.data() : shortPath;
    for (int i = 0; i < len; ++i) {
        for (int e = 0; e < i; ++e)
            if (ids[e] == ids[i])
                throw VelkApiException("path error: node " + intToString(ids[i]) + " repeated");
        at[i] = getNode(ids[i]);
    }
    path.clear();
    for (int i = 0; i + 1 < len; ++i) {
        Link* link = at[i]->getLinkTo(at[i + 1]);
        if (link == nullptr)
            throw VelkApiException("path error: link " + intToString(ids[i]) + "->" +
                                   intToString(ids[i + 1]) + " not present");
        path.push_back(link);
    }
}

int Network::printDefaultRoute(int src, int dst) const {
    Node* source = getNode(src);
    Node* dest = getNode(dst);
    std::cout << "Default route from node " << intToString(src) << " to node " << intToString(dst)
              << ":  ";
    const char* separator = "";
    const Node* end = walkRoute(source, dest, nodes.size() - 1, [&](Link* link) {
        std::cout << separator << link->toString();
        separator = ", ";
    });
    std::cout << std::endl;
    return end == dest ? 0 : -1;
}
