// One step of a link: step the applications heading its flows, collect the
// arrivals, then deliver only (idle) or let the queue model drain or load the
// buffer and move the chunks through every flow accordingly. The work is
// split into the phases prepare, commit and apply; update runs all three.

#include <algorithm>
#include <cstdlib>

#include "apps/app.h"
#include "core/randomstream.h"
#include "link/flow.h"
#include "link/link.h"
#include "models/splitting.h"
#include "models/superposition.h"

// Margin before the end of the step within which the server counts as busy
// to the end: the double just above 1e-6, not 1e-6 itself.
constexpr double IDLEEPS = 1.0000000000000002e-6;

void Link::update(double time, double dt) {
    prepare(time, dt);
    commit(time, dt);
    apply(time, dt);
}

void Link::prepare(double time, double dt) {
    const bool woke = roused.exchange(false, std::memory_order_relaxed);
    const bool passed = asleep && !woke;
    asleep = passed;  // an idle step may put it to sleep again
    if (flows.empty() || passed) {
        step.kind = StepKind::NoFlows;
        return;
    }
    pool.warm();
    step.a = collectArrivals(time, dt);
    const Arrivals& a = step.a;
    if (a.A == 0 && inbuffsize == 0) {
        step.kind = StepKind::Idle;
    } else if (a.A == 0) {
        step.kind = StepKind::Draining;
        step.plan = planLinkStep(dt, 0, 0, srvrate, srvcvsq, buffersize, inbuffsize, memo);
    } else {
        step.kind = StepKind::Loaded;
        step.plan = planLinkStep(dt, a.A, a.E, srvrate, srvcvsq, buffersize, inbuffsize, memo);
    }
}

void Link::commit(double time, double dt) {
    if (step.kind == StepKind::NoFlows || step.kind == StepKind::Idle) return;
    if (!rnddrawn) {
        rnd = drawRandom();
        rnddrawn = true;
    }
    if (step.kind == StepKind::Draining)
        commitDrain(time, dt);
    else
        commitLoad(time, dt);
}

void Link::apply(double time, double dt) {
    switch (step.kind) {
    case StepKind::NoFlows:
        return;
    case StepKind::Idle:
        for (std::size_t i = 0; i < flows.size(); ++i)
            if (!isQuiet(i) && !flows[i]->sent.empty()) flows[i]->sent.clear();
        deliverFlows(time, dt);
        asleep = inbuffsize == 0 && clearnext.empty() && allResting();
        return;
    case StepKind::Draining:
        serveFlows(time, dt, step.idle, 0, step.a.D, step.served, step.depscv, step.pempty);
        deliverFlows(time, dt);
        return;
    case StepKind::Loaded: {
        const Arrivals& a = step.a;
        if (step.dropped < a.A) enqueueFlows(a.A, step.dropped);
        serveFlows(time, dt, step.idle, a.A / dt, a.D, step.served, step.depscv, step.pempty);
        deliverFlows(time, dt);
        return;
    }
    }
}

// The input of an idle application, and the record of a flow that will be
// visited (a busy one, or a quiet one its upstream hop woke): its lists, its
// input pointer and its chain links.
void Link::fetchAhead(std::size_t j) const {
    const std::uint8_t q = quiet[j];
    if ((q & AppIdle) != 0) __builtin_prefetch(idlein[j]);
    if ((q & FlowQuiet) != 0 && !woken[j]) return;
    const Flow* f = flows[j];
    __builtin_prefetch(&f->queue);
    __builtin_prefetch(&f->input);
    __builtin_prefetch(&f->prev);
}

Link::Arrivals Link::collectArrivals(double time, double dt) {
    Arrivals a{0, time + dt, time, 0, 0};
    // Only the entries set last step need clearing; entries past the flows
    // (of a longer array lent for the step) are zero and unused.
    if (arr.size() < flows.size()) arr.resize(flows.size());
    clearArrivals();
    syncSlots();
    const double end = time + dt;
    for (size_t i = 0; i < flows.size(); ++i) {
        std::uint8_t q = quiet[i];
        if (i + LOOKAHEAD < flows.size()) fetchAhead(i + LOOKAHEAD);
        if (woken[i]) {
            woken[i] = 0;
            q = Busy;
        } else if ((q & AppIdle) != 0 && (!(end < wakeat[i]) || hasInput(i))) {
            q = Busy;  // its time came, or something was delivered to it
        }
        if ((q & FlowQuiet) != 0) continue;
        Flow* f = flows[i];
        if ((q & AppIdle) == 0) q = stepApp(i, time, dt);
        quiet[i] = q;
        if (f->input->empty()) {
            if (f->delivered.empty() && restsAfter(i, *f)) quiet[i] = q | FlowQuiet;
            continue;
        }
        arrivedflows.push_back(i);
        __builtin_prefetch(f->queue.end(), 1);  // where enqueue will put the arrivals
        Flowchunk& agg = arr[i];
        mergeList(*f->input, agg);
        agg.rate = agg.size / dt;
        a.A += agg.size;
        a.B = std::min(a.B, agg.srx);
        a.C = std::max(a.C, agg.erx);
        a.last = std::max(a.last, agg.erx);
        a.D += agg.rate * agg.cvsq;
    }
    arrivedsize = a.A;
    droppedsize = 0;
    if (a.A != 0) {
        double lambda = a.A / dt;
        a.E = getArrivalCvsq(arr.data(), lambda, static_cast<int>(flows.size()), lambda / srvrate,
                             &arrivalwork);
    }
    return a;
}

void Link::syncSlots() {
    if (!reslot && quiet.size() == flows.size()) return;
    quiet.assign(flows.size(), Busy);
    woken.assign(flows.size(), 0);
    bool heads = false;
    for (std::size_t i = 0; i < flows.size(); ++i) {
        flows[i]->slot = static_cast<std::uint32_t>(i);
        heads = heads || flows[i]->prev == nullptr;
    }
    wakeat.assign(heads ? flows.size() : 0, 0);
    idlein.assign(heads ? flows.size() : 0, nullptr);
    clearnext.clear();  // every flow is busy: their passes clear the lists
    reslot = false;
}

std::uint8_t Link::stepApp(std::size_t i, double time, double dt) {
    Flow* f = flows[i];
    if (f->prev != nullptr || f->appafter) return Busy;  // the link steps no application
    f->updateApp(time, dt);
    if (plainwalk || !f->input->empty()) return Busy;  // its output must be cleared next step
    const double until = f->app->idleUntil(time + dt);
    if (!(time + dt < until)) return Busy;
    wakeat[i] = until;
    idlein[i] = f->app->inflow != nullptr ? &f->app->inflow->delivered : nullptr;
    return AppIdle;
}

void Link::clearArrivals() {
    for (std::size_t i : arrivedflows)
        if (i < arr.size()) arr[i] = Flowchunk();
    arrivedflows.clear();
}

void Link::borrow(Scratch& s) {
    clearArrivals();  // the marks belong to the arrays handed over
    arr.swap(s.arr);
    pms.swap(s.pms);
    departures.swap(s.departures);
    arrivalwork.swap(s.arrivalwork);
    draws.swap(s.draws);
    droporder.swap(s.droporder);
    wakes.swap(s.wakes);  // empty both ways: deliverFlows empties it
}

void Link::giveBack(Scratch& s) { borrow(s); }  // the same exchange the other way

// Nothing queued, sent or propagating, and no prefix drop pending; a chain's
// head only while its application idles. Such a flow with nothing delivered
// either rests, in the collection or at the end of a step's delivery (as the
// next collection would find it): whatever reaches it later comes with a
// wake. One whose only content is what it delivered in this step rests too:
// that list is emptied at the start of the next step's delivery, as its busy
// pass would have done.
bool Link::restsAfter(std::size_t i, const Flow& f) const {
    if (plainwalk) return false;
    if (!f.queue.empty() || !f.sent.empty() || !f.transit.empty() || f.droppfx) return false;
    // An application stepped after the links wakes the flow when it emits;
    // an idle one stepped here emitted nothing.
    return f.prev != nullptr || f.appafter || quiet[i] == AppIdle;
}

void Link::deliverFlows(double time, double dt) {
    for (std::uint32_t i : clearnext)
        if (isQuiet(i)) flows[i]->delivered.clear();  // a busy one is cleared below
    clearnext.clear();
    for (std::size_t i = 0; i < flows.size(); ++i) {
        if (isQuiet(i)) continue;
        Flow* f = flows[i];
        if (f->transit.empty()) {  // nothing to deliver: only last step's list goes
            if (!f->delivered.empty()) f->delivered.clear();
        } else {
            if (f->next != nullptr) __builtin_prefetch(f->next);
            f->deliver(time, dt, f->delivered);
            if (f->next != nullptr && !f->delivered.empty()) wakes.push_back(f->next);
        }
        if (!restsAfter(i, *f)) continue;
        quiet[i] |= FlowQuiet;
        if (!f->delivered.empty()) clearnext.push_back(static_cast<std::uint32_t>(i));
    }
    for (const Flow* n : wakes) __builtin_prefetch(&n->link->woken);
    for (const Flow* n : wakes) n->wake();
    wakes.clear();
}

// Every flow quiet, none the head of an idle application that looks for
// input by itself.
bool Link::allResting() const {
    return std::all_of(quiet.begin(), quiet.end(), [](std::uint8_t q) { return q == FlowQuiet; });
}

void Link::enqueueFlows(double arrived, double dropped) {
    gapflows.clear();
    gapqueue.clear();
    quietgap = false;
    for (size_t i = 0; i < flows.size(); ++i) {
        if (isQuiet(i)) {  // shares the gap queue too
            quietgap = true;
            continue;
        }
        Flow* f = flows[i];
        if (f->input->empty() && f->queue.empty() && f->sent.empty()) {
            gapflows.push_back(i);
            continue;
        }
        f->enqueue(pms[i], arrived, dropped);
    }
    if (quietgap || !gapflows.empty()) Flow::addGap(gapqueue, arrived - dropped);
}

void Link::commitDrain(double time, double dt) {
    const double q0 = step.plan.x0;
    finishLinkStep(step.plan, rnd, inbuffsize, step.drop, step.served, step.depscv, step.pempty);
    // The server works off the old content at full rate, then idles.
    step.idle = std::max(0.0, dt - q0 / srvrate);
    step.from = time;
    noteFreeSince(time, dt);
}

void Link::commitLoad(double time, double dt) {
    const Arrivals& a = step.a;
    pms.assign(flows.size(), PfxMidSfx());
    const double q0 = step.plan.x0;
    double left = 0;
    double& drop = step.drop;
    finishLinkStep(step.plan, rnd, inbuffsize, drop, step.served, step.depscv, step.pempty);
    // Input read a step late may have come while the server idled at the end
    // of the last step: it is served from then, when the step leaves time
    // for it. Otherwise it waits for the step's start, as everything else.
    const double from = std::min(time, freesince);
    step.idle = idleTail(time, dt, q0, inbuffsize, srvrate, a.A, a.B, a.C, a.last, from);
    step.from = step.idle > 0 ? from : time;
    if (step.idle == 0) step.idle = idleTail(time, dt, q0, inbuffsize, srvrate, a.A, a.B, a.C);
    if (drop > 0 || droppfx) {
        left = allocateDrops(drop);
        droppedsize = drop - left;
        returnUndropped(left, step.served);
    }
    step.dropped = drop - left;
    noteFreeSince(time, dt);
}

void Link::noteFreeSince(double time, double dt) {
    const double end = time + dt;
    freesince = step.idle > 0 && inbuffsize == 0 ? end - step.idle : end;
}

double Link::idleTail(double time, double dt, double q0, double q1, double mu, double A, double B,
                      double C) {
    double end = time + dt - IDLEEPS;
    if (q1 > 0 || C > end) return 0;
    double v = std::max(0.0, q0 - (B - time) * mu);  // old content left when arrivals begin
    double f = (v + A) / mu + B;                       // the server runs out of work
    if (f > end) return 0;
    return time + dt - std::max(f, C);
}

double Link::idleTail(double time, double dt, double q0, double q1, double mu, double A, double B,
                      double C, double last, double from) {
    const double begin = std::max(B, from);
    if (!(begin < time)) return idleTail(time, dt, q0, q1, mu, A, B, C);
    // The server was idle, so empty, when the late arrivals began; the
    // arrivals may also have ended before the step began.
    const double end = time + dt - IDLEEPS;
    if (q1 > 0 || last > end) return 0;
    const double f = (q0 + A) / mu + begin;
    if (f > end) return 0;
    return time + dt - std::max(f, last);
}

void Link::serveFlows(double time, double dt, double idle, double lambda, double D, double served,
                      double depscv, double pempty) {
    departures.clear();
    double total = 0;
    auto gapflow = gapflows.begin();
    for (size_t i = 0; i < flows.size(); ++i) {
        if (gapflow != gapflows.end() && *gapflow == i) {  // served below, with the others alike
            ++gapflow;
            continue;
        }
        if (isQuiet(i)) continue;
        Flow* f = flows[i];
        if (f->queue.empty()) {  // serving it would only empty its sent list
            if (!f->sent.empty()) f->sent.clear();
            continue;
        }
        f->serve(time, dt, served, idle, step.from);
        if (f->sent.empty()) continue;
        departures.push_back({i, Flowchunk()});
        mergeList(f->sent, departures.back().agg);
        total += departures.back().agg.size;
    }
    for (Departure& d : departures) {
        Flowchunk& out = d.agg;
        if (!(out.size > 0)) continue;
        const Flowchunk& in = arr[d.flow];
        flowSplit(in.rate, in.cvsq, out.size, lambda, D, total, depscv, pempty, out.cvsq,
                  out.cvsq2);
        flows[d.flow]->depart(out.cvsq, out.cvsq2);
    }
    serveGapFlows(served);
}

void Link::serveGapFlows(double served) {
    if (gapqueue.empty()) return;  // no gap was queued in this step
    Flow::serveGaps(gapqueue, served);
    if (!gapqueue.empty()) {
        // Something of the gap is left: every flow that shared it holds it
        // now, and a quiet one is busy again.
        for (std::size_t i : gapflows) flows[i]->queue = gapqueue;
        for (std::size_t i = 0; quietgap && i < quiet.size(); ++i) {
            if ((quiet[i] & FlowQuiet) == 0) continue;
            flows[i]->queue = gapqueue;
            quiet[i] &= ~FlowQuiet;
        }
    }
    gapflows.clear();
    gapqueue.clear();
}

void Link::returnUndropped(double left, double& served) {
    if (left > 0) {
        if (inbuffsize + left > buffersize) {
            served += left - (buffersize - inbuffsize);
            inbuffsize = buffersize;
        } else {
            inbuffsize += left;
        }
    } else if (left < 0) {
        if (inbuffsize + left < 0) {
            served += inbuffsize + left;
            inbuffsize = 0;
        } else {
            inbuffsize += left;
        }
    }
}
