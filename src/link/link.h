#pragma once
// A unidirectional single-server queue between two nodes. Its buffer content
// is a fluid amount evolved by the queue model; the bytes themselves travel
// as chunks in the flows of the connections that cross it.

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/randomstream.h"
#include "flow/chunkpool.h"
#include "flow/flowchunk.h"
#include "flow/pfxmidsfx.h"
#include "link/flowactivity.h"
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
    long double rnd = 0;      // the link's uniform number of the current step
    bool rnddrawn = false;
    bool flowrnddrawn = false;

    Link(Node* src, Node* dst, double srvrate, double srvcvsq, int buffersize, double propdelay,
         int linkcost);
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // The ids of the end nodes, for the text form; the network names them
    // when it adds the link.
    void nameEnds(int srcid, int dstid) {
        srcname = srcid;
        dstname = dstid;
    }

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
    // It is commitHead, then commitTail.
    void commit(double time, double dt);
    // commitHead takes the link's place in the stream: it draws the link's
    // number, settles the content, served and dropped bytes, and reserves
    // the range its flows' numbers come from, so that links stepped at once
    // need to take turns only for this short part. commitTail does the
    // per-flow part (which packets are dropped) and draws nothing from the
    // stream, so it may run on any thread.
    void commitHead(double time, double dt);
    void commitTail(double time, double dt);
    // Fetch what commitHead reads into the cache, for heads run one after
    // the other on one thread on links other threads prepared: the link's
    // own fields, then (once those are in) the arrays it points at.
    void prefetchHead() const;
    void prefetchHeadArrays() const { __builtin_prefetch(&work->pms); }
    // apply: queues what was accepted, serves the flows and delivers what
    // has propagated. Writes the flows' delivered lists.
    void apply(double time, double dt);

    // Which flows a step visits (FlowActivity): called when a flow joins
    // or leaves flows, by the upstream hop once it delivered to the flow at
    // slot, and by the network to pass a sleeping link by.
    void flowsChanged() { activity.flowsChanged(); }
    void wake(std::size_t slot) { activity.wake(slot); }
    void prefetchWake() const { activity.prefetchWake(); }
    void rouse() { activity.rouse(); }
    bool sleepsThrough() const { return activity.sleepsThrough(); }
    // Test-only: the plain walk, every flow and application every step.
    void walkPlainly(bool on) { activity.walkPlainly(on); }

    // Steps work in arrays lent for the step, and use the empty memo of the
    // stepping thread when it keeps one.
    using Scratch = LinkScratch;
    void borrow(Scratch& s) { work = &s; }
    void giveBack() { work = &own; }
    void useMemo(EmptyMemo* m) { memo = m; }
    // Lends s, and memo if given, to link for the guard's lifetime.
    class Loan {
    public:
        Loan(Link& link, Scratch& s, EmptyMemo* memo = nullptr) : to(link) {
            to.borrow(s);
            to.useMemo(memo);
        }
        ~Loan() {
            to.useMemo(nullptr);
            to.giveBack();
        }
        Loan(const Loan&) = delete;
        Loan& operator=(const Loan&) = delete;

    private:
        Link& to;
    };

private:
    friend struct LinkProbe;  // tests drive one step of the algorithm at a time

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
        std::optional<RandomRange> flownumbers;  // the flows' numbers, reserved by commitHead
    };
    using Departure = LinkDeparture;

    Arrivals collectArrivals(double time, double dt);
    void clearArrivals();
    // Folds flow i's input into its aggregate and the step's totals.
    void addArrivals(std::size_t i, const Flow& f, double dt, Arrivals& a);
    // Steps the application heading flow i, if the link is the one to step it.
    void stepApp(std::size_t i, double time, double dt);
    void deliverFlows(double time, double dt);
    void enqueueFlows(double arrived, double dropped);
    // The commit of a step with something in the buffer but no arrivals, and
    // the head of one with arrivals.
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
    // What allocateDrops draws and allocates, taken ahead by commitHead.
    void reserveDrops();
    // Each flow's number of the step, drawn once a step in flows order.
    void drawFlowNumbers();
    Seq dropWholePackets(Seq mid, double left);
    // Orders droporder by the flows' numbers: the order drop passes visit them in.
    void orderFlowsByDraw();
    double dropSuffixes(double sfxtotal, double left);

    int srcname = 0, dstname = 0;  // the ids of src and dst
    EmptyMemo* memo = nullptr;     // the stepping thread's, when it keeps one
    // Since when the server has had nothing to do, as of the end of the last
    // step; the end of that step when it was busy to the end.
    double freesince = -std::numeric_limits<double>::infinity();
    Step step;
    FlowActivity activity{flows};
    // The per-step arrays: the link's own, or a set lent for the step.
    LinkScratch own;
    LinkScratch* work = &own;
    // The flows that enter a loaded step with nothing at all (no arrivals, an
    // empty queue, nothing sent) would each queue the same gap chunk and
    // serve it alike: they share one queue instead, copied to them only if
    // something of it is left at the end of the step. Quiet flows share it
    // too (quietgap).
    std::vector<std::size_t> gapflows;
    bool quietgap = false;
    ChunkList gapqueue;
};
