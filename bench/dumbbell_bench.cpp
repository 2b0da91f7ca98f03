// Cost of simulating a dumbbell with 10, 100 and 1000 TCP connections for
// ten simulated seconds. Each connection has its own access links on both
// sides; all share one bottleneck in each direction, sized at 1 Mb/s per
// connection with a buffer of ten packets per connection, so every
// connection sees slow start, losses and recovery. Connections cycle
// through the three recovery variants and start spread over the first
// second. The network is built through the C interface, outside the timing.
//
// Reported: time per iteration = ten simulated seconds; the counter
// "per_sim_second" is wall time per simulated second.

#include <benchmark/benchmark.h>

#include <vector>

#include "velk2.h"

namespace {

constexpr double SIMULATED = 10.0;     // seconds per iteration
constexpr double ACCESS_RATE = 12.5e6;  // 100 Mb/s, bytes per second
constexpr int ACCESS_BUFFER = 1000000;
constexpr double SHARE_RATE = 125000;  // bottleneck rate per connection, 1 Mb/s
constexpr int SHARE_BUFFER = 10000;    // bottleneck buffer per connection
// More than a connection can move in ten seconds at its share: none ends early.
constexpr int DATASIZE = 100000000;

constexpr int LEFT = 1;
constexpr int RIGHT = 2;
int sender(int i) { return 10 + 2 * i; }
int receiver(int i) { return 11 + 2 * i; }

velk2_network* build(int n) {
    velk2_network* net = create_network();
    set_randomseed(net, 1);
    add_node(net, LEFT);
    add_node(net, RIGHT);
    add_link(net, LEFT, RIGHT, n * SHARE_RATE, 1.0, n * SHARE_BUFFER, 0.04, 1);
    add_link(net, RIGHT, LEFT, n * SHARE_RATE, 1.0, n * SHARE_BUFFER, 0.04, 1);
    for (int i = 0; i < n; ++i) {
        add_node(net, sender(i));
        add_node(net, receiver(i));
        add_link(net, sender(i), LEFT, ACCESS_RATE, 1.0, ACCESS_BUFFER, 0.03, 1);
        add_link(net, LEFT, sender(i), ACCESS_RATE, 1.0, ACCESS_BUFFER, 0.03, 1);
        add_link(net, RIGHT, receiver(i), ACCESS_RATE, 1.0, ACCESS_BUFFER, 0.03, 1);
        add_link(net, receiver(i), RIGHT, ACCESS_RATE, 1.0, ACCESS_BUFFER, 0.03, 1);
    }
    // Explicit paths: the default routes of a large dumbbell would cost more
    // to build than the run itself.
    for (int i = 0; i < n; ++i) {
        const int fpath[] = {sender(i), LEFT, RIGHT, receiver(i)};
        const int rpath[] = {receiver(i), RIGHT, LEFT, sender(i)};
        if (add_tcp_with_route(net, i % 3, fpath, 4, rpath, 4, (i % 100) * 0.01, DATASIZE) < 0) {
            delete_network(net);
            return nullptr;
        }
    }
    return net;
}

void BM_Dumbbell(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    double ackd = 0;
    for (auto _ : state) {
        state.PauseTiming();
        velk2_network* net = build(n);
        if (net == nullptr) {
            state.SkipWithError("building the dumbbell failed");
            break;
        }
        state.ResumeTiming();
        double t = 0;
        while (t >= 0 && t < SIMULATED - 1e-9) t = update_network(net);
        if (t < 0) {
            state.SkipWithError("update_network failed (its line is above)");
            delete_network(net);
            break;
        }
        state.PauseTiming();
        for (int i = 0; i < n; ++i) ackd += get_ackdsn(net, 1 + 2 * i);
        delete_network(net);
        state.ResumeTiming();
    }
    state.counters["per_sim_second"] = benchmark::Counter(
        SIMULATED * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Goodput over the bottleneck, so a run that moves nothing stands out.
    state.counters["ackd_bytes_per_s"] =
        benchmark::Counter(ackd / (SIMULATED * state.iterations()));
}

BENCHMARK(BM_Dumbbell)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
