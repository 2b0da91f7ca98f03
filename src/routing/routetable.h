#pragma once
// A node's route table: destination -> first link and cost, walked in
// ascending destination id. One sorted array of entries (24 bytes each,
// where a tree node took about 80 with its allocation), searched by halving;
// the tables of all nodes are written at once, in order, by the route
// computation.

#include <cstddef>
#include <utility>
#include <vector>

#include "routing/routetableentry.h"

class Node;

class RouteTable {
public:
    using value_type = std::pair<Node*, RouteTableEntry>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    iterator begin() { return entries.begin(); }
    iterator end() { return entries.end(); }
    const_iterator begin() const { return entries.begin(); }
    const_iterator end() const { return entries.end(); }
    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    void clear() { entries.clear(); }
    void swap(RouteTable& other) noexcept { entries.swap(other.entries); }

    iterator find(const Node* dest);
    const_iterator find(const Node* dest) const;
    std::size_t count(const Node* dest) const { return find(dest) != end() ? 1 : 0; }
    // The entry for dest; throws std::out_of_range when there is none.
    RouteTableEntry& at(const Node* dest);
    const RouteTableEntry& at(const Node* dest) const;
    // The entry for dest, made empty first when there is none.
    RouteTableEntry& operator[](Node* dest);
    void insert_or_assign(Node* dest, const RouteTableEntry& entry);
    std::size_t erase(const Node* dest);

    // For building a table in ascending destination id: room for n
    // entries, and an entry after every one there.
    void reserve(std::size_t n) { entries.reserve(n); }
    void append(Node* dest, const RouteTableEntry& entry) { entries.emplace_back(dest, entry); }

private:
    // The first entry whose destination id is not below dest's.
    const_iterator lowerBound(const Node* dest) const;

    std::vector<value_type> entries;
};
