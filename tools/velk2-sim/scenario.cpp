/*
 * Turns the JSON text of a scenario into a Scenario: nodes, directed links and connections in the
 * order they will be listed. One Parser walks the top-level object, expanding a dumbbell block
 * first and then adding the explicit nodes, links and connections, so later parts may refer to
 * earlier ones. Two maps remember which place defined each node and link; they serve both to
 * refuse duplicates and to check the ends and hops of routes. The first fault found ends the parse
 * with a ScenarioError that carries its place in the input. The small queries on a finished
 * Scenario follow at the end.
 */
#include "scenario.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "jsonreader.h"

namespace sim {
namespace {

// Node ids of the dumbbell: the two routers, then sender i and receiver i at
// fixed offsets so that a reader of the output can tell them apart.
constexpr int leftRouter = 1;
constexpr int rightRouter = 2;
// Sender i is node 1000 + i and receiver i is 2000 + i, so pair 3 runs from 1003 to 2003. At 999
// pairs the senders end at 1999 and the receivers start at 2001.
constexpr int senderBase = 1000;
constexpr int receiverBase = 2000;
constexpr int maxPairs = 999;  // keeps the sender and receiver ranges apart

const char* const tcpShape = "a tcp connection";
const char* const udpShape = "a udp connection";

// Read straight from the JSON value, before there is an ObjectReader: the kind decides which keys
// that reader is given. Hence the object check here, ahead of the lookup.
Kind readKind(const Json& value, const std::string& place) {
    requireObject(value, place);
    auto kind = value.find("kind");
    if (kind == value.end()) throw ScenarioError(place + ".kind", "missing");
    std::string text = asString(*kind, place + ".kind");
    if (text == "tcp") return Kind::tcp;
    if (text == "udp") return Kind::udp;
    throw ScenarioError(place + ".kind", "unknown kind \"" + text + "\" (expected \"tcp\" or \"udp\")");
}

// Compares with variantName, so the accepted spellings are exactly the printed ones. A new variant
// needs an entry in this list, a case in variantName and a mention in the message.
Variant readVariant(const Json& value, const std::string& place) {
    std::string text = asString(value, place);
    for (Variant variant : {Variant::newreno, Variant::reno, Variant::tahoe})
        if (text == variantName(variant)) return variant;
    throw ScenarioError(place, "unknown variant \"" + text +
                                   "\" (expected \"newreno\", \"reno\" or \"tahoe\")");
}

// The queue parameters shared by `links` entries and the dumbbell's link blocks.
LinkEntry readLinkParameters(const ObjectReader& fields) {
    // from and to are left for the caller to fill in, since a dumbbell block describes many links
    // at once. cost and cvsq keep the defaults of LinkEntry when absent.
    LinkEntry link;
    link.place = fields.place();
    link.rate = asQuantity(fields.need("rate"), fields.at("rate"), Quantity::rate);
    link.delay = asQuantity(fields.need("delay"), fields.at("delay"), Quantity::time);
    link.buffer = asBytes(fields.need("buffer"), fields.at("buffer"));
    if (const Json* cost = fields.find("cost")) link.cost = asInt(*cost, fields.at("cost"));
    if (const Json* cvsq = fields.find("cvsq"))
        link.cvsq = asNumber(*cvsq, fields.at("cvsq"));
    return link;
}

// The C interface takes an int datasize. A TCP source takes more through
// add_appdata, in whole packets; a UDP source gets nothing after it is made.
std::int64_t readBytes(const ObjectReader& fields, Kind kind) {
    // Depends on the kind, as only a TCP source can be given more data once it exists.
    const Json& value = fields.need("bytes");
    std::string place = fields.at("bytes");
    if (kind == Kind::udp) return asBytes(value, place);
    std::int64_t bytes = asByteCount(value, place);
    // Within an int the library judges the size itself, with its own message.
    if (bytes < std::numeric_limits<int>::min()) throw ScenarioError(place, "must be positive");
    // 2147483647 bytes pass whatever the remainder; from 2147483648 on the size must divide evenly
    // into packets, because the excess can only be added packet by packet.
    if (bytes > std::numeric_limits<int>::max() && bytes % packetBytes != 0)
        throw ScenarioError(place, value.dump() + " is not a whole number of " +
                                       std::to_string(packetBytes) + "-byte packets");
    return bytes;
}

// What a connection sends, shared by `connections` entries and the dumbbell's template.
void readTraffic(const ObjectReader& fields, ConnectionEntry& connection) {
    // The caller must have set connection.kind: it selects the limits on bytes, and whether a rate
    // is required (udp) or a variant may be given (tcp). A missing name stays empty, and each
    // caller fills it in its own way.
    if (const Json* name = fields.find("name")) connection.name = asString(*name, fields.at("name"));
    connection.start = asQuantity(fields.need("start"), fields.at("start"), Quantity::time);
    connection.bytes = readBytes(fields, connection.kind);
    if (connection.kind == Kind::udp) {
        connection.rate = asQuantity(fields.need("rate"), fields.at("rate"), Quantity::rate);
    } else if (const Json* variant = fields.find("variant")) {
        connection.variant = readVariant(*variant, fields.at("variant"));
    }
}

// Gives "tcp 3->7", so from and to must be set before the call.
std::string defaultName(const ConnectionEntry& connection) {
    return std::string(kindName(connection.kind)) + " " + std::to_string(connection.from) + "->" +
           std::to_string(connection.to);
}

// Good for one parse: the result is moved out at the end, while the maps keep their entries and
// would report the same nodes as duplicates in a second one.
class Parser {
public:
    Scenario parse(const Json& root) {
        ObjectReader top(root, "", {"name", "seed", "duration", "nodes", "links", "connections",
                                    "dumbbell"});
        if (const Json* name = top.find("name")) scenario_.name = asString(*name, "name");
        if (const Json* seed = top.find("seed")) scenario_.seed = asInt(*seed, "seed");
        scenario_.duration = asQuantity(top.need("duration"), "duration", Quantity::time);
        // Written as a negation so that a NaN, which compares false with everything, is refused
        // too.
        if (!(scenario_.duration > 0)) throw ScenarioError("duration", "must be positive");
        if (scenario_.duration > maxDuration)
            throw ScenarioError("duration", std::string("must be at most ") + maxDurationText + " s");
        // The order of these four matters, not the order of the keys in the input: links need
        // their nodes, and routes need their links. With the dumbbell first, explicit links can
        // attach further nodes to its routers 1 and 2.
        if (const Json* dumbbell = top.find("dumbbell")) readDumbbell(*dumbbell);
        if (const Json* nodes = top.find("nodes")) readNodes(*nodes);
        if (const Json* links = top.find("links")) readLinks(*links);
        if (const Json* connections = top.find("connections")) readConnections(*connections);
        return std::move(scenario_);
    }

private:
    void defineNode(int id, const std::string& place) {
        // emplace leaves an existing entry alone, so on a duplicate it->second is still the place
        // of the first definition. nodes and nodePlaces grow together: index i means the same node
        // in both.
        auto [it, added] = nodePlaces_.emplace(id, place);
        if (!added)
            throw ScenarioError(place, "node " + std::to_string(id) + " is already defined by " +
                                           it->second);
        scenario_.nodes.push_back(id);
        scenario_.nodePlaces.push_back(place);
    }

    void requireNode(int id, const std::string& place) const {
        if (!nodePlaces_.count(id))
            throw ScenarioError(place, "node " + std::to_string(id) + " is not defined");
    }

    // A link from a node to itself is left to the library, which names that fault.
    void defineLink(const LinkEntry& link) {
        if (link.from != link.to) {
            // The key is directed: 1->2 and 2->1 are two links. A link from a node to itself is
            // never entered here, so a route with a hop such as 5->5 fails the hop check.
            auto [it, added] = linkPlaces_.emplace(std::pair(link.from, link.to), link.place);
            if (!added)
                throw ScenarioError(link.place, "link " + std::to_string(link.from) + "->" +
                                                    std::to_string(link.to) +
                                                    " is already defined by " + it->second);
        }
        scenario_.links.push_back(link);
    }

    // Takes the link by value, so a caller can use the same block again for the next pair. Both
    // directions share its parameters and its place. If 4->3 is already defined, a bidirectional
    // 3->4 fails at the second call, which ends the parse.
    void defineDuplex(LinkEntry link, int a, int b) {
        link.from = a, link.to = b;
        defineLink(link);
        link.from = b, link.to = a;
        defineLink(link);
    }

    void readNodes(const Json& nodes) {
        // An id the dumbbell already uses is refused here, for instance 1 or 1001.
        std::vector<int> ids = asIntArray(nodes, "nodes");
        for (std::size_t i = 0; i < ids.size(); ++i) defineNode(ids[i], indexed("nodes", i));
    }

    void readLinks(const Json& links) {
        for (std::size_t i = 0; i < asArray(links, "links").size(); ++i) {
            ObjectReader fields(links[i], indexed("links", i),
                                {"from", "to", "rate", "delay", "buffer", "cost", "cvsq",
                                 "bidirectional"});
            int from = asInt(fields.need("from"), fields.at("from"));
            int to = asInt(fields.need("to"), fields.at("to"));
            // Both ends are checked before the link's parameters are read, so an undefined node is
            // reported ahead of a bad rate or delay.
            requireNode(from, fields.at("from"));
            requireNode(to, fields.at("to"));
            LinkEntry link = readLinkParameters(fields);
            bool both = false;
            if (const Json* flag = fields.find("bidirectional"))
                both = asBool(*flag, fields.at("bidirectional"));
            if (both) {
                defineDuplex(link, from, to);
            } else {
                link.from = from, link.to = to;
                defineLink(link);
            }
        }
    }

    void readConnections(const Json& connections) {
        // Appended after the dumbbell's connections, so the two indices can differ: with 10 pairs,
        // entry 0 of the input becomes connection 10 of the scenario. The place keeps the input's
        // index.
        for (std::size_t i = 0; i < asArray(connections, "connections").size(); ++i)
            scenario_.connections.push_back(readConnection(connections[i], indexed("connections", i)));
    }

    ConnectionEntry readConnection(const Json& value, const std::string& place) {
        ConnectionEntry connection;
        connection.place = place;
        connection.kind = readKind(value, place);
        bool tcp = connection.kind == Kind::tcp;
        ObjectReader fields =
            tcp ? ObjectReader(value, place, {"kind", "name", "from", "to", "start", "bytes",
                                              "variant", "route", "ack_route"}, tcpShape)
                : ObjectReader(value, place, {"kind", "name", "from", "to", "start", "bytes",
                                              "rate", "route"}, udpShape);
        connection.from = asInt(fields.need("from"), fields.at("from"));
        connection.to = asInt(fields.need("to"), fields.at("to"));
        requireNode(connection.from, fields.at("from"));
        requireNode(connection.to, fields.at("to"));
        readTraffic(fields, connection);
        // Must follow the reading of kind, from and to: the routes are checked against these ends,
        // and the kind decides whether a return route is derived.
        readRoutes(fields, connection);
        if (connection.name.empty()) connection.name = defaultName(connection);
        return connection;
    }

    void readRoutes(const ObjectReader& fields, ConnectionEntry& connection) {
        const Json* route = fields.find("route");
        const Json* ackRoute = fields.find("ack_route");
        if (ackRoute && !route) throw ScenarioError(fields.at("ack_route"), "needs a route as well");
        // An empty route stands for the default one, which needsDefaultRoutes looks for later.
        if (!route) return;
        connection.route = readRoute(*route, fields.at("route"), connection.from, connection.to);
        if (ackRoute) {
            connection.ackRoute =
                readRoute(*ackRoute, fields.at("ack_route"), connection.to, connection.from);
        } else if (connection.kind == Kind::tcp) {
            // Acknowledgements retrace the data route unless told otherwise.
            connection.ackRoute.assign(connection.route.rbegin(), connection.route.rend());
            // Route 1, 3, 2 gives 2, 3, 1 and so needs links 2->3 and 3->1. checkHops would point
            // at an entry of a list the input does not contain; this message names the route
            // itself and suggests the remedy.
            const std::vector<int>& back = connection.ackRoute;
            for (std::size_t i = 0; i + 1 < back.size(); ++i)
                if (!linkPlaces_.count(std::pair(back[i], back[i + 1])))
                    throw ScenarioError(fields.at("route"),
                                        "no link " + std::to_string(back[i]) + "->" +
                                            std::to_string(back[i + 1]) +
                                            " for the acknowledgements to retrace it (give an ack_route)");
        }
    }

    std::vector<int> readRoute(const Json& value, const std::string& place, int from, int to) const {
        std::vector<int> route = asIntArray(value, place);
        // The size is tested first, as front and back may not be called on an empty vector.
        if (route.size() < 2 || route.front() != from || route.back() != to)
            throw ScenarioError(place, "must run from node " + std::to_string(from) + " to node " +
                                           std::to_string(to));
        // Before the hops, so that an undefined node is reported as such and not as a missing
        // link.
        for (std::size_t i = 0; i < route.size(); ++i) requireNode(route[i], indexed(place, i));
        checkHops(route, place);
        return route;
    }

    void checkHops(const std::vector<int>& route, const std::string& place) const {
        // i + 1 < size, not i < size - 1, which would wrap around for an empty route. The error
        // points at the node a hop leads to: if 1, 3, 2 lacks link 3->2, it names index 2.
        for (std::size_t i = 0; i + 1 < route.size(); ++i)
            if (!linkPlaces_.count(std::pair(route[i], route[i + 1])))
                throw ScenarioError(indexed(place, i + 1), "no link " + std::to_string(route[i]) +
                                                               "->" + std::to_string(route[i + 1]));
    }

    void readDumbbell(const Json& value) {
        ObjectReader fields(value, "dumbbell", {"pairs", "access", "bottleneck", "connection",
                                                "stagger"});
        int pairs = asInt(fields.need("pairs"), fields.at("pairs"));
        if (pairs < 1 || pairs > maxPairs)
            throw ScenarioError(fields.at("pairs"), "must be between 1 and " + std::to_string(maxPairs));
        // The order of the keys fixes the meaning of blocks[0] and blocks[1] below.
        const char* const linkKeys[] = {"access", "bottleneck"};
        LinkEntry blocks[2];
        for (int i = 0; i < 2; ++i)
            blocks[i] = readLinkParameters(ObjectReader(fields.need(linkKeys[i]), fields.at(linkKeys[i]),
                                                        {"rate", "delay", "buffer", "cost", "cvsq"}));
        const LinkEntry& access = blocks[0];
        const LinkEntry& bottleneck = blocks[1];
        double stagger = 0.0;
        if (const Json* given = fields.find("stagger"))
            stagger = asQuantity(*given, fields.at("stagger"), Quantity::time);
        ConnectionEntry pattern = readPattern(fields.need("connection"), fields.at("connection"));

        defineNode(leftRouter, "dumbbell");
        defineNode(rightRouter, "dumbbell");
        for (int i = 1; i <= pairs; ++i) defineNode(senderBase + i, "dumbbell");
        for (int i = 1; i <= pairs; ++i) defineNode(receiverBase + i, "dumbbell");
        // Listed along the data path, which names them in the outputs in a
        // readable order; the order of creation is the network's business.
        for (int i = 1; i <= pairs; ++i) defineDuplex(access, senderBase + i, leftRouter);
        // The one duplex link that all pairs share. For 2 pairs the list holds 4 access links,
        // these 2 and 4 more access links, 10 in all.
        defineDuplex(bottleneck, leftRouter, rightRouter);
        for (int i = 1; i <= pairs; ++i) defineDuplex(access, rightRouter, receiverBase + i);
        for (int i = 1; i <= pairs; ++i) {
            // A copy per pair, all with the pattern's place. Its route stays empty, so a scenario
            // with a dumbbell always needs the default routes.
            ConnectionEntry connection = pattern;
            connection.from = senderBase + i;
            connection.to = receiverBase + i;
            // Multiplied out, not added up from pair to pair, so rounding does not accumulate:
            // start 1 and stagger 0.5 put pair 3 at 2. Without a stagger all pairs start together.
            connection.start = pattern.start + (i - 1) * stagger;
            connection.name = pattern.name.empty() ? "pair " + std::to_string(i)
                                                   : pattern.name + " " + std::to_string(i);
            scenario_.connections.push_back(connection);
        }
    }

    // Accepts neither ends nor routes, since the ends differ per pair. An empty name is left as it
    // is, so that the dumbbell can number the pairs.
    ConnectionEntry readPattern(const Json& value, const std::string& place) const {
        ConnectionEntry connection;
        connection.place = place;
        connection.kind = readKind(value, place);
        ObjectReader fields =
            connection.kind == Kind::tcp
                ? ObjectReader(value, place, {"kind", "name", "start", "bytes", "variant"}, tcpShape)
                : ObjectReader(value, place, {"kind", "name", "start", "bytes", "rate"}, udpShape);
        readTraffic(fields, connection);
        return connection;
    }

    Scenario scenario_;
    // By node id, the place that defined it.
    std::map<int, std::string> nodePlaces_;
    // By source and destination, the place that defined the link.
    std::map<std::pair<int, int>, std::string> linkPlaces_;
};

}  // namespace

// One connection without a route is enough; with no connections at all the answer is false.
bool Scenario::needsDefaultRoutes() const {
    for (const ConnectionEntry& connection : connections)
        if (connection.route.empty()) return true;
    return false;
}

// The smallest link delay, but at most 0.05 s: delays of 0.1 and 0.02 give 0.02, and no links give
// 0.05. Every call walks all links, so a caller in a loop should keep the result.
double Scenario::timestep() const {
    constexpr double longestStep = 0.05;  // the library's step before any link lowers it
    double step = longestStep;
    for (const LinkEntry& link : links) step = std::min(step, link.delay);
    return step;
}

Scenario parseScenario(const std::string& text) { return Parser().parse(parseJson(text)); }

const char* kindName(Kind kind) { return kind == Kind::tcp ? "tcp" : "udp"; }

const char* variantName(Variant variant) {
    switch (variant) {
        case Variant::newreno: return "newreno";
        case Variant::reno: return "reno";
        case Variant::tahoe: return "tahoe";
    }
    // Reached only by a value that none of the cases names.
    return "newreno";
}

}  // namespace sim
