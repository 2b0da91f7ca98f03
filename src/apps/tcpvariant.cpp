/*
 * Holds one constant row of loss-recovery rules per TCP variant and picks the row for an integer
 * srctype. The rows have static lifetime, so a caller may keep the returned reference for as long
 * as it runs, as Tcpsrc does.
 */
#include "apps/tcpvariant.h"

namespace {

// The one row that also moves recover at a timeout: together with oncePerWindow, duplicates for
// data sent before the timeout start no further fast retransmit until recover is passed.
constexpr TcpVariantRules NEWRENO = {
    .oncePerWindow = true,
    .cutsAtThreshold = true,
    .limitedTransmit = true,
    .fastRecovery = true,
    .recoverAtRetransmit = RecoveryPoint::WindowEnd,
    .partialAckResends = true,
    .timeoutHalvesWindow = false,
    .recoverAtTimeout = RecoveryPoint::WindowEnd,
};

constexpr TcpVariantRules RENO = {
    .oncePerWindow = false,
    .cutsAtThreshold = true,
    .limitedTransmit = true,
    .fastRecovery = true,
    .recoverAtRetransmit = RecoveryPoint::NextPacket,
    .partialAckResends = false,  // cannot happen: recovery ends with the next new ack
    .timeoutHalvesWindow = false,
    .recoverAtTimeout = RecoveryPoint::Kept,
};

constexpr TcpVariantRules TAHOE = {
    .oncePerWindow = false,
    .cutsAtThreshold = true,
    .limitedTransmit = false,
    .fastRecovery = false,
    .recoverAtRetransmit = RecoveryPoint::Kept,
    .partialAckResends = false,
    .timeoutHalvesWindow = true,
    .recoverAtTimeout = RecoveryPoint::Kept,
};

constexpr TcpVariantRules UNNAMED = {
    .oncePerWindow = false,
    .cutsAtThreshold = false,
    .limitedTransmit = true,
    .fastRecovery = true,
    .recoverAtRetransmit = RecoveryPoint::Kept,
    .partialAckResends = false,
    .timeoutHalvesWindow = false,
    .recoverAtTimeout = RecoveryPoint::Kept,
};

}  // namespace

const TcpVariantRules& tcpVariantRules(int srctype) {
    // The enum's underlying type is fixed as int, so casting a value without an enumerator, such
    // as -1, is well defined and falls through to UNNAMED.
    switch (static_cast<TcpVariant>(srctype)) {
        case TcpVariant::NewReno: return NEWRENO;
        case TcpVariant::Reno: return RENO;
        case TcpVariant::Tahoe: return TAHOE;
    }
    return UNNAMED;
}
