#pragma once
// Which flows of a link a step visits. A flow with nothing at all (nothing
// arrived, queued, sent, propagating or delivered) is quiet: the step would
// do nothing to it but share the gap queue, so it passes it by until its
// upstream hop delivers to it and wakes it. The application heading a chain
// is idle after a step that left it nothing to do (App::idleUntil): it is
// not stepped until something is delivered to it or its time comes. A link
// whose flows all rest sleeps, and the network passes it by until a wake;
// an idle application does not keep it awake when it has no time set and
// its deliveries rouse the link (Flow::readerlink).
// Why passing them by changes no result: docs/design/flow-activity.md.
//
// The plain walk (a test-only switch) is the reference the shortcuts must
// not be told from: no flow ever rests and no application idles, so every
// flow is visited and every application stepped every step.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "flow/chunklist.h"
#include "link/flow.h"

class FlowActivity {
public:
    // What a step does with a flow. Quiet and idle are independent: a quiet
    // chain head may have an idle application that looks for input itself.
    enum class State : std::uint8_t {
        Busy = 0,          // visited; its application, if the link steps it, stepped
        Quiet = 1,         // passed by until woken
        AppIdle = 2,       // visited; its idle application left alone
        QuietAppIdle = 3,  // passed by, and its application idle
    };
    static bool quiet(State s) { return (bits(s) & bits(State::Quiet)) != 0; }
    static bool appIdle(State s) { return (bits(s) & bits(State::AppIdle)) != 0; }

    // How many flows ahead of the collection fetchAhead looks.
    static constexpr std::size_t LOOKAHEAD = 8;

    explicit FlowActivity(const std::vector<Flow*>& of) : flows(of) {}
    FlowActivity(const FlowActivity&) = delete;
    FlowActivity& operator=(const FlowActivity&) = delete;

    // Every flow visited and every application stepped, every step.
    void walkPlainly(bool on) { plain = on; }
    bool skips() const { return !plain; }

    // ---- The link as a whole -------------------------------------------
    // A flow joined or left: every flow is busy again and the link awake.
    void flowsChanged() {
        reslot = true;
        asleep = false;
    }
    // The next step may pass the link by.
    bool sleepsThrough() const { return asleep && !roused.load(std::memory_order_relaxed); }
    // At the start of a step: true when it passes the link by. Takes the wakes.
    bool passesStep() {
        const bool woke = roused.exchange(false, std::memory_order_relaxed);
        asleep = asleep && !woke;  // an idle step may put it to sleep again
        return asleep;
    }
    // After an idle step with an empty buffer: sleeps when every flow
    // rests, none heads an idle application that looks for input by itself
    // or has a time set, and no delivered list is left to empty.
    void sleepIfResting();

    // ---- Per flow ------------------------------------------------------
    // What the upstream hop calls once it delivered to the flow at slot;
    // from the steps of other links, on other threads too.
    void wake(std::size_t slot) {
        if (slot < woken.size()) woken[slot] = 1;
        roused.store(true, std::memory_order_relaxed);
    }
    // Steps the link in the next step, waking no flow: for a delivery to an
    // idle application, whose visit looks at its input.
    void rouse() { roused.store(true, std::memory_order_relaxed); }
    // Starts loading the wake flags a coming wake writes.
    void prefetchWake() const { __builtin_prefetch(&woken); }
    // Numbers the flows and makes every one busy when they changed.
    void sync();
    // Starts loading what collecting flow j will read, while the collection
    // is still at earlier flows: their records are mostly cold.
    void fetchAhead(std::size_t j) const;
    // The collection's decision for flow i in the step ending at end: a
    // woken flow is busy again, and so is an idle application whose time
    // came or to which something was delivered. False: pass it by.
    bool visits(std::size_t i, double end);
    bool quiet(std::size_t i) const { return i < state.size() && quiet(state[i]); }
    bool appIdle(std::size_t i) const { return appIdle(state[i]); }
    // The application heading flow i, just stepped, has nothing to do
    // before until unless something arrives in input.
    void idleApp(std::size_t i, double until, const ChunkList* input);
    // Passes flow i by from now on if nothing is left in it but, when
    // clearLater, the list it delivered in this step: that list is then
    // emptied at the start of the next delivery, as its visit would have.
    void rest(std::size_t i, bool clearLater = false);
    // Empties the lists the flows that rested after delivering left.
    void clearRestedDeliveries();
    // Calls visit(i) for every flow not passed by; true when some were.
    template <class Visit>
    bool forEachBusy(Visit&& visit) const {
        bool passed = false;
        for (std::size_t i = 0; i < flows.size(); ++i) {
            if (quiet(i)) {
                passed = true;
                continue;
            }
            visit(i);
        }
        return passed;
    }
    // Makes every quiet flow busy again, calling give(i) on each first.
    template <class Give>
    void rouseQuiet(Give&& give) {
        for (std::size_t i = 0; i < state.size(); ++i) {
            if (!quiet(state[i])) continue;
            give(i);
            state[i] = static_cast<State>(bits(state[i]) & ~bits(State::Quiet));
        }
    }
    State stateOf(std::size_t i) const { return state[i]; }

private:
    static std::uint8_t bits(State s) { return static_cast<std::uint8_t>(s); }
    bool hasInput(std::size_t i) const { return idlein[i] != nullptr && !idlein[i]->empty(); }
    // Nothing queued, sent or propagating, and no prefix drop pending; a
    // chain's head only while its application idles.
    bool restsAfter(std::size_t i) const;
    // Flow i heads an idle application with no time set whose deliveries
    // rouse the link: only a wake or a rousing makes it busy again.
    bool waitsForWake(std::size_t i) const;

    const std::vector<Flow*>& flows;
    std::vector<State> state;          // per flow: written by this link's steps
    std::vector<std::uint8_t> woken;   // per flow: written by the upstream links' steps
    // Per flow when the link carries chain heads, else empty: when an idle
    // application's time comes, and what is delivered to it.
    std::vector<double> wakeat;
    std::vector<const ChunkList*> idlein;
    std::vector<std::uint32_t> clearnext;  // quiet flows whose delivered list is still to go
    bool reslot = true;  // the flows changed: every flow counts as busy again
    bool plain = false;
    bool asleep = false;
    std::atomic<bool> roused{false};
};

// The input of an idle application, and the record of a flow that will be
// visited (a busy one, or a quiet one its upstream hop woke): its lists, its
// input pointer and its chain links.
inline void FlowActivity::fetchAhead(std::size_t j) const {
    if (j >= flows.size()) return;
    const State s = state[j];
    if (appIdle(s)) __builtin_prefetch(idlein[j]);
    if (quiet(s) && !woken[j]) return;
    const Flow* f = flows[j];
    __builtin_prefetch(&f->queue);
    __builtin_prefetch(&f->input);
    __builtin_prefetch(&f->prev);
}

inline bool FlowActivity::visits(std::size_t i, double end) {
    State s = state[i];
    if (woken[i]) {
        woken[i] = 0;
        s = State::Busy;
    } else if (appIdle(s) && (!(end < wakeat[i]) || hasInput(i))) {
        s = State::Busy;  // its time came, or something was delivered to it
    }
    if (quiet(s)) return false;
    state[i] = s;
    return true;
}

inline void FlowActivity::idleApp(std::size_t i, double until, const ChunkList* input) {
    if (plain) return;
    wakeat[i] = until;
    idlein[i] = input;
    state[i] = State::AppIdle;
}

// Such a flow with nothing delivered either rests, in the collection or at
// the end of a step's delivery (as the next collection would find it):
// whatever reaches it later comes with a wake.
inline bool FlowActivity::restsAfter(std::size_t i) const {
    if (plain) return false;
    const Flow& f = *flows[i];
    if (!f.queue.empty() || !f.sent.empty() || !f.transit.empty() || f.droppfx) return false;
    // An application stepped after the links wakes the flow when it emits;
    // an idle one stepped here emitted nothing.
    return f.prev != nullptr || f.appafter || state[i] == State::AppIdle;
}

inline void FlowActivity::rest(std::size_t i, bool clearLater) {
    if (!restsAfter(i)) return;
    state[i] = static_cast<State>(bits(state[i]) | bits(State::Quiet));
    if (clearLater) clearnext.push_back(static_cast<std::uint32_t>(i));
}
