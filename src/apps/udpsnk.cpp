/*
 * Rounds the caller's list to whole packets before adding its length, so held-back bytes count
 * only in the step that completes them.
 */
#include "apps/udpsnk.h"

#include "core/format.h"

Udpsnk::Udpsnk(Node* host) : App(AppKind::UdpSnk, host) {}

void Udpsnk::update(double, double, ChunkList* in, ChunkList*) {
    if (in == nullptr) return;  // no chain attached: nothing can arrive
    reassemble(*in, pending);
    rcvdsize += listLength(*in);
    // An empty step keeps the previous value.
    if (!in->empty()) rcvhsn = in->back().hsn;
}

Seq Udpsnk::getRcvdSize() { return rcvdsize; }
Seq Udpsnk::getRcvdSn() { return rcvhsn; }
std::string Udpsnk::toString() { return "UDP_SNK" + intToString(id); }
