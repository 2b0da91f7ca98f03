#include "core/threadpool.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// Rounds a waiting thread polls before it sleeps. The loops of one step
// follow each other within microseconds, and a sleeping worker takes tens of
// them to wake; polling much longer would only take a core from others.
constexpr int kSpinRounds = 2000;

// A thread takes its indices in runs of about this share of its part, so
// that a few costly indices (a loaded link) still spread over the threads.
constexpr std::size_t kRunsPerPart = 8;

// The low half of a ticket while a loop is being set up: nothing to take.
constexpr std::uint32_t kNoIndex = std::numeric_limits<std::uint32_t>::max();

std::uint64_t ticketOf(std::uint32_t loop, std::uint32_t index) {
    return (std::uint64_t{loop} << 32) | index;
}

// Returns the value once it differs from old: polls first, then sleeps on it.
std::uint32_t awaitChange(const std::atomic<std::uint32_t>& value, std::uint32_t old) {
    for (int i = 0; i < kSpinRounds; ++i) {
        const std::uint32_t now = value.load();
        if (now != old) return now;
        pollPause();
    }
    value.wait(old);
    return value.load();
}

}  // namespace

ThreadPool::ThreadPool(int threads) {
    const int n = std::clamp(threads, 1, kMaxThreads);
    parts = std::make_unique<Part[]>(n);
    workers.reserve(n - 1);
    try {
        for (int i = 1; i < n; ++i) workers.emplace_back([this, i] { work(i); });
    } catch (...) {
        stop();
        throw;
    }
}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::stop() {
    stopping = true;
    loops.fetch_add(1);
    loops.notify_all();
    for (std::thread& t : workers) t.join();
    workers.clear();
}

// Only the owning thread starts loops. The tickets first show the new loop
// with nothing to take, so that a thread still at the last loop cannot take
// an index of this one as one of that loop, then open it.
void ThreadPool::run(std::size_t n, Task loop, std::span<const std::size_t> ends) {
    if (n == 0) return;
    const int p = threads();
    const std::uint32_t number = loops.load() + 1;
    const auto total = static_cast<std::uint32_t>(n);
    for (int k = 0; k < p; ++k) parts[k].ticket.store(ticketOf(number, kNoIndex));
    task = loop;
    count.store(total);
    grain.store(static_cast<std::uint32_t>(
        std::max<std::size_t>(1, n / (kRunsPerPart * static_cast<std::size_t>(p)))));
    finished.store(0);
    std::size_t begin = 0;
    for (int k = 0; k < p; ++k) {
        const std::size_t end = ends.size() == static_cast<std::size_t>(p)
                                    ? std::clamp(ends[k], begin, n)
                                    : n * (k + 1) / p;
        parts[k].end.store(static_cast<std::uint32_t>(k + 1 == p ? n : end));
        parts[k].ticket.store(ticketOf(number, static_cast<std::uint32_t>(begin)));
        begin = k + 1 == p ? n : end;
    }
    loops.store(number);
    loops.notify_all();
    runShare(number, 0);
    for (std::uint32_t done = finished.load(); done != total;) done = awaitChange(finished, done);
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
}

void ThreadPool::work(int self) {
    // Loop 0 is the pool's before any loop: a worker that first runs after a
    // loop has begun still takes part in it.
    std::uint32_t seen = 0;
    for (;;) {
        seen = awaitChange(loops, seen);
        if (stopping) return;
        runShare(seen, self);
    }
}

void ThreadPool::runShare(std::uint32_t loop, int self) {
    const int p = threads();
    for (int k = 0; k < p; ++k) {
        Part& part = parts[(self + k) % p];
        while (takeRun(loop, part, self)) {
        }
    }
}

// Takes and runs one run of the part; false when the part has none left.
bool ThreadPool::takeRun(std::uint32_t loop, Part& part, int self) {
    for (;;) {
        std::uint64_t t = part.ticket.load();
        if (static_cast<std::uint32_t>(t >> 32) != loop) return false;
        const auto first = static_cast<std::uint32_t>(t);
        const std::uint32_t end = part.end.load();
        if (first >= end) return false;
        const std::uint32_t last = first + std::min(end - first, grain.load());
        if (!part.ticket.compare_exchange_weak(t, ticketOf(loop, last))) continue;
        // Taken: the loop cannot end before this run is done, so its task
        // and bounds stay in place meanwhile.
        for (std::uint32_t i = first; i < last; ++i) {
            try {
                task.call(task.body, i, self);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureLock);
                if (!failure) failure = std::current_exception();
            }
        }
        const std::uint32_t total = count.load();
        if (finished.fetch_add(last - first) + (last - first) == total) finished.notify_one();
        return true;
    }
}
