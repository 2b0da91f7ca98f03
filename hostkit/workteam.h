#pragma once
// Threads of a host that share one loop over independent items, such as the
// counters of many connections read after a step. The library's getters only
// read, so several threads may call them at once between two steps.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace hostkit {

// The threads a host takes for a value of VELK2_THREADS (null: 1) as the
// library takes it: a value that is not a whole number of at least 1 means
// 1, and no more than the cores this process may run on.
int teamSize(const char* value);

class WorkTeam {
public:
    // Up to `threads` threads, the calling one included; 1 starts none. A
    // thread the system refuses leaves a smaller team, with the same results.
    explicit WorkTeam(int threads);
    ~WorkTeam();
    WorkTeam(const WorkTeam&) = delete;
    WorkTeam& operator=(const WorkTeam&) = delete;

    int size() const { return static_cast<int>(workers_.size()) + 1; }

    // Calls work(begin, end) on contiguous parts covering [0, n), one per
    // thread, the calling thread taking the first, and returns when all are
    // done; an exception from any part is thrown here.
    void forParts(std::size_t n, const std::function<void(std::size_t, std::size_t)>& work);

private:
    void serve(std::size_t part);
    void runPart(std::size_t part);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    const std::function<void(std::size_t, std::size_t)>* work_ = nullptr;
    std::size_t items_ = 0;
    unsigned long round_ = 0;  // the loops handed out, so a worker sees a new one
    std::size_t running_ = 0;  // workers still in the round
    bool stopping_ = false;
    std::exception_ptr failure_;
};

}  // namespace hostkit
