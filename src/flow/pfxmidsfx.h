#pragma once
// The cut of one flow's arrivals of a step into prefix (tail of a packet
// begun earlier), middle (whole packets) and suffix (head of a packet that
// continues later), with what of each is dropped.

#include "flow/chunklist.h"

struct PfxMidSfx {
    int pfx = 0;           // sequence bytes before the first packet boundary
    int mid = 0;           // sequence bytes of whole packets
    int sfx = 0;           // sequence bytes after the last packet boundary
    bool pfxdrop = false;  // the prefix is dropped
    int middrop = 0;       // middle bytes dropped, a multiple of 1000, from the end of the middle
    bool sfxdrop = false;  // the suffix is dropped
};

void computePfxMidSfx(const ChunkList& list, PfxMidSfx& pms);
void applyPfxMidSfx(ChunkList& list, const PfxMidSfx& pms);
void cutRange(ChunkList& list, int a, int b);
ChunkList::iterator seekOffset(ChunkList& list, int off);
