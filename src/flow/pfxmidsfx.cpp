#include "flow/pfxmidsfx.h"

#include <iterator>

void computePfxMidSfx(const ChunkList& list, PfxMidSfx& pms) {
    if (list.empty()) {  // nothing arrived: nothing to cut
        pms.pfx = pms.mid = pms.sfx = 0;
        return;
    }
    const Seq total = listLength(list);
    const Flowchunk& first = list.front();
    const Seq tail = list.back().hsn - floorPkt(list.back().hsn);
    if (onPktBoundary(first.lsn)) {
        pms.pfx = 0;
        pms.sfx = total < PKTSEQ ? total : tail;
        pms.mid = total - pms.sfx;
        return;
    }
    const Seq boundary = ceilPkt(first.lsn);
    // The whole list must lie inside the packet it began in to be all prefix:
    // a first chunk that ends early while later chunks run on past the
    // boundary still leaves packets and a suffix to cut.
    if (list.back().hsn < boundary || total < boundary - first.lsn + tail) {
        pms.pfx = total;
        pms.mid = 0;
        pms.sfx = 0;
    } else {
        pms.pfx = boundary - first.lsn;
        pms.sfx = tail;
        pms.mid = total - pms.sfx - pms.pfx;
    }
}

void applyPfxMidSfx(ChunkList& list, const PfxMidSfx& pms) {
    const bool pfxGone = pms.pfx < 1 || pms.pfxdrop;
    const bool sfxGone = pms.sfx < 1 || pms.sfxdrop;
    const Seq midEnd = pms.pfx + pms.mid;
    if (pfxGone && pms.middrop >= pms.mid) {
        if (sfxGone) list.clear();
        else cutRange(list, 0, midEnd);
        return;
    }
    // The tail is cut before the head so that the offsets stay valid.
    if (sfxGone) cutRange(list, midEnd - pms.middrop, midEnd + pms.sfx);
    else if (pms.middrop > 0) cutRange(list, midEnd - pms.middrop, midEnd);
    if (pfxGone) cutRange(list, 0, pms.pfx);
}

void cutRange(ChunkList& list, Seq a, Seq b) {
    if (a >= b) return;
    const auto first = seekOffset(list, a);
    const auto last = seekOffset(list, b);
    list.erase(first, last);
}

ChunkList::iterator seekOffset(ChunkList& list, Seq off) {
    if (list.empty() || off <= 0) return list.begin();
    Seq acc = 0;
    auto it = list.begin();
    while (it != list.end() && acc + it->length() <= off) {
        acc += it->length();
        ++it;
    }
    if (it == list.end() || acc == off) return it;
    // The second part is built in place, right after the chunk it comes from.
    const auto rest = list.emplace(std::next(it));
    it->splitAtSeq(*rest, it->lsn + off - acc);
    return rest;
}
