#pragma once
// The object behind the C handle: owns every node, link and application of
// one simulation, hands out ids, keeps the clock and runs the steps.

#include <map>
#include <vector>

#include "core/exceptions.h"
#include "core/seq.h"

class App;
class Link;
class Node;

// Largest time step, and the floor of every link's propagation delay.
constexpr double MAXTIMESTEP = 0.05;
constexpr double MINPROPDELAY = 0.03;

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
    int registerPair(App* src, App* snk, bool stepSink);
};
