// Cost of one Link.update on a loaded link with 1 to 1000 flows. Every flow
// is headed by a constant-rate source of whole packets; together they offer
// 110 % of the service rate, so the buffer stays full and every step runs
// the queue model, the drop allocation, service and delivery.
//
// Reported time per iteration = ns per link-step.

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
    explicit ConstantSource(Node* node) : App(2, node) {}
    void update(double t, double dt, ChunkList*, ChunkList* out) override {
        out->clear();
        Flowchunk c;
        c.psz = WIRE;
        c.lsn = next;
        c.hsn = next + seqPerStep;
        c.size = seqPerStep * (WIRE / 1000.0);
        c.stx = c.srx = t;
        c.etx = c.erx = t + dt;
        c.cvsq = c.cvsq2 = 0.05;
        out->push_back(c);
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
            // Sequence numbers per step for the offered share, in whole packets.
            app->seqPerStep = static_cast<int>(OFFERED * PERFLOWRATE * DT / WIRE) * 1000;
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
    }

private:
    Node src{1};
    Node dst{2};
    Link link;
    std::vector<std::unique_ptr<ConstantSource>> apps;
    double time = 0;
};

void BM_LinkUpdate(benchmark::State& state) {
    LoadedLink net(static_cast<int>(state.range(0)));
    for (int i = 0; i < 200; ++i) net.step();  // fill the buffer and the pipes
    for (auto _ : state) net.step();
    state.counters["flows"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_LinkUpdate)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
