#pragma once
// Steps a network's links with the results of stepping them one after the
// other in creation order, on a thread pool.
//
// The links are grouped, in creation order, into batches: maximal runs in
// which no link reads within the step what an earlier link of the run
// produces in it (the delivered list of a flow's predecessor, or the
// deliveries the application heading a flow reads). A run of small batches
// is shared out to the threads, each batch in parts of about equal work,
// so that a link stays on one thread, phase after phase and step after
// step. Each thread takes its links in creation order: it prepares a link
// once every link that
// delivers what it reads within the step has been applied; the heads of the
// commits run one after the other in creation order on whichever thread is
// free (so the draws come in their order), each once its link is prepared;
// a link's tail and apply run once its head has, and once every earlier
// link that reads what it delivers has been applied. No thread waits for a
// batch to end. Printed lines are collected per link and printed after the
// step in link order.
//
// A batch that carries many flows is stepped on its own, phase by phase:
// every link prepared at once, the heads in turn, then tails and applies at
// once. One that carries very many is so stepped in windows: runs of its
// links that carry up to a given number of flows, one after the other. The
// links of a window borrow per-step arrays, so that those arrays take
// memory for the flows of a window, not of every link.
//
// A link may read the previous step's deliveries of a later link. An
// application reads them in prepare, which ends before the later link's
// head, so before its apply; a flow reads them in every phase: in a shared
// out run the later link's apply waits for the reader's, and in a batch
// stepped phase by phase the reader reads a copy held for it while the
// later link delivers into a fresh list.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "flow/chunklist.h"
#include "link/linkscratch.h"
#include "models/queuemodel.h"

class Flow;
class Link;
class ThreadPool;

class LinkScheduler {
public:
    // Groups links, given in creation order, into batches. On several
    // threads, a batch of two links or more that carries wholeFlows flows or
    // more is stepped phase by phase, split into parts of about equal work
    // for threads, and in windows of at most windowFlows flows (or one link)
    // when it carries more than lendFlows; each run of the other batches is
    // shared out to the threads when it carries fewestFlows flows or more
    // (and enough per link), else stepped link by link.
    void plan(const std::vector<Link*>& links, int threads, std::size_t fewestFlows,
              std::size_t wholeFlows, std::size_t lendFlows, std::size_t windowFlows);
    // Batches stepped on threads (none: no pool is needed).
    std::size_t batchesAtOnce() const { return parallelBatches; }
    // One step of every link; pool may be null when no batch is parallel,
    // and the links are then stepped one by one, borrowing scratch in turn.
    // Links stepped on the calling thread use memo, those on the pool's
    // threads one each.
    void step(double time, double dt, ThreadPool* pool, LinkScratch& scratch, EmptyMemo& memo);

private:
    struct Batch {
        std::size_t begin, end;          // links [begin, end) in creation order
        bool lend;                       // stepped in windows, its links borrowing arrays
        std::size_t heldBegin, heldEnd;  // its entries of held
        std::size_t windowsBegin, windowsEnd;  // its entries of windows
    };
    // What a step does in turn.
    enum class StageKind {
        Whole,     // one batch, phase by phase (in windows when it lends)
        Owned,     // batches each thread steps its own links of
        OneByOne,  // batches stepped link by link on the calling thread
    };
    struct Stage {
        StageKind kind;
        std::size_t batch;       // its first batch
        std::size_t begin, end;  // its links
        std::size_t owned;       // Owned: where its threads' lists start in ownedEnds
        std::size_t batches;     // how many batches it holds
    };
    // Per thread, a counter the others read, on a line of its own.
    struct alignas(64) Progress {
        std::atomic<std::uint32_t> applied{0};  // how many of its links are applied
    };
    // Links [begin, end) of a batch stepped at once, counted from the
    // batch's first.
    struct Window {
        std::size_t begin, end;
        std::size_t partsBegin;  // where its threads' parts end, in partEnds
    };
    // A flow that reads a later link's deliveries of the previous step, and
    // the list it reads them from during its batch.
    struct Held {
        Flow* reader;
        ChunkList list;
    };
    using Phase = void (Link::*)(double, double);

    void splitWork(std::size_t begin, std::size_t end, const std::vector<Link*>& all,
                   std::vector<std::size_t>& ends);
    // Gives the threads the links of a batch, in parts of about equal work.
    void shareOut(std::size_t begin, std::size_t end, const std::vector<Link*>& all,
                  std::vector<std::uint32_t>& ownerOf);
    void linkOwners(const std::vector<Link*>& all, const std::vector<std::size_t>& sourceLinks,
                    const std::vector<std::uint32_t>& ownerOf);
    void stepOneByOne(std::size_t begin, std::size_t end, double time, double dt,
                      LinkScratch& scratch, EmptyMemo& memo);
    void runOwned(const Stage& st, double time, double dt, ThreadPool& pool, EmptyMemo& memo);
    // Thread part's share of a stage: its links in creation order, each
    // prepared once what it reads is applied, then (its head run) applied.
    void stepOwned(const Stage& st, std::size_t part, double time, double dt, EmptyMemo* memo);
    bool readyFor(const std::uint32_t* needs) const;
    void prepareOwned(const Stage& st, std::size_t i, double time, double dt, EmptyMemo* memo);
    void applyOwned(const Stage& st, std::size_t i, double time, double dt);
    // Runs the heads of the prepared links from the next one on, unless
    // another thread is at it; true when it ran one.
    bool runHeads(const Stage& st, double time, double dt);
    void push(std::uint32_t task);
    bool take(std::uint32_t& task);
    void noteFailure(std::size_t i);
    // Prints the lines of a stage's or batch's n links up to the first that
    // failed, and rethrows its failure.
    void finishStage(std::size_t n);
    void addWindows(std::size_t begin, std::size_t end, std::size_t limit, bool lend,
                    const std::vector<Link*>& all);
    void runAtOnce(const Batch& b, double time, double dt, ThreadPool& pool, EmptyMemo& memo);
    // Steps one window of b; false when a link of it failed.
    bool runWindow(const Batch& b, const Window& w, double time, double dt, ThreadPool& pool,
                   EmptyMemo& memo);
    // The arrays the link at i of a window borrows: a set per place of a
    // thread's part, so that the same thread mostly uses the same sets.
    LinkScratch& setFor(std::span<const std::size_t> parts, std::size_t i);
    // Runs a phase of the link at i of the batch or stage; false when it failed.
    bool runOne(std::size_t i, Link* link, Phase phase, double time, double dt);
    std::size_t firstFailure(std::size_t n) const;
    void printCollected(std::size_t shown, std::size_t n);

    std::vector<Link*> links;
    std::vector<Batch> batches;
    std::vector<Stage> stages;
    // The links each thread steps, stage by stage: ownedEnds gives where
    // each thread's list ends in owned (threads entries per stage).
    std::vector<std::uint32_t> owned;
    std::vector<std::size_t> ownedEnds;
    std::vector<std::size_t> oneEach;  // a part per thread: one call each
    std::size_t rotation = 0;          // the thread the next batch's first part goes to
    // Per link, per thread: how many of the thread's links of the stage must
    // be applied before it is prepared (sources), and before it is applied
    // (readers: earlier links that read what it delivers; empty when none does).
    std::vector<std::uint32_t> sources, readers;
    // The stage's state in a step: per thread, its links applied; per link,
    // prepared, passed by (asleep, or not to be stepped after a failure) and
    // committed.
    std::unique_ptr<Progress[]> progress;
    std::unique_ptr<std::atomic<std::uint8_t>[]> prepared;
    std::vector<std::uint8_t> passed, committed;
    // The next head, and whether a thread is running heads.
    alignas(64) std::atomic<std::size_t> nextHead{0};
    // Polled by every waiting thread: on a line of its own, away from nextHead.
    struct alignas(64) HeadsTaken {
        std::atomic<bool> taken{false};
    } heads;
    std::atomic<std::size_t> failedAt{0};  // the first link of the stage that failed
    std::vector<Window> windows;
    std::vector<Held> held;
    std::vector<std::size_t> partEnds;
    std::size_t threads = 1;
    std::size_t parallelBatches = 0;
    std::vector<std::vector<LinkScratch>> partsets;  // per thread's part, per place in it
    std::vector<EmptyMemo> memos;  // per thread of the pool but the calling one
    std::size_t lendingPart = 0;  // the most links of a part of a window that lends
    // Per link of the batch being stepped: its printed lines and its failure.
    std::vector<std::string> text;
    std::vector<std::exception_ptr> failures;
    std::atomic<bool> failed{false};
};
