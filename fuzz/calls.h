#pragma once
// The calls of the C interface the fuzzer makes, each as a record of its
// decoded arguments. A slot names one of the fuzzer's networks; -1 stands
// for a null handle.

#include <variant>
#include <vector>

// Kinds of app, by the id a connection call hands out: the source gets the
// returned id, its sink the next one.
enum class AppKind { TcpSrc, TcpSnk, UdpSrc, UdpSnk };

// The nine getters, in the order of the input format's getter selector.
enum class Getter {
    Inbuffsize, Arrivedsize, Droppedsize, Sentsize, Rcvdsize, Sentsn, Ackdsn, Cwsize, Rcvdsn
};
constexpr int GETTERCOUNT = 9;

inline bool readsLink(Getter g) { return g <= Getter::Droppedsize; }

inline const char* name(Getter g) {
    static const char* const names[GETTERCOUNT] = {
        "get_inbuffsize", "get_arrivedsize", "get_droppedsize", "get_sentsize", "get_rcvdsize",
        "get_sentsn",     "get_ackdsn",      "get_cwsize",      "get_rcvdsn"};
    return names[static_cast<int>(g)];
}

// A node-id array and the length passed with it.
struct Path {
    std::vector<int> ids;
    bool null = false;  // pass a null pointer (with any length)
    int len = 0;

    // An empty array that is not null passes the vector's data(), which may be null.
    const int* data() const { return null ? nullptr : ids.data(); }
};

// An opcode that makes no call (delete_network without its confirming byte).
struct NoCall {};

struct CreateNetwork {};

struct DeleteNetwork {
    int slot;
};

struct AddNode {
    int slot;
    int id;
};

struct AddLink {
    int slot;
    int src, dst;
    double srvrate, srvcvsq;
    int buffersize;
    double propdelay;
    int linkcost;
};

struct SetDefaultRoutes {
    int slot;
};

struct PrintDefaultRoute {
    int slot;
    int src, dst;
};

struct PrintRoutingTable {
    int slot;
    int id;
};

struct AddTcp {
    int slot;
    int srctype, src, snk;
    double starttime;
    int datasize;
};

struct AddTcpWithRoute {
    int slot;
    int srctype;
    Path fpath, rpath;
    double starttime;
    int datasize;
};

struct AddUdp {
    int slot;
    int src, snk;
    double srcrate, starttime;
    int datasize;
};

struct AddUdpWithRoute {
    int slot;
    Path path;
    double srcrate, starttime;
    int datasize;
};

struct AddAppdata {
    int slot;
    int id, size;
};

struct SetRandomseed {
    int slot;
    int seed;
};

// Up to count update_network calls on one network.
struct Step {
    int slot;
    int count;
};

struct Get {
    Getter getter;
    int slot;
    int id;  // link id or app id, by the getter
};

using Call = std::variant<NoCall, CreateNetwork, DeleteNetwork, AddNode, AddLink, SetDefaultRoutes,
                          PrintDefaultRoute, PrintRoutingTable, AddTcp, AddTcpWithRoute, AddUdp,
                          AddUdpWithRoute, AddAppdata, SetRandomseed, Step, Get>;
