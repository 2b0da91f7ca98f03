#pragma once
// One contiguous run of a flow's sequence numbers as it passes one point of
// the network during a time interval: the unit of traffic of the simulator.

#include <ostream>

#include "core/seq.h"

// Sequence numbers per packet; a packet's wire size is in the chunk's psz.
constexpr int PKTSEQ = 1000;

// Kinds of chunk, the values of Flowchunk::type. Named constants of the int
// the record holds (a scoped name, an int value), as the printouts and tests
// read the field as a number.
namespace ChunkKind {
enum : int {
    Data = 0,   // payload
    Ack = 1,    // acknowledges progressively up to hsn
    AckSn = 2,  // carries one acknowledgement number in acksn
};
}  // namespace ChunkKind

class Flowchunk {
public:
    int type = ChunkKind::Data;  // a ChunkKind
    int psz = 0;       // wire bytes of one packet (per 1000 sequence numbers)
    Seq lsn = 0;       // first sequence number
    Seq hsn = 0;       // one past the last sequence number
    Seq acksn = 0;     // acknowledgement number of a type-2 chunk
    double size = 0;   // wire bytes the chunk represents
    double lsize = 0;  // extent in the queue of the link that holds it
    double stx = 0;    // transmission interval, seconds
    double etx = 0;
    double srx = 0;    // reception interval, seconds
    double erx = 0;
    double rate = 0;   // arrival rate at a link, bytes per second
    double cvsq = 0;   // squared coefficient of variation of packet spacing
    double cvsq2 = 0;  // second variability value, read only by the merges

    void reset() { *this = Flowchunk(); }
    // No sequence range and no queue extent: carries nothing at all.
    bool isEmpty() const { return lsn == hsn && lsize == 0; }

    void merge(const Flowchunk& other);
    void append(const Flowchunk& other);

    Seq seqAtFraction(double& f) const;
    Seq seqAtRxTime(double t) const;
    double rxTimeAtSeq(Seq sn) const;

    // In every split this keeps the part before the split point and other
    // receives the part from it on; other's previous content is overwritten,
    // so other must be a different chunk.
    void splitAtFraction(Flowchunk& other, double f);
    void splitAtTime(Flowchunk& other, double t);
    void splitAtRxTime(Flowchunk& other, double tb);
    void splitAtSeq(Flowchunk& other, Seq sn);
    void splitAtLength(Flowchunk& other, Seq ln);
    void splitAtSize(Flowchunk& other, double sz);

    Seq length() const { return hsn - lsn; }
    bool isDupAckOf(Seq n) const { return type == ChunkKind::AckSn && acksn == n; }
    static bool lessCvsq(const Flowchunk& a, const Flowchunk& b) { return a.cvsq < b.cvsq; }
};

// "[lsn-hsn| acksn]"
std::ostream& operator<<(std::ostream& os, const Flowchunk& c);

inline Seq floorPkt(Seq x) { return x - x % PKTSEQ; }
inline Seq ceilPkt(Seq x) { return x % PKTSEQ == 0 ? x : x + PKTSEQ - x % PKTSEQ; }
inline bool onPktBoundary(Seq x) { return x % PKTSEQ == 0; }

// Diagnostics only: a relation that fails by no more than the tolerance
// prints one line on standard output; the computation goes on regardless.
void checkLeLe(const char* name, double a, double b, double c);
void checkLeLe(const char* name, Seq a, Seq b, Seq c);
void checkLtLt(const char* name, double a, double b, double c);
void checkLtLt(const char* name, Seq a, Seq b, Seq c);
