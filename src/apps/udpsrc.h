#pragma once
// The sending end of a UDP connection: releases its data at a constant rate
// from starttime on, in whole packets, without any feedback.

#include <string>

#include "apps/app.h"

class Udpsrc final : public App {
public:
    int psz = 1024;         // wire bytes of one packet
    double srcrate = 0;     // sequence numbers (payload bytes) per second
    double starttime = 0;   // simulation time at which sending begins, seconds
    Seq datasize = 0;       // bytes to send
    Seq contsn = 0;         // bytes produced so far at the continuous rate
    Seq sentsn = 0;         // bytes released so far: floorPkt(contsn)

    Udpsrc(Node* node, double starttime, double srcrate, int datasize);

    void update(double t, double dt, ChunkList* in, ChunkList* out) override;
    double idleUntil(double end) const override;
    Seq getSentSize() override;
    Seq getSentSn() override;
    std::string toString() override;

private:
    void emit(ChunkList& to, Seq a, Seq b, double t0, double t1) const;
};
