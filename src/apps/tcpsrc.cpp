#include "apps/tcpsrc.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "core/exceptions.h"
#include "core/format.h"

namespace {

// Lower bound of the retransmission timeout, and the timeout before any
// round-trip sample exists, seconds.
constexpr double MIN_RTO = 1.0;
// Upper bound of a backed-off timeout, seconds.
constexpr double MAX_RTO = 60.0;
// Duplicate-acknowledged bytes (three packets) that trigger a fast retransmit.
constexpr Seq DUP_THRESHOLD = 3 * PKTSEQ;
// Least slow-start threshold after a loss: two packets.
constexpr Seq MIN_SSTHRESH = 2 * PKTSEQ;
// A measurement is started half a packet past the highest byte sent, so it
// times the next packet that goes out.
constexpr Seq TIMED_OFFSET = PKTSEQ / 2;
// Timeout multiplier after a round-trip sample and at the start.
constexpr int INITIAL_BACKOFF = 2;

}  // namespace

Tcpsrc::Tcpsrc(int kind, Node* host, double start, Seq bytes)
    : App(AppKind::TcpSrc, host),
      srctype(kind),
      starttime(start),
      datasize(bytes),
      variant(tcpVariantRules(kind)) {}

Tcpsrc::Tcpsrc(TcpVariant kind, Node* host, double start, Seq bytes)
    : Tcpsrc(static_cast<int>(kind), host, start, bytes) {}

// The output list is this source's own out, where emitData writes.
void Tcpsrc::update(double t, double dt, ChunkList* in, ChunkList*) {
    out.clear();
    if (ackdsn == datasize) return;
    if (starttime > t + dt) return;
    if (starttime >= t) {  // first step: nothing can have been acknowledged
        start();
        sentsize += listLength(out);
        return;
    }
    if (in != nullptr) copyList(*in, acks);
    else acks.clear();
    reassemble(acks, pending);
    for (std::size_t i = 0; i < acks.size(); ++i) {
        // Everything is acknowledged: what follows can only duplicate it, and
        // a fast retransmit would send the packet past the end of the data.
        if (ackdsn == datasize) break;
        if (timerset && acks[i].srx >= rtxtime) timeout();
        const Flowchunk& c = acks[i];
        const bool stale = (c.type == ChunkKind::Ack && c.hsn <= ackdsn) ||
                           (c.type == ChunkKind::AckSn && c.acksn < ackdsn);
        if (stale) continue;
        cutAck(i);  // may insert behind i: read the chunk again
        if (inrecovery) recoveryAck(acks[i]);
        else normalAck(acks[i]);
    }
    if (timerset && t + dt >= rtxtime) timeout();
    if (sendNew(t + dt) && !timerset) restartTimer(t + dt);
    sentsize += listLength(out);
}

// Without acknowledgements a step only starts the source or fires the timer:
// every earlier step sent all its window allowed.
double Tcpsrc::idleUntil(double end) const {
    if (ackdsn == datasize) return std::numeric_limits<double>::infinity();  // until data is added
    if (starttime > end) return starttime;
    return timerset ? rtxtime : std::numeric_limits<double>::infinity();
}

// A TCP source sends whole packets only: a partial last packet is never
// acknowledged, so the transfer would never complete.
void Tcpsrc::checkDatasize(int n) {
    if (n <= 0) throw VelkApiException("datasize " + intToString(n) + " <=  0");
    if (n % PKTSEQ != 0)
        throw VelkApiException("datasize " + intToString(n) + " not a multiple of 1000");
}

Seq Tcpsrc::addAppData(int n) {
    checkDatasize(n);
    datasize += n;
    wake();  // a source that sent everything may send again
    return datasize;
}

void Tcpsrc::useStorage(ChunkPool* pool) {
    App::useStorage(pool);
    acks.usePool(pool);
}

Seq Tcpsrc::getSentSize() { return sentsize; }
Seq Tcpsrc::getSentSn() { return sentsn; }
Seq Tcpsrc::getAckdSn() { return ackdsn; }
Seq Tcpsrc::getCwSize() { return static_cast<Seq>(cwsize); }
std::string Tcpsrc::toString() { return "TCP_SRC" + intToString(id); }

// [a, b) as one burst at time, starting or stopping the round-trip
// measurement on the way.
void Tcpsrc::emitData(Seq a, Seq b, double time) {
    Flowchunk c = dataChunk(psz, a, b, time, time);
    if (timing && c.lsn < timedsn && timedsn <= c.hsn) {  // the measured byte goes again
        timing = false;
        nexttimedsn = sentsn + TIMED_OFFSET;
    }
    if (!timing && c.hsn >= nexttimedsn) {
        timing = true;
        timedsn = nexttimedsn;
        timesent = c.rxTimeAtSeq(timedsn);
    }
    appendChunk(out, c);
}

// The end of the usable window, in whole packets, and never past the data.
Seq Tcpsrc::limit() const {
    const Seq w = inflation + ackdsn + static_cast<Seq>(cwsize);
    return std::min(floorPkt(w), datasize);
}

bool Tcpsrc::sendFromNext(double time) {
    const Seq lim = limit();
    if (sndnxt >= lim) return false;
    emitData(sndnxt, lim, time);
    sndnxt = lim;
    sentsn = std::max(sentsn, lim);
    return true;
}

bool Tcpsrc::sendNew(double time) {
    const Seq lim = limit();
    if (sentsn >= lim) return false;
    // Unless a go-back resend is pending (sndnxt pulled back by a timeout or
    // a Tahoe retransmit), the window start moves along: otherwise the next
    // new acknowledgement would send this data again while it is in flight.
    if (sndnxt >= sentsn) sndnxt = std::max(sndnxt, lim);
    emitData(sentsn, lim, time);
    sentsn = lim;
    return true;
}

void Tcpsrc::start() {
    if (ackdsn != datasize && sendFromNext(starttime)) {
        timerset = true;
        rtxtime = starttime + MIN_RTO;
    }
}

bool Tcpsrc::newAck(const Flowchunk& c) {
    if (c.type == ChunkKind::AckSn && c.acksn > ackdsn) ackdsn = c.acksn;
    else if (c.type == ChunkKind::Ack && c.hsn > ackdsn) ackdsn = c.hsn;
    else return false;
    if (ackdsn == datasize) timerset = false;
    backedoff = false;
    dupbytes = 0;
    inflation = 0;  // limited transmit lasts only until the next new acknowledgement
    sndnxt = std::max(sndnxt, ackdsn);
    return true;
}

void Tcpsrc::increaseWindow(Seq n) {
    const double w = cwsize;
    const double s = ssthresh;
    const double grown = w + n;
    if (s >= grown) cwsize = grown;                              // slow start
    else if (s > w) cwsize = s + (grown - s) * PKTSEQ / s;  // crosses the threshold
    else cwsize = w + n * double(PKTSEQ) / w;               // congestion avoidance
}

void Tcpsrc::rttSample(double now) {
    const double r = now - timesent;
    if (srtt == 0) {
        srtt = r;
        rttvar = r / 2;
    } else {
        rttvar = 0.75 * rttvar + 0.25 * std::abs(srtt - r);
        srtt = 0.875 * srtt + 0.125 * r;
    }
    timing = false;
    nexttimedsn = sentsn + TIMED_OFFSET;
    // A packet sent once came back (a measurement never times a resent one):
    // the path works again, so later timeouts start from the base timeout.
    backoff = INITIAL_BACKOFF;
}

// Where the first event in acknowledgement c ends, so that each event falls
// on its own packet.
Seq Tcpsrc::eventEnd(const Flowchunk& c) const {
    const bool dup = c.isDupAckOf(ackdsn);
    if ((c.type == ChunkKind::AckSn && c.acksn > ackdsn) ||
        (c.type == ChunkKind::Ack && c.lsn > ackdsn) || (inrecovery && !dup))
        return std::min(c.hsn, c.lsn + PKTSEQ);  // one packet at a time
    if (!inrecovery && dup && ackdsn < sndnxt && dupbytes + c.length() >= DUP_THRESHOLD &&
        variant.cutsAtThreshold && takesFastRetransmit())
        return std::min(c.hsn, c.lsn + DUP_THRESHOLD - dupbytes);  // end at the third duplicate
    if (c.type == ChunkKind::Ack && timing && timedsn <= c.hsn) {
        const Seq x = ceilPkt(timedsn);  // sample exactly when the measured packet is acked
        if (c.lsn < x && x < c.hsn) return x;
    }
    return c.hsn;
}

// Shortens the acknowledgement at index i to its first event, or to where
// the timer expires in it; the rest goes into the list right behind it, to
// be walked next.
void Tcpsrc::cutAck(std::size_t i) {
    Flowchunk* c = &acks[i];
    Seq cut = eventEnd(*c);
    if (timerset && c->rxTimeAtSeq(cut) > rtxtime) {
        // The timer expires inside this piece: move the expiry onto a packet
        // edge, where the next piece takes the timeout.
        const Seq x = ceilPkt(c->seqAtRxTime(rtxtime));
        if (c->lsn < x && x < cut) {
            cut = x;
            rtxtime = c->rxTimeAtSeq(x);
        } else {
            rtxtime = c->erx;
        }
    }
    if (c->hsn > cut) {
        Flowchunk rest;
        c->splitAtSeq(rest, cut);
        acks.insert(c + 1, rest);
    }
}

void Tcpsrc::normalAck(const Flowchunk& c) {
    const Seq old = ackdsn;
    if (c.isDupAckOf(ackdsn)) {
        dupbytes += c.length();
        if (dupbytes >= DUP_THRESHOLD) {
            // Without a fast retransmit the window stays as it is: inflating
            // it by every further duplicate would grow it without bound.
            if (takesFastRetransmit()) fastRetransmit(c.erx);
        } else if (variant.limitedTransmit) {
            inflation = dupbytes;
        }
    } else if (newAck(c)) {
        increaseWindow(ackdsn - old);
        if (timing && timedsn <= ackdsn) rttSample(c.erx);
        if (sendFromNext(c.erx) && ackdsn < datasize) restartTimer(c.erx);
    }
}

// Whether the third duplicate packet is answered by a fast retransmit.
bool Tcpsrc::takesFastRetransmit() const { return !(variant.oncePerWindow && recover >= ackdsn); }

void Tcpsrc::fastRetransmit(double time) {
    emitData(ackdsn, ackdsn + PKTSEQ, time);
    if (!variant.fastRecovery) {  // start over from the lost packet
        ssthresh = cwsize / 2;
        cwsize = PKTSEQ;
        sndnxt = std::min(datasize, ackdsn + static_cast<Seq>(cwsize));
        dupbytes = 0;
        return;
    }
    inflation = 0;
    inrecovery = true;
    recover = recoveryPoint(variant.recoverAtRetransmit);
    partialrearmed = false;
    dupbytes = 0;
    flightend = sndnxt;
    ssthresh = std::max((sndnxt - ackdsn) / 2, MIN_SSTHRESH);
    cwsize = ssthresh + DUP_THRESHOLD;
    sendNew(time);
}

void Tcpsrc::recoveryAck(const Flowchunk& c) {
    const Seq old = ackdsn;
    if (c.isDupAckOf(ackdsn)) {
        cwsize += c.length();  // window inflation
        sendNew(c.erx);
        return;
    }
    if (!newAck(c)) return;
    if (timing && timedsn <= ackdsn) rttSample(c.erx);
    if (recover <= ackdsn) {  // full acknowledgement
        exitRecovery();
        if (recover < ackdsn) {
            increaseWindow(ackdsn - recover);
            if (sendFromNext(c.erx)) restartTimer(c.erx);
        }
    } else if (variant.partialAckResends) {  // partial: resend the next hole, deflate
        emitData(ackdsn, ackdsn + PKTSEQ, c.erx);
        cwsize = cwsize - (ackdsn - old) + PKTSEQ;
        if (!partialrearmed) {
            restartTimer(c.erx);
            partialrearmed = true;
        }
        sendNew(c.erx);
    }
}

// The recovery point that rule p sets now.
Seq Tcpsrc::recoveryPoint(RecoveryPoint p) const {
    switch (p) {
        case RecoveryPoint::WindowEnd: return sndnxt;
        case RecoveryPoint::NextPacket: return ackdsn + PKTSEQ;
        case RecoveryPoint::Kept: break;
    }
    return recover;
}

void Tcpsrc::exitRecovery() {
    inrecovery = false;
    dupbytes = 0;
    cwsize = ssthresh;
}

// The retransmission timer fired at rtxtime.
void Tcpsrc::timeout() {
    timing = false;
    nexttimedsn = sentsn + TIMED_OFFSET;
    if (variant.timeoutHalvesWindow) {
        ssthresh = cwsize / 2;
    } else {
        // Half the flight of the loss: in recovery that is the flight when
        // it began, not what the inflated window sent beyond the holes since.
        const Seq flight = (inrecovery ? flightend : sndnxt) - ackdsn;
        dupbytes = 0;
        if (!backedoff) {
            ssthresh = std::max(flight / 2, MIN_SSTHRESH);
            backedoff = true;
        }
    }
    inrecovery = false;
    recover = recoveryPoint(variant.recoverAtTimeout);
    cwsize = PKTSEQ;
    sndnxt = ackdsn + static_cast<Seq>(cwsize);
    emitData(ackdsn, sndnxt, rtxtime);
    timerset = true;
    rtxtime += std::min(MAX_RTO, std::max(MIN_RTO, backoff * (srtt + 4 * rttvar)));
    // Past this the product is capped at MAX_RTO anyway; doubling further
    // would overflow and collapse the spacing to MIN_RTO.
    if (backoff <= INT_MAX / 2) backoff *= 2;
}

double Tcpsrc::rto() const { return std::max(MIN_RTO, srtt + 4 * rttvar); }

void Tcpsrc::restartTimer(double x) {
    timerset = true;
    rtxtime = x + rto();
}
