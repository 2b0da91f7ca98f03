// Connection set-up: the two applications of a connection, the flow chain of
// each direction along its route, and the ids. A failed call leaves nothing
// behind: no id, no application, no flow on any link.

#include <algorithm>
#include <limits>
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

// Takes the flows of app's chain off their links and destroys the chain.
void discardChain(App* app) {
    for (Flow* f = app->outflow; f != nullptr; f = f->next) {
        auto& flows = f->link->flows;
        auto it = std::find(flows.rbegin(), flows.rend(), f);
        if (it != flows.rend()) flows.erase(std::next(it).base());
        f->link->flowsChanged();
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
    // Only values past the last variant are refused: a negative one runs
    // with rules of its own.
    if (srctype > static_cast<int>(TcpVariant::Tahoe))
        throw VelkApiException("srctype " + intToString(srctype) + " unknown");
    if (!(starttime >= curtime))
        throw VelkApiException("starttime " + doubleToString(starttime) + " <  current time " +
                               doubleToString(curtime));
    Tcpsrc::checkDatasize(datasize);
}

void Network::attachFlows(App* from, App* to, const std::vector<Link*>& path) {
    Flow* prev = nullptr;
    for (size_t i = 0; i < path.size(); ++i) {
        Link* link = path[i];
        bool last = i + 1 == path.size();
        Flow* f = Flow::make(FlowPosition::First, from, link);
        if (prev == nullptr) {
            f->type = last ? FlowPosition::Only : FlowPosition::First;
            from->outflow = f;
            from->useStorage(&link->pool);
        } else {
            f->type = last ? FlowPosition::Last : FlowPosition::Middle;
            f->prev = prev;
            prev->next = f;
        }
        // The flow is in the chain before it goes on the link, so a failure
        // here still finds it when the chain is discarded.
        link->flows.push_back(f);
        link->flowsChanged();
        f->input = f->prev == nullptr ? &from->out : &f->prev->delivered;
        prev = f;
    }
    to->inflow = prev;
}

namespace {

// An application whose deliveries come from a link stepped after the first
// link of its own chain (or by that link itself) would see them a step late
// if that link stepped it.
bool readsAfterItsLink(const App* app) {
    return app->outflow != nullptr && app->inflow != nullptr &&
           app->inflow->link->id >= app->outflow->link->id;
}

}  // namespace

int Network::registerPair(App* src, App* snk, bool stepSink) {
    // Reserved first so that registering cannot fail half-way; growing
    // geometrically keeps adding many connections linear.
    if (stepSink && stepapps.size() == stepapps.capacity())
        stepapps.reserve(2 * stepapps.size() + 1);
    if (afterapps.size() + 2 > afterapps.capacity()) afterapps.reserve(2 * afterapps.size() + 2);
    if (applist.size() + 2 > applist.capacity()) applist.reserve(2 * applist.size() + 2);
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
    applist.push_back(src);
    applist.push_back(snk);
    if (stepSink) stepapps.push_back(snk);
    for (App* app : {src, snk}) {
        app->afterlinks = readsAfterItsLink(app);
        if (app->outflow != nullptr) app->outflow->appafter = app->afterlinks;
        // The first link of its chain steps it: its deliveries rouse that link.
        if (app->inflow != nullptr && app->outflow != nullptr && !app->afterlinks)
            app->inflow->readerlink = app->outflow->link;
        if (app->afterlinks)
            afterapps.push_back({app, -std::numeric_limits<double>::infinity()});
    }
    return srcid;
}

// The skeleton of the four connection calls, once their arguments are
// checked: the forward route, both applications, the chain of each
// direction (reverse fills the route back and says whether there is one),
// then the ids. Any failure leaves nothing behind.
template <typename MakeApps, typename Forward, typename Reverse>
int Network::connect(MakeApps makeApps, Forward forward, Reverse reverse, bool stepSink) {
    try {
        std::vector<Link*> route;
        forward(route);
        PendingPair pair;
        makeApps(pair);
        attachFlows(pair.src, pair.snk, route);
        if (reverse(route)) attachFlows(pair.snk, pair.src, route);
        const int id = registerPair(pair.src, pair.snk, stepSink);
        pair.registered = true;
        return id;
    } catch (const std::bad_alloc&) {
        throw VelkMallocException(MALLOC_FAILED);
    }
}

namespace {

// UDP has no reverse chain.
bool noReverse(std::vector<Link*>&) { return false; }

}  // namespace

int Network::addUdp(int src, int snk, double srcrate, double starttime, int datasize) {
    checkUdpParams(srcrate, starttime, datasize);
    Node* srcnode = nullptr;
    Node* snknode = nullptr;
    checkEndpoints(src, snk, srcnode, snknode);
    return connect(
        [&](PendingPair& pair) {
            pair.src = new Udpsrc(srcnode, starttime, srcrate, datasize);
            pair.snk = new Udpsnk(snknode);
        },
        [&](std::vector<Link*>& route) { defaultPath(src, snk, route); }, noReverse, true);
}

int Network::addUdpWithRoute(const int* path, int len, double srcrate, double starttime,
                             int datasize) {
    checkUdpParams(srcrate, starttime, datasize);
    return connect(
        [&](PendingPair& pair) {
            pair.src = new Udpsrc(getNode(path[0]), starttime, srcrate, datasize);
            pair.snk = new Udpsnk(getNode(path[len - 1]));
        },
        [&](std::vector<Link*>& route) { explicitPath(path, len, route); }, noReverse, true);
}

int Network::addTcp(int srctype, int src, int snk, double starttime, int datasize) {
    checkTcpParams(srctype, starttime, datasize);
    Node* srcnode = nullptr;
    Node* snknode = nullptr;
    checkEndpoints(src, snk, srcnode, snknode);
    return connect(
        [&](PendingPair& pair) {
            pair.src = new Tcpsrc(srctype, srcnode, starttime, datasize);
            pair.snk = new Tcpsnk(snknode);
        },
        [&](std::vector<Link*>& route) { defaultPath(src, snk, route); },
        [&](std::vector<Link*>& route) {
            defaultPath(snk, src, route);
            return true;
        },
        false);
}

int Network::addTcpWithRoute(int srctype, const int* fpath, int flen, const int* rpath, int rlen,
                             double starttime, int datasize) {
    checkTcpParams(srctype, starttime, datasize);
    if (flen < 2 || rlen < 2) throw VelkApiException("path length < 2");
    if (fpath == nullptr || rpath == nullptr) throw VelkApiException("path is null");
    if (fpath[0] != rpath[rlen - 1] || rpath[0] != fpath[flen - 1])
        throw VelkApiException("fpath and rpath do not have matching endnodes");
    return connect(
        [&](PendingPair& pair) {
            pair.src = new Tcpsrc(srctype, getNode(fpath[0]), starttime, datasize);
            pair.snk = new Tcpsnk(getNode(fpath[flen - 1]));
        },
        [&](std::vector<Link*>& route) { explicitPath(fpath, flen, route); },
        [&](std::vector<Link*>& route) {
            explicitPath(rpath, rlen, route);
            return true;
        },
        false);
}
