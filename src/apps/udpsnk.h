#pragma once
// The receiving end of a UDP connection: counts what its chain delivers,
// holding back a trailing partial packet until the rest of it arrives.

#include <string>

#include "apps/app.h"

class Udpsnk final : public App {
public:
    Seq rcvhsn = 0;      // hsn of the last chunk received
    Flowchunk pending;   // held-back partial packet

    explicit Udpsnk(Node* node);

    void update(double t, double dt, ChunkList* in, ChunkList* out) override;
    Seq getRcvdSize() override;
    Seq getRcvdSn() override;
    std::string toString() override;
};
