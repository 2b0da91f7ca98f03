// What a scenario reads from plain files rather than JSON: the `workload`
// generator's distributions and matrix, the `flows` import and the
// `edge_list` topology.

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "hostkit/fnv1a.h"
#include "hostkit/parser.h"
#include "hostkit/textfile.h"
#include "hostkit/units.h"
#include "hostkit/workload.h"

namespace sim {
namespace {

// What a workload draws: sizes for its flows and arrivals as a Poisson
// process at the rate that brings its capacity to the load.
const std::initializer_list<std::string_view> workloadKeys = {
    "cdf", "load", "of", "hosts", "pairs", "matrix", "seed", "start", "end", "kind", "variant", "group", "name"};

// The text form of a link, "3->7" for 3 and 7, in which `of` names links. Direction counts, so
// "7->3" is a different key.
std::string ends(int from, int to) { return std::to_string(from) + "->" + std::to_string(to); }

// The ends of a weighted pair choice: a traffic matrix file ("src dst
// weight" per line) or the gravity model, host access rate times host access rate.
PairChooser matrixPairs(const std::string& text, const std::string& place, const std::vector<int>& hosts) {
    // Maps a node id to its position in `hosts`, because PairChooser deals in indexes that
    // readWorkload turns back into ids. An id listed twice keeps its first position.
    std::map<int, std::size_t> index;
    for (std::size_t i = 0; i < hosts.size(); ++i) index.emplace(hosts[i], i);
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    std::vector<double> weights;
    forEachDataLine(text, [&](std::size_t number, const std::vector<std::string>& words) {
        std::string at = "line " + std::to_string(number) + ": ";
        if (words.size() != 3) throw ScenarioError(place, at + "expected a source, a destination and a weight");
        std::size_t end[2];
        for (int w = 0; w < 2; ++w) {
            double id = dataNumber(words[w], place, number, "node");
            auto found = index.find(static_cast<int>(id));
            // The cast drops a fraction, so without the floor test 3.5 would pass as host 3.
            if (id != std::floor(id) || found == index.end())
                throw ScenarioError(place, at + "node " + words[w] + " is not a host of the workload");
            end[w] = found->second;
        }
        double weight = dataNumber(words[2], place, number, "weight");
        if (weight < 0) throw ScenarioError(place, at + "negative weight " + words[2]);
        // Tested before zero weights are skipped, so a pair from a node to itself is refused even
        // with weight 0.
        if (end[0] == end[1]) throw ScenarioError(place, at + "a flow from node " + words[0] + " to itself");
        // A zero is a valid entry that adds no pair, so a file may spell out the pairs that never
        // talk.
        if (weight == 0) return;
        pairs.emplace_back(end[0], end[1]);
        weights.push_back(weight);
    });
    // A file of nothing but comments or zero weights stops here, so the weighted chooser gets a
    // positive total to divide by.
    if (pairs.empty()) throw ScenarioError(place, "holds no pair of positive weight");
    return PairChooser::weighted(std::move(pairs), std::move(weights));
}

// Builds every ordered pair of distinct hosts, by index into `access`. Rates 10, 20 and 30 give
// weights 200 for 0->1, 300 for 0->2 and 600 for 1->2, and the same in reverse: 2200 in all, so
// 1->2 is drawn about 27 percent of the time.
PairChooser gravityPairs(const std::vector<double>& access) {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    std::vector<double> weights;
    for (std::size_t a = 0; a < access.size(); ++a)
        for (std::size_t b = 0; b < access.size(); ++b)
            if (a != b) pairs.emplace_back(a, b), weights.push_back(access[a] * access[b]);
    return PairChooser::weighted(std::move(pairs), std::move(weights));
}

}  // namespace

// Resolves a relative name against folder_ rather than the working directory, and throws at
// `place` when the read fails. The readers of workload, flows and edge list all load their files
// through here, so each file gets recorded.
std::string Parser::readDataFile(const Json& name, const std::string& place) {
    std::filesystem::path path = asString(name, place);
    if (path.is_relative()) path = folder_ / path;
    std::string text;
    if (int error = readTextFile(path.string(), text); error != 0)
        throw ScenarioError(place, "cannot read " + path.string() + ": " + std::strerror(error));
    // Recorded only after a successful read: the normalised absolute path says which file was
    // used, the hash of its text whether the content has changed since.
    scenario_.dataFiles.push_back(DataFile{std::filesystem::absolute(path).lexically_normal().string(), fnv1a64Hex(text)});
    return text;
}

// The workload's hosts: its own list, the generated topology's, or else
// every node with one outgoing link (the ends of a topology read from a file).
std::vector<int> Parser::workloadHosts(const ObjectReader& fields) const {
    std::vector<int> hosts;
    if (const Json* given = fields.find("hosts")) {
        hosts = asIntArray(*given, fields.at("hosts"));
        for (std::size_t i = 0; i < hosts.size(); ++i) requireNode(hosts[i], indexed(fields.at("hosts"), i));
    } else if (!scenario_.hosts.empty()) {
        hosts = scenario_.hosts;
    } else {
        // Counts links by their source. In a star of two-way links each leaf has one outgoing link
        // and is taken, while a centre with several is not. A node without any reads as 0 and is
        // left out too.
        std::map<int, int> outgoing;
        for (const LinkEntry& link : scenario_.links) ++outgoing[link.from];
        for (int node : scenario_.nodes)
            if (outgoing[node] == 1) hosts.push_back(node);
    }
    // Applies to all three sources of hosts: a flow needs two different ends, which fewer than two
    // hosts cannot give.
    if (hosts.size() < 2)
        throw ScenarioError(fields.at("hosts"), "needs at least two hosts, found " + std::to_string(hosts.size()));
    return hosts;
}

// Bytes per second: the hosts' access links (every link out of a host), or the named links.
double Parser::workloadCapacity(const ObjectReader& fields, const std::vector<int>& hosts) const {
    double capacity = 0.0;
    const Json* of = fields.find("of");
    if (of == nullptr || (of->is_string() && of->get<std::string>() == "hosts")) {
        // A set, so a host listed twice adds its links once. Four hosts with one outgoing link of
        // 1000 bytes/s each give 4000; links into a host do not count.
        std::set<int> chosen(hosts.begin(), hosts.end());
        for (const LinkEntry& link : scenario_.links)
            if (chosen.count(link.from)) capacity += link.rate;
        return capacity;
    }
    const Json& names = asArray(*of, fields.at("of"));
    // Looks links up by their "from->to" text, so the scenario's links must already be read when
    // this runs.
    std::map<std::string, double> rates;
    for (const LinkEntry& link : scenario_.links) rates.emplace(ends(link.from, link.to), link.rate);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string name = asString(names[i], indexed(fields.at("of"), i));
        auto found = rates.find(name);
        if (found == rates.end())
            throw ScenarioError(indexed(fields.at("of"), i), "no link " + name + " (write \"from->to\")");
        capacity += found->second;
    }
    return capacity;
}

void Parser::addFlow(ConnectionEntry connection, double size) {
    // TCP sends whole packets: a size in between is rounded up, and counted.
    auto whole = static_cast<std::int64_t>(std::ceil(size));
    // Integer division rounded up; the lower bound of 1 gives even a size of 0 one packet.
    std::int64_t packets = std::max<std::int64_t>(1, (whole + packetBytes - 1) / packetBytes);
    connection.bytes = packets * packetBytes;
    ++scenario_.generated.flows;
    // Compared with the size after ceil, so a fraction of a byte alone is not reported: with
    // 1000-byte packets 1999.6 counts as 2000 and stays out of the rounded total.
    if (connection.bytes != whole) {
        ++scenario_.generated.rounded;
        scenario_.generated.bytesAdded += connection.bytes - whole;
    }
    scenario_.connections.push_back(std::move(connection));
}

// Turns the settings into a full list of TCP flows before the simulation runs. It reads the
// scenario's nodes, links, hosts, duration and seed, so those must be in place first; the flows
// are then appended in order of start time.
void Parser::readWorkload(const Json& value) {
    const std::string place = "workload";
    ObjectReader fields(value, place, workloadKeys);
    SizeDistribution sizes(readDataFile(fields.need("cdf"), fields.at("cdf")), fields.at("cdf"));
    double load = asNumber(fields.need("load"), fields.at("load"));
    // Written as a negation so that a NaN, which fails both comparisons, is refused as well.
    if (!(load > 0 && load < 1)) throw ScenarioError(fields.at("load"), "must be above 0 and below 1");
    std::vector<int> hosts = workloadHosts(fields);
    double capacity = workloadCapacity(fields, hosts);

    std::string rule = "uniform";
    if (const Json* pairs = fields.find("pairs")) rule = asString(*pairs, fields.at("pairs"));
    // A matrix given with another rule would have no effect, so it is refused rather than silently
    // ignored.
    if (fields.find("matrix") && rule != "matrix")
        throw ScenarioError(fields.at("matrix"), "needs \"pairs\": \"matrix\"");
    // Already the answer for "uniform"; the branches below replace it for the other rules, and the
    // last one turns away unknown names.
    PairChooser chooser = PairChooser::uniform(hosts.size());
    if (rule == "all_to_all") {
        chooser = PairChooser::allToAll(hosts.size());
    } else if (rule == "matrix") {
        chooser = matrixPairs(readDataFile(fields.need("matrix"), fields.at("matrix")), fields.at("matrix"), hosts);
    } else if (rule == "gravity") {
        // Sums the rates of the links out of each node, then lists the sums in the order of
        // `hosts`, so that index i in gravityPairs is hosts[i]. A host without an outgoing link
        // gets 0.
        std::map<int, double> rates;
        for (const LinkEntry& link : scenario_.links) rates[link.from] += link.rate;
        std::vector<double> access;
        for (int host : hosts) access.push_back(rates[host]);
        chooser = gravityPairs(access);
    } else if (rule != "uniform") {
        throw ScenarioError(fields.at("pairs"), "unknown choice \"" + rule +
                                                    "\" (expected \"uniform\", \"all_to_all\", \"matrix\" or \"gravity\")");
    }

    // Holds what all flows of the workload share; the loop at the end copies it and fills in ends,
    // start and name.
    ConnectionEntry pattern;
    pattern.place = place;
    pattern.kind = Kind::tcp;
    if (const Json* kind = fields.find("kind"))
        if (asString(*kind, fields.at("kind")) != "tcp")
            throw ScenarioError(fields.at("kind"), "a workload is of TCP flows");
    if (const Json* variant = fields.find("variant")) pattern.variant = readVariant(*variant, fields.at("variant"));
    pattern.group = place;
    if (const Json* group = fields.find("group")) pattern.group = asString(*group, fields.at("group"));
    std::string prefix = pattern.group;
    if (const Json* name = fields.find("name")) prefix = asString(*name, fields.at("name"));
    pattern.named = true;  // numbered below, unique

    double start = 0.0, end = scenario_.duration;
    if (const Json* given = fields.find("start")) start = asQuantity(*given, fields.at("start"), Quantity::time);
    if (const Json* given = fields.find("end")) end = asQuantity(*given, fields.at("end"), Quantity::time);
    // Also catches a negative start, an empty interval and NaN. It comes after both values are
    // read because either may be left at its default.
    if (!(start >= 0) || !(end > start)) throw ScenarioError(fields.at("end"), "must be after the start");
    // The scenario's seed unless it has its own: a sweep's seeds then vary the flows too.
    auto seed = static_cast<std::uint64_t>(scenario_.seed);
    if (const Json* given = fields.find("seed")) seed = static_cast<std::uint64_t>(asInt(*given, fields.at("seed")));

    // Flows per second that bring the capacity to the load.
    const double rate = load * capacity / sizes.mean();
    // Pairs, sizes and gaps all come from this one stream, so changing the number or order of
    // draws in the loop changes every later flow for the same seed.
    WorkloadRandom random(seed);
    std::int64_t count = 0;
    // Gaps between arrivals are exponential, which makes them a Poisson process, and the first
    // flow comes one gap after the start. At load 0.5, capacity 4000 bytes/s and mean size 1000
    // bytes, the rate is 2 flows per second, so a 10 s interval holds about 20. A flow due exactly
    // at `end` is not made.
    for (double time = start + random.exponential(rate); time < end; time += random.exponential(rate)) {
        ConnectionEntry connection = pattern;
        auto [from, to] = chooser.next(random);
        connection.from = hosts[from];
        connection.to = hosts[to];
        connection.start = time;
        connection.name = prefix + " " + std::to_string(++count);
        addFlow(std::move(connection), sizes.sample(random));
    }
}

// Takes either a bare file name or an object with a file, group and variant. Each line becomes one
// TCP flow through addFlow, so imported sizes are rounded up to whole packets too.
void Parser::readFlowFile(const Json& value) {
    const std::string place = "flows";
    ConnectionEntry pattern;
    pattern.place = place;
    pattern.kind = Kind::tcp;
    pattern.group = place;
    pattern.named = true;
    std::string text;
    // Where errors in the file are reported: "flows" for a bare name, the object's file field
    // otherwise.
    std::string filePlace = place;
    if (value.is_string()) {
        text = readDataFile(value, place);
    } else {
        ObjectReader fields(value, place, {"file", "group", "variant"});
        filePlace = fields.at("file");
        text = readDataFile(fields.need("file"), filePlace);
        if (const Json* group = fields.find("group")) pattern.group = asString(*group, fields.at("group"));
        if (const Json* variant = fields.find("variant"))
            pattern.variant = readVariant(*variant, fields.at("variant"));
    }
    std::size_t count = 0;
    forEachDataLine(text, [&](std::size_t number, const std::vector<std::string>& words) {
        std::string at = "line " + std::to_string(number) + ": ";
        if (words.size() != 4) throw ScenarioError(filePlace, at + "expected src dst size start");
        ConnectionEntry connection = pattern;
        double ends[2];
        for (int w = 0; w < 2; ++w) {
            ends[w] = dataNumber(words[w], filePlace, number, "node");
            // Flows may only use nodes that are already defined, so the topology has to be read
            // before this file.
            if (ends[w] != std::floor(ends[w]) || !nodePlaces_.count(static_cast<int>(ends[w])))
                throw ScenarioError(filePlace, at + "node " + words[w] + " is not defined");
        }
        connection.from = static_cast<int>(ends[0]);
        connection.to = static_cast<int>(ends[1]);
        double size = dataNumber(words[2], filePlace, number, "size");
        if (!(size > 0)) throw ScenarioError(filePlace, at + "size " + words[2] + " must be positive");
        connection.start = dataNumber(words[3], filePlace, number, "start");
        if (connection.start < 0) throw ScenarioError(filePlace, at + "start " + words[3] + " is negative");
        if (connection.from == connection.to)
            throw ScenarioError(filePlace, at + "a flow from node " + words[0] + " to itself");
        // Numbers the flows, not the lines, so comments and blank lines leave no gaps in the
        // names.
        connection.name = pattern.group + " " + std::to_string(++count);
        addFlow(std::move(connection), size);
    });
}

namespace {

// A quantity of an edge list's column: a plain number in the library's unit or with a unit.
double edgeQuantity(const std::string& word, const std::string& place, std::size_t line, Quantity quantity) {
    // A plain number counts only if it uses up the whole word: "0.05" is returned as it is, while
    // "50ms" stops at the "m" and goes to parseQuantity.
    double value = 0.0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error == std::errc() && end == word.data() + word.size()) return value;
    try {
        return parseQuantity(word, quantity);
    } catch (const std::invalid_argument& problem) {
        // Rethrown as a ScenarioError so the message carries the file's place and line.
        throw ScenarioError(place, "line " + std::to_string(line) + ": " + problem.what());
    }
}

std::string millisecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g ms", seconds * 1000);
    return text;
}

}  // namespace

// Works in two passes: every line is first parsed into `links`, and nodes and links are defined
// only once the whole file and its delays are accepted.
void Parser::readEdgeList(const Json& value) {
    const std::string place = "edge_list";
    ObjectReader fields(value, place, {"file", "link", "bidirectional", "min_delay"});
    std::string filePlace = fields.at("file");
    std::string text = readDataFile(fields.need("file"), filePlace);
    // Defaults for every line; a third column replaces the delay and a fourth the rate, while the
    // other parameters stay as given here.
    LinkEntry base = readLinkParameters(
        ObjectReader(fields.need("link"), fields.at("link"), {"rate", "delay", "buffer", "cost", "cvsq"}));
    bool both = true;
    if (const Json* flag = fields.find("bidirectional")) both = asBool(*flag, fields.at("bidirectional"));
    bool raise = false;
    if (const Json* floor = fields.find("min_delay")) {
        std::string rule = asString(*floor, fields.at("min_delay"));
        if (rule != "raise" && rule != "refuse")
            throw ScenarioError(fields.at("min_delay"), "unknown rule \"" + rule + "\" (expected \"raise\" or \"refuse\")");
        raise = rule == "raise";
    }
    std::vector<LinkEntry> links;
    std::vector<std::string> below;
    forEachDataLine(text, [&](std::size_t number, const std::vector<std::string>& words) {
        if (words.size() < 2 || words.size() > 4)
            throw ScenarioError(filePlace, "line " + std::to_string(number) + ": expected from to [delay [rate]]");
        LinkEntry link = base;
        link.place = filePlace + ": line " + std::to_string(number);
        double ends[2];
        for (int w = 0; w < 2; ++w) {
            ends[w] = dataNumber(words[w], filePlace, number, "node");
            // The range is tested before the cast below, since converting a double that does not
            // fit an int is undefined.
            if (ends[w] != std::floor(ends[w]) || std::fabs(ends[w]) > 2147483647.0)
                throw ScenarioError(filePlace, "line " + std::to_string(number) + ": node " + words[w] +
                                                   " is not an integer id");
        }
        link.from = static_cast<int>(ends[0]);
        link.to = static_cast<int>(ends[1]);
        if (words.size() > 2) link.delay = edgeQuantity(words[2], filePlace, number, Quantity::time);
        if (words.size() > 3) link.rate = edgeQuantity(words[3], filePlace, number, Quantity::rate);
        // Applies to the default delay as well as to one from the file. The text is built before
        // the value is raised, so the list shows the original delay.
        if (link.delay < delayFloor) {
            below.push_back(std::to_string(link.from) + "->" + std::to_string(link.to) + " (" +
                            millisecondsText(link.delay) + ")");
            link.delay = delayFloor;
        }
        links.push_back(link);
    });
    // A backbone's links are often shorter than the floor: never changed without a word.
    if (!below.empty() && !raise) {
        std::string list;
        for (const std::string& item : below) list += (list.empty() ? "" : ", ") + item;
        throw ScenarioError(filePlace, std::to_string(below.size()) + " link(s) below the " +
                                           millisecondsText(delayFloor) + " delay floor: " + list +
                                           " (give \"min_delay\": \"raise\" to raise them to it)");
    }
    // Reached with entries only under "raise"; otherwise the list is empty, as no delay was
    // changed.
    scenario_.raisedDelays = below;
    // All ends are defined before any link, each at the line that first names it. Nodes the
    // scenario already has are kept.
    for (const LinkEntry& link : links)
        for (int end : {link.from, link.to})
            if (!nodePlaces_.count(end)) defineNode(end, link.place);
    for (const LinkEntry& link : links) {
        if (both) defineDuplex(link, link.from, link.to);
        else defineLink(link);
    }
}

}  // namespace sim
