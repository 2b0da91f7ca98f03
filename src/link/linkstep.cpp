// One step of a link: step the applications heading its flows, collect the
// arrivals, then deliver only (idle) or let the queue model drain or load the
// buffer and move the chunks through every flow accordingly. The work is
// split into the phases prepare, commit and apply; update runs all three.
// Every loop over the flows visits those FlowActivity does not pass by.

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
    if (activity.passesStep() || flows.empty()) {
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
    commitHead(time, dt);
    commitTail(time, dt);
}

void Link::commitHead(double time, double dt) {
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

// The fields a head reads lie between the link's start and the end of step.
void Link::prefetchHead() const {
    constexpr std::size_t LINE = 64;
    const char* end = reinterpret_cast<const char*>(&step + 1);
    for (const char* p = reinterpret_cast<const char*>(this); p < end; p += LINE)
        __builtin_prefetch(p);
}

// The per-flow work of a loaded step: every flow's accepted share, and the
// packets dropped, drawn from the range commitHead reserved.
void Link::commitTail(double time, double dt) {
    if (step.kind != StepKind::Loaded) return;
    work->pms.assign(flows.size(), PfxMidSfx());
    double left = 0;
    const double drop = step.drop;
    if (drop > 0 || droppfx) {
        left = allocateDrops(drop);
        droppedsize = drop - left;
        returnUndropped(left, step.served);
    }
    step.dropped = drop - left;
    noteFreeSince(time, dt);
}

void Link::apply(double time, double dt) {
    switch (step.kind) {
    case StepKind::NoFlows:
        return;
    case StepKind::Idle:
        activity.forEachBusy([&](std::size_t i) {
            if (!flows[i]->sent.empty()) flows[i]->sent.clear();
        });
        deliverFlows(time, dt);
        if (inbuffsize == 0) activity.sleepIfResting();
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

// Inline: it is the body of the collection's loop over busy flows.
inline void Link::addArrivals(std::size_t i, const Flow& f, double dt, Arrivals& a) {
    work->arrivedflows.push_back(i);
    __builtin_prefetch(f.queue.end(), 1);  // where enqueue will put the arrivals
    Flowchunk& agg = work->arr[i];
    mergeList(*f.input, agg);
    agg.rate = agg.size / dt;
    a.A += agg.size;
    a.B = std::min(a.B, agg.srx);
    a.C = std::max(a.C, agg.erx);
    a.last = std::max(a.last, agg.erx);
    a.D += agg.rate * agg.cvsq;
}

Link::Arrivals Link::collectArrivals(double time, double dt) {
    Arrivals a{0, time + dt, time, 0, 0};
    std::vector<Flowchunk>& arr = work->arr;
    if (arr.size() < flows.size()) arr.resize(flows.size());
    clearArrivals();
    activity.sync();
    const double end = time + dt;
    for (std::size_t i = 0; i < flows.size(); ++i) {
        activity.fetchAhead(i + FlowActivity::LOOKAHEAD);
        if (!activity.visits(i, end)) continue;
        const Flow& f = *flows[i];
        if (!activity.appIdle(i)) stepApp(i, time, dt);
        if (!f.input->empty()) {
            addArrivals(i, f, dt, a);
        } else if (f.delivered.empty()) {
            activity.rest(i);
        }
    }
    arrivedsize = a.A;
    droppedsize = 0;
    if (a.A != 0) {
        double lambda = a.A / dt;
        a.E = getArrivalCvsq(arr.data(), lambda, static_cast<int>(flows.size()), lambda / srvrate,
                             &work->arrivalwork);
    }
    return a;
}

void Link::stepApp(std::size_t i, double time, double dt) {
    Flow* f = flows[i];
    if (f->prev != nullptr || f->appafter) return;  // the link steps no application
    f->updateApp(time, dt);
    if (!f->input->empty() || !activity.skips()) return;  // its output must be cleared next step
    const double until = f->app->idleUntil(time + dt);
    if (!(time + dt < until)) return;
    activity.idleApp(i, until, f->app->inflow != nullptr ? &f->app->inflow->delivered : nullptr);
}

void Link::clearArrivals() {
    for (std::size_t i : work->arrivedflows)
        if (i < work->arr.size()) work->arr[i] = Flowchunk();
    work->arrivedflows.clear();
}

void Link::deliverFlows(double time, double dt) {
    std::vector<const Flow*>& wakes = work->wakes;
    activity.clearRestedDeliveries();
    activity.forEachBusy([&](std::size_t i) {
        Flow* f = flows[i];
        if (f->transit.empty()) {  // nothing to deliver: only last step's list goes
            if (!f->delivered.empty()) f->delivered.clear();
        } else {
            if (f->next != nullptr) __builtin_prefetch(f->next);
            f->deliver(time, dt, f->delivered);
            if (!f->delivered.empty()) {
                if (f->next != nullptr)
                    wakes.push_back(f->next);
                else if (f->readerlink != nullptr)
                    f->readerlink->rouse();  // the application's visit finds the delivery
            }
        }
        activity.rest(i, !f->delivered.empty());
    });
    for (const Flow* n : wakes) n->link->prefetchWake();
    for (const Flow* n : wakes) n->wake();
    wakes.clear();
}

void Link::enqueueFlows(double arrived, double dropped) {
    gapflows.clear();
    gapqueue.clear();
    // Quiet flows share the gap queue too.
    quietgap = activity.forEachBusy([&](std::size_t i) {
        Flow* f = flows[i];
        if (f->input->empty() && f->queue.empty() && f->sent.empty()) {
            gapflows.push_back(i);
            return;
        }
        f->enqueue(work->pms[i], arrived, dropped);
    });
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
    // Sized before the step is settled, so that running out of memory leaves
    // the link as it was; the tail, which may run on another thread, fills
    // it without allocating.
    work->pms.reserve(flows.size());
    const double q0 = step.plan.x0;
    finishLinkStep(step.plan, rnd, inbuffsize, step.drop, step.served, step.depscv, step.pempty);
    // Input read a step late may have come while the server idled at the end
    // of the last step: it is served from then, when the step leaves time
    // for it. Otherwise it waits for the step's start, as everything else.
    const double from = std::min(time, freesince);
    step.idle = idleTail(time, dt, q0, inbuffsize, srvrate, a.A, a.B, a.C, a.last, from);
    step.from = step.idle > 0 ? from : time;
    if (step.idle == 0) step.idle = idleTail(time, dt, q0, inbuffsize, srvrate, a.A, a.B, a.C);
    if (step.drop > 0 || droppfx) reserveDrops();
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
    std::vector<Departure>& departures = work->departures;
    departures.clear();
    double total = 0;
    auto gapflow = gapflows.begin();
    activity.forEachBusy([&](std::size_t i) {
        if (gapflow != gapflows.end() && *gapflow == i) {  // served below, with the others alike
            ++gapflow;
            return;
        }
        Flow* f = flows[i];
        if (f->queue.empty()) {  // serving it would only empty its sent list
            if (!f->sent.empty()) f->sent.clear();
            return;
        }
        f->serve(time, dt, served, idle, step.from);
        if (f->sent.empty()) return;
        departures.push_back({i, Flowchunk()});
        mergeList(f->sent, departures.back().agg);
        total += departures.back().agg.size;
    });
    for (Departure& d : departures) {
        Flowchunk& out = d.agg;
        if (!(out.size > 0)) continue;
        const Flowchunk& in = work->arr[d.flow];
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
        if (quietgap) activity.rouseQuiet([&](std::size_t i) { flows[i]->queue = gapqueue; });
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
