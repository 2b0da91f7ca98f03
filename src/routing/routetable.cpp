/*
 * Keeps one node's routes in one of two forms: a view of its origin in a shared matrix, or entries
 * of its own sorted by destination id. Reads work on either form, and a set matrix decides which.
 * The first change to a view copies its routes into entries and lets go of the matrix, so other
 * tables sharing it are unaffected.
 */
#include "routing/routetable.h"

#include <algorithm>
#include <stdexcept>

#include "network/node.h"
#include "routing/routematrix.h"

namespace {

// The first of entries (sorted by destination id) whose id is not below dest's.
template <typename Entries>
auto lowerBound(Entries& entries, const Node* dest) {
    return std::lower_bound(entries.begin(), entries.end(), dest->id,
                            [](const auto& e, int id) { return e.first->id < id; });
}

}  // namespace

RouteTable::RouteTable(std::shared_ptr<const RouteMatrix> rows, std::size_t row) noexcept
    : matrix(std::move(rows)), origin(row) {}

// For a view this tests every destination, so it costs a full walk, not a stored count.
std::size_t RouteTable::size() const { return matrix ? matrix->routeCount(origin) : entries.size(); }

void RouteTable::clear() noexcept {
    matrix.reset();
    origin = 0;
    entries.clear();
}

void RouteTable::swap(RouteTable& other) noexcept {
    matrix.swap(other.matrix);
    std::swap(origin, other.origin);
    entries.swap(other.entries);
}

// The end of the positions, not the number of routes: a view's positions include destinations
// without a route, which nextFrom skips.
std::size_t RouteTable::limit() const { return matrix ? matrix->size() : entries.size(); }

std::size_t RouteTable::nextFrom(std::size_t from) const {
    return matrix ? matrix->nextRoute(origin, from) : from;
}

RouteTable::value_type RouteTable::entryAt(std::size_t at) const {
    if (matrix) return {matrix->nodeAt(at), matrix->route(origin, at)};
    return entries[at];
}

RouteTable::const_iterator RouteTable::find(const Node* dest) const {
    if (matrix) {
        const std::size_t at = matrix->positionOf(dest);
        return at < matrix->size() && matrix->route(origin, at).link != nullptr
                   ? const_iterator(this, at)
                   : end();
    }
    const auto it = lowerBound(entries, dest);
    return it != entries.end() && it->first == dest
               ? const_iterator(this, static_cast<std::size_t>(it - entries.begin()))
               : end();
}

RouteTableEntry RouteTable::at(const Node* dest) const {
    const auto it = find(dest);
    if (it == end()) throw std::out_of_range("no route to the node");
    return (*it).second;
}

// Reserves first: running out of memory leaves the view as it was.
void RouteTable::ownEntries() {
    if (!matrix) return;
    Entries own;
    own.reserve(size());
    // The walk goes in ascending id, so the copy is sorted as lowerBound needs. Positions shift:
    // routes at matrix positions 1 and 3 become entries 0 and 1.
    for (const value_type& entry : *this) own.push_back(entry);
    entries.swap(own);
    matrix.reset();
    origin = 0;
}

RouteTableEntry& RouteTable::operator[](Node* dest) {
    ownEntries();
    const auto at = lowerBound(entries, dest);
    if (at != entries.end() && at->first == dest) return at->second;
    return entries.insert(at, {dest, RouteTableEntry{}})->second;
}

void RouteTable::insert_or_assign(Node* dest, const RouteTableEntry& entry) { (*this)[dest] = entry; }

std::size_t RouteTable::erase(const Node* dest) {
    // Checked before ownEntries, so that erasing an absent route leaves a view shared. The
    // position found is not reused, as it may count matrix positions.
    if (find(dest) == end()) return 0;
    ownEntries();
    entries.erase(lowerBound(entries, dest));
    return 1;
}
