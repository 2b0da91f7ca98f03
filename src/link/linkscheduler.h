#pragma once
// Steps a network's links with the results of stepping them one after the
// other in creation order, stepping links that do not feed each other within
// the step at once on a thread pool.
//
// The links are grouped, in creation order, into batches: maximal runs in
// which no link reads within the step what an earlier link of the run
// produces in it (the delivered list of a flow's predecessor, or the
// deliveries the application heading a flow reads). In a batch every link is
// prepared at once, then the heads of the commits run one after the other in
// creation order (so the draws come in their order), then the tails of the
// commits and the applies at once; their printed lines are collected per
// link and printed after the batch in link order.
//
// A batch that carries very many flows is stepped so in windows: runs of
// its links that carry up to a given number of flows, one after the other. The
// links of a window borrow per-step arrays for its three phases, so that
// those arrays take memory for the flows of a window, not of every link.
//
// A link may read the previous step's deliveries of a later link of its
// batch. An application reads them in prepare, which ends before any apply
// replaces them; a flow reads them in every phase, so the batch hands it the
// list to read and lets the later link deliver into a fresh one.

#include <atomic>
#include <cstddef>
#include <exception>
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
    // Groups links, given in creation order, into batches; those of two
    // links or more that carry fewestFlows flows or more are stepped at
    // once, each split into parts of about equal work for threads; those
    // that carry more than lendFlows flows, in windows of at most
    // windowFlows flows (or one link).
    void plan(const std::vector<Link*>& links, int threads, std::size_t fewestFlows,
              std::size_t lendFlows, std::size_t windowFlows);
    // Batches stepped at once (none: no pool is needed).
    std::size_t batchesAtOnce() const { return parallelBatches; }
    // One step of every link; pool may be null when no batch is parallel.
    // The links of batches run link by link borrow scratch in turn.
    // Links stepped on the calling thread use memo, those on the pool's
    // threads one each.
    void step(double time, double dt, ThreadPool* pool, LinkScratch& scratch, EmptyMemo& memo);

private:
    struct Batch {
        std::size_t begin, end;          // links [begin, end) in creation order
        bool parallel;
        std::size_t heldBegin, heldEnd;  // its entries of held
        std::size_t windowsBegin, windowsEnd;  // its entries of windows
        bool lend;                       // its links borrow per-step arrays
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

    void splitWork(std::size_t begin, std::size_t end, const std::vector<Link*>& all);
    void addWindows(std::size_t begin, std::size_t end, std::size_t limit, bool lend,
                    const std::vector<Link*>& all);
    void runAtOnce(const Batch& b, double time, double dt, ThreadPool& pool, EmptyMemo& memo);
    // Steps one window of b; false when a link of it failed.
    bool runWindow(const Batch& b, const Window& w, double time, double dt, ThreadPool& pool,
                   EmptyMemo& memo);
    // The arrays the link at i of a window borrows: a set per place of a
    // thread's part, so that the same thread mostly uses the same sets.
    LinkScratch& setFor(std::span<const std::size_t> parts, std::size_t i);
    void runOne(std::size_t i, Link* link, Phase phase, double time, double dt);
    std::size_t firstFailure(std::size_t n) const;
    void printCollected(std::size_t shown, std::size_t n);

    std::vector<Link*> links;
    std::vector<Batch> batches;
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
