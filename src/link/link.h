#pragma once
// A unidirectional single-server queue between two nodes. Its buffer content
// is a fluid amount evolved by the queue model; the bytes themselves travel
// as chunks in the flows of the connections that cross it.

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "flow/chunkpool.h"
#include "flow/flowchunk.h"
#include "flow/pfxmidsfx.h"
#include "link/linkscratch.h"
#include "models/queuemodel.h"
#include "models/splitting.h"
#include "models/superposition.h"

class Flow;
class FlowStore;
class Node;

class Link {
public:
    int id = 0;
    Node* src;
    Node* dst;
    double srvrate;           // wire bytes per second
    double srvcvsq;           // squared coefficient of variation of the service time
    double propdelay;         // seconds
    int linkcost;
    double inbuffsize = 0;    // bytes in the buffer at the end of the last step
    double arrivedsize = 0;   // wire bytes that arrived in the last step
    double droppedsize = 0;   // wire bytes dropped in the last step
    double buffersize;        // capacity in bytes
    bool droppfx = false;     // some flow carries a pending prefix drop
    std::vector<Flow*> flows; // flows crossing the link, not owned
    ChunkPool pool;           // storage of the lists of the flows crossing the link
    FlowStore* flowstore = nullptr;  // where its flows' records are made; none: on the heap
    EmptyMemo* memo = nullptr;  // the stepping thread's, when it keeps one
    // Since when the server has had nothing to do, as of the end of the last
    // step; the end of that step when it was busy to the end.
    double freesince = -std::numeric_limits<double>::infinity();
    long double rnd = 0;      // the link's uniform number of the current step
    bool rnddrawn = false;
    bool flowrnddrawn = false;

    Link(Node* src, Node* dst, double srvrate, double srvcvsq, int buffersize, double propdelay,
         int linkcost);
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    double getInbuffsize() const { return inbuffsize; }
    double getArrivedsize() const { return arrivedsize; }
    double getDroppedsize() const { return droppedsize; }
    std::string toString() const;

    // One step of the link from time to time + dt: prepare, commit, apply.
    void update(double time, double dt);

    // The step in three phases, so that links that do not feed each other
    // within a step can be stepped at once (see LinkScheduler).
    // prepare: steps the applications heading the flows, collects the
    // arrivals and does the queue model's work that needs no draw. Reads the
    // flows' inputs and the heading applications' deliveries.
    void prepare(double time, double dt);
    // commit: the link's draws (the only phase that uses the generator),
    // the content, served and dropped bytes, and which packets are dropped.
    void commit(double time, double dt);
    // apply: queues what was accepted, serves the flows and delivers what
    // has propagated. Writes the flows' delivered lists.
    void apply(double time, double dt);

    // ---- Engine: the steps of update, and its per-step scratch ----------
    // Not part of the link's record. Public so that tests can drive one step
    // of the algorithm at a time; only update calls them otherwise.

    // Totals of one step's arrivals: wire bytes A, earliest reception start
    // B and latest end C (bounded by the step), D = sum of rate * cvsq over
    // the flows, E = cvsq of the superposed arrivals.
    struct Arrivals {
        double A, B, C, D, E;
        // Latest end of reception, not bounded by the step: input read a
        // step late may have ended before it.
        double last = -std::numeric_limits<double>::infinity();
    };

    // What a step carries from phase to phase.
    enum class StepKind { NoFlows, Idle, Draining, Loaded };
    struct Step {
        StepKind kind = StepKind::NoFlows;
        Arrivals a{};
        QueuePlan plan{};
        double drop = 0, served = 0, depscv = 0, pempty = 0;
        double idle = 0;     // time at the end of the step the server has no work
        // Where service may start: the step's start, or earlier when the
        // server idled since and input read a step late arrived meanwhile.
        double from = 0;
        double dropped = 0;  // wire bytes dropped as whole packets and parts
    };
    Step step;

    // Reused every step so that the per-step path allocates nothing.
    std::vector<Flowchunk> arr;     // aggregate arrivals per flow, in flows order
    std::vector<std::size_t> arrivedflows;  // the flows whose arr entry is set
    std::vector<PfxMidSfx> pms;     // drop decision per flow
    using Departure = LinkDeparture;
    std::vector<Departure> departures;  // the flows that sent, in flows order
    // The flows that enter a loaded step with nothing at all (no arrivals, an
    // empty queue, nothing sent) would each queue the same gap chunk and
    // serve it alike: they share one queue instead, copied to them only if
    // something of it is left at the end of the step.
    std::vector<std::size_t> gapflows;
    bool quietgap = false;  // quiet flows share the gap queue too
    ChunkList gapqueue;
    // Flows found with nothing at all (no arrivals, nothing queued, sent,
    // propagating or delivered) are quiet: the step passes them by, as it
    // would do nothing to them but share the gap queue, until their upstream
    // hop delivers to them and wakes them. The application heading a chain
    // is idle after a step that left it nothing to do (App::idleUntil): it
    // is not stepped until something is delivered to it or a step ends at
    // or after its wakeat; only then may the head be quiet. woken is written
    // by the upstream links' steps, quiet by this one's.
    enum Quiet : std::uint8_t { Busy = 0, FlowQuiet = 1, AppIdle = 2 };
    std::vector<std::uint8_t> quiet;
    std::vector<std::uint8_t> woken;
    // Per flow when the link carries chain heads, else empty: when an idle
    // application's time comes, and what is delivered to it.
    std::vector<double> wakeat;
    std::vector<const ChunkList*> idlein;
    // How many flows ahead of the scan fetchAhead is called.
    static constexpr std::size_t LOOKAHEAD = 8;
    std::vector<std::uint32_t> clearnext;  // quiet flows whose delivered list is still to go
    bool reslot = true;  // the flows changed: every flow counts as busy again

    // A link whose last step was idle, with every flow quiet, no idle
    // application to look in on and no delivered list left to empty, sleeps:
    // its steps would change nothing, and the network passes it by without
    // touching its flows until a wake rouses it. Wakes come from the steps of
    // other links, on other threads too.
    bool asleep = false;
    std::atomic<bool> roused{false};
    // Test-only: every flow busy and every application stepped every step,
    // the plain walk the shortcuts must not tell from.
    bool plainwalk = false;
    // The step may pass the link by; prepare decides so, and clears roused.
    bool sleepsThrough() const { return asleep && !roused.load(std::memory_order_relaxed); }

    // Called when a flow joins or leaves flows.
    void flowsChanged() {
        reslot = true;
        asleep = false;
    }
    // What the upstream hop calls once it delivered to the flow at slot.
    void wake(std::size_t slot) {
        if (slot < woken.size()) woken[slot] = 1;
        roused.store(true, std::memory_order_relaxed);
    }
    ArrivalWork arrivalwork;        // for getArrivalCvsq on links with many flows
    std::vector<UniformDraw> draws; // each flow's number of the step, for drop passes
    std::vector<std::size_t> droporder;  // flows by their numbers of the step
    // The next hops delivered to in this step, woken together at the end of
    // its delivery so that the fetches of their links overlap.
    std::vector<const Flow*> wakes;

    // The per-flow arrays above, lent by the network for a step.
    using Scratch = LinkScratch;
    // Takes s's arrays for a step, handing over the link's own.
    void borrow(Scratch& s);
    // Gives them back with every arr entry zero again, as they were lent.
    void giveBack(Scratch& s);
    // Lends s, and memo if given, to link for the guard's lifetime.
    class Loan {
    public:
        Loan(Link& link, Scratch& s, EmptyMemo* memo = nullptr) : to(link), from(s) {
            to.borrow(from);
            to.memo = memo;
        }
        ~Loan() {
            to.memo = nullptr;
            to.giveBack(from);
        }
        Loan(const Loan&) = delete;
        Loan& operator=(const Loan&) = delete;

    private:
        Link& to;
        Scratch& from;
    };

    Arrivals collectArrivals(double time, double dt);
    void clearArrivals();
    void deliverFlows(double time, double dt);
    void enqueueFlows(double arrived, double dropped);
    // Numbers the flows and makes every one busy when they changed.
    void syncSlots();
    // Steps the application heading flow i, if any: AppIdle if it is idle
    // after that step, else Busy.
    std::uint8_t stepApp(std::size_t i, double time, double dt);
    bool restsAfter(std::size_t i, const Flow& f) const;
    bool allResting() const;
    // Starts loading what collecting flow j's arrivals will read, while the
    // scan is still at earlier flows: their records are mostly cold.
    void fetchAhead(std::size_t j) const;
    // Something was delivered to the idle application heading flow i.
    bool hasInput(std::size_t i) const { return idlein[i] != nullptr && !idlein[i]->empty(); }
    bool isQuiet(std::size_t i) const { return i < quiet.size() && (quiet[i] & FlowQuiet) != 0; }
    // The commit of a step with something in the buffer but no arrivals, and
    // of one with arrivals.
    void commitDrain(double time, double dt);
    void commitLoad(double time, double dt);
    // Time at the end of a loaded step during which the server has no work.
    static double idleTail(double time, double dt, double q0, double q1, double mu, double A,
                           double B, double C);
    // The same for a server idle since from (at most time): arrivals that
    // began before time, read a step late, are served from when they came;
    // last is their latest end, unbounded by the step.
    static double idleTail(double time, double dt, double q0, double q1, double mu, double A,
                           double B, double C, double last, double from);
    // When the server is free at the end of the step.
    void noteFreeSince(double time, double dt);
    // Serves every flow the same stretch of the shared FIFO and passes what
    // left, with its variability values, into the flows' transit lists.
    void serveFlows(double time, double dt, double idle, double lambda, double D, double served,
                    double depscv, double pempty);
    // The flows that shared one gap queue take what is left of it.
    void serveGapFlows(double served);
    // Undropped bytes stay in the buffer; bytes dropped in excess leave it.
    void returnUndropped(double left, double& served);

    // Spreads drop wire bytes over the flows (arrivals in arr) as whole
    // packets; fills pms and returns the part not realised (negative when
    // more was dropped).
    double allocateDrops(double drop);
    Seq dropWholePackets(Seq mid, double left);
    // Orders droporder by the flows' numbers: the order drop passes visit them in.
    void orderFlowsByDraw();
    double dropSuffixes(double sfxtotal, double left);
};
