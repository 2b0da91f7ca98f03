// Which bytes a loaded link drops: the fluid amount of the queue model is
// spread over the flows and realised as whole packets, except where a packet
// straddles the step boundary (its head is the suffix of one step's arrivals,
// its tail the prefix of a later one).

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/randomstream.h"
#include "link/flow.h"
#include "link/link.h"
#include "models/splitting.h"

// Raised each pass that leaves bytes to drop, so that the drop probability
// reaches 1 after at most ten such passes.
constexpr double DROPBONUS = 0.1;

namespace {

// Wire bytes of one packet of the flow's arrivals, from their first chunk.
int packetWire(const Flow* f) { return f->input->front().psz; }

// Wire bytes per sequence byte of the flow's arrivals.
double wirePerSeq(const Flow* f) { return packetWire(f) / static_cast<double>(PKTSEQ); }

// Whole middle packets of the flow still undropped.
// One step's arrivals of one flow: far fewer than 2^31 packets.
int undroppedPackets(const PfxMidSfx& p) { return static_cast<int>((p.mid - p.middrop) / PKTSEQ); }

}  // namespace

// The flows' numbers take their place in the stream (one per flow, unless
// drawn already), then the arrays the allocation fills are sized, in the
// order allocateDrops would draw and allocate: run later, on any thread, it
// then takes nothing from the stream and allocates nothing.
void Link::reserveDrops() {
    step.flownumbers.reset();
    if (!flowrnddrawn) step.flownumbers = reserveRandom(flows.size());
    work->draws.reserve(flows.size());
    work->droporder.reserve(flows.size());
}

// The numbers commitHead reserved in the link's place of the stream; an
// allocation run on its own takes them from where the stream stands.
void Link::drawFlowNumbers() {
    if (flowrnddrawn) return;
    RandomRange numbers = step.flownumbers ? *step.flownumbers : reserveRandom(flows.size());
    step.flownumbers.reset();
    for (Flow* f : flows) f->rnd = numbers.draw();
    flowrnddrawn = true;
}

double Link::allocateDrops(double drop) {
    drawFlowNumbers();
    const std::vector<Flowchunk>& arr = work->arr;
    std::vector<PfxMidSfx>& pms = work->pms;
    Seq midtotal = 0;
    double sfxtotal = 0;
    double pfxtotal = 0;
    for (size_t i = 0; i < flows.size(); ++i) {
        if (arr[i].size == 0) continue;
        const Flow* f = flows[i];
        PfxMidSfx& p = pms[i];
        computePfxMidSfx(*f->input, p);
        midtotal += (p.mid / PKTSEQ) * packetWire(f);
        sfxtotal += p.sfx * wirePerSeq(f);
        if (droppfx && f->droppfx && p.pfx > 0) {
            p.pfxdrop = true;
            pfxtotal += p.pfx * wirePerSeq(f);
        }
    }
    double left = drop - pfxtotal;
    if (left > midtotal + sfxtotal) {
        for (PfxMidSfx& p : pms) {
            p.middrop = p.mid;
            p.sfxdrop = true;
        }
        left -= midtotal + sfxtotal;
    } else if (left > midtotal) {
        for (PfxMidSfx& p : pms) p.middrop = p.mid;
        left -= midtotal;
        left -= dropSuffixes(sfxtotal, left);
    } else if (left > 0) {
        left -= dropWholePackets(midtotal, left);
    }
    // A flow whose packet head was dropped drops that packet's rest later.
    bool marked = false;
    for (size_t i = 0; i < flows.size(); ++i) {
        const PfxMidSfx& p = pms[i];
        bool mark = (p.sfxdrop && p.sfx >= 1) ||
                    (p.pfxdrop && p.pfx > 0 && p.mid == 0 && p.sfx == 0);
        flows[i]->droppfx = mark;
        marked = marked || mark;
    }
    droppfx = marked;
    return left;
}

// A pass gives each flow its chance in turn, and what is still to drop
// shrinks as it goes, so a flow visited early is more likely to lose packets
// than one visited late. Taken in the order of the flows' numbers, which are
// drawn afresh every step, no connection is favoured by its place in the
// link's list (the list follows creation order: later connections used to
// lose about half as much). Ties keep the list order.
void Link::orderFlowsByDraw() {
    std::vector<std::size_t>& droporder = work->droporder;
    droporder.resize(flows.size());
    for (std::size_t i = 0; i < flows.size(); ++i) droporder[i] = i;
    // A total order (ties by place), so the plain sort is deterministic and
    // needs no buffer: a step allocates nothing here.
    std::sort(droporder.begin(), droporder.end(), [&](std::size_t a, std::size_t b) {
        return flows[a]->rnd < flows[b]->rnd || (flows[a]->rnd == flows[b]->rnd && a < b);
    });
}

// Ends when R is covered, when no middle packet is left (M <= 0), or when no
// flow has a whole undropped packet of positive weight: once the bonus has
// raised p to 1 every pass drops at least one packet, so it cannot stall.
Seq Link::dropWholePackets(Seq mid, double left) {
    Seq R = static_cast<Seq>(std::ceil(left));
    Seq M = mid;
    double bonus = 0;
    Seq dropped = 0;
    // Each pass draws every flow's count from the same number: its normal
    // quantile is computed once.
    std::vector<UniformDraw>& draws = work->draws;
    draws.clear();
    for (const Flow* f : flows) draws.push_back({f->rnd});
    orderFlowsByDraw();
    const std::vector<std::size_t>& droporder = work->droporder;
    std::vector<PfxMidSfx>& pms = work->pms;
    while (R >= 1 && M > 0) {
        Seq R0 = R;
        bool eligible = false;
        for (std::size_t at = 0; at < droporder.size() && R >= 1; ++at) {
            const std::size_t i = droporder[at];
            PfxMidSfx& pm = pms[i];
            int npk = undroppedPackets(pm);
            // Without a whole packet left a flow cannot drop anything; without
            // packet weight it would divide by zero.
            if (npk < 1) continue;
            int w = packetWire(flows[i]);
            if (w <= 0) continue;
            eligible = true;
            double p = std::min(1.0, static_cast<double>(R) / M + bonus);
            int kp = binomial(npk, p, draws[i]);
            Seq over = (Seq{kp} * w - R) / w;  // packets beyond what covers R
            Seq dk = over < 1 ? kp : kp - over;
            Seq db = dk * w;
            R -= db;
            M -= db;
            pm.middrop += dk * PKTSEQ;
            dropped += db;
        }
        if (!eligible) break;
        if (R > 0 && R == R0) bonus += DROPBONUS;
    }
    return dropped;
}

// Ends when R is covered or when no undropped suffix is left; a rounding
// residue that keeps R just above 0 then stays in the caller's left.
double Link::dropSuffixes(double sfxtotal, double left) {
    double T = sfxtotal;
    double R = left;
    double bonus = 0;
    double dropped = 0;
    orderFlowsByDraw();
    const std::vector<std::size_t>& droporder = work->droporder;
    std::vector<PfxMidSfx>& pms = work->pms;
    while (R > 0) {
        // T reaches 0 only by rounding; every remaining suffix then goes.
        double p = T > 0 ? std::min(1.0, R / T + bonus) : 1.0;
        bool eligible = false;
        for (std::size_t at = 0; at < droporder.size() && R > 0; ++at) {
            const std::size_t i = droporder[at];
            PfxMidSfx& pm = pms[i];
            if (pm.sfxdrop || pm.sfx < 1) continue;
            eligible = true;
            pm.sfxdrop = flows[i]->rnd < p;
            if (!pm.sfxdrop) continue;
            double b = pm.sfx * wirePerSeq(flows[i]);
            R -= b;
            T -= b;
            dropped += b;
        }
        if (!eligible) break;
        if (R > 0) bonus += DROPBONUS;
    }
    return dropped;
}
