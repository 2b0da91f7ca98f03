// Costs of the chunk operations the link engine runs for every flow and step.

#include <benchmark/benchmark.h>

#include "flow/chunklist.h"
#include "flow/pfxmidsfx.h"

namespace {

Flowchunk packets(int lsn, int hsn, double stx, double etx) {
    return {.psz = 1024, .lsn = lsn, .hsn = hsn, .size = 1.024 * (hsn - lsn), .lsize = 1.0 * (hsn - lsn),
            .stx = stx, .etx = etx, .srx = stx, .erx = etx, .cvsq = 0.05, .cvsq2 = 0.05};
}

// One served head per step: the split a queue's front chunk gets at the budget.
void BM_SplitAtSize(benchmark::State& state) {
    const Flowchunk front = packets(0, 30000, 1.0, 1.05);
    Flowchunk head, rest;
    for (auto _ : state) {
        head = front;
        head.splitAtSize(rest, 12345.6);
        benchmark::DoNotOptimize(head);
        benchmark::DoNotOptimize(rest);
    }
}
BENCHMARK(BM_SplitAtSize);

// Contiguous pieces arriving in order coalesce into the last entry.
void BM_AppendChunkCoalescing(benchmark::State& state) {
    ChunkList list;
    int sn = 0;
    double t = 1.0;
    for (auto _ : state) {
        if (sn >= 1000000000) {  // start over before the sequence numbers overflow
            list.clear();
            sn = 0;
        }
        appendChunk(list, packets(sn, sn + 1000, t, t + 0.001));
        sn += 1000;
        t += 0.001;
    }
    benchmark::DoNotOptimize(list);
}
BENCHMARK(BM_AppendChunkCoalescing);

// A loaded step of one flow: cut its arrivals and remove two dropped packets.
void BM_CutArrivals(benchmark::State& state) {
    const ChunkList arrivals{packets(1500, 4200, 1.0, 1.02), packets(4200, 7300, 1.02, 1.05)};
    ChunkList work;
    PfxMidSfx pms;
    for (auto _ : state) {
        copyList(arrivals, work);
        computePfxMidSfx(work, pms);
        pms.middrop = 2000;
        applyPfxMidSfx(work, pms);
        benchmark::DoNotOptimize(work);
    }
}
BENCHMARK(BM_CutArrivals);

}  // namespace

BENCHMARK_MAIN();
