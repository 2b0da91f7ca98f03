/*
 * Turns command-line words into Options, and Options into a Scenario of routers, hosts, one-way
 * hops and connections with start times. parseOptions checks values one at a time; buildScenario
 * then runs a Builder, whose topology method adds routers and bottlenecks, then flows, and ends
 * with finish, which needs the final connection count to spread the starts. StartJitter supplies
 * the random part of those starts. HopIndex works on the finished scenario and turns a
 * connection's path into positions in its hop list.
 */
#include "scenario.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace validation {
namespace {

// Node ids: routers from 1, then sender i and receiver i of flow i.
constexpr int senderBase = firstHostId;
// Senders get ids 100000 to 149999 and receivers 150000 to 199999, so raising the connection count
// moves the receivers too.
constexpr int maxConnections = 50000;  // keeps the id ranges apart
constexpr int receiverBase = senderBase + maxConnections;
// Each step of --flows adds one long flow and three cross flows here, hence the division by 4
// below: 50000 / 4 = 12500 is the largest --flows, for the dumbbell as well.
constexpr int parkingLotBottlenecks = 3;
// Every flow of the largest parking lot fits the id ranges.
constexpr int maxFlowsPerGroup = maxConnections / (parkingLotBottlenecks + 1);

double parseNumber(const std::string& name, const std::string& text) {
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // stod stops at the first character it cannot use, so "10x" leaves used at 2 against a size of
    // 3 and is refused. It also reads "inf" and "nan", which only the isfinite test catches.
    if (used != text.size() || !std::isfinite(value))
        throw std::invalid_argument(name + ": \"" + text + "\" is not a number");
    return value;
}

int parseCount(const std::string& name, const std::string& text, int least, int most) {
    double value = parseNumber(name, text);
    // The range is checked on the double, before the cast, because converting a value outside
    // int's range is undefined. Going through a double also means that "1e3" counts as 1000 while
    // "2.5" is refused.
    if (value != std::floor(value) || value < least || value > most)
        throw std::invalid_argument(name + ": \"" + text + "\" is not a whole number from " +
                                    std::to_string(least) + " to " + std::to_string(most));
    return static_cast<int>(value);
}

double parsePositive(const std::string& name, const std::string& text) {
    double value = parseNumber(name, text);
    if (!(value > 0)) throw std::invalid_argument(name + ": must be positive");
    return value;
}

template <class Kind>
Kind parseKind(const std::string& name, const std::string& text,
               std::initializer_list<std::pair<const char*, Kind>> kinds) {
    // The match is exact and case-sensitive. The same list feeds the error text below, so a word
    // added to it shows up in both.
    for (const auto& [word, kind] : kinds)
        if (text == word) return kind;
    std::string expected;
    for (const auto& entry : kinds)
        expected += std::string(expected.empty() ? "" : ", ") + entry.first;
    throw std::invalid_argument(name + ": \"" + text + "\" is not one of " + expected);
}

// "0.03,0.06": positive numbers separated by commas.
std::vector<double> parseDelays(const std::string& name, const std::string& text) {
    std::vector<double> delays;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = text.find(',', from);
        // For "0.03,0.06" the first comma is at 4, giving characters 0 to 3, and the next piece
        // starts at 5. On the last piece comma is npos, and substr cuts the huge length down to
        // the end of the text.
        delays.push_back(parsePositive(name, text.substr(from, comma - from)));
        if (comma == std::string::npos) return delays;
        from = comma + 1;
    }
}

double bytesPerSecond(double bitsPerSecond) { return bitsPerSecond / 8; }

// Collects one scenario in scenario_, so a Builder serves for a single topology call. It keeps a
// reference to the options, which must outlive it. neck_ has to stay declared before buffer_,
// whose initializer reads it.
class Builder {
public:
    // With the defaults, 100e6 bits/s is 12.5e6 bytes/s, and one bandwidth-delay product over 0.18
    // s is a buffer of 2250000 bytes. The parking lot uses the same round trip for its buffers.
    explicit Builder(const Options& options)
        : options_(options),
          neck_(bytesPerSecond(options.rate)),
          buffer_(std::llround(options.bufferBdp * neck_ * dumbbellRtt)) {
        if (buffer_ < wirePacket)
            throw std::invalid_argument("--buffer-bdp: the buffer holds less than one packet");
    }

    Scenario dumbbell() {
        addRouters(2);
        addBottleneck(1, 2, "bottleneck");
        for (int i = 0; i < options_.flows; ++i) addFlow(1, 2, options_.flows);
        return finish();
    }

    // Three bottlenecks in a row: one group of long flows crosses all of
    // them, one group of cross flows each bottleneck alone.
    Scenario parkingLot() {
        addRouters(parkingLotBottlenecks + 1);
        for (int k = 1; k <= parkingLotBottlenecks; ++k)
            addBottleneck(k, k + 1, "bottleneck " + std::to_string(k));
        // With 10 flows per group, each bottleneck carries 10 long and 10 cross flows, so a fair
        // share is a twentieth of its rate.
        const int sharing = 2 * options_.flows;  // long and cross flows per bottleneck
        // The groups are interleaved: connection 4i is a long flow and 4i+1 to 4i+3 are the cross
        // flows of bottlenecks 1 to 3. This order decides which flow --cwnd-flow means, and it
        // mixes the groups' start times and access delays.
        for (int i = 0; i < options_.flows; ++i) {
            addFlow(1, parkingLotBottlenecks + 1, sharing);
            for (int k = 1; k <= parkingLotBottlenecks; ++k) addFlow(k, k + 1, sharing);
        }
        return finish();
    }

private:
    void addRouters(int count) {
        for (int r = 1; r <= count; ++r) scenario_.nodes.push_back(r);
    }

    void addDuplex(int a, int b, double rate, long long forwardBuffer, const std::string& name,
                   double delay) {
        // The two directions must stay adjacent, forward first, since the ns-3 host reads hops in
        // pairs. A non-empty name is what marks the forward hop as a bottleneck; the reverse hop
        // is never one.
        scenario_.hops.push_back({a, b, rate, delay, forwardBuffer, !name.empty(), name});
        scenario_.hops.push_back({b, a, rate, delay, unlimitedBuffer, false, ""});
    }

    void addBottleneck(int a, int b, const std::string& name) {
        addDuplex(a, b, neck_, buffer_, name, linkDelay);
    }

    // A flow from a new sender at router a to a new receiver at router b,
    // over routers a..b; its finite size is a fair share among `sharing` flows.
    void addFlow(int a, int b, int sharing) {
        // Taken before the connection is appended, so it is this flow's own position: flow 3 gets
        // sender 100003 and receiver 150003.
        const int index = static_cast<int>(scenario_.connections.size());
        const int sender = senderBase + index;
        const int receiver = receiverBase + index;
        scenario_.nodes.push_back(sender);
        scenario_.nodes.push_back(receiver);
        const std::vector<double>& delays = options_.accessDelays;
        // The rotation runs over all connections, not per group: with two delays, flow 5 gets
        // entry 1. Only the sender's link varies; the receiver's keeps linkDelay.
        const double access = delays.empty() ? linkDelay : delays[index % delays.size()];
        addDuplex(sender, a, accessFactor * neck_, unlimitedBuffer, "", access);
        addDuplex(b, receiver, accessFactor * neck_, unlimitedBuffer, "", linkDelay);
        Connection connection;
        connection.path.push_back(sender);
        // A long parking-lot flow 0 gets the path 100000, 1, 2, 3, 4, 150000. Each neighbouring
        // pair must have a hop, or HopIndex::at throws.
        for (int r = a; r <= b; ++r) connection.path.push_back(r);
        connection.path.push_back(receiver);
        if (options_.transfer == Transfer::finite) {
            // With the default rate and duration and 10 flows sharing, 12.5e6 * 60 / 10 / 1024 is
            // 73242.19, so 73242 packets. The minimum of 1 below matters because 0 packets would
            // mean an unlimited transfer.
            const double share = neck_ * options_.duration / sharing / wirePacket;
            connection.packets = std::max<long long>(1, std::llround(std::floor(share)));
        }
        scenario_.connections.push_back(connection);
    }

    Scenario finish() {
        const auto total = static_cast<double>(scenario_.connections.size());
        StartJitter jitter(options_.startSeed);
        for (std::size_t i = 0; i < scenario_.connections.size(); ++i) {
            // Ten flows over a spread of 1 s start at 0, 0.1 and so on up to 0.9; without jitter
            // none starts at the spread itself. The jitter is drawn in connection order, so
            // reordering connections changes which flow gets which draw.
            double start = options_.startSpread * static_cast<double>(i) / total;
            // No draw without jitter, so that such starts stay exact.
            if (options_.startJitter > 0) start += options_.startJitter * jitter.next();
            scenario_.connections[i].start = start;
        }
        // For finite transfers the duration has already gone into the packet count, and the limit
        // caps the run instead.
        scenario_.runTime =
            options_.transfer == Transfer::finite ? options_.limit : options_.duration;
        scenario_.variant = options_.variant;
        return scenario_;
    }

    const Options& options_;
    double neck_;       // bottleneck rate, bytes/s
    long long buffer_;  // bottleneck buffer, bytes
    Scenario scenario_;
};

}  // namespace

// The names returned here and by the two functions below are the words parseOptions accepts, so
// keep both sides in step.
const char* topologyName(Topology topology) {
    return topology == Topology::dumbbell ? "dumbbell" : "parking-lot";
}
const char* variantName(Variant variant) {
    return variant == Variant::newreno ? "newreno" : "reno";
}
const char* transferName(Transfer transfer) {
    return transfer == Transfer::unlimited ? "unlimited" : "finite";
}

const char* const optionsUsage =
    "--topology dumbbell|parking-lot --rate BITS_PER_S --flows N --buffer-bdp F "
    "--variant newreno|reno --transfer unlimited|finite --duration S --limit S --seed N "
    "--cwnd-flow I --sack on|off --access-delays S[,S...] --start-spread S --start-jitter S "
    "--start-seed N --out FILE";

Options parseOptions(const std::vector<std::string>& arguments) {
    Options options;
    // Names and values alternate, so i steps by two and stays on a name. When an option is
    // repeated the last value wins, and options not given keep their defaults.
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string& name = arguments[i];
        if (i + 1 >= arguments.size()) throw std::invalid_argument(name + ": missing value");
        const std::string& value = arguments[i + 1];
        if (name == "--topology")
            options.topology = parseKind<Topology>(
                name, value,
                {{"dumbbell", Topology::dumbbell}, {"parking-lot", Topology::parkingLot}});
        else if (name == "--rate")
            options.rate = parsePositive(name, value);
        else if (name == "--flows")
            options.flows = parseCount(name, value, 1, maxFlowsPerGroup);
        else if (name == "--buffer-bdp")
            options.bufferBdp = parsePositive(name, value);
        else if (name == "--variant")
            options.variant = parseKind<Variant>(
                name, value, {{"newreno", Variant::newreno}, {"reno", Variant::reno}});
        else if (name == "--transfer")
            options.transfer = parseKind<Transfer>(
                name, value, {{"unlimited", Transfer::unlimited}, {"finite", Transfer::finite}});
        else if (name == "--duration")
            options.duration = parsePositive(name, value);
        else if (name == "--limit")
            options.limit = parsePositive(name, value);
        else if (name == "--seed")
            options.seed = parseCount(name, value, 0, std::numeric_limits<int>::max());
        else if (name == "--cwnd-flow")
            options.cwndFlow = parseCount(name, value, 0, maxConnections - 1);
        else if (name == "--sack")
            options.sack = parseKind<bool>(name, value, {{"on", true}, {"off", false}});
        else if (name == "--access-delays")
            options.accessDelays = parseDelays(name, value);
        else if (name == "--start-spread")
            options.startSpread = parsePositive(name, value);
        else if (name == "--start-jitter") {
            // Zero is a valid value meaning no jitter, which is why parsePositive is not used
            // here.
            options.startJitter = parseNumber(name, value);
            if (options.startJitter < 0) throw std::invalid_argument(name + ": must not be negative");
        } else if (name == "--start-seed")
            options.startSeed = parseCount(name, value, 0, std::numeric_limits<int>::max());
        else if (name == "--out")
            options.out = value;
        else
            throw std::invalid_argument(name + ": unknown option");
    }
    return options;
}

Scenario buildScenario(const Options& options) {
    Builder builder(options);
    Scenario scenario =
        options.topology == Topology::dumbbell ? builder.dumbbell() : builder.parkingLot();
    // This check has to wait for the topology: 10 flows make 10 connections in a dumbbell but 40
    // in a parking lot, where 39 is the highest index.
    if (options.cwndFlow >= static_cast<int>(scenario.connections.size()))
        throw std::invalid_argument("--cwnd-flow: there are only " +
                                    std::to_string(scenario.connections.size()) + " flows");
    return scenario;
}

// splitmix64: small, and the same numbers on every platform.
StartJitter::StartJitter(int seed) : state_(static_cast<std::uint64_t>(seed)) {}

double StartJitter::next() {
    // Only the running sum is kept as state, and the mixing below works on the copy z. Unsigned
    // arithmetic wraps modulo 2^64, which the generator relies on.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    // Dropping 11 bits leaves 53, which a double holds exactly, so the largest result is 1 - 2^-53
    // and 1 is not reached by rounding.
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

HopIndex::HopIndex(const Scenario& scenario) {
    // Stores positions, not hops, so the index fits only a scenario whose hop list keeps its
    // order. If two hops had the same ends, emplace would keep the first.
    for (std::size_t i = 0; i < scenario.hops.size(); ++i)
        byEnds_.emplace(std::pair(scenario.hops[i].from, scenario.hops[i].to), i);
}

// The direction counts: from -> to and to -> from are separate entries with their own buffers.
std::size_t HopIndex::at(int from, int to) const {
    auto found = byEnds_.find({from, to});
    if (found == byEnds_.end())
        throw std::out_of_range("no link " + std::to_string(from) + "->" + std::to_string(to));
    return found->second;
}

std::vector<std::size_t> HopIndex::dataHops(const Connection& connection) const {
    std::vector<std::size_t> hops;
    // Starts at 1 to pair each node with the one before it, so a dumbbell path of four nodes gives
    // three hops.
    for (std::size_t i = 1; i < connection.path.size(); ++i)
        hops.push_back(at(connection.path[i - 1], connection.path[i]));
    return hops;
}

std::vector<std::size_t> HopIndex::ackHops(const Connection& connection) const {
    std::vector<std::size_t> hops;
    // Walks the path backwards and looks up the opposite direction of each link. The path must not
    // be empty, since size() - 1 is unsigned and would wrap; addFlow puts at least a sender and a
    // receiver in it.
    for (std::size_t i = connection.path.size() - 1; i > 0; --i)
        hops.push_back(at(connection.path[i], connection.path[i - 1]));
    return hops;
}

}  // namespace validation
