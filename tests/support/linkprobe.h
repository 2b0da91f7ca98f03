#pragma once
// The one way tests reach a link's engine: its phases' steps one at a time,
// its per-step arrays and which flows it passes by.

#include <cstddef>
#include <vector>

#include "flow/flowchunk.h"
#include "flow/pfxmidsfx.h"
#include "link/flowactivity.h"
#include "link/link.h"

struct LinkProbe {
    using Arrivals = Link::Arrivals;

    static std::vector<Flowchunk>& arr(Link& l) { return l.work->arr; }
    static std::vector<PfxMidSfx>& pms(Link& l) { return l.work->pms; }
    // The arrays the link works in: its own unless it was lent some.
    static const LinkScratch* arrays(const Link& l) { return l.work; }
    static const FlowActivity& activity(const Link& l) { return l.activity; }

    static Arrivals collectArrivals(Link& l, double time, double dt) {
        return l.collectArrivals(time, dt);
    }
    static void serveFlows(Link& l, double time, double dt, double idle, double lambda, double D,
                           double served, double depscv, double pempty) {
        l.serveFlows(time, dt, idle, lambda, D, served, depscv, pempty);
    }
    static void returnUndropped(Link& l, double left, double& served) {
        l.returnUndropped(left, served);
    }
    static double idleTail(double time, double dt, double q0, double q1, double mu, double A,
                           double B, double C) {
        return Link::idleTail(time, dt, q0, q1, mu, A, B, C);
    }
    static double allocateDrops(Link& l, double drop) { return l.allocateDrops(drop); }
    static double dropSuffixes(Link& l, double sfxtotal, double left) {
        return l.dropSuffixes(sfxtotal, left);
    }
    static Seq dropWholePackets(Link& l, Seq mid, double left) {
        return l.dropWholePackets(mid, left);
    }
};
