#pragma once
// The state one direction of one connection keeps at one link of its route.

#include <cstddef>
#include <cstdint>
#include <limits>

#include "flow/chunklist.h"
#include "flow/pfxmidsfx.h"

class App;
class Link;

// Where a flow sits in its chain, the values of Flow::type.
namespace FlowPosition {
enum : int {
    Only = 0,    // the chain has one link
    First = 1,
    Middle = 2,
    Last = 3,
};
}  // namespace FlowPosition

class Flow {
public:
    int type;                  // a FlowPosition
    Link* link;                // not owned
    App* app;                  // heads the chain; not owned
    ChunkList queue;           // accepted and not yet served, with gap chunks
    ChunkList transit;         // served and still propagating
    ChunkList delivered;       // received at the far end within the current step
    ChunkList* input = nullptr;  // heading app's out list or predecessor's delivered list
    ChunkList sent;            // served in the current step
    double rnd = 0;            // uniform number of the current step
    // For a first flow whose application the network steps after the links
    // (appafter): when the acknowledgements the application read in the step
    // it last ran began to arrive, the start of the ack clock of the output
    // it sent then; infinity when it read none.
    double clockedfrom = std::numeric_limits<double>::infinity();
    Flow* prev = nullptr;
    Flow* next = nullptr;
    // A last flow: the first link of the chain of the application it
    // delivers to, when that link steps the application. Each delivery
    // rouses the link, so that a link whose application idles may sleep
    // instead of looking for the deliveries every step.
    Link* readerlink = nullptr;
    bool droppfx = false;      // the rest of a packet whose head was dropped is still to come
    // A first flow whose application the network steps after the links
    // (App::afterlinks): the link reads its output without stepping it.
    bool appafter = false;
    std::uint32_t slot = 0;    // its index in link->flows, for waking it from upstream

    // The flow's lists take their storage from the link's pool.
    Flow(int position, App* head, Link* at);
    Flow(const Flow&) = delete;
    Flow& operator=(const Flow&) = delete;
    // A flow made where its link keeps its flows' records, and its end.
    static Flow* make(int position, App* head, Link* at);
    static void destroy(Flow* f);

    // The link steps the flow in its next step even if it was quiet.
    void wake() const;
    void updateApp(double time, double dt);
    void enqueue(const PfxMidSfx& pms, double arrived, double dropped);
    void serve(double time, double dt, double budget, double idle);
    // The same, with service starting no earlier than from instead of time:
    // earlier when the server idled since from and the input came late.
    void serve(double time, double dt, double budget, double idle, double from);
    void deliver(double time, double dt, ChunkList& out);

    // For the link after serving: moves copies of the chunks served in this
    // step to the back of transit, carrying the departure variability values.
    void depart(double cvsq, double cvsq2);

    // What enqueue adds for a flow that accepts nothing in a step: a gap
    // chunk as long as the link's accepted bytes, so that its queue keeps pace.
    static void addGap(ChunkList& queue, double span);
    // Serves a queue of gap chunks only (it sends nothing): what serve does
    // to the queue of a flow that has nothing but gaps.
    static void serveGaps(ChunkList& queue, double budget);

private:
    // Moves up to budget queue bytes from the front of queue into sent.
    static void takeFront(ChunkList& queue, ChunkList& sent, double budget);
    void layOut(double time, double dt, double budget, double idle, double from);
    // deliver into an emptied list.
    void deliverInto(double time, double dt, ChunkList& out);
    void receive(Flowchunk& c, double time, double dt) const;
    // Takes the front chunk of from and appendChunks it to to.
    static void moveFront(ChunkList& from, ChunkList& to);
};
