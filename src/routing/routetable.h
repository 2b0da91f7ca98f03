#pragma once
// A node's route table: destination -> first link and cost, walked in
// ascending destination id. Default routes leave it a view of the node's
// routes in the computation's shared matrix (no entries of its own, however
// many nodes view the matrix); a table changed afterwards takes its entries
// into a sorted array of its own (24 bytes an entry, searched by halving),
// so that the shared matrix never changes.

#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "routing/routetableentry.h"

class Node;
class RouteMatrix;

class RouteTable {
public:
    using value_type = std::pair<Node*, RouteTableEntry>;

    // Walks the entries. A row holds no pairs to refer to, so the iterator
    // keeps the one it stands at: what * gives lives as long as the
    // iterator does, which a loop over the table, written as for a map
    // (const auto& or auto&), needs.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = RouteTable::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = const value_type&;
        using pointer = const value_type*;

        const_iterator() = default;
        reference operator*() const {
            current = table->entryAt(at);
            return current;
        }
        pointer operator->() const { return &**this; }
        const_iterator& operator++() {
            at = table->nextFrom(at + 1);
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const {
            return table == other.table && at == other.at;
        }

    private:
        friend class RouteTable;
        const_iterator(const RouteTable* of, std::size_t index) : table(of), at(index) {}
        const RouteTable* table = nullptr;
        std::size_t at = 0;  // position in the row, or index in the own entries
        mutable value_type current{};
    };
    using iterator = const_iterator;

    RouteTable() = default;
    // A view of the origin's routes in matrix.
    RouteTable(std::shared_ptr<const RouteMatrix> matrix, std::size_t origin) noexcept;

    const_iterator begin() const { return {this, nextFrom(0)}; }
    const_iterator end() const { return {this, limit()}; }
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    void clear() noexcept;
    void swap(RouteTable& other) noexcept;

    const_iterator find(const Node* dest) const;
    std::size_t count(const Node* dest) const { return find(dest) != end() ? 1 : 0; }
    // The entry for dest; throws std::out_of_range when there is none.
    RouteTableEntry at(const Node* dest) const;
    // The entry for dest, made empty first when there is none.
    RouteTableEntry& operator[](Node* dest);
    void insert_or_assign(Node* dest, const RouteTableEntry& entry);
    std::size_t erase(const Node* dest);

private:
    using Entries = std::vector<value_type>;

    std::shared_ptr<const RouteMatrix> matrix;  // null: the entries are the table's own
    std::size_t origin = 0;                     // the row viewed
    Entries entries;

    // Where iteration ends, the first entry at or after from, and the entry
    // there: positions in the row, or indices in the own entries.
    std::size_t limit() const;
    std::size_t nextFrom(std::size_t from) const;
    value_type entryAt(std::size_t at) const;
    // Copies the viewed row into own entries, before a change.
    void ownEntries();
};
