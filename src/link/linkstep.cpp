// One step of a link: step the applications heading its flows, collect the
// arrivals, then deliver only (idle) or let the queue model drain or load the
// buffer and move the chunks through every flow accordingly.

#include <algorithm>
#include <cstdlib>

#include "link/flow.h"
#include "link/link.h"
#include "models/queuemodel.h"
#include "models/splitting.h"
#include "models/superposition.h"

// Margin before the end of the step within which the server counts as busy
// to the end: the double just above 1e-6, not 1e-6 itself.
constexpr double IDLEEPS = 1.0000000000000002e-6;

void Link::update(double time, double dt) {
    if (flows.empty()) return;
    Arrivals a = collectArrivals(time, dt);
    if (a.A == 0 && inbuffsize == 0) {
        idleBranch(time, dt);
        return;
    }
    if (!rnddrawn) {
        rnd = drand48();
        rnddrawn = true;
    }
    if (a.A == 0)
        drainBranch(time, dt, a.D);
    else
        loadedBranch(time, dt, a);
}

Link::Arrivals Link::collectArrivals(double time, double dt) {
    Arrivals a{0, time + dt, time, 0, 0};
    arr.assign(flows.size(), Flowchunk());
    for (size_t i = 0; i < flows.size(); ++i) {
        Flow* f = flows[i];
        f->updateApp(time, dt);
        if (f->input->empty()) continue;
        Flowchunk& agg = arr[i];
        mergeList(*f->input, agg);
        agg.rate = agg.size / dt;
        a.A += agg.size;
        a.B = std::min(a.B, agg.srx);
        a.C = std::max(a.C, agg.erx);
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

void Link::idleBranch(double time, double dt) {
    for (Flow* f : flows) {
        f->deliver(time, dt, f->delivered);
        f->sent.clear();
    }
}

void Link::drainBranch(double time, double dt, double D) {
    double q0 = inbuffsize;
    double drop, served, depscv, pempty;  // drop is not used without arrivals
    linkStep(dt, 0, 0, srvrate, srvcvsq, buffersize, q0, rnd, inbuffsize, drop, served, depscv,
             pempty);
    // The server works off the old content at full rate, then idles.
    double idle = std::max(0.0, dt - q0 / srvrate);
    serveFlows(time, dt, idle, 0, D, served, depscv, pempty);
    for (Flow* f : flows) f->deliver(time, dt, f->delivered);
}

void Link::loadedBranch(double time, double dt, const Arrivals& a) {
    pms.assign(flows.size(), PfxMidSfx());
    double q0 = inbuffsize;
    double left = 0;
    double drop, served, depscv, pempty;
    linkStep(dt, a.A, a.E, srvrate, srvcvsq, buffersize, q0, rnd, inbuffsize, drop, served, depscv,
             pempty);
    double idle = idleTail(time, dt, q0, inbuffsize, srvrate, a.A, a.B, a.C);
    if (drop > 0 || droppfx) {
        left = allocateDrops(drop);
        droppedsize = drop - left;
        returnUndropped(left, served);
    }
    double dropped = drop - left;
    if (dropped < a.A) {
        for (size_t i = 0; i < flows.size(); ++i) flows[i]->enqueue(pms[i], a.A, dropped);
    }
    serveFlows(time, dt, idle, a.A / dt, a.D, served, depscv, pempty);
    for (Flow* f : flows) f->deliver(time, dt, f->delivered);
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

void Link::serveFlows(double time, double dt, double idle, double lambda, double D, double served,
                      double depscv, double pempty) {
    outagg.assign(flows.size(), Flowchunk());
    double total = 0;
    for (size_t i = 0; i < flows.size(); ++i) {
        Flow* f = flows[i];
        f->serve(time, dt, served, idle);
        if (!f->sent.empty()) mergeList(f->sent, outagg[i]);
        total += outagg[i].size;
    }
    for (size_t i = 0; i < flows.size(); ++i) {
        Flowchunk& out = outagg[i];
        if (!(out.size > 0)) continue;
        flowSplit(arr[i].rate, arr[i].cvsq, out.size, lambda, D, total, depscv, pempty, out.cvsq,
                  out.cvsq2);
        flows[i]->depart(out.cvsq, out.cvsq2);
    }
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
