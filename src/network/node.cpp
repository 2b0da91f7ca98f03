#include "network/node.h"

#include "api/format.h"

std::string Node::toString() const { return intToString(id); }

Link* Node::getLinkTo(Node* n) const {
    auto it = outlinks.find(n);
    return it == outlinks.end() ? nullptr : it->second;
}
