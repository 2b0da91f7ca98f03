#include "link/linkscheduler.h"

#include <algorithm>
#include <iostream>
#include <span>
#include <thread>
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

// A run of batches shared out to the threads carries, per link on average,
// at least this share of the fewest flows it carries in all (8 of 4 000):
// links of a flow or two cost more to hand over than they carry
// (dumbbell-1000 on 8 threads, 6 000 flows on 4 002 links: 3.8-4.0 ms a
// step became 5.9-6.2 when shared out).
constexpr std::size_t LINKSHARE = 500;

// Rounds a thread waiting for another's links polls before it yields its
// core: the system may have put a thread it waits for on the same core.
constexpr int SPINS = 256;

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
                         std::size_t fewestFlows, std::size_t wholeFlows, std::size_t lendFlows,
                         std::size_t windowFlows) {
    links.clear();
    batches.clear();
    stages.clear();
    owned.clear();
    ownedEnds.clear();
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

    // batchStart[i]: the first link of link i's batch. sourceLinks: per flow
    // of every link in turn, the position of the link it reads.
    std::vector<std::size_t> batchStart(all.size());
    std::vector<std::size_t> sourceLinks;
    std::size_t start = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (const Flow* f : all[i]->flows) {
            const std::size_t from = positionOf(sourceOf(f));
            if (from >= start && from < i) start = i;
            sourceLinks.push_back(from);
        }
        batchStart[i] = start;
    }
    std::vector<std::uint32_t> ownerOf(all.size(), 0);
    rotation = 0;

    std::size_t longest = 0;
    std::size_t ownedFlows = 0;  // carried by the stage of the threads' own links being planned
    // A stage of the threads' own links that carries too little for them,
    // or too little per link, or has one link, is stepped link by link.
    auto closeOwned = [&] {
        if (stages.empty() || stages.back().kind != StageKind::Owned) return;
        Stage& st = stages.back();
        const std::size_t n = st.end - st.begin;
        if (ownedFlows < fewestFlows || ownedFlows * LINKSHARE < fewestFlows * n || n < 2)
            st.kind = StageKind::OneByOne;
        else
            parallelBatches += st.batches;
    };
    for (std::size_t begin = 0; threads > 1 && begin < all.size();) {
        std::size_t end = begin + 1;
        while (end < all.size() && batchStart[end] == begin) ++end;
        std::size_t carried = 0;
        for (std::size_t i = begin; i < end; ++i) carried += all[i]->flows.size();
        const bool whole = end - begin >= 2 && carried >= wholeFlows;
        Batch b{begin, end, whole && carried > lendFlows, held.size(), 0, windows.size(), 0};
        if (whole) {
            closeOwned();
            addWindows(begin, end, b.lend ? windowFlows : carried, b.lend, all);
            for (std::size_t i = begin; i < end; ++i)
                for (Flow* f : all[i]->flows) {
                    if (f->prev == nullptr) continue;
                    const std::size_t from = positionOf(f->prev->link);
                    if (from > i && from < end) held.push_back({f, {}});
                }
            stages.push_back({StageKind::Whole, batches.size(), begin, end, 0, 1});
            ++parallelBatches;
            longest = std::max(longest, end - begin);
        } else {
            if (stages.empty() || stages.back().kind != StageKind::Owned) {
                stages.push_back({StageKind::Owned, batches.size(), begin, begin, 0, 0});
                ownedFlows = 0;
            }
            shareOut(begin, end, all, ownerOf);
            Stage& st = stages.back();
            st.end = end;
            ++st.batches;
            ownedFlows += carried;
            longest = std::max(longest, end - st.begin);
        }
        b.heldEnd = held.size();
        b.windowsEnd = windows.size();
        batches.push_back(b);
        begin = end;
    }
    closeOwned();
    links = all;
    if (parallelBatches > 0) linkOwners(all, sourceLinks, ownerOf);
    text.assign(longest, std::string());
    failures.assign(longest, nullptr);
    partsets.resize(lendingPart == 0 ? 0 : threads);
    memos.resize(parallelBatches == 0 ? 0 : threads - 1);
    for (std::vector<LinkScratch>& sets : partsets) sets.resize(lendingPart);
}

// Gives the threads the parts of the batch's links [begin, end): the first
// part to the thread after the one that took the last part of the batch
// before, so that small batches spread over the threads.
void LinkScheduler::shareOut(std::size_t begin, std::size_t end, const std::vector<Link*>& all,
                             std::vector<std::uint32_t>& ownerOf) {
    std::vector<std::size_t> ends;
    splitWork(begin, end, all, ends);
    std::size_t from = 0;
    for (std::size_t p = 0; p < threads; ++p) {
        if (ends[p] == from) continue;
        for (std::size_t i = begin + from; i < begin + ends[p]; ++i)
            ownerOf[i] = static_cast<std::uint32_t>(rotation);
        rotation = (rotation + 1) % threads;
        from = ends[p];
    }
}

// Each thread's list of links per stage, and what each link waits for: a
// link that reads, within the step, what an earlier link delivers is
// prepared once that link is applied; a later link that delivers into the
// input of an earlier one's flows is applied once that one is. What links
// of other stages do is left out: the stages run one after the other.
void LinkScheduler::linkOwners(const std::vector<Link*>& all,
                               const std::vector<std::size_t>& sourceLinks,
                               const std::vector<std::uint32_t>& ownerOf) {
    std::vector<std::uint32_t> place(all.size(), 0);  // in its thread's list
    std::vector<std::size_t> stageOf(all.size(), stages.size());
    for (std::size_t s = 0; s < stages.size(); ++s) {
        Stage& st = stages[s];
        if (st.kind != StageKind::Owned) continue;
        st.owned = ownedEnds.size();
        ownedEnds.push_back(owned.size());
        for (std::size_t t = 0; t < threads; ++t) {
            for (std::size_t i = st.begin; i < st.end; ++i) {
                if (ownerOf[i] != t) continue;
                place[i] = static_cast<std::uint32_t>(owned.size() - ownedEnds.back());
                owned.push_back(static_cast<std::uint32_t>(i));
            }
            ownedEnds.push_back(owned.size());
        }
        for (std::size_t i = st.begin; i < st.end; ++i) stageOf[i] = s;
    }
    sources.assign(all.size() * threads, 0);
    readers.clear();
    auto wait = [&](std::vector<std::uint32_t>& needs, std::size_t waiting, std::size_t on) {
        std::uint32_t& n = needs[waiting * threads + ownerOf[on]];
        n = std::max(n, place[on] + 1);
    };
    std::size_t k = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t j = 0; j < all[i]->flows.size(); ++j, ++k) {
            const std::size_t from = sourceLinks[k];
            if (stageOf[i] == stages.size() || from >= all.size() || stageOf[from] != stageOf[i] ||
                from == i)
                continue;
            if (from < i) {
                wait(sources, i, from);
            } else if (all[i]->flows[j]->prev != nullptr) {
                if (readers.empty()) readers.assign(all.size() * threads, 0);
                wait(readers, from, i);
            }
        }
    progress = std::make_unique<Progress[]>(threads);
    prepared = std::make_unique<std::atomic<std::uint8_t>[]>(all.size());
    passed.assign(all.size(), 0);
    committed.assign(all.size(), 0);
    oneEach.clear();
    for (std::size_t t = 1; t <= threads; ++t) oneEach.push_back(t);
}

// Cuts the batch's links [begin, end) into windows of at most limit flows
// (a link with more is a window of its own), each with its threads' parts.
void LinkScheduler::addWindows(std::size_t begin, std::size_t end, std::size_t limit, bool lend,
                               const std::vector<Link*>& all) {
    auto close = [&](std::size_t from, std::size_t to) {
        windows.push_back({from - begin, to - begin, partEnds.size()});
        splitWork(from, to, all, partEnds);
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
void LinkScheduler::splitWork(std::size_t begin, std::size_t end, const std::vector<Link*>& all,
                              std::vector<std::size_t>& ends) {
    std::size_t total = 0;
    for (std::size_t i = begin; i < end; ++i) total += workOf(all[i]);
    std::size_t done = 0;
    std::size_t part = 1;
    for (std::size_t i = begin; i < end && part < threads; ++i) {
        done += workOf(all[i]);
        while (part < threads && done * threads >= total * part) {
            ends.push_back(i + 1 - begin);
            ++part;
        }
    }
    for (; part <= threads; ++part) ends.push_back(end - begin);
}

void LinkScheduler::step(double time, double dt, ThreadPool* pool, LinkScratch& scratch,
                         EmptyMemo& memo) {
    if (pool == nullptr || parallelBatches == 0) {
        stepOneByOne(0, links.size(), time, dt, scratch, memo);
        return;
    }
    for (const Stage& st : stages) {
        switch (st.kind) {
        case StageKind::Whole:
            runAtOnce(batches[st.batch], time, dt, *pool, memo);
            break;
        case StageKind::Owned:
            runOwned(st, time, dt, *pool, memo);
            break;
        case StageKind::OneByOne:
            stepOneByOne(st.begin, st.end, time, dt, scratch, memo);
            break;
        }
    }
}

void LinkScheduler::stepOneByOne(std::size_t begin, std::size_t end, double time, double dt,
                                 LinkScratch& scratch, EmptyMemo& memo) {
    for (std::size_t i = begin; i < end; ++i) {
        if (links[i]->sleepsThrough()) continue;
        Link::Loan loan(*links[i], scratch, &memo);
        links[i]->update(time, dt);
    }
}

void LinkScheduler::runOwned(const Stage& st, double time, double dt, ThreadPool& pool,
                             EmptyMemo& memo) {
    const std::size_t n = st.end - st.begin;
    for (std::size_t t = 0; t < threads; ++t) progress[t].applied.store(0, std::memory_order_relaxed);
    for (std::size_t i = st.begin; i < st.end; ++i) {
        prepared[i].store(0, std::memory_order_relaxed);
        committed[i] = 0;
    }
    nextHead.store(st.begin, std::memory_order_relaxed);
    failedAt.store(n, std::memory_order_relaxed);
    pool.forEachOnThreads(oneEach.size(), [&](std::size_t part, int self) {
        const auto k = static_cast<std::size_t>(self);
        stepOwned(st, part, time, dt,
                  self == 0 ? &memo : k <= memos.size() ? &memos[k - 1] : nullptr);
    }, oneEach);
    finishStage(n);
}

// Applies a link as soon as it may, which keeps what it prepared in the
// cache, and prepares the next one meanwhile.
void LinkScheduler::stepOwned(const Stage& st, std::size_t part, double time, double dt,
                              EmptyMemo* memo) {
    const std::uint32_t* list = owned.data() + ownedEnds[st.owned + part];
    const std::size_t m = ownedEnds[st.owned + part + 1] - ownedEnds[st.owned + part];
    std::size_t next = 0;  // the next link to prepare
    std::size_t done = 0;  // the next link to apply
    int idle = 0;
    while (done < m) {
        const std::size_t a = list[done];
        const std::size_t front = nextHead.load(std::memory_order_acquire);
        if (done < next && front > a &&
            (readers.empty() || readyFor(&readers[a * threads]))) {
            applyOwned(st, a, time, dt);
            progress[part].applied.store(static_cast<std::uint32_t>(++done),
                                         std::memory_order_release);
            idle = 0;
        } else if (next < m && readyFor(&sources[list[next] * threads])) {
            prepareOwned(st, list[next], time, dt, memo);
            ++next;
            idle = 0;
        } else if (runHeads(st, time, dt)) {
            idle = 0;
        } else if (++idle < SPINS) {
            pollPause();
        } else {
            // Waiting longer: let a thread the system put on this core run.
            std::this_thread::yield();
        }
    }
}

bool LinkScheduler::readyFor(const std::uint32_t* needs) const {
    for (std::size_t t = 0; t < threads; ++t)
        if (progress[t].applied.load(std::memory_order_acquire) < needs[t]) return false;
    return true;
}

// A link is prepared unless it sleeps through the step or a link before it
// failed; either way it is then passed to the heads.
void LinkScheduler::prepareOwned(const Stage& st, std::size_t i, double time, double dt,
                                 EmptyMemo* memo) {
    Link* link = links[i];
    const std::size_t at = i - st.begin;
    passed[i] = at > failedAt.load(std::memory_order_relaxed) || link->sleepsThrough();
    if (!passed[i]) {
        // Only the prepare phase asks for empty probabilities.
        link->useMemo(memo);
        if (!runOne(at, link, &Link::prepare, time, dt)) {
            passed[i] = 1;
            noteFailure(at);
        }
        link->useMemo(nullptr);
    }
    prepared[i].store(1);
    if (nextHead.load(std::memory_order_relaxed) == i) runHeads(st, time, dt);
}

// The heads take turns in creation order: they fix the order of the draws.
// None runs after a link that failed before it, so that no link after a
// failure before its own commit is committed. The heads read links other
// threads prepared: fetched a few ahead, they come in while the heads before
// them run.
bool LinkScheduler::runHeads(const Stage& st, double time, double dt) {
    bool ran = false;
    for (;;) {
        std::size_t h = nextHead.load(std::memory_order_relaxed);
        if (h == st.end || prepared[h].load() == 0 || heads.taken.load(std::memory_order_relaxed) ||
            heads.taken.exchange(true))
            return ran;
        for (h = nextHead.load(std::memory_order_relaxed); h < st.end && prepared[h].load() != 0;
             ++h) {
            const std::size_t at = h - st.begin;
            if (h + 2 * HEADSAHEAD < st.end && prepared[h + 2 * HEADSAHEAD].load() != 0)
                links[h + 2 * HEADSAHEAD]->prefetchHead();
            if (h + HEADSAHEAD < st.end && prepared[h + HEADSAHEAD].load() != 0)
                links[h + HEADSAHEAD]->prefetchHeadArrays();
            if (!passed[h] && at < failedAt.load(std::memory_order_relaxed)) {
                if (runOne(at, links[h], &Link::commitHead, time, dt))
                    committed[h] = 1;
                else
                    noteFailure(at);
            }
            nextHead.store(h + 1);
            ran = true;
        }
        heads.taken.store(false);
        // A link prepared while the heads were being given up is run here.
    }
}

// A link whose tail failed is not applied, and the others are, as after a
// failed apply.
void LinkScheduler::applyOwned(const Stage& st, std::size_t i, double time, double dt) {
    const std::size_t at = i - st.begin;
    if (committed[i] && (!runOne(at, links[i], &Link::commitTail, time, dt) ||
                         !runOne(at, links[i], &Link::apply, time, dt)))
        noteFailure(at);
}

void LinkScheduler::noteFailure(std::size_t i) {
    std::size_t first = failedAt.load();
    while (i < first && !failedAt.compare_exchange_weak(first, i)) {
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

    for (std::size_t w = b.windowsBegin; w < b.windowsEnd; ++w)
        if (!runWindow(b, windows[w], time, dt, pool, memo)) break;
    finishStage(b.end - b.begin);
}

void LinkScheduler::finishStage(std::size_t n) {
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

bool LinkScheduler::runOne(std::size_t i, Link* link, Phase phase, double time, double dt) {
    try {
        PrintCapture capture(text[i]);
        (link->*phase)(time, dt);
        return true;
    } catch (...) {
        failures[i] = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
        return false;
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
