#include "flow/chunklist.h"

#include <iostream>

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

ChunkList& ChunkList::operator=(const ChunkList& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
}

void ChunkList::push_back(const Flowchunk& c) {
    if (items.size() == items.capacity() && head > 0 && 2 * head >= items.size()) {
        const Flowchunk copy = c;  // c may lie in the part about to move
        compact();
        items.push_back(copy);
        return;
    }
    items.push_back(c);
}

void ChunkList::pop_front() {
    if (++head == items.size()) clear();
}

void ChunkList::pop_back() {
    items.pop_back();
    if (head == items.size()) clear();
}

ChunkList::iterator ChunkList::insert(iterator pos, const Flowchunk& c) {
    const std::size_t at = pos - items.data();
    const Flowchunk copy = c;
    items.insert(items.begin() + at, copy);
    return items.data() + at;
}

ChunkList::iterator ChunkList::erase(iterator first, iterator last) {
    const std::size_t at = first - items.data();
    items.erase(items.begin() + at, items.begin() + (last - items.data()));
    if (head == items.size()) {
        clear();
        return end();
    }
    return items.data() + at;
}

void ChunkList::splice(ChunkList& other) {
    if (&other == this) return;
    items.insert(items.end(), other.begin(), other.end());
    other.clear();
}

void ChunkList::compact() {
    items.erase(items.begin(), items.begin() + head);
    head = 0;
}

void copyList(const ChunkList& src, ChunkList& dst) {
    if (&src == &dst) return;
    dst.assign(src.begin(), src.end());  // reuses dst's nodes
}

void appendChunk(ChunkList& list, const Flowchunk& c) {
    if (!list.empty()) {
        Flowchunk& b = list.back();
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
