#include "apps/udpsrc.h"

#include "api/format.h"

namespace {

// Sources start every chunk with the variability of a nearly regular stream.
constexpr double SOURCE_CVSQ = 0.05;

}  // namespace

Udpsrc::Udpsrc(Node* node, double starttime, double srcrate, int datasize)
    : App(2, node), srcrate(srcrate), starttime(starttime), datasize(datasize) {}

void Udpsrc::update(double t, double dt, ChunkList*, ChunkList* out) {
    out->clear();
    if (starttime > t + dt) return;  // not started yet
    if (contsn == datasize) return;  // everything produced
    const int prev = sentsn;
    const double dur = (datasize - contsn) / srcrate;  // seconds the rest needs
    if (starttime >= t) {  // sending begins in this step
        if (t + dt - starttime >= dur) {
            contsn = datasize;
            sentsn = floorPkt(contsn);
            emit(*out, 0, sentsn, starttime, starttime + dur);
        } else {
            contsn = static_cast<int>((t + dt - starttime) * srcrate);
            sentsn = floorPkt(contsn);
            emit(*out, 0, sentsn, starttime, t + dt);
        }
    } else if (dt >= dur) {
        contsn = datasize;
        sentsn = floorPkt(contsn);
        emit(*out, prev, sentsn, t, t + dur);
    } else {
        contsn += static_cast<int>(srcrate * dt);
        sentsn = floorPkt(contsn);
        emit(*out, prev, sentsn, t, t + dt);
    }
    sentsize += listLength(*out);
}

// The whole packets [a, b), spread evenly over t0 to t1.
void Udpsrc::emit(ChunkList& out, int a, int b, double t0, double t1) const {
    if (a == b) return;
    Flowchunk c;
    c.type = 0;
    c.psz = psz;
    c.lsn = a;
    c.hsn = b;
    c.size = double((b - a) / PKTSEQ) * psz;
    c.stx = c.srx = t0;
    c.etx = c.erx = t1;
    c.cvsq = c.cvsq2 = SOURCE_CVSQ;
    appendChunk(out, c);
}

int Udpsrc::getSentSize() { return sentsize; }
int Udpsrc::getSentSn() { return sentsn; }
std::string Udpsrc::toString() { return "UDP_SRC" + intToString(id); }
