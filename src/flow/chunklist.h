#pragma once
// Ordered lists of chunks: application output, flow queues, transit and
// delivery lists. Every list is a queue in practice (taken from the front,
// added to or merged into at the back, cut rarely in the middle), so the
// chunks lie in one array that keeps its capacity: a list that has reached
// its working size allocates nothing more.

#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <utility>
#include <vector>

#include "flow/flowchunk.h"

class ChunkList {
public:
    using value_type = Flowchunk;
    using iterator = Flowchunk*;
    using const_iterator = const Flowchunk*;

    ChunkList() = default;
    ChunkList(std::initializer_list<Flowchunk> chunks) : items(chunks) {}
    template <class It>
    ChunkList(It first, It last) : items(first, last) {}
    ChunkList(const ChunkList& other) : items(other.begin(), other.end()) {}
    ChunkList& operator=(const ChunkList& other);
    ChunkList(ChunkList&&) noexcept = default;
    ChunkList& operator=(ChunkList&&) noexcept = default;

    iterator begin() { return items.data() + head; }
    iterator end() { return items.data() + items.size(); }
    const_iterator begin() const { return items.data() + head; }
    const_iterator end() const { return items.data() + items.size(); }
    std::size_t size() const { return items.size() - head; }
    bool empty() const { return head == items.size(); }
    Flowchunk& front() { return items[head]; }
    Flowchunk& back() { return items.back(); }
    const Flowchunk& front() const { return items[head]; }
    const Flowchunk& back() const { return items.back(); }
    Flowchunk& operator[](std::size_t i) { return items[head + i]; }
    const Flowchunk& operator[](std::size_t i) const { return items[head + i]; }

    void clear() {
        items.clear();
        head = 0;
    }
    // The range must not lie in this list.
    template <class It>
    void assign(It first, It last) {
        items.assign(first, last);
        head = 0;
    }
    void push_back(const Flowchunk& c);
    void pop_front();
    void pop_back();
    // Inserts before pos; returns where the new chunk is. Iterators into the
    // list are no longer valid afterwards.
    iterator insert(iterator pos, const Flowchunk& c);
    iterator emplace(iterator pos) { return insert(pos, Flowchunk()); }
    iterator erase(iterator first, iterator last);
    iterator erase(iterator pos) { return erase(pos, pos + 1); }
    void swap(ChunkList& other) noexcept {
        items.swap(other.items);
        std::swap(head, other.head);
    }
    // Appends other's chunks as they are, without merging, and empties other.
    void splice(ChunkList& other);

private:
    // Moves the chunks to the start of the array once the taken ones make up
    // half of it, so that a queue's array stays as long as its longest content.
    void compact();

    std::vector<Flowchunk> items;
    std::size_t head = 0;  // chunks before it have been taken from the front
};

void copyList(const ChunkList& src, ChunkList& dst);
void appendChunk(ChunkList& list, const Flowchunk& c);
void mergeList(const ChunkList& list, Flowchunk& agg);
Seq listLength(const ChunkList& list);
void reassemble(ChunkList& list, Flowchunk& pending);
void printList(const ChunkList& list);
void printList(const ChunkList& list, std::ostream& os);
