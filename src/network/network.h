#pragma once
// The object behind the C handle: owns every node, link and application of
// one simulation, hands out ids, keeps the clock and runs the steps.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/exceptions.h"
#include "core/seq.h"

class App;
class EmptyMemo;
class FlowStore;
class Link;
struct LinkScratch;
class LinkScheduler;
class Node;
class ThreadPool;

// Largest time step, and the floor of every link's propagation delay.
constexpr double MAXTIMESTEP = 0.05;
constexpr double MINPROPDELAY = 0.03;
// Fewest flows a batch of links carries to be stepped on several threads
// phase by phase, and a run of smaller batches to be shared out to the
// threads: below it, handing the work to the threads costs more than it
// saves (on 8 threads, batches of 100 and 1 000 one-flow access links took a
// dumbbell's step from 0.12 to 0.19 ms and from 1.0 to 1.3; 10 000 such links
// halve it).
constexpr std::size_t PARALLELFLOWS = 4000;
// Batches of links that carry more than LENDFLOWS flows are stepped in
// windows of at most WINDOWFLOWS, whose links borrow their per-step arrays
// (see LinkScheduler): where the arrays of every link would take gigabytes.
constexpr std::size_t LENDFLOWS = std::size_t{1} << 20;
constexpr std::size_t WINDOWFLOWS = std::size_t{1} << 16;

// Rejects an infinite value with "<name> <value> is not finite".
void checkFinite(const char* name, double value);

// A link's counters after the last step.
struct LinkCounters {
    double inbuffsize;   // bytes in the buffer
    double arrivedsize;  // wire bytes that arrived
    double droppedsize;  // wire bytes dropped
};

// An application's counters, read through its query operations: each one
// rejects the kinds of application that do not have it.
class AppCounters {
public:
    explicit AppCounters(App* of) : app(of) {}
    Seq sentSize() const;
    Seq rcvdSize() const;
    Seq sentSn() const;
    Seq ackdSn() const;
    Seq cwSize() const;
    Seq rcvdSn() const;

private:
    App* app;
};

class Network {
public:
    double timestep = MAXTIMESTEP;
    double curtime = 0.0;
    std::map<int, Node*> nodes;  // owning
    std::map<int, Link*> links;  // owning
    std::map<int, App*> apps;    // owning
    std::vector<App*> stepapps;  // UDP sinks, stepped by the network itself
    // The applications stepped once every link has stepped (App::afterlinks),
    // in the order of their connections, and until when each is idle.
    struct AfterLinks {
        App* app;
        double idleuntil;
    };
    std::vector<AfterLinks> afterapps;
    std::vector<App*> applist;   // by id - 1, the order they were made in
    int appcount = 0;            // last app id handed out
    int nodecount = 0;
    int linkcount = 0;           // last link id handed out
    std::vector<Link*> linklist; // creation order: the order links are stepped in

    Network();
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    Node* getNode(int id) const;
    Link* getLink(int id) const;
    App* getApp(int id) const;
    // What the C interface reads and adds, by id; absent ids are rejected.
    LinkCounters linkCounters(int id) const;
    AppCounters appCounters(int id) const { return AppCounters(getApp(id)); }
    Seq addAppData(int appid, int n) const;
    void printRoutingTable(int nodeid) const;
    static void setRandomSeed(int seed);
    double update();
    // The last part of a step: the applications that read what the links
    // delivered in it and head chains whose first link stepped before that.
    void stepAfterLinks();
    // Threads the steps use: results are the same for every count. Batches
    // of links carrying wholeFlows flows or more are stepped phase by phase,
    // those carrying more than lendFlows in windows of windowFlows; runs of
    // the others are shared out to the threads when they carry fewestFlows
    // or more, else stepped one link after the other.
    // Set from VELK2_THREADS (default 1: no thread is started),
    // VELK2_PARALLEL_FLOWS (default PARALLELFLOWS) and VELK2_BATCH_FLOWS
    // (default: as VELK2_PARALLEL_FLOWS).
    int threads() const { return threadcount; }
    void setThreads(int n, std::size_t fewestFlows = PARALLELFLOWS,
                    std::size_t lendFlows = LENDFLOWS, std::size_t windowFlows = WINDOWFLOWS,
                    std::optional<std::size_t> wholeFlows = std::nullopt);
    // Batches of links the steps step at once (0 on one thread, and before
    // the first step).
    std::size_t batchesAtOnce() const;

    int addNode(int id);
    int addLink(int src, int dst, double srvrate, double srvcvsq, int buffersize,
                double propdelay, int linkcost);
    void checkLinkParams(int src, int dst, double srvrate, double srvcvsq, int buffersize,
                         double propdelay, int linkcost, Node*& srcnode, Node*& dstnode) const;

    // Routing.
    void setDefaultRoutes();
    void defaultPath(int src, int dst, std::vector<Link*>& path) const;
    void explicitPath(const int* ids, int len, std::vector<Link*>& path) const;
    int printDefaultRoute(int src, int dst) const;

    // Connections.
    void checkEndpoints(int src, int snk, Node*& srcnode, Node*& snknode) const;
    void checkUdpParams(double srcrate, double starttime, int datasize) const;
    void checkTcpParams(int srctype, double starttime, int datasize) const;
    static void attachFlows(App* from, App* to, const std::vector<Link*>& path);
    int addUdp(int src, int snk, double srcrate, double starttime, int datasize);
    int addUdpWithRoute(const int* path, int len, double srcrate, double starttime, int datasize);
    int addTcp(int srctype, int src, int snk, double starttime, int datasize);
    int addTcpWithRoute(int srctype, const int* fpath, int flen, const int* rpath, int rlen,
                        double starttime, int datasize);

private:
    template <typename MakeApps, typename Forward, typename Reverse>
    int connect(MakeApps makeApps, Forward forward, Reverse reverse, bool stepSink);
    void resetLinkFlags();
    void stepLinks();
    bool readyForThreads();
    // The network's pool, started now if need be; null when none can start.
    ThreadPool* threads();
    int registerPair(App* src, App* snk, bool stepSink);
    // Orders afterapps by first link and marks where each link's run ends:
    // the runs step at once, since the apps of one first link share its pool.
    void groupAfterApps();

    int threadcount = 1;
    std::size_t parallelflows = PARALLELFLOWS;
    std::size_t wholeflows = PARALLELFLOWS;
    std::size_t lendflows = LENDFLOWS;
    std::size_t windowflows = WINDOWFLOWS;
    std::unique_ptr<FlowStore> flowstore;  // the records of every flow on the links; outlives them
    std::unique_ptr<LinkScratch> scratch;  // lent to each link in turn that steps on its own
    std::unique_ptr<EmptyMemo> memo;       // for the links stepped on this thread
    std::unique_ptr<LinkScheduler> scheduler;  // made with the first step on several threads
    std::unique_ptr<ThreadPool> pool;          // made when a batch is stepped at once
    // The link and app counts the batches were planned for: links and
    // connections are only ever added, each addition moves one of them, and
    // only additions change which link reads which.
    std::pair<int, int> plannedFor{-1, -1};
    std::vector<std::size_t> aftergroups;  // ends of the runs of afterapps by first link
    std::size_t aftergrouped = 0;          // afterapps.size() when they were grouped
    bool plainwalk = false;  // VELK2_PLAIN_WALK: nothing is passed by (Link::walkPlainly)
};
