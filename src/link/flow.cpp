#include "link/flow.h"

#include <algorithm>

#include "apps/app.h"
#include "link/flowstore.h"
#include "link/link.h"

// Byte and time tolerance of service and delivery: a chunk within it of the
// budget or of the delivery threshold counts as fitting.
constexpr double FLOWEPS = 0.0001;

Flow::Flow(int position, App* head, Link* at)
    : type(position),
      link(at),
      app(head),
      queue(at != nullptr ? &at->pool : nullptr),
      transit(at != nullptr ? &at->pool : nullptr),
      delivered(at != nullptr ? &at->pool : nullptr),
      sent(at != nullptr ? &at->pool : nullptr) {}

Flow* Flow::make(int position, App* head, Link* at) {
    if (at != nullptr && at->flowstore != nullptr) return at->flowstore->make(position, head, at);
    return new Flow(position, head, at);
}

// A flow made in the store must not reach delete, so its link must still exist and keep its
// flowstore set at this point. The reverse is harmless: the store hands a heap flow back to the
// heap.
void Flow::destroy(Flow* f) {
    if (f != nullptr && f->link != nullptr && f->link->flowstore != nullptr)
        f->link->flowstore->destroy(f);
    else
        delete f;
}

void Flow::wake() const { link->wake(slot); }

// Only the first flow of a chain steps the application; otherwise it would be stepped again at
// every hop.
void Flow::updateApp(double time, double dt) {
    if (prev != nullptr) return;
    app->update(time, dt, app->inflow != nullptr ? &app->inflow->delivered : nullptr, &app->out);
}

void Flow::enqueue(const PfxMidSfx& pms, double arrived, double dropped) {
    Seq total = listLength(*input);
    Seq drop = pms.middrop + (pms.pfxdrop ? pms.pfx : 0) + (pms.sfxdrop ? pms.sfx : 0);
    double span = arrived - dropped;
    if (total == drop) {
        addGap(queue, span);  // nothing of this flow is accepted
        return;
    }
    // The accepted part goes straight onto the back of the queue, cut there.
    const std::size_t from = queue.size();
    for (const Flowchunk& c : *input) queue.push_back(c);
    if (drop != 0) {
        applyPfxMidSfx(queue, pms, from);
        total -= drop;
    }
    for (std::size_t i = from; i < queue.size(); ++i) {
        Flowchunk& c = queue[i];
        // Queue length is shared out by sequence length, not by the flow's own wire bytes: with a
        // span of 2000, accepted chunks of 1000 and 3000 sequence bytes get 500 and 1500. total is
        // not zero here, as the case of nothing accepted has returned.
        c.lsize = static_cast<double>(c.hsn - c.lsn) / total * span;
    }
}

void Flow::serve(double time, double dt, double budget, double idle) {
    serve(time, dt, budget, idle, time);
}

void Flow::serve(double time, double dt, double budget, double idle, double from) {
    sent.clear();
    if (budget < FLOWEPS) return;
    takeFront(queue, sent, budget);
    if (!sent.empty()) layOut(time, dt, budget, idle, from);
}

void Flow::addGap(ChunkList& queue, double span) {
    Flowchunk gap;
    gap.lsize = span;
    queue.push_back(gap);
}

void Flow::serveGaps(ChunkList& queue, double budget) {
    ChunkList none;  // gaps carry no bytes: nothing is sent, nothing allocated
    if (budget < FLOWEPS) return;
    takeFront(queue, none, budget);
}

// With a budget of 1500 and chunks of 1000 and 800 queue bytes, the first moves whole and the
// second is split at 500, its remaining 300 staying at the front. Gap chunks use up budget but add
// nothing to sent.
void Flow::takeFront(ChunkList& queue, ChunkList& sent, double budget) {
    double acc = 0;
    while (!queue.empty()) {
        Flowchunk& c = queue.front();
        if (budget + FLOWEPS < acc + c.lsize) {
            Flowchunk rest;
            c.splitAtSize(rest, budget - acc);
            if (c.size > 0) appendChunk(sent, c);
            acc += c.lsize;
            if (rest.hsn == rest.lsn && rest.lsn != 0) {
                // No sequence numbers left: what remains only holds queue time.
                double lsize = rest.lsize;
                rest.reset();
                rest.lsize = lsize;
            }
            c = rest;
            break;
        }
        acc += c.lsize;
        if (c.size > 0)
            moveFront(queue, sent);
        else
            queue.pop_front();
        // Going on with less than the tolerance left could split a sliver off the next chunk.
        if (budget - acc < FLOWEPS) break;
    }
}

void Flow::layOut(double time, double dt, double budget, double idle, double from) {
    const bool clocked = from < time && clockedfrom < sent.front().srx;
    double s = clocked ? std::max(clockedfrom, from) : std::max(sent.front().srx, from);
    double busy = time + dt - idle - s;
    for (Flowchunk& c : sent) {
        c.stx = s;
        c.etx = s + c.lsize / budget * busy;
        s = c.etx;
    }
    if (clocked) {
        // An application's output read a step late: a TCP source stamps what
        // a step's acknowledgements release with the instant the last of them
        // ended, near the step's end, where its service would straddle the
        // next hop's step boundary and split at random between two of its
        // steps. Its packets went out as the acknowledgements came: laid out
        // from the first of them, it reaches the next hop in their step. It
        // still ends no earlier than it was sent.
        for (Flowchunk& c : sent) c.etx = std::max(c.erx, c.etx);
        return;
    }
    if (sent.front().stx < sent.back().erx) {
        // No chunk leaves before it has been received here.
        for (Flowchunk& c : sent) {
            c.stx = std::max(c.srx, c.stx);
            c.etx = std::max(c.erx, c.etx);
        }
    }
}

void Flow::deliver(double time, double dt, ChunkList& out) {
    // Last step's delivery goes; its storage takes this step's.
    out.discard();
    deliverInto(time, dt, out);
    out.trim();
}

void Flow::deliverInto(double time, double dt, ChunkList& out) {
    double pd = link->propdelay;
    double thr = time + dt - pd;  // latest transmission time that arrives within the step
    while (!transit.empty()) {
        Flowchunk& c = transit.front();
        if (!(c.stx < thr - FLOWEPS)) return;
        if (c.etx <= thr + FLOWEPS) {
            receive(c, time, dt);
            moveFront(transit, out);
            continue;
        }
        Flowchunk rest;
        c.splitAtTime(rest, thr);
        if (c.size > 0) {
            receive(c, time, dt);
            appendChunk(out, c);
        }
        if (rest.size > 0)
            c = rest;
        else
            transit.pop_front();
        return;
    }
}

void Flow::depart(double cvsq, double cvsq2) {
    // A flow's chunks leave in order; only the start of the first one moves.
    if (!transit.empty() && transit.back().etx > sent.front().stx)
        sent.front().stx = transit.back().etx;
    for (Flowchunk& c : sent) {
        c.cvsq = cvsq;
        c.cvsq2 = cvsq2;
        transit.push_back(c);
    }
}

void Flow::receive(Flowchunk& c, double time, double dt) const {
    double pd = link->propdelay;
    c.srx = std::max(c.stx + pd, time);
    c.erx = std::min(time + dt, std::max(c.etx + pd, time));
}

void Flow::moveFront(ChunkList& from, ChunkList& to) {
    // Appending to an empty list adds the chunk as it is: the usual single
    // chunk of a step moves with its storage.
    if (to.empty() && from.size() == 1) {
        to.takeAll(from);
        return;
    }
    appendChunk(to, from.front());
    from.pop_front();
}
