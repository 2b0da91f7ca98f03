#pragma once
// The object behind the C handle: owns every node, link and application of
// one simulation, hands out ids, keeps the clock and runs the steps.

#include <map>
#include <vector>

class App;
class Link;
class Node;

// Largest time step, and the floor of every link's propagation delay.
constexpr double MAXTIMESTEP = 0.05;
constexpr double MINPROPDELAY = 0.03;

// Rejects an infinite value with "<name> <value> is not finite".
void checkFinite(const char* name, double value);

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
    void resetLinkFlags();
    int registerPair(App* src, App* snk, bool stepSink);
};
