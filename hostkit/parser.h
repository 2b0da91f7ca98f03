#pragma once
// The reader of a scenario file, shared by the parts written by hand
// (scenario.cpp) and the generators (generators.cpp). Not used elsewhere.

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/jsonreader.h"
#include "hostkit/scenario.h"

namespace sim {

class Parser {
public:
    explicit Parser(std::filesystem::path folder) : folder_(std::move(folder)) {}
    Scenario parse(const Json& root);

private:
    void defineNode(int id, const std::string& place);
    void requireNode(int id, const std::string& place) const;
    void defineLink(const LinkEntry& link);
    void defineDuplex(LinkEntry link, int a, int b);

    void readRouting(const Json& value);
    void readNodes(const Json& nodes);
    void readLinks(const Json& links);
    void readConnections(const Json& connections);
    ConnectionEntry readConnection(const Json& value, const std::string& place);
    void readRoutes(const ObjectReader& fields, ConnectionEntry& connection);
    std::vector<int> readRoute(const Json& value, const std::string& place, int from, int to) const;
    void checkHops(const std::vector<int>& route, const std::string& place) const;

    // The generators, in generators.cpp.
    void readDumbbell(const Json& value);
    void readLeafSpine(const Json& value);
    void readFatTree(const Json& value);
    void readEdgeList(const Json& value);
    // Traffic made rather than written, in workloadparser.cpp.
    void readWorkload(const Json& value);
    void readFlowFile(const Json& value);
    // Reads a file the scenario names and records it in the scenario's dataFiles.
    std::string readDataFile(const Json& name, const std::string& place);
    std::vector<int> workloadHosts(const ObjectReader& fields) const;
    double workloadCapacity(const ObjectReader& fields, const std::vector<int>& hosts) const;
    void addFlow(ConnectionEntry connection, double size);
    // The connection template of a generator: no ends, no route. Its group
    // defaults to its name, else to the generator's.
    ConnectionEntry readPattern(const Json& value, const std::string& place,
                                const std::string& generator) const;

    std::filesystem::path folder_;  // files named in the scenario are relative to it
    Scenario scenario_;
    std::map<int, std::string> nodePlaces_;
    std::map<std::pair<int, int>, std::string> linkPlaces_;
};

// The queue parameters shared by `links` entries and the generators' link blocks.
LinkEntry readLinkParameters(const ObjectReader& fields);

Kind readKind(const Json& value, const std::string& place);
Variant readVariant(const Json& value, const std::string& place);

// What a connection sends, shared by `connections` entries and the generators' templates.
void readTraffic(const ObjectReader& fields, ConnectionEntry& connection);

std::string defaultName(const ConnectionEntry& connection);

extern const char* const tcpShape;  // "a tcp connection", for unknown-key messages
extern const char* const udpShape;

}  // namespace sim
