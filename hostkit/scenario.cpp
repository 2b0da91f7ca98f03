/*
 * Turns scenario JSON into a Scenario and refuses bad input with a ScenarioError that names the
 * place at fault. Both entry points hand the document to a fresh Parser, whose parse runs the
 * readers in a fixed order: generated topology, written nodes and links, then traffic. Nodes and
 * links are recorded with their places as they are defined, and later readers look them up there,
 * so nothing may refer to a node or link before its definition. Names are made unique once all
 * connections are in. The remaining functions answer questions about a finished Scenario, hash its
 * inputs and spell its enums.
 */
#include "hostkit/scenario.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "hostkit/fnv1a.h"
#include "hostkit/parser.h"

namespace sim {

const char* const tcpShape = "a tcp connection";
const char* const udpShape = "a udp connection";

// Compares against variantName, so reading and printing share one spelling. A new variant must
// also be added to this list and to the message.
Variant readVariant(const Json& value, const std::string& place) {
    std::string text = asString(value, place);
    for (Variant variant : {Variant::newreno, Variant::reno, Variant::tahoe})
        if (text == variantName(variant)) return variant;
    throw ScenarioError(place, "unknown variant \"" + text +
                                   "\" (expected \"newreno\", \"reno\" or \"tahoe\")");
}

namespace {

// The C interface takes an int datasize. A TCP source takes more through
// add_appdata, in whole packets; a UDP source gets nothing after it is made.
std::int64_t readBytes(const ObjectReader& fields, Kind kind) {
    const Json& value = fields.need("bytes");
    std::string place = fields.at("bytes");
    if (kind == Kind::udp) return asBytes(value, place);
    std::int64_t bytes = asByteCount(value, place);
    // Within an int the library judges the size itself, with its own message.
    if (bytes < std::numeric_limits<int>::min()) throw ScenarioError(place, "must be positive");
    // A size within an int may end in a partial packet. Beyond that the rest goes through
    // add_appdata in whole packets, so the total must divide evenly: 3000000000 passes only if
    // packetBytes divides it.
    if (bytes > std::numeric_limits<int>::max() && bytes % packetBytes != 0)
        throw ScenarioError(place, value.dump() + " is not a whole number of " +
                                       std::to_string(packetBytes) + "-byte packets");
    return bytes;
}

// A name as the outputs show it: any text but a NUL, which would cut it short
// in every C string and script it reaches.
std::string asName(const Json& value, const std::string& place) {
    std::string text = asString(value, place);
    if (text.find('\0') != std::string::npos) throw ScenarioError(place, "holds a NUL character");
    return text;
}

// Connections are told apart by name in every output. A name written twice is
// refused with both places; a name made up for an unnamed connection (its
// kind and ends) gets " #2", " #3" ... after the first of its kind.
void makeNamesUnique(std::vector<ConnectionEntry>& connections) {
    // Maps each name to the index of the connection that took it first, whose place the error
    // message quotes.
    std::map<std::string, std::size_t> first;
    for (std::size_t i = 0; i < connections.size(); ++i) {
        ConnectionEntry& connection = connections[i];
        std::string base = connection.name;
        // Three unnamed tcp connections from 1 to 2 become "tcp 1->2", "tcp 1->2 #2" and "tcp 1->2
        // #3". A written name is never altered, so order matters: a written "tcp 1->2" pushes a
        // later unnamed one to #2, but is itself refused if the unnamed one came first.
        for (int n = 2; first.count(connection.name) && !connection.named; ++n)
            connection.name = base + " #" + std::to_string(n);
        auto [it, added] = first.emplace(connection.name, i);
        if (!added)
            throw ScenarioError(connection.place + ".name",
                                "\"" + connection.name + "\" is already the name of " +
                                    connections[it->second].place);
    }
}

}  // namespace

// Reads the kind straight from the JSON, before an ObjectReader is made, because the keys that
// reader accepts depend on the kind.
Kind readKind(const Json& value, const std::string& place) {
    requireObject(value, place);
    auto kind = value.find("kind");
    if (kind == value.end()) throw ScenarioError(place + ".kind", "missing");
    std::string text = asString(*kind, place + ".kind");
    if (text == "tcp") return Kind::tcp;
    if (text == "udp") return Kind::udp;
    throw ScenarioError(place + ".kind", "unknown kind \"" + text + "\" (expected \"tcp\" or \"udp\")");
}

// Leaves from and to for the caller to fill in. Without cost or cvsq the link keeps the defaults
// of LinkEntry.
LinkEntry readLinkParameters(const ObjectReader& fields) {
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

// Needs connection.kind to be set already: it decides how bytes are read, whether a rate is
// required and whether a variant is looked for. An absent name or group is left as it was for the
// caller to default.
void readTraffic(const ObjectReader& fields, ConnectionEntry& connection) {
    if (const Json* name = fields.find("name")) connection.name = asName(*name, fields.at("name"));
    if (const Json* group = fields.find("group"))
        connection.group = asName(*group, fields.at("group"));
    connection.start = asQuantity(fields.need("start"), fields.at("start"), Quantity::time);
    connection.bytes = readBytes(fields, connection.kind);
    if (connection.kind == Kind::udp) {
        connection.rate = asQuantity(fields.need("rate"), fields.at("rate"), Quantity::rate);
    } else if (const Json* variant = fields.find("variant")) {
        connection.variant = readVariant(*variant, fields.at("variant"));
    }
}

// Gives for example "udp 3->7". Connections with the same kind and ends get the same text, which
// makeNamesUnique tells apart later.
std::string defaultName(const ConnectionEntry& connection) {
    return std::string(kindName(connection.kind)) + " " + std::to_string(connection.from) + "->" +
           std::to_string(connection.to);
}

// Good for one call per Parser: the result is moved out at the end, while the maps of places stay
// filled.
Scenario Parser::parse(const Json& root) {
    ObjectReader top(root, "", {"name", "seed", "duration", "routing", "nodes", "links",
                                "connections", "dumbbell", "leaf_spine", "fat_tree", "edge_list",
                                "workload", "flows"});
    if (const Json* name = top.find("name")) scenario_.name = asName(*name, "name");
    if (const Json* seed = top.find("seed")) scenario_.seed = asInt(*seed, "seed");
    scenario_.duration = asQuantity(top.need("duration"), "duration", Quantity::time);
    // Written as a negated comparison so that a NaN, which compares false with everything, is
    // refused too.
    if (!(scenario_.duration > 0)) throw ScenarioError("duration", "must be positive");
    if (scenario_.duration > maxDuration)
        throw ScenarioError("duration", std::string("must be at most ") + maxDurationText + " s");
    if (const Json* routing = top.find("routing")) readRouting(*routing);
    // Topology generators come before the written parts, so written links and connections can
    // refer to generated nodes. A written node that repeats a generated id is the one refused.
    if (const Json* dumbbell = top.find("dumbbell")) readDumbbell(*dumbbell);
    if (const Json* fabric = top.find("leaf_spine")) readLeafSpine(*fabric);
    if (const Json* tree = top.find("fat_tree")) readFatTree(*tree);
    if (const Json* edges = top.find("edge_list")) readEdgeList(*edges);
    if (const Json* nodes = top.find("nodes")) readNodes(*nodes);
    if (const Json* links = top.find("links")) readLinks(*links);
    // Connections wait until links are read, because a written route is checked hop by hop against
    // the links known so far.
    if (const Json* connections = top.find("connections")) readConnections(*connections);
    if (const Json* workload = top.find("workload")) readWorkload(*workload);
    if (const Json* flows = top.find("flows")) readFlowFile(*flows);
    // Runs after the last reader, so names from every source of connections are compared with each
    // other.
    makeNamesUnique(scenario_.connections);
    // Without the move this would copy the whole scenario, since scenario_ is a member and not a
    // local.
    return std::move(scenario_);
}

// Keeps nodes and nodePlaces the same length and in the same order: Network pairs them by index
// when the library rejects a node.
void Parser::defineNode(int id, const std::string& place) {
    auto [it, added] = nodePlaces_.emplace(id, place);
    if (!added)
        throw ScenarioError(place, "node " + std::to_string(id) + " is already defined by " +
                                       it->second);
    scenario_.nodes.push_back(id);
    scenario_.nodePlaces.push_back(place);
}

void Parser::requireNode(int id, const std::string& place) const {
    if (!nodePlaces_.count(id))
        throw ScenarioError(place, "node " + std::to_string(id) + " is not defined");
}

// A link from a node to itself is left to the library, which names that fault.
void Parser::defineLink(const LinkEntry& link) {
    // The key is directed, so 1->2 and 2->1 are separate links. A link from a node to itself is
    // not recorded, which means that a route with such a hop is refused as having no link.
    if (link.from != link.to) {
        auto [it, added] = linkPlaces_.emplace(std::pair(link.from, link.to), link.place);
        if (!added)
            throw ScenarioError(link.place, "link " + std::to_string(link.from) + "->" +
                                                std::to_string(link.to) +
                                                " is already defined by " + it->second);
    }
    scenario_.links.push_back(link);
}

// Takes the link by value and reuses it for both directions, so both carry the same parameters and
// place. A bidirectional link between 1 and 2 therefore collides with a separately written 2->1.
void Parser::defineDuplex(LinkEntry link, int a, int b) {
    link.from = a, link.to = b;
    defineLink(link);
    link.from = b, link.to = a;
    defineLink(link);
}

void Parser::readRouting(const Json& value) {
    std::string text = asString(value, "routing");
    // Routing::tables is written "default" in a scenario; the spelling comes from routingName.
    for (Routing routing : {Routing::tables, Routing::ecmp})
        if (text == routingName(routing)) {
            scenario_.routing = routing;
            return;
        }
    throw ScenarioError("routing", "unknown routing \"" + text + "\" (expected \"default\" or \"ecmp\")");
}

void Parser::readNodes(const Json& nodes) {
    std::vector<int> ids = asIntArray(nodes, "nodes");
    // Ids are defined one by one, so an id repeated within the array is refused at its second
    // position.
    for (std::size_t i = 0; i < ids.size(); ++i) defineNode(ids[i], indexed("nodes", i));
}

void Parser::readLinks(const Json& links) {
    for (std::size_t i = 0; i < asArray(links, "links").size(); ++i) {
        ObjectReader fields(links[i], indexed("links", i),
                            {"from", "to", "rate", "delay", "buffer", "cost", "cvsq",
                             "bidirectional"});
        int from = asInt(fields.need("from"), fields.at("from"));
        int to = asInt(fields.need("to"), fields.at("to"));
        // Ends are checked before the link is defined, so linkPlaces_ holds no written link to an
        // undefined node.
        requireNode(from, fields.at("from"));
        requireNode(to, fields.at("to"));
        LinkEntry link = readLinkParameters(fields);
        bool both = false;
        if (const Json* flag = fields.find("bidirectional"))
            both = asBool(*flag, fields.at("bidirectional"));
        if (both) {
            // Becomes two entries in scenario_.links, so link indices do not match positions in
            // the written array once a bidirectional link has appeared.
            defineDuplex(link, from, to);
        } else {
            link.from = from, link.to = to;
            defineLink(link);
        }
    }
}

void Parser::readConnections(const Json& connections) {
    for (std::size_t i = 0; i < asArray(connections, "connections").size(); ++i)
        scenario_.connections.push_back(readConnection(connections[i], indexed("connections", i)));
}

// The order counts: the kind picks the accepted keys and steers readTraffic, and the ends must be
// set before readRoutes compares the routes with them.
ConnectionEntry Parser::readConnection(const Json& value, const std::string& place) {
    ConnectionEntry connection;
    connection.place = place;
    connection.kind = readKind(value, place);
    bool tcp = connection.kind == Kind::tcp;
    // A udp connection sends no acknowledgements and has no variant, so those keys are refused for
    // it, as rate is for tcp.
    ObjectReader fields =
        tcp ? ObjectReader(value, place, {"kind", "name", "group", "from", "to", "start", "bytes",
                                          "variant", "route", "ack_route"}, tcpShape)
            : ObjectReader(value, place, {"kind", "name", "group", "from", "to", "start", "bytes",
                                          "rate", "route"}, udpShape);
    connection.from = asInt(fields.need("from"), fields.at("from"));
    connection.to = asInt(fields.need("to"), fields.at("to"));
    requireNode(connection.from, fields.at("from"));
    requireNode(connection.to, fields.at("to"));
    readTraffic(fields, connection);
    readRoutes(fields, connection);
    // Recorded before the default name is filled in, because makeNamesUnique may renumber only
    // names that were made up.
    connection.named = !connection.name.empty();
    if (connection.name.empty()) connection.name = defaultName(connection);
    if (connection.group.empty()) connection.group = kindName(connection.kind);
    return connection;
}

// Without a route both vectors stay empty, which connectionRoutes reads as a request for the
// scenario's routing. A tcp connection with a route always leaves here with an ackRoute as well.
void Parser::readRoutes(const ObjectReader& fields, ConnectionEntry& connection) {
    const Json* route = fields.find("route");
    const Json* ackRoute = fields.find("ack_route");
    if (ackRoute && !route) throw ScenarioError(fields.at("ack_route"), "needs a route as well");
    if (!route) return;
    connection.route = readRoute(*route, fields.at("route"), connection.from, connection.to);
    if (ackRoute) {
        connection.ackRoute =
            readRoute(*ackRoute, fields.at("ack_route"), connection.to, connection.from);
    } else if (connection.kind == Kind::tcp) {
        // Acknowledgements retrace the data route unless told otherwise.
        connection.ackRoute.assign(connection.route.rbegin(), connection.route.rend());
        // The data route's own links were checked, but their opposites may not exist: route 1, 2,
        // 3 needs 3->2 and 2->1 here. The error points at the route, as no ack_route was written.
        const std::vector<int>& back = connection.ackRoute;
        for (std::size_t i = 0; i + 1 < back.size(); ++i)
            if (!linkPlaces_.count(std::pair(back[i], back[i + 1])))
                throw ScenarioError(fields.at("route"),
                                    "no link " + std::to_string(back[i]) + "->" +
                                        std::to_string(back[i + 1]) +
                                        " for the acknowledgements to retrace it (give an ack_route)");
    }
}

// For an ack_route the caller passes the ends swapped. The size test comes first, because front
// and back of an empty vector are undefined.
std::vector<int> Parser::readRoute(const Json& value, const std::string& place, int from, int to) const {
    std::vector<int> route = asIntArray(value, place);
    if (route.size() < 2 || route.front() != from || route.back() != to)
        throw ScenarioError(place, "must run from node " + std::to_string(from) + " to node " +
                                       std::to_string(to));
    // Nodes are checked before hops, so an undefined node is reported as such and not as a missing
    // link.
    for (std::size_t i = 0; i < route.size(); ++i) requireNode(route[i], indexed(place, i));
    checkHops(route, place);
    return route;
}

void Parser::checkHops(const std::vector<int>& route, const std::string& place) const {
    // The error points at the node the hop leads to: if route 1, 2, 5 lacks the link 2->5, index 2
    // is named.
    for (std::size_t i = 0; i + 1 < route.size(); ++i)
        if (!linkPlaces_.count(std::pair(route[i], route[i + 1])))
            throw ScenarioError(indexed(place, i + 1), "no link " + std::to_string(route[i]) +
                                                           "->" + std::to_string(route[i + 1]));
}

// Under ECMP each connection has its own route or a chosen one, so the tables are not needed.
// connectionRoutes builds its tables only when this is true and uses them without a check, so the
// two must agree on which connections follow them.
bool Scenario::needsDefaultRoutes() const {
    if (routing == Routing::ecmp) return false;
    for (const ConnectionEntry& connection : connections)
        if (connection.route.empty()) return true;
    return false;
}

// The smallest link delay, capped at the longest step: delays of 0.2 and 0.01 give 0.01, and a
// scenario without links gives 0.05. Each call walks all links.
double Scenario::timestep() const {
    constexpr double longestStep = 0.05;  // the library's step before any link lowers it
    double step = longestStep;
    for (const LinkEntry& link : links) step = std::min(step, link.delay);
    return step;
}

Scenario parseScenario(const std::string& text, const std::filesystem::path& folder) {
    return Parser(folder).parse(parseJson(text));
}

Scenario parseScenarioDocument(const Json& document, const std::filesystem::path& folder) {
    return Parser(folder).parse(document);
}

// Text T with two files whose hashes are a and b is hashed as T, a and b joined by newlines, so
// the order of the files counts. Without files the result is the plain hash of the text.
std::string inputsHash(std::string_view text, const std::vector<DataFile>& files) {
    if (files.empty()) return fnv1a64Hex(text);
    std::string inputs(text);
    for (const DataFile& file : files) {
        inputs += '\n';
        inputs += file.fnv1a64;
    }
    return fnv1a64Hex(inputs);
}

const char* kindName(Kind kind) { return kind == Kind::tcp ? "tcp" : "udp"; }

const char* routingName(Routing routing) { return routing == Routing::ecmp ? "ecmp" : "default"; }

const char* variantName(Variant variant) {
    switch (variant) {
        case Variant::newreno: return "newreno";
        case Variant::reno: return "reno";
        case Variant::tahoe: return "tahoe";
    }
    // Reached only by a value outside the enum. Keeping it out of the switch, instead of a default
    // label, lets a compiler still warn when a new variant has no case.
    return "newreno";
}

}  // namespace sim
