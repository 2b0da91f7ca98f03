#include "link/linkscheduler.h"

#include <algorithm>
#include <iostream>
#include <span>
#include <unordered_map>
#include <utility>

#include "apps/app.h"
#include "core/printsink.h"
#include "core/threadpool.h"
#include "link/flow.h"
#include "link/link.h"

namespace {

// How many links ahead of the running head the next heads' links are
// fetched; their arrays are fetched at half the distance, once the link is in.
constexpr std::size_t HEADSAHEAD = 4;

// A link's work in a step, roughly: a share per flow and a few for the queue model.
std::size_t workOf(const Link* l) { return l->flows.size() + 4; }

// The link whose deliveries f's link reads while stepping f: its
// predecessor's, or for a first flow those its heading application reads.
const Link* sourceOf(const Flow* f) {
    if (f->prev != nullptr) return f->prev->link;
    if (f->app != nullptr && f->app->inflow != nullptr) return f->app->inflow->link;
    return nullptr;
}

}  // namespace

void LinkScheduler::plan(const std::vector<Link*>& all, int threadcount,
                         std::size_t fewestFlows, std::size_t lendFlows,
                         std::size_t windowFlows) {
    links.clear();
    batches.clear();
    windows.clear();
    held.clear();
    partEnds.clear();
    parallelBatches = 0;
    lendingPart = 0;
    threads = static_cast<std::size_t>(std::max(1, threadcount));
    std::unordered_map<const Link*, std::size_t> position;
    for (std::size_t i = 0; i < all.size(); ++i) position.emplace(all[i], i);
    auto positionOf = [&](const Link* l) {
        auto it = position.find(l);
        return it == position.end() ? all.size() : it->second;
    };

    // batchStart[i]: the first link of link i's batch.
    std::vector<std::size_t> batchStart(all.size());
    std::size_t start = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (const Flow* f : all[i]->flows) {
            const std::size_t from = positionOf(sourceOf(f));
            if (from >= start && from < i) start = i;
        }
        batchStart[i] = start;
    }

    std::size_t longest = 0;
    for (std::size_t begin = 0; begin < all.size();) {
        std::size_t end = begin + 1;
        while (end < all.size() && batchStart[end] == begin) ++end;
        std::size_t carried = 0;
        for (std::size_t i = begin; i < end; ++i) carried += all[i]->flows.size();
        const bool parallel = end - begin >= 2 && carried >= fewestFlows;
        Batch b{begin, end, parallel, held.size(), 0, windows.size(), 0,
                parallel && carried > lendFlows};
        if (b.parallel) {
            addWindows(begin, end, b.lend ? windowFlows : carried, b.lend, all);
            for (std::size_t i = begin; i < end; ++i)
                for (Flow* f : all[i]->flows) {
                    if (f->prev == nullptr) continue;
                    const std::size_t from = positionOf(f->prev->link);
                    if (from > i && from < end) held.push_back({f, {}});
                }
            ++parallelBatches;
            longest = std::max(longest, end - begin);
        }
        b.heldEnd = held.size();
        b.windowsEnd = windows.size();
        batches.push_back(b);
        begin = end;
    }
    links = all;
    text.assign(longest, std::string());
    failures.assign(longest, nullptr);
    partsets.resize(lendingPart == 0 ? 0 : threads);
    memos.resize(parallelBatches == 0 ? 0 : threads - 1);
    for (std::vector<LinkScratch>& sets : partsets) sets.resize(lendingPart);
}

// Cuts the batch's links [begin, end) into windows of at most limit flows
// (a link with more is a window of its own), each with its threads' parts.
void LinkScheduler::addWindows(std::size_t begin, std::size_t end, std::size_t limit, bool lend,
                               const std::vector<Link*>& all) {
    auto close = [&](std::size_t from, std::size_t to) {
        windows.push_back({from - begin, to - begin, partEnds.size()});
        splitWork(from, to, all);
        if (!lend) return;
        for (std::size_t p = 0, last = 0; p < threads; ++p) {
            const std::size_t partEnd = partEnds[windows.back().partsBegin + p];
            lendingPart = std::max(lendingPart, partEnd - last);
            last = partEnd;
        }
    };
    std::size_t from = begin;
    std::size_t flows = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const std::size_t f = all[i]->flows.size();
        if (i > from && flows + f > limit) {
            close(from, i);
            from = i;
            flows = 0;
        }
        flows += f;
    }
    close(from, end);
}

// Where each thread's part of the batch's links [begin, end) ends, counted
// from begin; the parts have about the same work.
void LinkScheduler::splitWork(std::size_t begin, std::size_t end, const std::vector<Link*>& all) {
    std::size_t total = 0;
    for (std::size_t i = begin; i < end; ++i) total += workOf(all[i]);
    std::size_t done = 0;
    std::size_t part = 1;
    for (std::size_t i = begin; i < end && part < threads; ++i) {
        done += workOf(all[i]);
        while (part < threads && done * threads >= total * part) {
            partEnds.push_back(i + 1 - begin);
            ++part;
        }
    }
    for (; part <= threads; ++part) partEnds.push_back(end - begin);
}

void LinkScheduler::step(double time, double dt, ThreadPool* pool, LinkScratch& scratch,
                         EmptyMemo& memo) {
    for (const Batch& b : batches) {
        if (b.parallel && pool != nullptr) {
            runAtOnce(b, time, dt, *pool, memo);
            continue;
        }
        for (std::size_t i = b.begin; i < b.end; ++i) {
            if (links[i]->sleepsThrough()) continue;
            Link::Loan loan(*links[i], scratch, &memo);
            links[i]->update(time, dt);
        }
    }
}

void LinkScheduler::runAtOnce(const Batch& b, double time, double dt, ThreadPool& pool,
                              EmptyMemo& memo) {
    // The readers of later links' deliveries read the lists held for them
    // until the batch ends; the later links deliver into fresh ones.
    struct Hold {
        LinkScheduler& s;
        const Batch& b;
        Hold(LinkScheduler& scheduler, const Batch& batch) : s(scheduler), b(batch) {
            for (std::size_t h = b.heldBegin; h < b.heldEnd; ++h) {
                Held& e = s.held[h];
                // A copy, not a swap: the flow's list keeps its link's storage.
                e.list = e.reader->prev->delivered;
                e.reader->prev->delivered.clear();
                e.reader->input = &e.list;
            }
        }
        ~Hold() {
            for (std::size_t h = b.heldBegin; h < b.heldEnd; ++h)
                s.held[h].reader->input = &s.held[h].reader->prev->delivered;
        }
    } hold(*this, b);

    const std::size_t n = b.end - b.begin;
    for (std::size_t w = b.windowsBegin; w < b.windowsEnd; ++w)
        if (!runWindow(b, windows[w], time, dt, pool, memo)) break;
    const std::size_t fault = firstFailure(n);
    printCollected(fault < n ? fault + 1 : n, n);
    if (fault == n) return;
    std::exception_ptr e = std::exchange(failures[fault], nullptr);
    for (std::size_t i = 0; i < n; ++i) failures[i] = nullptr;
    failed.store(false, std::memory_order_relaxed);
    std::rethrow_exception(e);
}

// Links that do not lend keep their own per-step arrays: lending a set to
// every link of a batch, from this thread or from the one stepping it, made
// a fattree-16 step on 8 threads 10-25 % slower (14-15 ms became 16-20).
bool LinkScheduler::runWindow(const Batch& b, const Window& w, double time, double dt,
                              ThreadPool& pool, EmptyMemo& memo) {
    Link* const* at = links.data() + b.begin + w.begin;
    const std::size_t m = w.end - w.begin;
    const std::span<const std::size_t> parts(partEnds.data() + w.partsBegin, threads);
    // Only the prepare phase asks for empty probabilities.
    pool.forEachOnThreads(m, [&](std::size_t i, int self) {
        if (b.lend) at[i]->borrow(setFor(parts, i));
        const auto k = static_cast<std::size_t>(self);
        at[i]->useMemo(self == 0 ? &memo : k <= memos.size() ? &memos[k - 1] : nullptr);
        runOne(w.begin + i, at[i], &Link::prepare, time, dt);
        at[i]->useMemo(nullptr);
    }, parts);
    // A link that failed stops the step there, as stepping in order would.
    // Windows run in order and stop at a failure, so any is in this one.
    // Only the heads of the commits take turns: they fix the order of the
    // draws. Each tail runs with its link's apply, mostly on the thread that
    // prepared the link, whose cache holds its per-flow arrays; a link whose
    // tail failed is not applied, and the others are, as after a failed
    // apply. The heads read links other threads prepared: fetched a few
    // ahead, they come in while the heads before them run.
    std::size_t live = firstFailure(w.end) - w.begin;
    for (std::size_t i = 0; i < live; ++i) {
        if (i + 2 * HEADSAHEAD < live) at[i + 2 * HEADSAHEAD]->prefetchHead();
        if (i + HEADSAHEAD < live) at[i + HEADSAHEAD]->prefetchHeadArrays();
        runOne(w.begin + i, at[i], &Link::commitHead, time, dt);
        if (failures[w.begin + i]) live = i;
    }
    pool.forEach(live, [&](std::size_t i) {
        runOne(w.begin + i, at[i], &Link::commitTail, time, dt);
        if (!failures[w.begin + i]) runOne(w.begin + i, at[i], &Link::apply, time, dt);
        if (b.lend) at[i]->giveBack();
    }, parts);
    if (b.lend)
        for (std::size_t i = live; i < m; ++i) at[i]->giveBack();
    return firstFailure(w.end) == w.end;
}

LinkScratch& LinkScheduler::setFor(std::span<const std::size_t> parts, std::size_t i) {
    const auto p =
        static_cast<std::size_t>(std::upper_bound(parts.begin(), parts.end(), i) - parts.begin());
    return partsets[p][i - (p == 0 ? 0 : parts[p - 1])];
}

void LinkScheduler::runOne(std::size_t i, Link* link, Phase phase, double time, double dt) {
    try {
        PrintCapture capture(text[i]);
        (link->*phase)(time, dt);
    } catch (...) {
        failures[i] = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
    }
}

std::size_t LinkScheduler::firstFailure(std::size_t n) const {
    if (!failed.load(std::memory_order_relaxed)) return n;
    for (std::size_t i = 0; i < n; ++i)
        if (failures[i]) return i;
    return n;
}

// Prints the lines of the batch's first shown links in link order (each
// link's prepare, commit and apply lines in turn, as they were collected),
// and drops those of the rest of its n links.
void LinkScheduler::printCollected(std::size_t shown, std::size_t n) {
    bool printed = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i].empty()) continue;
        if (i < shown) {
            std::cout << text[i];
            printed = true;
        }
        text[i].clear();
    }
    if (printed) std::cout.flush();
}
