#pragma once
// Ordered lists of chunks: application output, flow queues, transit and
// delivery lists. Every list is a queue in practice (taken from the front,
// added to or merged into at the back, cut rarely in the middle), so the
// chunks lie in one array that keeps its capacity: a list that has reached
// its working size allocates nothing more. The lists of a link's flows take
// their storage from the link's pool.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <utility>

#include "flow/chunkpool.h"
#include "flow/flowchunk.h"

class ChunkList {
public:
    using value_type = Flowchunk;
    using iterator = Flowchunk*;
    using const_iterator = const Flowchunk*;

    ChunkList() = default;
    // A list whose storage comes from, and goes back to, pool.
    explicit ChunkList(ChunkPool* from) : pool(from) {}
    ChunkList(std::initializer_list<Flowchunk> chunks) { assign(chunks.begin(), chunks.end()); }
    template <class It>
    ChunkList(It first, It last) {
        assign(first, last);
    }
    ChunkList(const ChunkList& other) { assign(other.begin(), other.end()); }
    // Copies the chunks; the list keeps its own pool.
    ChunkList& operator=(const ChunkList& other);
    // Moves take the storage with the pool it belongs to.
    ChunkList(ChunkList&& other) noexcept { swap(other); }
    ChunkList& operator=(ChunkList&& other) noexcept;
    ~ChunkList() { freeStorage(); }

    iterator begin() { return data + head; }
    iterator end() { return data + count; }
    const_iterator begin() const { return data + head; }
    const_iterator end() const { return data + count; }
    std::size_t size() const { return count - head; }
    bool empty() const { return head == count; }
    Flowchunk& front() { return data[head]; }
    Flowchunk& back() { return data[count - 1]; }
    const Flowchunk& front() const { return data[head]; }
    const Flowchunk& back() const { return data[count - 1]; }
    Flowchunk& operator[](std::size_t i) { return data[head + i]; }
    const Flowchunk& operator[](std::size_t i) const { return data[head + i]; }

    // A pooled list hands its storage back once it is empty; one without a
    // pool keeps it for the next chunks.
    void clear();
    // Empties the list but keeps its storage for the chunks about to come:
    // trim() then hands it back if none came.
    void discard() { head = count = 0; }
    void trim() {
        if (empty()) clear();
    }
    // The range must not lie in this list. Storage the chunks fit in is kept.
    template <class It>
    void assign(It first, It last) {
        const auto n = static_cast<std::size_t>(std::distance(first, last));
        if (n > 0 && n <= capacity())
            discard();
        else
            clear();
        reserve(n);
        for (; first != last; ++first) data[count++] = *first;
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
    // Appends other's chunks as they are, without merging, and empties other.
    void splice(ChunkList& other);
    // The same for an empty list: it takes other's storage too when both
    // draw on one pool, so that nothing is copied, taken or given back.
    void takeAll(ChunkList& other);
    // Takes the storage for the chunks from pool from now on.
    void usePool(ChunkPool* from);
    void swap(ChunkList& other) noexcept {
        std::swap(data, other.data);
        std::swap(head, other.head);
        std::swap(pool, other.pool);
        const std::uint32_t n = count, c = capclass;
        count = other.count;
        capclass = other.capclass;
        other.count = n;
        other.capclass = c;
    }

private:
    // Room for n chunks from the front of the storage on.
    void reserve(std::size_t n);
    // Room for one more chunk at the back: moves the chunks to the start of
    // the storage once the taken ones make up half of it, else grows it.
    void makeRoom();
    void freeStorage();

    // Chunks of storage held: a power of two, none without storage.
    std::uint32_t capacity() const { return data == nullptr ? 0 : std::uint32_t{1} << capclass; }
    void setCapacity(std::uint32_t cap);

    // The capacity is kept as its exponent beside the count, so that a list
    // takes 24 bytes: a flow holds four, and a large network millions.
    static constexpr int COUNTBITS = 27;
    static constexpr std::uint32_t MAXCHUNKS = std::uint32_t{1} << (COUNTBITS - 1);

    Flowchunk* data = nullptr;
    ChunkPool* pool = nullptr;
    std::uint32_t head = 0;                // chunks before it have been taken from the front
    std::uint32_t count : COUNTBITS = 0;   // one past the last chunk
    std::uint32_t capclass : 32 - COUNTBITS = 0;
};

static_assert(sizeof(ChunkList) == 24, "a list is three words");

void copyList(const ChunkList& src, ChunkList& dst);
void appendChunk(ChunkList& list, const Flowchunk& c);
void mergeList(const ChunkList& list, Flowchunk& agg);
Seq listLength(const ChunkList& list);
void reassemble(ChunkList& list, Flowchunk& pending);
void printList(const ChunkList& list);
void printList(const ChunkList& list, std::ostream& os);
