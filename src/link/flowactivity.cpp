/*
 * Numbers a link's flows and decides when the whole link may sleep. After the flow list changes,
 * sync has to run before a step reads the per-flow arrays, which are indexed by slot.
 */
#include "link/flowactivity.h"

#include <limits>

#include "apps/app.h"

void FlowActivity::sync() {
    if (!reslot && state.size() == flows.size()) return;
    state.assign(flows.size(), State::Busy);
    woken.assign(flows.size(), 0);
    bool heads = false;
    for (std::size_t i = 0; i < flows.size(); ++i) {
        flows[i]->slot = static_cast<std::uint32_t>(i);
        heads = heads || flows[i]->prev == nullptr;
    }
    wakeat.assign(heads ? flows.size() : 0, 0);
    idlein.assign(heads ? flows.size() : 0, nullptr);
    clearnext.clear();  // every flow is busy: their visits clear the lists
    reslot = false;
}

void FlowActivity::clearRestedDeliveries() {
    for (std::uint32_t i : clearnext)
        if (quiet(i)) flows[i]->delivered.clear();  // a busy one's visit clears it
    clearnext.clear();
}

void FlowActivity::sleepIfResting() {
    // Asleep, the link would leave these lists holding an old delivery.
    if (!clearnext.empty()) return;
    for (std::size_t i = 0; i < state.size(); ++i)
        if (state[i] != State::Quiet && !(state[i] == State::QuietAppIdle && waitsForWake(i)))
            return;
    asleep = true;
}

bool FlowActivity::waitsForWake(std::size_t i) const {
    const Flow& f = *flows[i];
    // A set time, say 12.5, is noticed only when visits compares it with a step's end, so the link
    // has to stay awake for it.
    if (f.app == nullptr || wakeat[i] != std::numeric_limits<double>::infinity()) return false;
    const Flow* in = f.app->inflow;
    return in == nullptr || in->readerlink == f.link;
}
