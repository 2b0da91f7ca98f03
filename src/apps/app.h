#pragma once
// The abstract traffic endpoint: emits chunks into its out list once per
// step, receives what its incoming flow chain delivers, and answers the
// per-application queries of the C interface.

#include <string>

#include "flow/chunklist.h"

class Flow;
class Node;

// Kinds of application, the values of App::type.
namespace AppKind {
enum : int {
    TcpSrc = 0,
    TcpSnk = 1,
    UdpSrc = 2,
    UdpSnk = 3,
};
}  // namespace AppKind

class App {
public:
    int type = 0;           // an AppKind; set by the derived constructor
    int id = 0;             // assigned by the network after construction
    Node* node = nullptr;   // not owned
    Flow* outflow = nullptr;  // head of the owned chain carrying this app's output
    Flow* inflow = nullptr;   // last flow of the chain ending here; not owned
    Seq sentsize = 0;       // sequence numbers emitted, retransmissions included
    Seq rcvdsize = 0;       // sequence numbers received, duplicates included
    ChunkList out;          // what the app emitted in the current step
    // Stepped by the network once every link has stepped, not by the first
    // link of its chain: the link delivering to it steps after that one, and
    // stepped there the app would see each delivery a step late. Its first
    // link reads its output in the next step, at the times it carries.
    bool afterlinks = false;
    mutable bool woken = false;  // wake was called: step it in the next step

    App(const App&) = delete;
    App& operator=(const App&) = delete;
    virtual ~App() = default;

    // One step from t to t + dt; in is the delivered list of inflow (null
    // without one), out the app's own out list.
    virtual void update(double t, double dt, ChunkList* in, ChunkList* out) = 0;
    // Right after a step that ended at end: steps that deliver nothing to
    // the app and end before the time returned change nothing, so the link
    // heading its chain may leave them out. -infinity: every step counts.
    // The four applications are final, so an answer speaks for the update
    // that runs; a class of its own keeps this default unless it answers.
    virtual double idleUntil(double end) const;
    virtual Seq addAppData(int n);
    virtual Seq getSentSize();
    virtual Seq getRcvdSize();
    virtual Seq getSentSn();
    virtual Seq getAckdSn();
    virtual Seq getCwSize();
    virtual Seq getRcvdSn();
    virtual std::string toString();

    // After a change outside a step that may make an idle app work again:
    // whoever steps it steps it in the next step.
    void wake() const;
    // Destroys the owned flow chain; harmless when there is none.
    void releaseFlows();
    // The lists the app fills every step take their storage from pool, that
    // of the first link of its chain, whose step runs the app.
    virtual void useStorage(ChunkPool* pool) { out.usePool(pool); }

protected:
    App(int kind, Node* host) : type(kind), node(host) {}
    [[noreturn]] void reject(const char* what) const;
    // A source's data chunk [a, b): whole packets of psz wire bytes (a
    // trailing partial packet weighs nothing), sent and received over t0..t1.
    static Flowchunk dataChunk(int psz, Seq a, Seq b, double t0, double t1);
};
