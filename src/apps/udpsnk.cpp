#include "apps/udpsnk.h"

#include "api/format.h"

Udpsnk::Udpsnk(Node* node) : App(3, node) {}

void Udpsnk::update(double, double, ChunkList* in, ChunkList*) {
    if (in == nullptr) return;  // no chain attached: nothing can arrive
    reassemble(*in, pending);
    rcvdsize += listLength(*in);
    if (!in->empty()) rcvhsn = in->back().hsn;
}

Seq Udpsnk::getRcvdSize() { return rcvdsize; }
Seq Udpsnk::getRcvdSn() { return rcvhsn; }
std::string Udpsnk::toString() { return "UDP_SNK" + intToString(id); }
