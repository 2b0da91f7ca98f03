#pragma once
// The fuzzer's model of one network: what the library handed out (nodes,
// links, apps, their ids, the clock) and the rules by which each call must
// accept or refuse its arguments. The rules live here and nowhere else.
//
// A null handle is refused with -1 by every call that prints errors;
// set_default_routes, set_randomseed and delete_network do nothing with it
// and update_network returns -1.0.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "calls.h"
#include "velk2.h"

constexpr int MAXNETS = 3;
// Calls per network that keep one input within milliseconds.
constexpr int MAXNODES = 10;  // add_node
constexpr int MAXLINKS = 18;  // add_link
constexpr int MAXCONNS = 10;  // the four connection calls together
// The step a fresh network starts with, and the floor of every propdelay.
constexpr double FIRSTSTEP = 0.05;
constexpr double MINPROPDELAY = 0.03;

struct LinkModel {
    int buffersize;
};

struct AppModel {
    AppKind kind;
    long long datasize = 0;  // sources: bytes handed to the source so far
};

class NetModel {
public:
    velk2_network* handle = nullptr;  // null while the slot is free
    std::vector<int> nodes;
    std::vector<LinkModel> links;  // link id = index + 1
    std::vector<AppModel> apps;    // app id = index + 1
    double timestep = FIRSTSTEP;
    double curtime = 0;

    bool hasNode(int id) const;
    bool hasLink(int id) const;
    const AppModel* app(int id) const;  // null when absent

    // Budgets: each call counts, and the fuzzer skips it once over budget.
    bool takeNodeCall() { return nodecalls_++ < MAXNODES; }
    bool takeLinkCall() { return linkcalls_++ < MAXLINKS; }
    bool takeConnectionCall() { return conncalls_++ < MAXCONNS; }

    // A fresh id is always accepted, a repeated one always refused.
    bool accepts(const AddNode& c) const;
    // Exactly the valid links are accepted.
    bool accepts(const AddLink& c) const;
    // Arguments that alone condemn a call; others may still fail (no route).
    bool condemns(const AddTcp& c) const;
    bool condemns(const AddTcpWithRoute& c) const;
    bool condemns(const AddUdp& c) const;
    bool condemns(const AddUdpWithRoute& c) const;
    bool condemns(const AddAppdata& c) const;
    // What an accepted add_appdata returns: the new total, INT_MAX once past it.
    int appdataResult(const AddAppdata& c) const;
    // The route printers refuse only absent nodes.
    bool mayRefuse(const PrintDefaultRoute& c) const;
    bool mayRefuse(const PrintRoutingTable& c) const;

    // The ids the next successful call hands out.
    int nextLinkId() const { return static_cast<int>(links.size()) + 1; }
    int nextAppId() const { return static_cast<int>(apps.size()) + 1; }

    // What a successful call handed out or changed.
    void added(const AddNode& c);
    void added(const AddLink& c);
    void added(const AddAppdata& c);
    void addedConnection(AppKind source, int datasize);
    void stepped() { curtime += timestep; }

private:
    std::set<std::pair<int, int>> linkpairs_;
    int nodecalls_ = 0;
    int linkcalls_ = 0;
    int conncalls_ = 0;

    bool badStart(double starttime) const;
    bool badEnds(int src, int snk) const;
};

// The message a getter must fail with ("null network", "app 3 is not a
// src"), or empty when the read must succeed; n is null for a null handle.
std::string getterRefusal(const NetModel* n, const Get& c);
