#include "apps/udpsrc.h"

#include <limits>

#include "core/format.h"

Udpsrc::Udpsrc(Node* host, double start, double rate, int bytes)
    : App(AppKind::UdpSrc, host), srcrate(rate), starttime(start), datasize(bytes) {}

void Udpsrc::update(double t, double dt, ChunkList*, ChunkList* outlist) {
    outlist->clear();
    if (starttime > t + dt) return;  // not started yet
    if (contsn == datasize) return;  // everything produced
    const Seq prev = sentsn;
    const double dur = (datasize - contsn) / srcrate;  // seconds the rest needs
    // Only the time after starttime counts here, so the range starts at 0.
    if (starttime >= t) {  // sending begins in this step
        if (t + dt - starttime >= dur) {
            contsn = datasize;
            sentsn = floorPkt(contsn);
            emit(*outlist, 0, sentsn, starttime, starttime + dur);
        } else {
            contsn = static_cast<Seq>((t + dt - starttime) * srcrate);
            sentsn = floorPkt(contsn);
            emit(*outlist, 0, sentsn, starttime, t + dt);
        }
    } else if (dt >= dur) {
        contsn = datasize;
        sentsn = floorPkt(contsn);
        emit(*outlist, prev, sentsn, t, t + dur);
    } else {
        // At 1500 bytes per step, the first step releases [0, 1000) and the second, reaching 3000,
        // releases [1000, 3000).
        contsn += static_cast<Seq>(srcrate * dt);
        sentsn = floorPkt(contsn);
        emit(*outlist, prev, sentsn, t, t + dt);
    }
    sentsize += listLength(*outlist);
}

// A started source emits in every step until everything is produced.
double Udpsrc::idleUntil(double end) const {
    if (starttime > end) return starttime;
    if (contsn == datasize) return std::numeric_limits<double>::infinity();
    return -std::numeric_limits<double>::infinity();
}

// The whole packets [a, b), spread evenly over t0 to t1.
void Udpsrc::emit(ChunkList& to, Seq a, Seq b, double t0, double t1) const {
    // The step completed no packet, so no empty chunk enters the list.
    if (a == b) return;
    appendChunk(to, dataChunk(psz, a, b, t0, t1));
}

Seq Udpsrc::getSentSize() { return sentsize; }
Seq Udpsrc::getSentSn() { return sentsn; }
std::string Udpsrc::toString() { return "UDP_SRC" + intToString(id); }
