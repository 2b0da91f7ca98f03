#pragma once
// A fixed set of worker threads that run one loop over an index range at a
// time, the calling thread working along. Workers start when the pool is
// made and are joined when it is destroyed; between loops they wait.
//
// Each thread has its own part of a loop's range and does it first, then
// helps with the parts of the others: the same indices go to the same
// thread loop after loop (their data stays in its cache), yet a loop ends
// when all its indices are done, so a thread the system keeps waiting holds
// nobody up.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

inline constexpr int kMaxThreads = 256;

// One round of a waiting thread's polling: tells the core it only waits.
inline void pollPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

class ThreadPool {
public:
    // threads counts the calling thread: threads - 1 workers are started.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threads() const { return static_cast<int>(workers.size()) + 1; }

    // Calls body(i) once for every i in [0, n), in any order and on any of
    // the threads, and returns when every call has returned. ends gives
    // where each thread's part ends (threads() increasing values, the last
    // n; empty: equal parts). An exception thrown by a call is rethrown here
    // (the first one caught) after every call has returned.
    template <typename Body>
    void forEach(std::size_t n, const Body& body, std::span<const std::size_t> ends = {}) {
        run(n, {&body, [](const void* b, std::size_t i, int) { (*static_cast<const Body*>(b))(i); }},
            ends);
    }
    // The same, calling body(i, thread) with the number of the thread making
    // the call, 0 for the calling thread: for data each thread keeps.
    template <typename Body>
    void forEachOnThreads(std::size_t n, const Body& body, std::span<const std::size_t> ends = {}) {
        run(n,
            {&body,
             [](const void* b, std::size_t i, int self) { (*static_cast<const Body*>(b))(i, self); }},
            ends);
    }

private:
    // The body of a loop, not owned: a loop allocates nothing.
    struct Task {
        const void* body;
        void (*call)(const void* body, std::size_t i, int self);
    };

    // One thread's part of the current loop. Its indices are taken in runs
    // from ticket, which holds the loop's number (high half) and the part's
    // first index not yet taken (low half); a run is taken only while the
    // ticket still holds the number the taker saw, so no one takes from a
    // loop that has ended.
    struct alignas(64) Part {
        std::atomic<std::uint64_t> ticket{0};
        std::atomic<std::uint32_t> end{0};
    };

    void run(std::size_t n, Task loop, std::span<const std::size_t> ends);
    void work(int self);
    void runShare(std::uint32_t loop, int self);
    bool takeRun(std::uint32_t loop, Part& part, int self);
    void stop();

    std::vector<std::thread> workers;
    std::unique_ptr<Part[]> parts;
    Task task{};  // read only by a thread that has taken a run of the loop
    std::atomic<std::uint32_t> count{0};
    std::atomic<std::uint32_t> grain{1};
    std::atomic<std::uint32_t> finished{0};  // indices of the loop done
    std::atomic<std::uint32_t> loops{0};     // what idle workers wait on
    std::atomic<bool> stopping{false};
    std::mutex failureLock;
    std::exception_ptr failure;
};
