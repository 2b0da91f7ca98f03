#include "routing/routetable.h"

#include <algorithm>
#include <stdexcept>

#include "network/node.h"

RouteTable::const_iterator RouteTable::lowerBound(const Node* dest) const {
    return std::lower_bound(entries.begin(), entries.end(), dest->id,
                            [](const value_type& e, int id) { return e.first->id < id; });
}

RouteTable::const_iterator RouteTable::find(const Node* dest) const {
    const auto it = lowerBound(dest);
    return it != entries.end() && it->first == dest ? it : entries.end();
}

RouteTable::iterator RouteTable::find(const Node* dest) {
    return entries.begin() + (std::as_const(*this).find(dest) - entries.cbegin());
}

const RouteTableEntry& RouteTable::at(const Node* dest) const {
    const auto it = find(dest);
    if (it == entries.end()) throw std::out_of_range("no route to the node");
    return it->second;
}

RouteTableEntry& RouteTable::at(const Node* dest) {
    return const_cast<RouteTableEntry&>(std::as_const(*this).at(dest));
}

RouteTableEntry& RouteTable::operator[](Node* dest) {
    const auto at = entries.begin() + (lowerBound(dest) - entries.cbegin());
    if (at != entries.end() && at->first == dest) return at->second;
    return entries.insert(at, {dest, RouteTableEntry{}})->second;
}

void RouteTable::insert_or_assign(Node* dest, const RouteTableEntry& entry) { (*this)[dest] = entry; }

std::size_t RouteTable::erase(const Node* dest) {
    const auto it = find(dest);
    if (it == entries.end()) return 0;
    entries.erase(it);
    return 1;
}
