#pragma once
// The cut of one flow's arrivals of a step into prefix (tail of a packet
// begun earlier), middle (whole packets) and suffix (head of a packet that
// continues later), with what of each is dropped.

#include "flow/chunklist.h"

struct PfxMidSfx {
    Seq pfx = 0;           // sequence bytes before the first packet boundary
    Seq mid = 0;           // sequence bytes of whole packets
    Seq sfx = 0;           // sequence bytes after the last packet boundary
    bool pfxdrop = false;  // the prefix is dropped
    Seq middrop = 0;       // middle bytes dropped, a multiple of 1000, from the end of the middle
    bool sfxdrop = false;  // the suffix is dropped
};

void computePfxMidSfx(const ChunkList& list, PfxMidSfx& pms);
// The cuts count their offsets from the chunk at index from, and leave the
// chunks before it alone.
void applyPfxMidSfx(ChunkList& list, const PfxMidSfx& pms, std::size_t from = 0);
void cutRange(ChunkList& list, Seq a, Seq b, std::size_t from = 0);
// The chunk that starts at offset off, split out of the one holding it if
// need be; the end when off is at or past the end.
ChunkList::iterator seekOffset(ChunkList& list, Seq off, std::size_t from = 0);
