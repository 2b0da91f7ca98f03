/*
 * Keeps flow chunks in one contiguous block, with the live ones between head and count, and builds
 * the stream operations on top of it. Removing at the front only advances head; the gap is
 * reclaimed when an insertion needs room. Blocks come from a ChunkPool if the list has one, else
 * from the heap, and a pooled list hands its block back as soon as it is empty. Growing or
 * emptying a list can therefore invalidate its iterators and references.
 */
#include "flow/chunklist.h"

#include <bit>
#include <cstring>
#include <iostream>
#include <new>
#include <type_traits>

namespace {

// A pause longer than this (seconds) before a chunk that starts a new packet
// begins a new burst, which keeps its own entry.
constexpr double COALESCE_PAUSE = 0.008;

// Whether c carries on where b ends, as the same kind of chunk.
bool continues(const Flowchunk& b, const Flowchunk& c) {
    if (c.lsn != b.hsn) return false;
    switch (c.type) {
    case ChunkKind::Data: return true;
    case ChunkKind::Ack: return b.type == ChunkKind::Ack;
    case ChunkKind::AckSn: return b.type == ChunkKind::AckSn && c.acksn == b.acksn;
    default: return false;
    }
}

}  // namespace

static_assert(std::is_trivially_copyable_v<Flowchunk>, "chunks are moved as bytes");

ChunkList& ChunkList::operator=(const ChunkList& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
}

ChunkList& ChunkList::operator=(ChunkList&& other) noexcept {
    if (this != &other) {
        ChunkList taken(std::move(other));
        swap(taken);
    }
    return *this;
}

void ChunkList::clear() {
    head = count = 0;
    if (pool != nullptr && data != nullptr) {
        pool->give(data, capacity());
        data = nullptr;
        capclass = 0;
    }
}

void ChunkList::usePool(ChunkPool* from) {
    if (from == pool) return;
    ChunkList moved(from);
    moved.assign(begin(), end());
    swap(moved);  // the old storage goes with moved
}

// Unlike clear, this gives up a heap block too; the capacity must be read before capclass is
// reset, as the pool is told it.
void ChunkList::freeStorage() {
    if (data == nullptr) return;
    if (pool != nullptr) pool->give(data, capacity());
    else ChunkPool::release(data);
    data = nullptr;
    head = count = capclass = 0;
}

// Makes room for n live chunks in total, not n more. With capacity 8, head 6 and count 8, a
// request for 4 slides the two live chunks to the front instead of allocating.
void ChunkList::reserve(std::size_t n) {
    const std::uint32_t cap = capacity();
    if (head + n <= cap) return;
    if (n <= cap) {  // fits once the taken chunks are gone
        std::memmove(data, data + head, size() * sizeof(Flowchunk));
        count -= head;
        head = 0;
        return;
    }
    if (n > MAXCHUNKS) throw std::bad_alloc();
    std::uint32_t grown = 0;
    const std::uint32_t want = static_cast<std::uint32_t>(n);
    Flowchunk* block = nullptr;
    if (pool != nullptr) {
        block = pool->take(want, grown);
    } else {
        grown = 1;
        while (grown < want) grown *= 2;
        block = ChunkPool::allocate(grown);
    }
    // Saved first because freeStorage zeroes head and count; the old block is released only once
    // its chunks are copied.
    const std::uint32_t live = count - head;
    if (live > 0) std::memcpy(block, data + head, live * sizeof(Flowchunk));
    freeStorage();
    data = block;
    setCapacity(grown);
    head = 0;
    count = live;
}

void ChunkList::setCapacity(std::uint32_t cap) {
    // Only the exponent is stored: a capacity of 8 gives class 3.
    capclass = static_cast<std::uint32_t>(std::countr_zero(cap));  // cap is a power of two
}

// Guarantees a free slot at data[count]. Sliding is chosen only if at least half the used slots
// are already taken, so a move never copies more chunks than were removed. With 8 slots full, head
// 4 slides four chunks, while head 3 asks reserve for 10 and so gets a larger block. An empty list
// asks for 1, since doubling 0 gives none.
void ChunkList::makeRoom() {
    if (count < capacity()) return;
    if (head > 0 && 2 * head >= count) {
        std::memmove(data, data + head, size() * sizeof(Flowchunk));
        count -= head;
        head = 0;
        return;
    }
    reserve(size() + 1 > 2 * size() ? size() + 1 : 2 * size());
}

void ChunkList::push_back(const Flowchunk& c) {
    const Flowchunk copy = c;  // c may lie in the part about to move
    makeRoom();
    data[count++] = copy;
}

void ChunkList::pop_front() {
    if (++head == count) clear();
}

void ChunkList::pop_back() {
    if (--count == head) clear();
}

ChunkList::iterator ChunkList::insert(iterator pos, const Flowchunk& c) {
    // Kept as an index because makeRoom may move the chunks and leave pos dangling.
    const std::size_t at = pos - begin();
    const Flowchunk copy = c;
    makeRoom();
    Flowchunk* p = begin() + at;
    std::memmove(p + 1, p, (end() - p) * sizeof(Flowchunk));
    *p = copy;
    ++count;
    return p;
}

ChunkList::iterator ChunkList::erase(iterator first, iterator last) {
    if (first == last) return first;
    const std::size_t at = first - begin();
    std::memmove(first, last, (end() - last) * sizeof(Flowchunk));
    count -= static_cast<std::uint32_t>(last - first);
    // Clearing may hand the block back, so the index can't be turned into an iterator here.
    if (empty()) {
        clear();
        return end();
    }
    return begin() + at;
}

void ChunkList::splice(ChunkList& other) {
    if (&other == this || other.empty()) return;
    reserve(size() + other.size());
    std::memcpy(end(), other.begin(), other.size() * sizeof(Flowchunk));
    count += static_cast<std::uint32_t>(other.size());
    other.clear();
}

void ChunkList::takeAll(ChunkList& other) {
    if (&other == this) return;
    if (!empty() || pool != other.pool) {
        splice(other);
        return;
    }
    // After the swap, other owns this list's emptied block and can refill it without allocating.
    clear();  // a list without a pool keeps its storage when emptied
    swap(other);
}

void copyList(const ChunkList& src, ChunkList& dst) {
    if (&src == &dst) return;
    dst.assign(src.begin(), src.end());  // reuses dst's nodes
}

void appendChunk(ChunkList& list, const Flowchunk& c) {
    if (!list.empty()) {
        Flowchunk& b = list.back();
        // A pause splits only between packets: a gap of 10 ms before a packet's first byte starts
        // a new entry, but the same gap inside a packet is still joined.
        const bool newBurst = c.stx > b.etx + COALESCE_PAUSE && onPktBoundary(c.lsn);
        if (continues(b, c) && !newBurst) {
            b.append(c);
            return;
        }
    }
    list.push_back(c);
}

void mergeList(const ChunkList& list, Flowchunk& agg) {
    for (const Flowchunk& c : list) agg.merge(c);
}

Seq listLength(const ChunkList& list) {
    Seq total = 0;
    for (const Flowchunk& c : list) total += c.length();
    return total;
}

// Leaves whole packets in list and moves a trailing fraction to pending for the next call; an
// empty list leaves pending as it is. pending must be emptied into the first chunk before the tail
// is examined, because the tail may fill it again, even from that same chunk.
void reassemble(ChunkList& list, Flowchunk& pending) {
    if (list.empty()) return;
    if (pending.size > 0) {  // the held-back bytes join this step's first chunk
        Flowchunk& first = list.front();
        pending.srx = first.srx;
        pending.stx = first.stx;
        pending.merge(first);
        first = pending;
        pending.reset();
    }
    Flowchunk& last = list.back();
    if (onPktBoundary(last.hsn)) return;
    // Less than a packet is held back whole. A longer chunk, say two and a half packets from a
    // boundary, is cut at the last boundary: two stay and the half waits.
    if (last.hsn < last.lsn + PKTSEQ) {
        pending = last;
        list.pop_back();
    } else {
        last.splitAtSeq(pending, floorPkt(last.hsn));
    }
}

void printList(const ChunkList& list) { printList(list, std::cout); }

void printList(const ChunkList& list, std::ostream& os) {
    if (list.empty()) os << "empty";
    for (const Flowchunk& c : list) os << ' ' << c;
    os << std::endl;
}
