#pragma once
// The receiving end of a TCP connection: records which byte ranges have
// arrived, advances the cumulative acknowledgement point and answers every
// arriving packet with an acknowledgement on the reverse chain it heads.

#include <string>

#include "apps/app.h"

class Tcpsnk final : public App {
public:
    // Received ranges, ascending and disjoint; the front entry is the
    // in-order block [0, rcvdsn), the others lie beyond holes.
    ChunkList blocks{Flowchunk()};
    Seq rcvdsn = 0;      // every byte below it has arrived
    Flowchunk pending;   // held-back partial packet

    explicit Tcpsnk(Node* node);

    void update(double t, double dt, ChunkList* in, ChunkList* out) override;
    double idleUntil(double end) const override;
    Seq getRcvdSize() override;
    Seq getRcvdSn() override;
    void useStorage(ChunkPool* pool) override;
    std::string toString() override;

private:
    ChunkList arrivals;  // this step's data, reused so a step allocates nothing

    // k: the kind of acknowledgement, ChunkKind::Ack or ChunkKind::AckSn.
    void sendAck(ChunkList& acks, const Flowchunk& c, int k);
    void inOrder(ChunkList& acks, Flowchunk c);
    void outOfOrder(ChunkList& acks, const Flowchunk& c);
};
