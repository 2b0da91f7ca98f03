// Cost of one Link.update on a loaded link with 1 to 1000 flows. Every flow
// is headed by a constant-rate source; together they offer 110 % of the
// service rate, so the buffer stays full and every step runs the queue
// model, the drop allocation, service and delivery.
//
// Reported time per iteration = ns per link-step. The counters show that
// the link stayed loaded: dropshare, the share of the arrived wire bytes
// dropped (about 1 - 1/1.1), and fill, the mean buffer content over its
// capacity.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "apps/app.h"
#include "link/flow.h"
#include "link/link.h"
#include "models/queuemodel.h"
#include "network/node.h"

namespace {

constexpr double DT = 0.05;
constexpr double PERFLOWRATE = 100000;  // service share per flow, wire bytes per second
constexpr double OFFERED = 1.1;         // offered load over the service rate
constexpr int WIRE = 1024;              // wire bytes of a data packet

class ConstantSource : public App {
public:
    explicit ConstantSource(Node* host) : App(AppKind::UdpSrc, host) {}
    void update(double t, double dt, ChunkList*, ChunkList* outlist) override {
        outlist->clear();
        Flowchunk c;
        c.psz = WIRE;
        c.lsn = next;
        c.hsn = next + seqPerStep;
        c.size = seqPerStep * (WIRE / 1000.0);
        c.stx = c.srx = t;
        c.etx = c.erx = t + dt;
        c.cvsq = c.cvsq2 = 0.05;
        outlist->push_back(c);
        next = c.hsn;
    }
    int seqPerStep = 0;
    int next = 0;
};

class LoadedLink {
public:
    explicit LoadedLink(int n)
        : link(&src, &dst, n * PERFLOWRATE, 1.0, static_cast<int>(n * PERFLOWRATE * DT * 4), 0.03, 1) {
        initStehfestTable();
        srand48(1);
        for (int i = 0; i < n; ++i) {
            apps.push_back(std::make_unique<ConstantSource>(&src));
            ConstantSource* app = apps.back().get();
            // Sequence numbers per step for the offered share. Not a whole
            // number of packets, so chunk ends fall inside packets and the
            // prefix and suffix paths of the drop allocation run too.
            app->seqPerStep = static_cast<int>(OFFERED * PERFLOWRATE * DT * 1000 / WIRE);
            Flow* f = new Flow(0, app, &link);
            f->input = &app->out;
            app->outflow = f;
            link.flows.push_back(f);
        }
    }
    ~LoadedLink() {
        for (auto& app : apps) app->releaseFlows();
    }

    void step() {
        link.rnddrawn = link.flowrnddrawn = false;  // as the network does every step
        link.update(time, DT);
        time += DT;
        ++steps;
        dropped += link.droppedsize;
        arrived += link.arrivedsize;
        fill += link.inbuffsize / link.buffersize;
    }

    // Per-step means since the last reset, to show the link stayed loaded.
    void resetTotals() { steps = 0, dropped = arrived = fill = 0; }
    double droppedShare() const { return arrived > 0 ? dropped / arrived : 0; }
    double meanFill() const { return steps > 0 ? fill / steps : 0; }

private:
    Node src{1};
    Node dst{2};
    Link link;
    std::vector<std::unique_ptr<ConstantSource>> apps;
    double time = 0;
    long steps = 0;
    double dropped = 0, arrived = 0, fill = 0;
};

void BM_LinkUpdate(benchmark::State& state) {
    LoadedLink net(static_cast<int>(state.range(0)));
    for (int i = 0; i < 200; ++i) net.step();  // fill the buffer and the pipes
    net.resetTotals();
    for (auto _ : state) net.step();
    state.counters["flows"] = static_cast<double>(state.range(0));
    // Share of the arrived wire bytes dropped, and mean buffer fill (0..1).
    state.counters["dropshare"] = net.droppedShare();
    state.counters["fill"] = net.meanFill();
}

BENCHMARK(BM_LinkUpdate)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
