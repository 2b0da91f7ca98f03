#pragma once
// What sets the loss-recovery variants of the TCP source apart, one row of
// rules per variant: Tcpsrc runs one algorithm and asks its row at each
// point where the variants differ, so a new variant is a new row.

// The variants by the srctype the C interface takes.
enum class TcpVariant : int {
    NewReno = 0,  // partial acknowledgements resend the next hole
    Reno = 1,     // recovery ends with the first new acknowledgement
    Tahoe = 2,    // no fast recovery: back to one packet, go back and resend
};

// Where recovery ends (Tcpsrc::recover), as set by a fast retransmit or a
// timeout.
enum class RecoveryPoint {
    Kept,        // where it was
    WindowEnd,   // sndnxt: everything sent before the loss is acknowledged
    NextPacket,  // one packet past ackdsn: the first new acknowledgement
};

struct TcpVariantRules {
    // The third duplicate packet takes a fast retransmit only once recover
    // is passed: none for further losses of the window just recovered.
    bool oncePerWindow;
    // An acknowledgement chunk is cut at the third duplicate packet, so the
    // retransmit falls on it and not on the chunk's end.
    bool cutsAtThreshold;
    // Duplicates below the threshold let as many bytes beyond the window out.
    bool limitedTransmit;
    // A fast retransmit enters fast recovery; without, the window falls to
    // one packet and sending goes back to the lost one.
    bool fastRecovery;
    RecoveryPoint recoverAtRetransmit;
    // In recovery, a partial acknowledgement resends the next hole and
    // deflates the window by what it acknowledged.
    bool partialAckResends;
    // A timeout halves the window every time and keeps the duplicates
    // counted; without, it forgets them and halves the flight once in a
    // series of timeouts.
    bool timeoutHalvesWindow;
    RecoveryPoint recoverAtTimeout;
};

// The rules of srctype. A value of no variant (the connection check lets a
// negative one through) recovers as Reno does, but keeps its recovery point
// and is not cut at the third duplicate.
const TcpVariantRules& tcpVariantRules(int srctype);
