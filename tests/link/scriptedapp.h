#pragma once
// Test-only application that emits a scripted list of chunks per step and
// records what it is handed, and a fixture of one link whose flows each head
// a one-link chain of such an application.

#include <functional>
#include <memory>
#include <vector>

#include "apps/app.h"
#include "link/flow.h"
#include "link/link.h"
#include "models/queuemodel.h"
#include "network/node.h"

class ScriptedApp : public App {
public:
    // Writes the step's output (out is emptied first); none: emits nothing.
    std::function<void(double t, double dt, ChunkList& out)> emit;
    int updates = 0;
    ChunkList* lastin = nullptr;  // the in list handed to the last update

    explicit ScriptedApp(Node* host) : App(AppKind::UdpSrc, host) {}

    void update(double t, double dt, ChunkList* in, ChunkList* outlist) override {
        ++updates;
        lastin = in;
        outlist->clear();
        if (emit) emit(t, dt, *outlist);
    }
};

// Data of sequence numbers [lsn, hsn) in packets of psz wire bytes, sent and
// received over t0..t1.
inline Flowchunk chunk(int lsn, int hsn, double t0, double t1, int psz = 1024) {
    Flowchunk c;
    c.psz = psz;
    c.lsn = lsn;
    c.hsn = hsn;
    c.size = (hsn - lsn) * (psz / 1000.0);
    c.stx = t0;
    c.etx = t1;
    c.srx = t0;
    c.erx = t1;
    c.cvsq = 0.05;
    c.cvsq2 = 0.05;
    return c;
}

// The same chunk with its extent in a link's queue.
inline Flowchunk queued(Flowchunk c, double lsize) {
    c.lsize = lsize;
    return c;
}

// The same chunk with its own variability values.
inline Flowchunk varied(Flowchunk c, double cvsq, double cvsq2) {
    c.cvsq = cvsq;
    c.cvsq2 = cvsq2;
    return c;
}

// A gap: queue time without data.
inline Flowchunk gap(double lsize) {
    Flowchunk c;
    c.lsize = lsize;
    return c;
}

inline double totalLsize(const ChunkList& list) {
    double sum = 0;
    for (const Flowchunk& c : list) sum += c.lsize;
    return sum;
}

inline double totalSize(const ChunkList& list) {
    double sum = 0;
    for (const Flowchunk& c : list) sum += c.size;
    return sum;
}

struct LinkParams {
    double srvrate = 100000;  // wire bytes per second
    double srvcvsq = 1;
    int buffersize = 1000000;
    double propdelay = 0.03;
};

// One link from node 1 to node 2 with n flows, attached as a connection set-up
// would: each flow reads its application's out list.
class OneLink {
public:
    Node src{1};
    Node dst{2};
    std::unique_ptr<Link> link;
    std::vector<std::unique_ptr<ScriptedApp>> apps;

    explicit OneLink(int n, const LinkParams& p = LinkParams()) {
        initStehfestTable();
        link = std::make_unique<Link>(&src, &dst, p.srvrate, p.srvcvsq, p.buffersize, p.propdelay, 1);
        for (int i = 0; i < n; ++i) {
            apps.push_back(std::make_unique<ScriptedApp>(&src));
            ScriptedApp* app = apps.back().get();
            Flow* f = new Flow(0, app, link.get());
            f->input = &app->out;
            app->outflow = f;
            link->flows.push_back(f);
        }
    }
    ~OneLink() {
        for (auto& app : apps) app->releaseFlows();
    }
    OneLink(const OneLink&) = delete;
    OneLink& operator=(const OneLink&) = delete;

    Flow& flow(int i) { return *link->flows[i]; }
    ScriptedApp& app(int i) { return *apps[i]; }
};
