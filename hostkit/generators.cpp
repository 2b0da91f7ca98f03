// The generated topologies of a scenario file: the dumbbell and the leaf-spine fabric.

#include <string>

#include "hostkit/parser.h"

namespace sim {
namespace {

// Node ids of the dumbbell: the two routers, then sender i and receiver i at
// fixed offsets so that a reader of the output can tell them apart.
constexpr int leftRouter = 1;
constexpr int rightRouter = 2;
constexpr int senderBase = 1000;
constexpr int receiverBase = 2000;
constexpr int maxPairs = 999;  // keeps the sender and receiver ranges apart

// Node ids of the leaf-spine fabric: spine s is s, leaf l is 1000·l and its
// host j is 1000·l + j, so that an id tells where a node sits.
constexpr int leafStride = 1000;
constexpr int maxFabricCount = 999;  // spines, leaves and hosts per leaf: keeps the ranges apart

const std::initializer_list<std::string_view> linkKeys = {"rate", "delay", "buffer", "cost", "cvsq"};

int countBetween(const ObjectReader& fields, std::string_view key, int low, int high) {
    int value = asInt(fields.need(key), fields.at(key));
    if (value < low || value > high)
        throw ScenarioError(fields.at(key), "must be between " + std::to_string(low) + " and " +
                                                std::to_string(high));
    return value;
}

double staggerOf(const ObjectReader& fields) {
    const Json* given = fields.find("stagger");
    return given ? asQuantity(*given, fields.at("stagger"), Quantity::time) : 0.0;
}

// The shape of a leaf-spine fabric and its node ids.
struct Fabric {
    int spines;
    int leaves;
    int hostsPerLeaf;

    int hosts() const { return leaves * hostsPerLeaf; }
    int leaf(int l) const { return leafStride * l; }  // l from 1
    int leafOf(int host) const { return leaf(host / hostsPerLeaf + 1); }
    // Hosts numbered from 0, leaf by leaf.
    int host(int index) const { return leafOf(index) + index % hostsPerLeaf + 1; }
};

// The uplinks' parameters; their rate follows from the hosts' and the
// oversubscription unless given.
LinkEntry readFabricLink(const ObjectReader& fields, const LinkEntry& hostLink, const Fabric& fabric) {
    Json block = fields.need("fabric_link");
    const Json* oversubscription = fields.find("oversubscription");
    bool rateGiven = block.is_object() && block.contains("rate");
    if (rateGiven && oversubscription)
        throw ScenarioError(fields.at("oversubscription"), "give it or fabric_link.rate, not both");
    double ratio = oversubscription ? asNumber(*oversubscription, fields.at("oversubscription")) : 1.0;
    if (!(ratio > 0)) throw ScenarioError(fields.at("oversubscription"), "must be positive");
    if (!rateGiven && block.is_object())
        block["rate"] = hostLink.rate * fabric.hostsPerLeaf / (fabric.spines * ratio);
    return readLinkParameters(ObjectReader(block, fields.at("fabric_link"), linkKeys));
}

// Host i opens perHost connections, the m-th to host i + m · stride (modulo the hosts).
struct Traffic {
    int perHost = 1;
    int stride = 1;
};

Traffic readTrafficPattern(const ObjectReader& fields, const Fabric& fabric) {
    int hosts = fabric.hosts();
    Traffic traffic;
    if (fields.find("per_host")) traffic.perHost = countBetween(fields, "per_host", 1, hosts - 1);
    // By default each connection goes to the host at the same place on another leaf.
    traffic.stride = fabric.leaves > 1 ? fabric.hostsPerLeaf : 1;
    if (fields.find("stride")) traffic.stride = countBetween(fields, "stride", 1, hosts - 1);
    for (int m = 1; m <= traffic.perHost; ++m)
        if (static_cast<long>(m) * traffic.stride % hosts == 0)
            throw ScenarioError(fields.at("per_host"),
                                "connection " + std::to_string(m) + " of each host would return to "
                                "it (" + std::to_string(m) + " strides of " +
                                    std::to_string(traffic.stride) + " cover all " +
                                    std::to_string(hosts) + " hosts)");
    return traffic;
}

}  // namespace

ConnectionEntry Parser::readPattern(const Json& value, const std::string& place,
                                    const std::string& generator) const {
    ConnectionEntry connection;
    connection.place = place;
    connection.kind = readKind(value, place);
    ObjectReader fields =
        connection.kind == Kind::tcp
            ? ObjectReader(value, place, {"kind", "name", "group", "start", "bytes", "variant"}, tcpShape)
            : ObjectReader(value, place, {"kind", "name", "group", "start", "bytes", "rate"}, udpShape);
    readTraffic(fields, connection);
    if (connection.group.empty()) connection.group = connection.name.empty() ? generator : connection.name;
    return connection;
}

void Parser::readDumbbell(const Json& value) {
    ObjectReader fields(value, "dumbbell", {"pairs", "access", "bottleneck", "connection",
                                            "stagger"});
    int pairs = countBetween(fields, "pairs", 1, maxPairs);
    LinkEntry access = readLinkParameters(ObjectReader(fields.need("access"), fields.at("access"), linkKeys));
    LinkEntry bottleneck =
        readLinkParameters(ObjectReader(fields.need("bottleneck"), fields.at("bottleneck"), linkKeys));
    double stagger = staggerOf(fields);
    ConnectionEntry pattern = readPattern(fields.need("connection"), fields.at("connection"), "dumbbell");

    defineNode(leftRouter, "dumbbell");
    defineNode(rightRouter, "dumbbell");
    for (int i = 1; i <= pairs; ++i) defineNode(senderBase + i, "dumbbell");
    for (int i = 1; i <= pairs; ++i) defineNode(receiverBase + i, "dumbbell");
    // Listed along the data path, which names them in the outputs in a
    // readable order; the order of creation is the network's business.
    for (int i = 1; i <= pairs; ++i) defineDuplex(access, senderBase + i, leftRouter);
    defineDuplex(bottleneck, leftRouter, rightRouter);
    for (int i = 1; i <= pairs; ++i) defineDuplex(access, rightRouter, receiverBase + i);
    for (int i = 1; i <= pairs; ++i) {
        ConnectionEntry connection = pattern;
        connection.from = senderBase + i;
        connection.to = receiverBase + i;
        connection.start = pattern.start + (i - 1) * stagger;
        connection.name = pattern.name.empty() ? "pair " + std::to_string(i)
                                               : pattern.name + " " + std::to_string(i);
        scenario_.connections.push_back(connection);
    }
}

void Parser::readLeafSpine(const Json& value) {
    const std::string place = "leaf_spine";
    ObjectReader fields(value, place, {"spines", "leaves", "hosts_per_leaf", "host_link",
                                       "fabric_link", "oversubscription", "connection", "per_host",
                                       "stride", "stagger"});
    Fabric fabric{countBetween(fields, "spines", 1, maxFabricCount),
                  countBetween(fields, "leaves", 1, maxFabricCount),
                  countBetween(fields, "hosts_per_leaf", 1, maxFabricCount)};
    if (fabric.hosts() < 2)
        throw ScenarioError(fields.at("hosts_per_leaf"), "one host cannot connect to another");
    LinkEntry hostLink =
        readLinkParameters(ObjectReader(fields.need("host_link"), fields.at("host_link"), linkKeys));
    LinkEntry fabricLink = readFabricLink(fields, hostLink, fabric);
    Traffic traffic = readTrafficPattern(fields, fabric);
    double stagger = staggerOf(fields);

    for (int s = 1; s <= fabric.spines; ++s) defineNode(s, place);
    for (int l = 1; l <= fabric.leaves; ++l) defineNode(fabric.leaf(l), place);
    for (int i = 0; i < fabric.hosts(); ++i) defineNode(fabric.host(i), place);
    for (int i = 0; i < fabric.hosts(); ++i) scenario_.hosts.push_back(fabric.host(i));
    for (int i = 0; i < fabric.hosts(); ++i) defineDuplex(hostLink, fabric.host(i), fabric.leafOf(i));
    for (int l = 1; l <= fabric.leaves; ++l)
        for (int s = 1; s <= fabric.spines; ++s) defineDuplex(fabricLink, fabric.leaf(l), s);

    if (!fields.find("connection")) return;  // a fabric for a workload
    ConnectionEntry pattern = readPattern(fields.need("connection"), fields.at("connection"), place);
    std::string name = pattern.name.empty() ? kindName(pattern.kind) : pattern.name;
    int count = 0;
    for (int i = 0; i < fabric.hosts(); ++i) {
        for (int m = 1; m <= traffic.perHost; ++m) {
            ConnectionEntry connection = pattern;
            connection.from = fabric.host(i);
            connection.to = fabric.host(static_cast<int>((i + static_cast<long>(m) * traffic.stride) %
                                                         fabric.hosts()));
            connection.start = pattern.start + count++ * stagger;
            connection.name = name + " " + std::to_string(connection.from) + "->" +
                              std::to_string(connection.to);
            scenario_.connections.push_back(connection);
        }
    }
}

namespace {

// The k-ary fat tree: (k/2)^2 core switches 1, 2, ...; in pod p (from 0) at
// base 100000·(p + 1) the aggregation switches base + 1 ... base + k/2 and
// the edge switches base + 1000·e (e from 1), each with its k/2 hosts
// base + 1000·e + h; so an id tells where a node sits.
struct FatTree {
    int k;
    int half() const { return k / 2; }
    int pod(int p) const { return podStride * (p + 1); }
    int aggregation(int p, int a) const { return pod(p) + a + 1; }
    int edge(int p, int e) const { return pod(p) + edgeStride * (e + 1); }
    int host(int p, int e, int h) const { return edge(p, e) + h + 1; }
    int core(int c) const { return c + 1; }
    static constexpr int podStride = 100000;
    static constexpr int edgeStride = 1000;
};
constexpr int maxFatTreeK = 64;  // keeps the id ranges apart

}  // namespace

void Parser::readFatTree(const Json& value) {
    const std::string place = "fat_tree";
    ObjectReader fields(value, place, {"k", "host_link", "fabric_link", "oversubscription"});
    FatTree tree{countBetween(fields, "k", 2, maxFatTreeK)};
    if (tree.k % 2 != 0) throw ScenarioError(fields.at("k"), "must be even");
    LinkEntry hostLink =
        readLinkParameters(ObjectReader(fields.need("host_link"), fields.at("host_link"), linkKeys));
    // An edge switch's k/2 uplinks carry its k/2 hosts' rate over the
    // oversubscription; the aggregation layer keeps that ratio.
    LinkEntry fabricLink = readFabricLink(fields, hostLink, Fabric{tree.half(), 1, tree.half()});
    const int half = tree.half();
    for (int c = 0; c < half * half; ++c) defineNode(tree.core(c), place);
    for (int p = 0; p < tree.k; ++p) {
        for (int a = 0; a < half; ++a) defineNode(tree.aggregation(p, a), place);
        for (int e = 0; e < half; ++e) {
            defineNode(tree.edge(p, e), place);
            for (int h = 0; h < half; ++h) {
                defineNode(tree.host(p, e, h), place);
                scenario_.hosts.push_back(tree.host(p, e, h));
            }
        }
    }
    for (int p = 0; p < tree.k; ++p)
        for (int e = 0; e < half; ++e)
            for (int h = 0; h < half; ++h) defineDuplex(hostLink, tree.host(p, e, h), tree.edge(p, e));
    for (int p = 0; p < tree.k; ++p)
        for (int e = 0; e < half; ++e)
            for (int a = 0; a < half; ++a) defineDuplex(fabricLink, tree.edge(p, e), tree.aggregation(p, a));
    for (int p = 0; p < tree.k; ++p)
        for (int a = 0; a < half; ++a)
            for (int j = 0; j < half; ++j) defineDuplex(fabricLink, tree.aggregation(p, a), tree.core(a * half + j));
}

}  // namespace sim
