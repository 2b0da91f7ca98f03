// Connection set-up: the two applications of a connection, the flow chain of
// each direction along its route, and the ids. A failed call leaves nothing
// behind: no id, no application, no flow on any link.

#include <algorithm>
#include <new>

#include "core/exceptions.h"
#include "core/format.h"
#include "apps/tcpsnk.h"
#include "apps/tcpsrc.h"
#include "apps/udpsnk.h"
#include "apps/udpsrc.h"
#include "link/flow.h"
#include "link/link.h"
#include "network/network.h"
#include "network/node.h"

namespace {

// A TCP source sends whole packets only; a partial last packet would never
// be acknowledged and the transfer would never complete.
void checkWholePackets(int datasize) {
    if (datasize % PKTSEQ != 0)
        throw VelkApiException("datasize " + intToString(datasize) + " not a multiple of 1000");
}

// Takes the flows of app's chain off their links and destroys the chain.
void discardChain(App* app) {
    for (Flow* f = app->outflow; f != nullptr; f = f->next) {
        auto& flows = f->link->flows;
        auto it = std::find(flows.rbegin(), flows.rend(), f);
        if (it != flows.rend()) flows.erase(std::next(it).base());
    }
    app->releaseFlows();
}

// The applications of a connection under construction; destroyed with their
// chains unless the connection was registered.
struct PendingPair {
    App* src = nullptr;
    App* snk = nullptr;
    bool registered = false;

    PendingPair() = default;
    PendingPair(const PendingPair&) = delete;
    PendingPair& operator=(const PendingPair&) = delete;
    ~PendingPair() {
        if (registered) return;
        for (App* app : {src, snk}) {
            if (app == nullptr) continue;
            discardChain(app);
            delete app;
        }
    }
};

}  // namespace

void Network::checkEndpoints(int src, int snk, Node*& srcnode, Node*& snknode) const {
    if (src == snk) throw VelkApiException("src and snk at same node " + intToString(src));
    srcnode = getNode(src);
    snknode = getNode(snk);
}

// Comparisons are written so that a NaN fails them and gets the message of its check.
void Network::checkUdpParams(double srcrate, double starttime, int datasize) const {
    if (!(srcrate > 0)) throw VelkApiException("srcrate " + doubleToString(srcrate) + " <=  0");
    checkFinite("srcrate", srcrate);
    if (!(starttime >= curtime))
        throw VelkApiException("starttime " + doubleToString(starttime) + " <  current time " +
                               doubleToString(curtime));
    if (datasize <= 0) throw VelkApiException("datasize " + intToString(datasize) + " <=  0");
}

void Network::checkTcpParams(int srctype, double starttime, int datasize) const {
    if (srctype > TcpVariant::Tahoe)
        throw VelkApiException("srctype " + intToString(srctype) + " unknown");
    if (!(starttime >= curtime))
        throw VelkApiException("starttime " + doubleToString(starttime) + " <  current time " +
                               doubleToString(curtime));
    if (datasize <= 0) throw VelkApiException("datasize " + intToString(datasize) + " <=  0");
}

void Network::attachFlows(App* from, App* to, const std::vector<Link*>& path) {
    Flow* prev = nullptr;
    for (size_t i = 0; i < path.size(); ++i) {
        Link* link = path[i];
        bool last = i + 1 == path.size();
        Flow* f = new Flow(FlowPosition::First, from, link);
        if (prev == nullptr) {
            f->type = last ? FlowPosition::Only : FlowPosition::First;
            from->outflow = f;
        } else {
            f->type = last ? FlowPosition::Last : FlowPosition::Middle;
            f->prev = prev;
            prev->next = f;
        }
        // The flow is in the chain before it goes on the link, so a failure
        // here still finds it when the chain is discarded.
        link->flows.push_back(f);
        f->input = f->prev == nullptr ? &from->out : &f->prev->delivered;
        prev = f;
    }
    to->inflow = prev;
}

int Network::registerPair(App* src, App* snk, bool stepSink) {
    if (stepSink) stepapps.reserve(stepapps.size() + 1);
    int srcid = appcount + 1;
    auto first = apps.emplace(srcid, src).first;
    try {
        apps.emplace(srcid + 1, snk);
    } catch (...) {
        apps.erase(first);
        throw;
    }
    src->id = srcid;
    snk->id = srcid + 1;
    appcount += 2;
    if (stepSink) stepapps.push_back(snk);
    return srcid;
}

int Network::addUdp(int src, int snk, double srcrate, double starttime, int datasize) {
    checkUdpParams(srcrate, starttime, datasize);
    Node* srcnode = nullptr;
    Node* snknode = nullptr;
    checkEndpoints(src, snk, srcnode, snknode);
    try {
        std::vector<Link*> path;
        defaultPath(src, snk, path);
        PendingPair pair;
        pair.src = new Udpsrc(srcnode, starttime, srcrate, datasize);
        pair.snk = new Udpsnk(snknode);
        attachFlows(pair.src, pair.snk, path);
        int id = registerPair(pair.src, pair.snk, true);
        pair.registered = true;
        return id;
    } catch (const std::bad_alloc&) {
        throw VelkMallocException(MALLOC_FAILED);
    }
}

int Network::addUdpWithRoute(const int* path, int len, double srcrate, double starttime,
                             int datasize) {
    checkUdpParams(srcrate, starttime, datasize);
    try {
        std::vector<Link*> route;
        explicitPath(path, len, route);
        PendingPair pair;
        pair.src = new Udpsrc(getNode(path[0]), starttime, srcrate, datasize);
        pair.snk = new Udpsnk(getNode(path[len - 1]));
        attachFlows(pair.src, pair.snk, route);
        int id = registerPair(pair.src, pair.snk, true);
        pair.registered = true;
        return id;
    } catch (const std::bad_alloc&) {
        throw VelkMallocException(MALLOC_FAILED);
    }
}

int Network::addTcp(int srctype, int src, int snk, double starttime, int datasize) {
    checkTcpParams(srctype, starttime, datasize);
    checkWholePackets(datasize);
    Node* srcnode = nullptr;
    Node* snknode = nullptr;
    checkEndpoints(src, snk, srcnode, snknode);
    try {
        PendingPair pair;
        pair.src = new Tcpsrc(srctype, srcnode, starttime, datasize);
        pair.snk = new Tcpsnk(snknode);
        std::vector<Link*> path;
        defaultPath(src, snk, path);
        attachFlows(pair.src, pair.snk, path);
        defaultPath(snk, src, path);
        attachFlows(pair.snk, pair.src, path);
        int id = registerPair(pair.src, pair.snk, false);
        pair.registered = true;
        return id;
    } catch (const std::bad_alloc&) {
        throw VelkMallocException(MALLOC_FAILED);
    }
}

int Network::addTcpWithRoute(int srctype, const int* fpath, int flen, const int* rpath, int rlen,
                             double starttime, int datasize) {
    checkTcpParams(srctype, starttime, datasize);
    checkWholePackets(datasize);
    if (flen < 2 || rlen < 2) throw VelkApiException("path length < 2");
    if (fpath == nullptr || rpath == nullptr) throw VelkApiException("path is null");
    if (fpath[0] != rpath[rlen - 1] || rpath[0] != fpath[flen - 1])
        throw VelkApiException("fpath and rpath do not have matching endnodes");
    try {
        std::vector<Link*> route;
        explicitPath(fpath, flen, route);
        PendingPair pair;
        pair.src = new Tcpsrc(srctype, getNode(fpath[0]), starttime, datasize);
        pair.snk = new Tcpsnk(getNode(fpath[flen - 1]));
        attachFlows(pair.src, pair.snk, route);
        explicitPath(rpath, rlen, route);
        attachFlows(pair.snk, pair.src, route);
        int id = registerPair(pair.src, pair.snk, false);
        pair.registered = true;
        return id;
    } catch (const std::bad_alloc&) {
        throw VelkMallocException(MALLOC_FAILED);
    }
}
