#pragma once
// The sending end of a TCP connection: window-based congestion control with
// slow start, congestion avoidance, fast retransmit and recovery in three
// variants, an adaptive retransmission timer and one round-trip measurement
// at a time, driven by the acknowledgement chunks its sink sends back.

#include <cstddef>
#include <string>

#include "apps/app.h"
#include "apps/tcpvariant.h"

class Tcpsrc final : public App {
public:
    int srctype = 0;           // a TcpVariant, or a value of none
    double starttime = 0;      // time of the first transmission, seconds
    int psz = 1024;            // wire bytes per packet
    Flowchunk pending;         // held-back partial acknowledgement chunk
    Seq datasize = 0;          // total bytes to send
    Seq sndnxt = 0;            // next byte to send from the window start
    Seq ackdsn = 0;            // highest cumulative acknowledgement
    double ssthresh = 200000;  // slow-start threshold, bytes
    double cwsize = 1000;      // congestion window, bytes
    Seq sentsn = 0;            // one past the highest byte ever sent
    double srtt = 0;           // smoothed round-trip time; 0 means no sample yet
    double rttvar = 0;         // round-trip time variation
    bool timing = false;       // a round-trip measurement is running
    double timesent = 0;       // when the measured byte was sent
    Seq timedsn = 0;           // the measured byte
    Seq nexttimedsn = 500;     // where the next measurement starts
    bool timerset = false;     // the retransmission timer runs
    double rtxtime = 0;        // when the retransmission timer expires
    bool backedoff = false;    // ssthresh already lowered by a timeout since the last new ack
    int backoff = 2;           // timeout multiplier; doubled at every timeout, reset by a sample
    bool inrecovery = false;   // fast recovery is in progress
    Seq dupbytes = 0;          // duplicate-acknowledged bytes since the last new ack
    Seq inflation = 0;         // extra usable window (limited transmit)
    Seq recover = 0;           // recovery ends when ackdsn reaches it
    bool partialrearmed = false;  // a partial ack already restarted the timer in this recovery
    // sndnxt at the fast retransmit: the flight a timeout during recovery
    // halves. sndnxt itself moves on with what the inflated window sends.
    Seq flightend = 0;

    Tcpsrc(int srctype, Node* node, double starttime, Seq datasize);
    Tcpsrc(TcpVariant variant, Node* node, double starttime, Seq datasize);

    void update(double t, double dt, ChunkList* in, ChunkList* out) override;
    double idleUntil(double end) const override;
    // Rejects a data size that is not a positive number of whole packets.
    static void checkDatasize(int n);
    Seq addAppData(int n) override;
    Seq getSentSize() override;
    Seq getSentSn() override;
    Seq getAckdSn() override;
    Seq getCwSize() override;
    void useStorage(ChunkPool* pool) override;
    std::string toString() override;

    // The steps of the congestion control, public so that each can be
    // driven on its own.
    void emitData(Seq a, Seq b, double time);
    Seq limit() const;
    bool sendFromNext(double time);
    bool sendNew(double time);
    void start();
    bool newAck(const Flowchunk& c);
    void increaseWindow(Seq n);
    void rttSample(double now);
    Seq eventEnd(const Flowchunk& c) const;
    void cutAck(std::size_t i);
    void normalAck(const Flowchunk& c);
    bool takesFastRetransmit() const;
    void fastRetransmit(double time);
    Seq recoveryPoint(RecoveryPoint p) const;
    void recoveryAck(const Flowchunk& c);
    void exitRecovery();
    void timeout();
    double rto() const;
    void restartTimer(double x);

private:
    const TcpVariantRules& variant;  // srctype's rules, chosen at construction
    ChunkList acks;  // this step's acknowledgements, reused so a step allocates nothing
};
