#include "network/network.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include <sched.h>

#include "core/exceptions.h"
#include "core/format.h"
#include "core/randomstream.h"
#include "core/threadpool.h"
#include "apps/app.h"
#include "link/flow.h"
#include "link/flowstore.h"
#include "link/link.h"
#include "link/linkscheduler.h"
#include "models/queuemodel.h"
#include "network/node.h"

namespace {

// The whole number the environment variable name holds, cut to most;
// fallback when it is not set, is not a whole number or is below least.
long countFromEnvironment(const char* name, long fallback, long least, long most) {
    const char* text = std::getenv(name);
    if (text == nullptr) return fallback;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < least) return fallback;
    return errno == ERANGE ? most : std::min(n, most);
}

// The cores this process may run on: threads past them only take turns
// (100 000 threads were capped at 256 and ran slower than one).
long availableCores() {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) return std::max(1, CPU_COUNT(&cores));
    return std::max(1L, static_cast<long>(std::thread::hardware_concurrency()));
}

}  // namespace

Network::Network() : flowstore(std::make_unique<FlowStore>()) {
    // Fills the queue model's inversion weights on the first network of the process,
    // before any thread reads them.
    initStehfestTable();
    curtime = 0.0;
    // Read once: every network of the process steps alike. The library cannot
    // report a bad value here (it prints only the failures of calls): one
    // that is not a whole number of at least 1 means one thread, as unset
    // does; velk2-sim refuses it with a line of its own.
    static const int given = static_cast<int>(countFromEnvironment(
        "VELK2_THREADS", 1, 1, std::min<long>(kMaxThreads, availableCores())));
    static const auto fewest = static_cast<std::size_t>(countFromEnvironment(
        "VELK2_PARALLEL_FLOWS", static_cast<long>(PARALLELFLOWS), 0, LONG_MAX));
    static const auto whole = static_cast<std::size_t>(
        countFromEnvironment("VELK2_BATCH_FLOWS", static_cast<long>(fewest), 0, LONG_MAX));
    // Test-only: every flow, link and application is stepped every step, as
    // before any of them could be passed by; results must be the same.
    static const bool plain = countFromEnvironment("VELK2_PLAIN_WALK", 0, 0, 1) == 1;
    threadcount = given;
    parallelflows = fewest;
    wholeflows = whole;
    plainwalk = plain;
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
    // Ids are handed out in creation order and never taken back.
    if (id >= 1 && static_cast<std::size_t>(id) <= linklist.size() && linklist[id - 1]->id == id)
        return linklist[id - 1];
    auto it = links.find(id);
    if (it == links.end()) throw VelkApiException("link " + intToString(id) + " not present");
    return it->second;
}

App* Network::getApp(int id) const {
    // Ids are handed out in order and never taken back; hosts read counters every step.
    if (id >= 1 && static_cast<std::size_t>(id) <= applist.size() && applist[id - 1]->id == id)
        return applist[id - 1];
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

void Network::setRandomSeed(int seed) { seedRandom(seed); }

void Network::resetLinkFlags() {
    for (Link* link : linklist) {
        link->rnddrawn = false;
        link->flowrnddrawn = false;
    }
}

void Network::setThreads(int n, std::size_t fewestFlows, std::size_t lendFlows,
                         std::size_t windowFlows, std::optional<std::size_t> wholeFlows) {
    threadcount = std::max(1, std::min(n, kMaxThreads));
    parallelflows = fewestFlows;
    wholeflows = wholeFlows.value_or(fewestFlows);
    lendflows = lendFlows;
    windowflows = windowFlows;
    pool.reset();
    plannedFor = {-1, -1};
}

std::size_t Network::batchesAtOnce() const {
    return threadcount > 1 && scheduler && pool ? scheduler->batchesAtOnce() : 0;
}

void Network::stepLinks() {
    if (!scratch) scratch = std::make_unique<LinkScratch>();
    if (!memo) memo = std::make_unique<EmptyMemo>();
    if (threadcount > 1 && readyForThreads()) {
        scheduler->step(curtime, timestep, pool.get(), *scratch, *memo);
        return;
    }
    for (Link* link : linklist) {
        if (link->sleepsThrough()) continue;
        Link::Loan loan(*link, *scratch, memo.get());
        link->update(curtime, timestep);
    }
}

// Plans the batches again after links or connections were added, and starts
// the pool with the first batch stepped at once. False when no thread could
// be started: the network then steps on one, with the same results.
bool Network::readyForThreads() {
    if (!scheduler) scheduler = std::make_unique<LinkScheduler>();
    const std::pair<int, int> now{linkcount, appcount};
    if (plannedFor != now) {
        plannedFor = {-1, -1};
        scheduler->plan(linklist, threadcount, parallelflows, wholeflows, lendflows, windowflows);
        plannedFor = now;
    }
    if (scheduler->batchesAtOnce() == 0) return true;
    return threads() != nullptr;
}

ThreadPool* Network::threads() {
    if (pool) return pool.get();
    try {
        pool = std::make_unique<ThreadPool>(threadcount);
    } catch (const std::system_error&) {
        threadcount = 1;
        return nullptr;
    }
    return pool.get();
}

double Network::update() {
    resetLinkFlags();
    stepLinks();
    for (App* app : stepapps) app->update(curtime, timestep, &app->inflow->delivered, &app->out);
    stepAfterLinks();
    curtime += timestep;
    return curtime;
}

namespace {

void stepAfterLinks(Network::AfterLinks& a, double time, double dt, bool plain) {
    App* app = a.app;
    const double end = time + dt;
    // An idle one (App::idleUntil) is left out until its time comes or
    // something is delivered to it; its output is then always empty.
    if (end < a.idleuntil && !app->woken && app->inflow->delivered.empty() && !plain) return;
    app->woken = false;
    ChunkList& acks = app->inflow->delivered;
    app->outflow->clockedfrom =
        acks.empty() ? std::numeric_limits<double>::infinity() : acks.front().srx;
    app->update(time, dt, &acks, &app->out);
    if (app->out.empty()) {
        a.idleuntil = app->idleUntil(end);
    } else {
        a.idleuntil = -std::numeric_limits<double>::infinity();  // its output must be cleared
        app->outflow->wake();
    }
}

}  // namespace

// The applications are independent of each other, so their order and
// threads change nothing; those of one first link share its pool and go
// on one thread.
void Network::stepAfterLinks() {
    ThreadPool* on = threadcount > 1 && afterapps.size() >= parallelflows ? threads() : nullptr;
    if (on == nullptr) {
        for (AfterLinks& a : afterapps) ::stepAfterLinks(a, curtime, timestep, plainwalk);
        return;
    }
    if (aftergrouped != afterapps.size()) groupAfterApps();
    on->forEach(aftergroups.size(), [&](std::size_t g) {
        for (std::size_t i = g == 0 ? 0 : aftergroups[g - 1]; i < aftergroups[g]; ++i)
            ::stepAfterLinks(afterapps[i], curtime, timestep, plainwalk);
    });
}

void Network::groupAfterApps() {
    std::stable_sort(afterapps.begin(), afterapps.end(), [](const AfterLinks& a, const AfterLinks& b) {
        return a.app->outflow->link->id < b.app->outflow->link->id;
    });
    aftergroups.clear();
    for (std::size_t i = 1; i <= afterapps.size(); ++i)
        if (i == afterapps.size() ||
            afterapps[i].app->outflow->link != afterapps[i - 1].app->outflow->link)
            aftergroups.push_back(i);
    aftergrouped = afterapps.size();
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
        link->flowstore = flowstore.get();
        link->walkPlainly(plainwalk);
        link->nameEnds(src, dst);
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
