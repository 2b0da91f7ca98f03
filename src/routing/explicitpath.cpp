// Routes given by the caller as node-id arrays, and the printout of a
// default route.

#include <cstddef>
#include <iostream>
#include <vector>

#include "api/exceptions.h"
#include "api/format.h"
#include "link/link.h"
#include "network/network.h"
#include "network/node.h"

void Network::explicitPath(const int* ids, int len, std::vector<Link*>& path) const {
    if (len < 2) throw VelkApiException("len < 2");
    // The array comes from the host: a null one is a caller error, not a crash.
    if (ids == nullptr) throw VelkApiException("path is null");
    for (int i = 0; i < len; ++i) {
        for (int e = 0; e < i; ++e)
            if (ids[e] == ids[i])
                throw VelkApiException("path error: node " + intToString(ids[i]) + " repeated");
        getNode(ids[i]);
    }
    path.clear();
    for (int i = 0; i + 1 < len; ++i) {
        Link* link = getNode(ids[i])->getLinkTo(getNode(ids[i + 1]));
        if (link == nullptr)
            throw VelkApiException("path error: link " + intToString(ids[i]) + "->" +
                                   intToString(ids[i + 1]) + " not present");
        path.push_back(link);
    }
}

// Like defaultPath, the walk stops where a loop-free route would have used
// every node, because wrapped cost sums can make the tables loop.
int Network::printDefaultRoute(int src, int dst) const {
    Node* source = getNode(src);
    Node* dest = getNode(dst);
    std::cout << "Default route from node " << intToString(src) << " to node " << intToString(dst)
              << ":  ";
    Node* node = source;
    Link* link = nullptr;
    int cost = 0;
    node->getRoute(dest, link, cost);
    for (std::size_t links = 0; node != dest && link != nullptr && links + 1 < nodes.size();
         ++links) {
        if (links > 0) std::cout << ", ";
        std::cout << link->toString();
        node = link->dst;
        node->getRoute(dest, link, cost);
    }
    std::cout << std::endl;
    return node == dest ? 0 : -1;
}
