#pragma once
// A scenario: the network, its connections and how long to run it, read from
// a JSON file and checked before anything is built.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sim {

// The longest run, in seconds, from the file or the command line: past it the
// clock's running sum of 0.03 s steps would no longer tell steps apart well.
constexpr double maxDuration = 1e12;
constexpr const char* maxDurationText = "1e12";

// The shortest link delay the library takes, in seconds.
constexpr double delayFloor = 0.03;

// Sequence bytes of one packet: TCP sends whole packets, UDP drops a partial last one.
constexpr int packetBytes = 1000;

// A scenario fault: where in the file (e.g. "connections[3].to") and what.
class ScenarioError : public std::runtime_error {
public:
    ScenarioError(std::string place, const std::string& problem)
        : std::runtime_error(place.empty() ? problem : place + ": " + problem),
          place_(std::move(place)) {}
    const std::string& place() const { return place_; }

private:
    std::string place_;
};

// One unidirectional link; a bidirectional entry of the file gives two.
struct LinkEntry {
    std::string place;  // where it was written, for messages
    int from = 0;
    int to = 0;
    double rate = 0.0;   // bytes per second
    double delay = 0.0;  // seconds
    int buffer = 0;      // bytes
    int cost = 1;
    double cvsq = 1.0;
};

enum class Kind { udp, tcp };

// TCP source types of the library, by the variant names of the file.
enum class Variant { newreno = 0, reno = 1, tahoe = 2 };

struct ConnectionEntry {
    std::string place;
    std::string name;   // unique among the scenario's connections
    bool named = false;  // the name was written in the file's connections, not made up
    std::string group;  // connections whose statistics are taken together
    Kind kind = Kind::tcp;
    Variant variant = Variant::newreno;  // tcp only
    int from = 0;
    int to = 0;
    double start = 0.0;  // seconds
    std::int64_t bytes = 0;  // tcp: fed to the library in int-sized pieces; udp: fits an int
    double rate = 0.0;            // udp only, payload bytes per second
    std::vector<int> route;       // node ids from `from` to `to`; empty: default route
    std::vector<int> ackRoute;    // tcp only, node ids from `to` back to `from`
};

// How connections without a route of their own are routed: by the library's
// least-cost tables, or one shortest path each, spread over equal-cost choices.
enum class Routing { tables, ecmp };

// What the reader made of the sizes of generated or imported flows: rounded
// up to whole packets, as TCP sends them.
struct GeneratedFlows {
    std::int64_t flows = 0;
    std::int64_t rounded = 0;     // of them, those whose size was not whole packets
    std::int64_t bytesAdded = 0;  // by the rounding
};

// A file the scenario names (a size distribution, a traffic matrix, a flow
// list), as read: its path and the hash of its bytes.
struct DataFile {
    std::string path;     // absolute, so that it can be read again from anywhere
    std::string fnv1a64;  // hex, as fnv1a64Hex
};

struct Scenario {
    std::string name;
    int seed = 1;
    Routing routing = Routing::tables;
    double duration = 0.0;  // seconds
    std::vector<int> nodes;
    std::vector<std::string> nodePlaces;  // where each node was defined, for messages
    std::vector<LinkEntry> links;
    std::vector<ConnectionEntry> connections;
    // The end hosts of a generated topology (fat_tree, leaf_spine): where a
    // workload's flows start and end unless it names its own.
    std::vector<int> hosts;
    GeneratedFlows generated;
    // Links of an imported topology whose delay was raised to delayFloor
    // ("min_delay": "raise"), as "from->to (5 ms)": said on standard error and in the summary.
    std::vector<std::string> raisedDelays;
    // The files read besides the scenario's JSON, in reading order.
    std::vector<DataFile> dataFiles;

    // True when some connection follows the library's default routes, which
    // must then be computed; never under ECMP routing.
    bool needsDefaultRoutes() const;
    // The library's time step: the smallest link delay, at most 0.05 s.
    double timestep() const;
};

// Parses and checks a scenario; throws ScenarioError naming the first fault.
// Files it names (a workload's size distribution, say) are read relative to
// `folder`, the scenario file's.
Scenario parseScenario(const std::string& text, const std::filesystem::path& folder = {});
Scenario parseScenarioDocument(const nlohmann::json& document, const std::filesystem::path& folder = {});

// The fingerprint of a scenario's inputs, 16 hex digits: the fnv1a64 of its
// JSON text alone when it names no data file (so such a hash is that of the
// file's bytes), otherwise of the text followed by each data file's hash, so
// that a changed data file changes it (and a moved one does not).
std::string inputsHash(std::string_view text, const std::vector<DataFile>& files);

const char* kindName(Kind kind);
const char* routingName(Routing routing);  // as written in the file: "default" or "ecmp"
const char* variantName(Variant variant);

}  // namespace sim
