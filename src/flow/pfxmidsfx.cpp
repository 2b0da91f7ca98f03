#include "flow/pfxmidsfx.h"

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

void applyPfxMidSfx(ChunkList& list, const PfxMidSfx& pms, std::size_t from) {
    const bool pfxGone = pms.pfx < 1 || pms.pfxdrop;
    const bool sfxGone = pms.sfx < 1 || pms.sfxdrop;
    const Seq midEnd = pms.pfx + pms.mid;
    if (pfxGone && pms.middrop >= pms.mid) {
        if (sfxGone) list.erase(list.begin() + from, list.end());
        else cutRange(list, 0, midEnd, from);
        return;
    }
    // The tail is cut before the head so that the offsets stay valid.
    if (sfxGone) cutRange(list, midEnd - pms.middrop, midEnd + pms.sfx, from);
    else if (pms.middrop > 0) cutRange(list, midEnd - pms.middrop, midEnd, from);
    if (pfxGone) cutRange(list, 0, pms.pfx, from);
}

void cutRange(ChunkList& list, Seq a, Seq b, std::size_t from) {
    if (a >= b) return;
    // The second seek may insert a chunk, but only at or after the first's.
    const std::size_t first = seekOffset(list, a, from) - list.begin();
    const auto last = seekOffset(list, b, from);
    list.erase(list.begin() + first, last);
}

ChunkList::iterator seekOffset(ChunkList& list, Seq off, std::size_t from) {
    if (list.size() <= from || off <= 0) return list.begin() + from;
    Seq acc = 0;
    std::size_t i = from;
    while (i < list.size() && acc + list[i].length() <= off) {
        acc += list[i].length();
        ++i;
    }
    if (i == list.size() || acc == off) return list.begin() + i;
    // The second part is built in place, right after the chunk it comes from.
    const auto rest = list.emplace(list.begin() + i + 1);
    list[i].splitAtSeq(*rest, list[i].lsn + off - acc);
    return rest;
}
