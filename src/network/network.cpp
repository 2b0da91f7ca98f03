#include "network/network.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "core/exceptions.h"
#include "core/format.h"
#include "apps/app.h"
#include "link/flow.h"
#include "link/link.h"
#include "models/queuemodel.h"
#include "network/node.h"

Network::Network() {
    // Fills the queue model's inversion weights on the first network of the process.
    initStehfestTable();
    curtime = 0.0;
}

Network::~Network() {
    for (auto& [id, app] : apps) {
        app->releaseFlows();
        delete app;
    }
    for (auto& [id, link] : links) delete link;
    for (auto& [id, node] : nodes) delete node;
}

Node* Network::getNode(int id) const {
    auto it = nodes.find(id);
    if (it == nodes.end()) throw VelkApiException("node " + intToString(id) + " not present");
    return it->second;
}

Link* Network::getLink(int id) const {
    auto it = links.find(id);
    if (it == links.end()) throw VelkApiException("link " + intToString(id) + " not present");
    return it->second;
}

App* Network::getApp(int id) const {
    auto it = apps.find(id);
    if (it == apps.end()) throw VelkApiException("app " + intToString(id) + " not present");
    return it->second;
}

LinkCounters Network::linkCounters(int id) const {
    const Link* link = getLink(id);
    return {link->getInbuffsize(), link->getArrivedsize(), link->getDroppedsize()};
}

Seq AppCounters::sentSize() const { return app->getSentSize(); }
Seq AppCounters::rcvdSize() const { return app->getRcvdSize(); }
Seq AppCounters::sentSn() const { return app->getSentSn(); }
Seq AppCounters::ackdSn() const { return app->getAckdSn(); }
Seq AppCounters::cwSize() const { return app->getCwSize(); }
Seq AppCounters::rcvdSn() const { return app->getRcvdSn(); }

Seq Network::addAppData(int appid, int n) const { return getApp(appid)->addAppData(n); }

void Network::printRoutingTable(int nodeid) const { getNode(nodeid)->printRoutingTable(); }

void Network::setRandomSeed(int seed) { srand48(seed); }

void Network::resetLinkFlags() {
    for (Link* link : linklist) {
        link->rnddrawn = false;
        link->flowrnddrawn = false;
    }
}

double Network::update() {
    resetLinkFlags();
    for (Link* link : linklist) link->update(curtime, timestep);
    for (App* app : stepapps) app->update(curtime, timestep, &app->inflow->delivered, &app->out);
    curtime += timestep;
    return curtime;
}

int Network::addNode(int id) {
    if (nodes.count(id) != 0) throw VelkApiException("node " + intToString(id) + " already present");
    Node* node = nullptr;
    try {
        node = new Node(id);
        nodes[id] = node;
    } catch (const std::bad_alloc&) {
        delete node;
        throw VelkMallocException(MALLOC_FAILED);
    }
    ++nodecount;
    return 0;
}

// An infinite rate or delay passes the range checks but turns the queue
// model's arithmetic into NaN: the link then carries almost nothing.
void checkFinite(const char* name, double value) {
    if (!std::isfinite(value))
        throw VelkApiException(std::string(name) + " " + doubleToString(value) + " is not finite");
}

// Comparisons are written so that a NaN fails them and is rejected with the
// message of its check: a NaN let in would spread into every later figure.
void Network::checkLinkParams(int src, int dst, double srvrate, double srvcvsq, int buffersize,
                              double propdelay, int linkcost, Node*& srcnode,
                              Node*& dstnode) const {
    if (src == dst) throw VelkApiException("src and dst same: node " + intToString(src));
    srcnode = getNode(src);
    dstnode = getNode(dst);
    if (srcnode->outlinks.count(dstnode) != 0)
        throw VelkApiException("link " + intToString(src) + "->" + intToString(dst) +
                               " already present");
    if (!(srvrate > 0)) throw VelkApiException("srvrate " + doubleToString(srvrate) + " <= 0");
    checkFinite("srvrate", srvrate);
    if (!(srvcvsq > 0)) throw VelkApiException("srvcvsq " + doubleToString(srvcvsq) + " <= 0");
    checkFinite("srvcvsq", srvcvsq);
    if (buffersize <= 0)
        throw VelkApiException("buffersize " + intToString(buffersize) + " <= 0");
    if (!(propdelay >= MINPROPDELAY))
        throw VelkApiException("propdelay " + doubleToString(propdelay) + " < " +
                               doubleToString(MINPROPDELAY));
    checkFinite("propdelay", propdelay);
    if (linkcost <= 0)
        throw VelkApiException("linkcost " + doubleToString(static_cast<double>(linkcost)) +
                               " <= 0");
}

int Network::addLink(int src, int dst, double srvrate, double srvcvsq, int buffersize,
                     double propdelay, int linkcost) {
    Node* srcnode = nullptr;
    Node* dstnode = nullptr;
    checkLinkParams(src, dst, srvrate, srvcvsq, buffersize, propdelay, linkcost, srcnode, dstnode);
    Link* link = nullptr;
    try {
        link = new Link(srcnode, dstnode, srvrate, srvcvsq, buffersize, propdelay, linkcost);
        // Reserve the slot first so that registering cannot fail half-way;
        // growing geometrically keeps building a large network linear.
        if (linklist.size() == linklist.capacity()) linklist.reserve(2 * linklist.size() + 1);
        srcnode->outlinks[dstnode] = link;
        try {
            dstnode->inlinks[srcnode] = link;
            links[linkcount + 1] = link;
        } catch (...) {
            srcnode->outlinks.erase(dstnode);
            dstnode->inlinks.erase(srcnode);
            throw;
        }
    } catch (const std::bad_alloc&) {
        delete link;
        throw VelkMallocException(MALLOC_FAILED);
    }
    link->id = ++linkcount;
    timestep = std::fmin(timestep, propdelay);
    linklist.push_back(link);
    return link->id;
}
