/*
 * Splits a loop over independent items among a fixed set of threads that sleep between loops.
 * forParts publishes the work and a new round number under the mutex, wakes the workers, runs the
 * first part itself and waits until the last worker reports back. The shared fields hold one loop
 * at a time, so calls to forParts must not overlap or nest.
 */
#include "hostkit/workteam.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace hostkit {

// With 8 usable cores, "3" gives 3, "12" and a number too large for long give 8, and "3x" gives 1.
int teamSize(const char* value) {
    if (value == nullptr) return 1;
    long cores = 1;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = std::max(1, CPU_COUNT(&set));
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || n < 1) return 1;
    return static_cast<int>(errno == ERANGE ? cores : std::min(n, cores));
}

WorkTeam::WorkTeam(int threads) {
    const std::size_t wanted = static_cast<std::size_t>(std::max(1, threads)) - 1;
    workers_.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            // Part 0 belongs to the calling thread, so workers count from 1.
            workers_.emplace_back([this, part = i + 1] { serve(part); });
        } catch (const std::system_error&) {
            break;
        }
    }
}

WorkTeam::~WorkTeam() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void WorkTeam::forParts(std::size_t n, const std::function<void(std::size_t, std::size_t)>& work) {
    if (workers_.empty() || n < 2) {
        if (n > 0) work(0, n);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_ = &work;
        items_ = n;
        running_ = workers_.size();
        failure_ = nullptr;
        ++round_;
    }
    start_.notify_all();
    // Exceptions are kept in runPart, so the wait below happens even on failure and `work`
    // outlives its use by the workers.
    runPart(0);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return running_ == 0; });
    work_ = nullptr;
    if (failure_) std::rethrow_exception(failure_);
}

void WorkTeam::serve(std::size_t part) {
    unsigned long seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            start_.wait(lock, [&] { return stopping_ || round_ != seen; });
            if (stopping_) return;
            seen = round_;
        }
        runPart(part);
        std::lock_guard<std::mutex> lock(mutex_);
        if (--running_ == 0) done_.notify_one();
    }
}

void WorkTeam::runPart(std::size_t part) {
    const std::size_t parts = workers_.size() + 1;
    // Ten items in four parts give [0, 2), [2, 5), [5, 7) and [7, 10).
    const std::size_t begin = items_ * part / parts, end = items_ * (part + 1) / parts;
    if (begin == end) return;
    try {
        (*work_)(begin, end);
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
    }
}

}  // namespace hostkit
