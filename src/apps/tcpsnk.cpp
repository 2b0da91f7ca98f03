#include "apps/tcpsnk.h"

#include <algorithm>
#include <limits>

#include "core/format.h"

namespace {

// Wire bytes of the acknowledgements for one packet of data.
constexpr int ACK_PSZ = 20;

}  // namespace

Tcpsnk::Tcpsnk(Node* host) : App(AppKind::TcpSnk, host) {}

void Tcpsnk::update(double, double, ChunkList* in, ChunkList* acks) {
    if (in != nullptr) copyList(*in, arrivals);
    else arrivals.clear();
    acks->clear();
    reassemble(arrivals, pending);
    rcvdsize += listLength(arrivals);
    for (const Flowchunk& c : arrivals) {
        if (c.lsn > blocks.front().hsn) outOfOrder(*acks, c);
        else inOrder(*acks, c);
    }
}

// A sink answers data only.
double Tcpsnk::idleUntil(double) const {
    return std::numeric_limits<double>::infinity();
}

// The acknowledgement leaves while the data arrives, so it takes the data's
// reception interval as both of its intervals.
void Tcpsnk::sendAck(ChunkList& acks, const Flowchunk& c, int k) {
    Flowchunk ack;
    ack.type = k;
    ack.psz = ACK_PSZ;
    ack.lsn = c.lsn;
    ack.hsn = c.hsn;
    ack.acksn = k == ChunkKind::AckSn ? rcvdsn : 0;
    ack.size = (ACK_PSZ * (c.hsn - c.lsn)) / double(PKTSEQ);
    ack.cvsq = c.cvsq;
    ack.cvsq2 = c.cvsq2;
    ack.stx = ack.srx = c.srx;
    ack.etx = ack.erx = c.erx;
    appendChunk(acks, ack);
}

// c starts at or below the acknowledgement point.
void Tcpsnk::inOrder(ChunkList& acks, Flowchunk c) {
    Flowchunk rest;
    Flowchunk& b = blocks.front();
    for (;;) {
        if (c.lsn < b.hsn) {  // repeats data already received
            if (c.hsn <= b.hsn) {
                sendAck(acks, c, ChunkKind::AckSn);
                return;
            }
            c.splitAtSeq(rest, b.hsn);
            sendAck(acks, c, ChunkKind::AckSn);
            c = rest;
            continue;
        }
        const auto n = std::next(blocks.begin());
        if (n == blocks.end() || c.hsn < n->lsn) {  // does not reach the next block
            b.hsn = c.hsn;
            rcvdsn = b.hsn;
            sendAck(acks, c, ChunkKind::Ack);
            return;
        }
        if (n->lsn - PKTSEQ <= b.hsn) {  // fills a hole of at most one packet
            const bool more = n->hsn < c.hsn;
            if (more) c.splitAtSeq(rest, n->hsn);
            b.hsn = n->hsn;
            rcvdsn = b.hsn;
            sendAck(acks, c, ChunkKind::AckSn);  // carries the jumped acknowledgement point
            blocks.erase(n);
            if (!more) return;
            c = rest;
            continue;
        }
        // The hole is longer: acknowledge up to its last packet, which the
        // rest then fills.
        c.splitAtSeq(rest, n->lsn - PKTSEQ);
        b.hsn = c.hsn;
        rcvdsn = b.hsn;
        sendAck(acks, c, ChunkKind::Ack);
        c = rest;
    }
}

// c starts beyond a hole: duplicates of the unchanged point, and a record
// of the range.
void Tcpsnk::outOfOrder(ChunkList& acks, const Flowchunk& c) {
    sendAck(acks, c, ChunkKind::AckSn);
    const auto e = std::find_if(blocks.begin(), blocks.end(),
                                [&](const Flowchunk& x) { return x.hsn >= c.lsn; });
    if (e == blocks.end()) {
        blocks.push_back(c);
    } else if (c.hsn < e->lsn) {
        blocks.insert(e, c);
    } else {
        e->lsn = std::min(e->lsn, c.lsn);
        e->hsn = std::max(e->hsn, c.hsn);
        auto n = std::next(e);
        while (n != blocks.end() && n->lsn <= e->hsn) {
            e->hsn = std::max(e->hsn, n->hsn);
            n = blocks.erase(n);
        }
    }
}

void Tcpsnk::useStorage(ChunkPool* pool) {
    App::useStorage(pool);
    arrivals.usePool(pool);
}

Seq Tcpsnk::getRcvdSize() { return rcvdsize; }
Seq Tcpsnk::getRcvdSn() { return rcvdsn; }
std::string Tcpsnk::toString() { return "TCP_SNK" + intToString(id); }
