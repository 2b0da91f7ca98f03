/*
 * Predicts how calls on a network should turn out, from a small record of the nodes, links and
 * applications added so far. The accepts, condemns and mayRefuse checks read that record without
 * changing it, while the added functions extend it. Link and application ids are positions in the
 * record, so additions must be entered in the order they took effect, and only those that did.
 * getterRefusal uses the same record to give the error text expected from a getter.
 */
#include "callmodel.h"

#include <algorithm>
#include <climits>
#include <cmath>

bool NetModel::hasNode(int id) const {
    return std::find(nodes.begin(), nodes.end(), id) != nodes.end();
}

// Link ids count from 1 in order of creation: after three links, 1 to 3 exist. Node ids are the
// caller's own and have to be searched for.
bool NetModel::hasLink(int id) const { return id >= 1 && id <= static_cast<int>(links.size()); }

// The pointer leads into the apps vector, so a later addedConnection() may leave it dangling.
const AppModel* NetModel::app(int id) const {
    if (id < 1 || id > static_cast<int>(apps.size())) return nullptr;
    return &apps[id - 1];
}

bool NetModel::accepts(const AddNode& c) const { return !hasNode(c.id); }

// Pairs are directed: a link from 1 to 2 does not rule out one from 2 to 1. NaN already fails the
// comparisons; the isfinite tests also turn down infinity, which would pass them.
bool NetModel::accepts(const AddLink& c) const {
    return c.src != c.dst && hasNode(c.src) && hasNode(c.dst) &&
           linkpairs_.count({c.src, c.dst}) == 0 && c.srvrate > 0 && c.srvcvsq > 0 &&
           c.buffersize > 0 && c.propdelay >= MINPROPDELAY && c.linkcost > 0 &&
           std::isfinite(c.srvrate) && std::isfinite(c.srvcvsq) && std::isfinite(c.propdelay);
}

// srctype: 0 NewReno, 1 Reno, 2 Tahoe; negative values are not condemned.
constexpr int LASTTCPVARIANT = 2;

bool NetModel::condemns(const AddTcp& c) const {
    return c.srctype > LASTTCPVARIANT || badStart(c.starttime) || c.datasize <= 0 ||
           badEnds(c.src, c.snk);
}

// Only the length and pointer of each path are judged, not its nodes, so false does not mean that
// the route exists.
bool NetModel::condemns(const AddTcpWithRoute& c) const {
    return c.srctype > LASTTCPVARIANT || badStart(c.starttime) || c.datasize <= 0 ||
           c.fpath.len < 2 || c.rpath.len < 2 || c.fpath.data() == nullptr ||
           c.rpath.data() == nullptr;
}

bool NetModel::condemns(const AddUdp& c) const {
    return !(c.srcrate > 0) || !std::isfinite(c.srcrate) || badStart(c.starttime) ||
           c.datasize <= 0 || badEnds(c.src, c.snk);
}

bool NetModel::condemns(const AddUdpWithRoute& c) const {
    return !(c.srcrate > 0) || !std::isfinite(c.srcrate) || badStart(c.starttime) ||
           c.datasize <= 0 || c.path.len < 2 || c.path.data() == nullptr;
}

bool NetModel::condemns(const AddAppdata& c) const {
    const AppModel* a = app(c.id);
    return a == nullptr || a->kind != AppKind::TcpSrc || c.size <= 0;
}

// Call this only for a request that condemns() lets through, since the result of app() is used
// without a null test. The answer is capped at INT_MAX, but added() stores the sum without that
// cap.
int NetModel::appdataResult(const AddAppdata& c) const {
    return static_cast<int>(std::min<long long>(app(c.id)->datasize + c.size, INT_MAX));
}

bool NetModel::mayRefuse(const PrintDefaultRoute& c) const {
    return !hasNode(c.src) || !hasNode(c.dst);
}

bool NetModel::mayRefuse(const PrintRoutingTable& c) const { return !hasNode(c.id); }

void NetModel::added(const AddNode& c) { nodes.push_back(c.id); }

void NetModel::added(const AddLink& c) {
    links.push_back({c.buffersize});
    linkpairs_.insert({c.src, c.dst});
    // The time step follows the shortest propagation delay: from 0.05, a link of 0.03 lowers it to
    // 0.03 and a later one of 0.08 leaves it there.
    timestep = std::fmin(timestep, c.propdelay);
}

void NetModel::added(const AddAppdata& c) { apps[c.id - 1].datasize += c.size; }

// The source goes in first and its sink right after, so the first connection has ids 1 and 2, the
// second 3 and 4.
void NetModel::addedConnection(AppKind source, int datasize) {
    apps.push_back({source, datasize});
    apps.push_back({source == AppKind::TcpSrc ? AppKind::TcpSnk : AppKind::UdpSnk});
}

// Negated so that a NaN start counts as bad; a start equal to curtime is still good.
bool NetModel::badStart(double starttime) const { return !(starttime >= curtime); }

bool NetModel::badEnds(int src, int snk) const {
    return src == snk || !hasNode(src) || !hasNode(snk);
}

// An empty string means that no refusal is expected. Existence is tested before kind, so an
// unknown id is reported as not present whichever getter asks.
std::string getterRefusal(const NetModel* n, const Get& c) {
    if (n == nullptr) return "null network";
    if (readsLink(c.getter))
        return n->hasLink(c.id) ? "" : "link " + std::to_string(c.id) + " not present";
    const AppModel* a = n->app(c.id);
    if (a == nullptr) return "app " + std::to_string(c.id) + " not present";
    const bool src = a->kind == AppKind::TcpSrc || a->kind == AppKind::UdpSrc;
    const bool tcpsrc = a->kind == AppKind::TcpSrc;
    const char* reject = nullptr;
    switch (c.getter) {
        case Getter::Sentsize:
        case Getter::Sentsn:
            if (!src) reject = " is not a src";
            break;
        case Getter::Rcvdsize:
        case Getter::Rcvdsn:
            if (src) reject = " is not a snk";
            break;
        case Getter::Ackdsn:
        case Getter::Cwsize:
            if (!tcpsrc) reject = " is not a tcp src";
            break;
        default:
            break;
    }
    return reject == nullptr ? "" : "app " + std::to_string(c.id) + reject;
}
