// Scenario files: what they expand into, and the one line a bad one gets.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hostkit/jsonreader.h"
#include "hostkit/network.h"
#include "hostkit/scenario.h"

namespace {

using sim::Json;

// Two hops, both ways; one TCP and one UDP connection.
const char* const baseText = R"({
  "seed": 3,
  "duration": 2,
  "nodes": [1, 2, 3],
  "links": [
    {"from": 1, "to": 2, "rate": "10Mbps", "delay": "30ms", "buffer": "64KiB", "bidirectional": true},
    {"from": 2, "to": 3, "rate": "10Mbps", "delay": "30ms", "buffer": "64KiB", "bidirectional": true}
  ],
  "connections": [
    {"kind": "tcp", "from": 1, "to": 3, "start": 0, "bytes": "1MB"},
    {"kind": "udp", "from": 3, "to": 1, "start": "100ms", "bytes": "500kB", "rate": "1Mbps"}
  ]
})";

// The line a scenario gets from reading and building it; empty if it is sound.
std::string errorOf(const std::string& text) {
    // Reading and building share one try block, so a ScenarioError from either comes back the same
    // way, and a text counts as sound only if a Network can also be made from it. The network is
    // built but not run. An exception of another type would escape from here and fail the calling
    // test.
    try {
        sim::Scenario scenario = sim::parseScenario(text);
        sim::Network network(scenario);
    } catch (const sim::ScenarioError& error) {
        // The return type is std::string, so the message is copied before the exception object,
        // which owns the characters behind what(), is destroyed.
        return error.what();
    }
    // The empty string is the mark of a sound scenario, and the tests that expect no error compare
    // against it.
    return "";
}

// Parses baseText afresh on each call, so one caller's edit cannot leak into another's scenario.
// The edit works on the parsed tree and the result is written out as text again, which sends it
// through the same reading as a scenario file.
std::string edited(const std::function<void(Json&)>& edit) {
    Json scenario = Json::parse(baseText);
    edit(scenario);
    return scenario.dump();
}

// Three leaves of two hosts under two spines, one connection per host.
std::string leafSpine(const std::function<void(Json&)>& edit) {
    // With 3 leaves of 2 hosts there are 6 hosts, and without a per_host key each of them opens
    // one connection. The fabric link has no rate of its own, because the oversubscription key is
    // what determines it.
    Json scenario = Json::parse(R"({"duration": 1, "routing": "ecmp", "leaf_spine": {
        "spines": 2, "leaves": 3, "hosts_per_leaf": 2,
        "host_link": {"rate": "1Gbps", "delay": "30ms", "buffer": "1MB"},
        "fabric_link": {"delay": "40ms", "buffer": "2MB", "cost": 3},
        "oversubscription": 2,
        "connection": {"kind": "tcp", "start": 0, "bytes": "1MB"}}})");
    // The edit receives a reference to the leaf_spine object alone, not to the whole scenario, so
    // callers write f["spines"] directly and cannot reach top-level keys such as routing through
    // it.
    edit(scenario["leaf_spine"]);
    return scenario.dump();
}

// The rows of the next test that use edited() rest on this one: if the base had a fault itself,
// their line could come from it instead of from the edit.
TEST(Scenario, BaseIsSound) { EXPECT_EQ(errorOf(baseText), ""); }

// Each row's scenario goes through errorOf, and the whole line is compared, so the place, the
// wording and the quoted value all count. Where a scenario has more than one fault, the row also
// pins down which of them is reported. Places count entries as written in the file, from zero.
TEST(Scenario, BadScenariosGetOneLineNamingThePlace) {
    struct Row {
        const char* why;
        // Owned by the row, because edited() and leafSpine() return temporaries; a pointer into
        // one of those would dangle by the time the loop reads it. The other two members can be
        // plain pointers since they point to literals.
        std::string text;
        const char* line;
    };
    const Row rows[] = {
        {"missing field", edited([](Json& s) { s["links"][0].erase("rate"); }),
         "links[0].rate: missing"},
        {"missing top-level field", edited([](Json& s) { s.erase("duration"); }),
         "duration: missing"},
        {"missing kind", edited([](Json& s) { s["connections"][1].erase("kind"); }),
         "connections[1].kind: missing"},
        {"unknown key at the top", edited([](Json& s) { s["colour"] = "blue"; }),
         "colour: unknown key"},
        {"unknown key in a link", edited([](Json& s) { s["links"][1]["delays"] = 1; }),
         "links[1].delays: unknown key"},
        {"udp-only key on a tcp connection", edited([](Json& s) { s["connections"][0]["rate"] = 1e6; }),
         "connections[0].rate: unknown key for a tcp connection"},
        {"tcp-only key on a udp connection",
         edited([](Json& s) { s["connections"][1]["variant"] = "reno"; }),
         "connections[1].variant: unknown key for a udp connection"},
        {"wrong type: bool for a size", edited([](Json& s) { s["links"][0]["buffer"] = true; }),
         "links[0].buffer: expected a number or a size string, got true"},
        {"wrong type: string for the node list", edited([](Json& s) { s["nodes"] = "1,2,3"; }),
         "nodes: expected an array, got a string"},
        {"wrong type: fraction for a node id", edited([](Json& s) { s["connections"][0]["from"] = 1.5; }),
         "connections[0].from: expected an integer, got 1.5"},
        {"wrong type: the scenario is not an object", "[1, 2]",
         "scenario: expected an object, got an array"},
        {"wrong type: flag", edited([](Json& s) { s["links"][0]["bidirectional"] = "yes"; }),
         "links[0].bidirectional: expected true or false, got a string"},
        {"bad unit", edited([](Json& s) { s["links"][0]["rate"] = "10MBps"; }),
         "links[0].rate: \"10MBps\" has an unknown rate unit \"MBps\" (use bps, kbps, Mbps, Gbps, "
         "B/s, kB/s, MB/s, GB/s, KiB/s, MiB/s, GiB/s)"},
        {"ambiguous unit", edited([](Json& s) { s["links"][1]["buffer"] = "64KB"; }),
         "links[1].buffer: \"64KB\" has an unknown size unit \"KB\" (write \"kB\" for 1000 or "
         "\"KiB\" for 1024 bytes)"},
        {"size that is not whole bytes", edited([](Json& s) { s["connections"][1]["bytes"] = "0.5B"; }),
         "connections[1].bytes: \"0.5B\" is not a whole number of bytes"},
        {"udp size beyond the library's int (add_udp takes an int, and nothing adds more)",
         edited([](Json& s) { s["connections"][1]["bytes"] = "3GB"; }),
         "connections[1].bytes: \"3GB\" is out of range (at most 2147483647 bytes)"},
        {"tcp size beyond an int in part of a packet: the pieces after the first could not "
         "be whole packets",
         edited([](Json& s) { s["connections"][0]["bytes"] = 3000000500LL; }),
         "connections[0].bytes: 3000000500 is not a whole number of 1000-byte packets"},
        {"tcp size below an int", edited([](Json& s) { s["connections"][0]["bytes"] = -3e9; }),
         "connections[0].bytes: must be positive"},
        {"tcp size beyond 64 bits",
         edited([](Json& s) { s["connections"][0]["bytes"] = 9223372036854775808ULL; }),
         "connections[0].bytes: 9223372036854775808 is out of range (at most 9223372036854775807 "
         "bytes)"},
        {"buffer beyond the library's int", edited([](Json& s) { s["links"][0]["buffer"] = "3GB"; }),
         "links[0].buffer: \"3GB\" is out of range (at most 2147483647 bytes)"},
        {"number too large for a double", R"({"duration": 1e400})", "duration: 1e400 is out of range"},
        {"number too large for a double, in an array", R"({"duration": 1, "nodes": [1, 2, 1e400]})",
         "nodes[2]: 1e400 is out of range"},
        {"number too large for a double, in an object in an array",
         R"({"duration": 1, "nodes": [1, 2], "links": [{"from": 1, "to": 2}, {"from": 1, "to": 2,
             "rate": -1e999}]})",
         "links[1].rate: -1e999 is out of range"},
        {"a document that is one number too large", "1e400", "scenario: 1e400 is out of range"},
        {"duration past the cap of --duration", edited([](Json& s) { s["duration"] = 1e300; }),
         "duration: must be at most 1e12 s"},
        {"undefined node", edited([](Json& s) { s["connections"][1]["to"] = 9; }),
         "connections[1].to: node 9 is not defined"},
        {"undefined node in a link", edited([](Json& s) { s["links"][1]["to"] = 4; }),
         "links[1].to: node 4 is not defined"},
        {"node defined twice", edited([](Json& s) { s["nodes"].push_back(2); }),
         "nodes[3]: node 2 is already defined by nodes[1]"},
        {"duplicate link, the reverse of a bidirectional one",
         edited([](Json& s) {
             // The base's links[0] is bidirectional, so it already provides 2->1 besides 1->2. The
             // place in the message counts file entries, not expanded links: the two base entries
             // stand for four links, yet the added entry is reported as links[2], not links[4].
             s["links"].push_back(Json::parse(
                 R"({"from": 2, "to": 1, "rate": 1e6, "delay": 0.03, "buffer": 1000})"));
         }),
         "links[2]: link 2->1 is already defined by links[0]"},
        {"route through a missing link", edited([](Json& s) { s["connections"][0]["route"] = {1, 3}; }),
         "connections[0].route[1]: no link 1->3"},
        {"route through a node that does not exist",
         edited([](Json& s) { s["connections"][0]["route"] = {1, 7, 3}; }),
         "connections[0].route[1]: node 7 is not defined"},
        {"route with the wrong ends", edited([](Json& s) { s["connections"][0]["route"] = {1, 2}; }),
         "connections[0].route: must run from node 1 to node 3"},
        {"acknowledgements retrace a one-way route",
         edited([](Json& s) {
             // Making this entry one-way takes away 3->2, the link the acknowledgements of route
             // 1, 2, 3 need first on their way back.
             s["links"][1]["bidirectional"] = false;
             // The new link 3->1 leaves node 3 with a way to node 1, so the line expected below
             // shows that acknowledgements of an explicit route retrace it hop by hop and do not
             // look for another path.
             s["links"].push_back(Json::parse(
                 R"({"from": 3, "to": 1, "rate": 1e6, "delay": 0.03, "buffer": 1000})"));
             // The UDP connection runs from 3 to 1 and would otherwise depend on the lost link
             // 3->2; sent over the new direct link it stays valid, which leaves the TCP connection
             // as the one at fault.
             s["connections"][1]["route"] = {3, 1};
             s["connections"][0]["route"] = {1, 2, 3};
         }),
         "connections[0].route: no link 3->2 for the acknowledgements to retrace it (give an "
         "ack_route)"},
        {"ack_route alone", edited([](Json& s) { s["connections"][0]["ack_route"] = {3, 2, 1}; }),
         "connections[0].ack_route: needs a route as well"},
        {"unknown kind", edited([](Json& s) { s["connections"][0]["kind"] = "sctp"; }),
         "connections[0].kind: unknown kind \"sctp\" (expected \"tcp\" or \"udp\")"},
        {"unknown variant", edited([](Json& s) { s["connections"][0]["variant"] = "cubic"; }),
         "connections[0].variant: unknown variant \"cubic\" (expected \"newreno\", \"reno\" or "
         "\"tahoe\")"},
        {"non-positive duration", edited([](Json& s) { s["duration"] = "0s"; }),
         "duration: must be positive"},
        {"key written twice",
         R"({"duration": 1, "nodes": [1, 2], "links": [{"from": 1, "to": 2, "rate": 1, "rate": 2}]})",
         "links[0].rate: key written twice"},
        {"dumbbell without pairs",
         R"({"duration": 1, "dumbbell": {"pairs": 0, "access": {}, "bottleneck": {}, "connection": {}}})",
         "dumbbell.pairs: must be between 1 and 999"},
        {"dumbbell node clashing with a listed node",
         R"({"duration": 1, "nodes": [1001], "dumbbell": {"pairs": 1,
             "access": {"rate": 1e6, "delay": 0.03, "buffer": 1e5},
             "bottleneck": {"rate": 1e6, "delay": 0.03, "buffer": 1e5},
             "connection": {"kind": "tcp", "start": 0, "bytes": 1000}}})",
         "nodes[0]: node 1001 is already defined by dumbbell"},
        {"unknown routing", edited([](Json& s) { s["routing"] = "shortest"; }),
         "routing: unknown routing \"shortest\" (expected \"default\" or \"ecmp\")"},
        {"no ecmp path back for acknowledgements",
         edited([](Json& s) {
             // Under ECMP the missing way back is reported as a missing path between two nodes,
             // whereas the same one-way link under default routing, in a row further down, gives
             // the library's add_tcp error. Node 3 now has no outgoing link, so the UDP connection
             // from 3 to 1 has no path either; connections[0] is the one named.
             s["routing"] = "ecmp";
             s["links"][1]["bidirectional"] = false;
         }),
         "connections[0]: no path from node 3 to node 1"},
        {"leaf-spine without spines", leafSpine([](Json& f) { f["spines"] = 0; }),
         "leaf_spine.spines: must be between 1 and 999"},
        {"leaf-spine of one host", leafSpine([](Json& f) { f["leaves"] = 1, f["hosts_per_leaf"] = 1; }),
         "leaf_spine.hosts_per_leaf: one host cannot connect to another"},
        {"leaf-spine uplink rate given twice",
         leafSpine([](Json& f) { f["fabric_link"]["rate"] = "40Gbps"; }),
         "leaf_spine.oversubscription: give it or fabric_link.rate, not both"},
        {"leaf-spine with no oversubscription", leafSpine([](Json& f) { f["oversubscription"] = 0; }),
         "leaf_spine.oversubscription: must be positive"},
        {"leaf-spine connections coming back to their sender",
         leafSpine([](Json& f) { f["per_host"] = 2, f["stride"] = 3; }),
         "leaf_spine.per_host: connection 2 of each host would return to it (2 strides of 3 cover "
         "all 6 hosts)"},
        {"leaf-spine uplink without delay", leafSpine([](Json& f) { f["fabric_link"].erase("delay"); }),
         "leaf_spine.fabric_link.delay: missing"},
        {"leaf-spine template with a route",
         leafSpine([](Json& f) { f["connection"]["route"] = {1001, 1000}; }),
         "leaf_spine.connection.route: unknown key for a tcp connection"},
        {"a name given twice", edited([](Json& s) {
             // Both names are written out, and a repeated written name is an error. Only made-up
             // names are told apart by adding a number, as MadeUpNamesAreMadeUnique shows.
             s["connections"][0]["name"] = "bulk";
             s["connections"][1]["name"] = "bulk";
         }),
         "connections[1].name: \"bulk\" is already the name of connections[0]"},
        {"a NUL in a name", edited([](Json& s) { s["connections"][1]["name"] = std::string("a\0b", 3); }),
         "connections[1].name: holds a NUL character"},
        {"a NUL in a group", edited([](Json& s) { s["connections"][0]["group"] = std::string("\0", 1); }),
         "connections[0].group: holds a NUL character"},
        {"a NUL in the scenario's name", edited([](Json& s) { s["name"] = std::string("x\0", 2); }),
         "name: holds a NUL character"},
        // What the library rejects is shown with the scenario place that made the call.
        {"library error: delay below the step floor",
         edited([](Json& s) { s["links"][0]["delay"] = "20ms"; }),
         "links[0]: API ERROR: add_link: propdelay 0.02 < 0.03"},
        {"library error: link from a node to itself", edited([](Json& s) { s["links"][1]["to"] = 2; }),
         "links[1]: API ERROR: add_link: src and dst same: node 2"},
        {"library error: start in the past", edited([](Json& s) { s["connections"][1]["start"] = -1; }),
         "connections[1]: API ERROR: add_udp: starttime -1 <  current time 0"},
        {"library error: no route back for acknowledgements",
         edited([](Json& s) { s["links"][1]["bidirectional"] = false; }),
         "connections[0]: API ERROR: add_tcp: no path to dest 1"},
        {"library error on an explicit route",
         edited([](Json& s) {
             // The explicit route decides which library call is made: the message names
             // add_udp_with_route, while the row with a start in the past, which has no route,
             // names add_udp. The zero rate is what makes that call fail.
             s["connections"][1]["route"] = {3, 2, 1};
             s["connections"][1]["rate"] = 0;
         }),
         "connections[1]: API ERROR: add_udp_with_route: srcrate 0 <=  0"},
        {"library error inside the dumbbell",
         R"({"duration": 1, "dumbbell": {"pairs": 2,
             "access": {"rate": 1e6, "delay": 0.03, "buffer": 1e5},
             "bottleneck": {"rate": 1e6, "delay": 0.03, "buffer": 1e5, "cvsq": 0},
             "connection": {"kind": "tcp", "start": 0, "bytes": 1000}}})",
         "dumbbell.bottleneck: API ERROR: add_link: srvcvsq 0 <= 0"},
    };
    // errorOf returns a std::string, so this compares characters and not pointers. EXPECT lets the
    // remaining rows run after a mismatch, and the reason printed with it tells which row failed.
    for (const Row& row : rows) EXPECT_EQ(errorOf(row.text), row.line) << row.why;
}

// Unnamed connections between the same ends get their kind and ends as name,
// told apart by a number; a written name keeps its place.
TEST(Scenario, MadeUpNamesAreMadeUnique) {
    // The first connection takes the plain name "tcp 1->3". The third has the same kind and ends
    // and so needs a number, but "#2" is already held by the name written on the second, which
    // makes it "#3".
    std::string text = edited([](Json& s) {
        // Taken as a copy, not a reference, because the next statement replaces the array this
        // element lives in.
        Json tcp = s["connections"][0];
        s["connections"] = {tcp, tcp, tcp};
        s["connections"][1]["name"] = "tcp 1->3 #2";
    });
    sim::Scenario scenario = sim::parseScenario(text);
    // An ASSERT, since the lines below index into the vector and must not run if it came out
    // shorter. The other size checks in these tests serve the same purpose.
    ASSERT_EQ(scenario.connections.size(), 3u);
    EXPECT_EQ(scenario.connections[0].name, "tcp 1->3");
    EXPECT_EQ(scenario.connections[1].name, "tcp 1->3 #2");
    EXPECT_EQ(scenario.connections[2].name, "tcp 1->3 #3");
}

TEST(Scenario, JsonSyntaxErrorIsOneLine) {
    std::string line = errorOf("{\"duration\": 1,\n \"nodes\": [1 2]}");
    EXPECT_NE(line.find("line 2"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST(Scenario, DefaultsAndBidirectionalLinks) {
    // Only parsed, with no Network built, so the values below are those the parser itself fills
    // in.
    sim::Scenario s = sim::parseScenario(baseText);
    EXPECT_EQ(s.seed, 3);
    EXPECT_EQ(s.duration, 2.0);
    ASSERT_EQ(s.links.size(), 4u);  // two bidirectional entries, forward then reverse
    // The expected ends in expanded order: the reverse link directly follows its forward one, so
    // entry i of the file becomes links 2i and 2i + 1 as long as the entries before it are
    // bidirectional too.
    const int ends[4][2] = {{1, 2}, {2, 1}, {2, 3}, {3, 2}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.links[i].from, ends[i][0]) << i;
        EXPECT_EQ(s.links[i].to, ends[i][1]) << i;
        // Rates are held in bytes per second: 10 Mbps is 10,000,000 bits, divided by 8 gives
        // 1,250,000.
        EXPECT_EQ(s.links[i].rate, 1.25e6);
        // EXPECT_EQ on doubles allows no tolerance, so converting "30ms" must give the very same
        // double as the literal 0.03.
        EXPECT_EQ(s.links[i].delay, 0.03);
        // KiB counts in 1024s, so 64 * 1024 = 65536; a kB, as in the connection sizes, is 1000
        // bytes.
        EXPECT_EQ(s.links[i].buffer, 65536);
        // The base text sets neither cost nor cvsq, so this line and the next check the defaults.
        EXPECT_EQ(s.links[i].cost, 1);
        EXPECT_EQ(s.links[i].cvsq, 1.0);
    }
    ASSERT_EQ(s.connections.size(), 2u);
    EXPECT_EQ(s.connections[0].kind, sim::Kind::tcp);
    EXPECT_EQ(s.connections[0].variant, sim::Variant::newreno);
    EXPECT_EQ(s.connections[0].bytes, 1000000);
    // 1 Mbps divided by 8 is 125,000 bytes per second, the same conversion as for link rates.
    EXPECT_EQ(s.connections[1].rate, 125000.0);
    EXPECT_EQ(s.connections[1].start, 0.1);
    // Neither connection in the base has a route and the routing is not ECMP, so the library's
    // tables are needed.
    EXPECT_TRUE(s.needsDefaultRoutes());

    // Sizes past an int for TCP, exact also past 2^53; a unit's number may have an exponent.
    sim::Scenario big = sim::parseScenario(edited([](Json& j) {
        // This size is 807 below the largest 64-bit value and a multiple of the 1000-byte packet.
        // Near 2^63 doubles lie 1024 apart, so a detour through a double would turn it into
        // 9223372036854774784, and the comparison below would fail.
        j["connections"][0]["bytes"] = 9223372036854775000LL;
        // The e3 has to be read as part of the number and not as the start of the unit: 2.5e3 is
        // 2500, times 1000 bytes gives 2,500,000. Likewise 1e3Mbps is 1e9 bits, or 1.25e8 bytes,
        // per second.
        j["connections"][1]["bytes"] = "2.5e3kB";
        j["links"][0]["rate"] = "1e3Mbps";
    }));
    EXPECT_EQ(big.connections[0].bytes, 9223372036854775000LL);
    EXPECT_EQ(big.connections[1].bytes, 2500000);
    EXPECT_EQ(big.links[0].rate, 1.25e8);
    // 5 GB lies beyond the 2147483647 bytes that cap a UDP size, but is accepted for TCP; the
    // upper limit on bytes depends on the kind of connection.
    EXPECT_EQ(sim::parseScenario(edited([](Json& j) { j["connections"][0]["bytes"] = "5GB"; }))
                  .connections[0].bytes,
              5000000000LL);

    sim::Scenario one = sim::parseScenario(edited([](Json& j) {
        // Without the flag the first entry yields only 1->2, so the expanded list shrinks to three
        // and the second entry's links move up: 2->3 is now at index 1 instead of 2.
        j["links"][0].erase("bidirectional");
        j["links"][0]["cost"] = 4;
        j["links"][0]["cvsq"] = 0.5;
    }));
    ASSERT_EQ(one.links.size(), 3u);  // one-way unless told otherwise
    EXPECT_EQ(one.links[0].cost, 4);
    EXPECT_EQ(one.links[0].cvsq, 0.5);
    EXPECT_EQ(one.links[1].from, 2);
    EXPECT_EQ(one.links[1].to, 3);
}

TEST(Scenario, ExplicitRoutesAndVariants) {
    // Both connections get a route here but no ack_route is written, so the TCP connection's
    // acknowledgement path has to be derived by reversing 1, 2, 3.
    sim::Scenario s = sim::parseScenario(edited([](Json& j) {
        j["connections"][0]["route"] = {1, 2, 3};
        j["connections"][0]["variant"] = "tahoe";
        j["connections"][1]["route"] = {3, 2, 1};
    }));
    EXPECT_FALSE(s.needsDefaultRoutes());  // every connection is routed: no default routes
    EXPECT_EQ(s.connections[0].variant, sim::Variant::tahoe);
    EXPECT_EQ(s.connections[0].ackRoute, (std::vector<int>{3, 2, 1}));  // retraced
    EXPECT_TRUE(s.connections[1].ackRoute.empty());                     // udp has none

    // Only the TCP connection is routed this time, with both directions written out. One
    // connection left without a route is enough for needsDefaultRoutes to be true.
    sim::Scenario a = sim::parseScenario(edited([](Json& j) {
        j["connections"][0]["route"] = {1, 2, 3};
        j["connections"][0]["ack_route"] = {3, 2, 1};
        j["connections"][0]["variant"] = "reno";
    }));
    EXPECT_EQ(a.connections[0].variant, sim::Variant::reno);
    EXPECT_TRUE(a.needsDefaultRoutes());  // the udp connection still needs them
}

TEST(Scenario, DumbbellExpandsIntoNodesLinksAndOneConnectionPerPair) {
    sim::Scenario s = sim::parseScenario(R"({"duration": 5, "dumbbell": {"pairs": 3,
        "access": {"rate": "1Gbps", "delay": "30ms", "buffer": "1MB"},
        "bottleneck": {"rate": "100Mbps", "delay": "40ms", "buffer": "200kB", "cost": 2},
        "connection": {"kind": "udp", "start": "1s", "bytes": "1MB", "rate": "5Mbps", "name": "u"},
        "stagger": "250ms"}})");
    // Nodes 1 and 2 are the ends of the bottleneck; senders are numbered from 1001 and receivers
    // from 2001, so pair i, counted from 1, is 1000 + i and 2000 + i. This numbering is why a
    // listed node 1001 clashes with a dumbbell in the table of bad scenarios.
    EXPECT_EQ(s.nodes, (std::vector<int>{1, 2, 1001, 1002, 1003, 2001, 2002, 2003}));
    ASSERT_EQ(s.links.size(), 14u);  // 3 + 1 + 3 duplex pairs
    // Path order: sender access links, the bottleneck, receiver access links.
    EXPECT_EQ(s.links[0].from, 1001);
    EXPECT_EQ(s.links[0].to, 1);
    // The three senders' duplex links fill indices 0 to 5, so the bottleneck is at 6 with its
    // reverse at 7, and the receivers' links take 8 to 13. Index 13 is therefore the way back from
    // the last receiver, 2003.
    EXPECT_EQ(s.links[6].from, 1);
    EXPECT_EQ(s.links[6].to, 2);
    EXPECT_EQ(s.links[6].rate, 12.5e6);
    EXPECT_EQ(s.links[6].cost, 2);
    EXPECT_EQ(s.links[7].from, 2);
    EXPECT_EQ(s.links[7].to, 1);
    EXPECT_EQ(s.links[13].from, 2003);
    ASSERT_EQ(s.connections.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.connections[i].from, 1001 + i);
        EXPECT_EQ(s.connections[i].to, 2001 + i);
        // The stagger is added once per pair, giving 1.0, 1.25 and 1.5 s. These values are exact
        // in binary, so EXPECT_EQ is strict enough without being brittle. The number in the name
        // counts from 1, although i counts from 0.
        EXPECT_EQ(s.connections[i].start, 1.0 + i * 0.25);
        EXPECT_EQ(s.connections[i].name, "u " + std::to_string(i + 1));
        EXPECT_EQ(s.connections[i].kind, sim::Kind::udp);
    }
    // The scenario above was only parsed; this one passes through errorOf and so is also built
    // into a Network. It leaves out the stagger, the cost and the template's name, which shows
    // that they are optional.
    EXPECT_EQ(errorOf(R"({"duration": 5, "dumbbell": {"pairs": 3,
        "access": {"rate": "1Gbps", "delay": "30ms", "buffer": "1MB"},
        "bottleneck": {"rate": "100Mbps", "delay": "40ms", "buffer": "200kB"},
        "connection": {"kind": "tcp", "start": 0, "bytes": "1MB"}}})"), "");
}

TEST(Scenario, LeafSpineExpandsIntoItsFabricAndAStrideOfConnections) {
    sim::Scenario s = sim::parseScenario(leafSpine([](Json& f) {
        // Hosts are counted across the leaves, 0 to 5, and connection k of host i goes to host (i
        // + k * stride) mod 6. No stride is given, and the expected pairs show a step of 2, the
        // number of hosts per leaf: host 5 (3002) reaches 7 mod 6 = 1 (1002) and 9 mod 6 = 3
        // (2002).
        f["per_host"] = 2;
        f["stagger"] = "10ms";
        f["connection"]["name"] = "f";
    }));
    EXPECT_EQ(s.routing, sim::Routing::ecmp);
    EXPECT_FALSE(s.needsDefaultRoutes());  // ECMP never asks the library for its tables
    // Spines come first, then leaves at multiples of 1000, then the hosts, numbered upwards from
    // their leaf: 2002 is the second host of leaf 2000.
    EXPECT_EQ(s.nodes, (std::vector<int>{1, 2, 1000, 2000, 3000, 1001, 1002, 2001, 2002, 3001, 3002}));
    // Six host links plus two uplinks for each of three leaves make 12 duplex links, so 24 one-way
    // ones. Host links take indices 0 to 11; leaf 1000's uplinks to spines 1 and 2 take 12 to 15,
    // forward before reverse.
    ASSERT_EQ(s.links.size(), 2u * (6 + 3 * 2));
    // Host links first, then each leaf's uplinks, both ways.
    EXPECT_EQ(std::pair(s.links[0].from, s.links[0].to), std::pair(1001, 1000));
    EXPECT_EQ(std::pair(s.links[1].from, s.links[1].to), std::pair(1000, 1001));
    EXPECT_EQ(std::pair(s.links[11].from, s.links[11].to), std::pair(3000, 3002));
    EXPECT_EQ(std::pair(s.links[12].from, s.links[12].to), std::pair(1000, 1));
    EXPECT_EQ(std::pair(s.links[15].from, s.links[15].to), std::pair(2, 1000));
    EXPECT_EQ(s.links[0].rate, 1.25e8);
    // Two hosts' 1 Gb/s share two spines' uplinks at 2:1: 0.5 Gb/s each.
    EXPECT_EQ(s.links[12].rate, 6.25e7);
    EXPECT_EQ(s.links[12].delay, 0.04);
    EXPECT_EQ(s.links[12].cost, 3);

    // Host i sends to the hosts one and two leaves on, at the same place.
    const int pairs[][2] = {{1001, 2001}, {1001, 3001}, {1002, 2002}, {1002, 3002}, {2001, 3001},
                            {2001, 1001}, {2002, 3002}, {2002, 1002}, {3001, 1001}, {3001, 2001},
                            {3002, 1002}, {3002, 2002}};
    ASSERT_EQ(s.connections.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
        const sim::ConnectionEntry& c = s.connections[i];
        EXPECT_EQ(std::pair(c.from, c.to), std::pair(pairs[i][0], pairs[i][1])) << i;
        // Names carry both ends instead of the running number a dumbbell uses, while the group
        // stays the template's bare name, shared by all twelve connections.
        EXPECT_EQ(c.name, "f " + std::to_string(c.from) + "->" + std::to_string(c.to)) << i;
        EXPECT_EQ(c.group, "f") << i;
        // The stagger counts over the whole list and does not start again at each host, so the
        // last connection begins at 0.11 s. Multiples of 0.01 are rounded in binary, hence the
        // comparison that tolerates a few units in the last place.
        EXPECT_DOUBLE_EQ(c.start, 0.01 * static_cast<double>(i)) << i;
    }
    // A stride of one goes to the next host, on the same leaf or the next.
    sim::Scenario next = sim::parseScenario(leafSpine([](Json& f) { f["stride"] = 1; }));
    EXPECT_EQ(std::pair(next.connections[0].from, next.connections[0].to), std::pair(1001, 1002));
    // The last host wraps round to the first: (5 + 1) mod 6 = 0, which is 1001. Index 5 is the
    // last connection here, because without per_host each host opens just one.
    EXPECT_EQ(std::pair(next.connections[5].from, next.connections[5].to), std::pair(3002, 1001));
    EXPECT_EQ(next.connections[0].name, "tcp 1001->1002");
    // With no name in the template, the connection's name starts with its kind, but its group is
    // the name of the section and not the kind.
    EXPECT_EQ(next.connections[0].group, "leaf_spine");
    // Builds the unedited leaf-spine into a Network, which does for the leafSpine() rows of the
    // error table what BaseIsSound does for those made with edited().
    EXPECT_EQ(errorOf(leafSpine([](Json&) {})), "");
}

TEST(Scenario, GroupsComeFromTheKeyTheTemplateOrTheKind) {
    // The dumbbell and the listed connections stand side by side here, with nodes 11 and 12 chosen
    // clear of the dumbbell's 1, 2, 1001 and 2001.
    sim::Scenario s = sim::parseScenario(R"({"duration": 1, "nodes": [11, 12],
        "links": [{"from": 11, "to": 12, "rate": 1e6, "delay": 0.03, "buffer": 1e5, "bidirectional": true}],
        "dumbbell": {"pairs": 1, "access": {"rate": 1e6, "delay": 0.03, "buffer": 1e5},
                     "bottleneck": {"rate": 1e6, "delay": 0.03, "buffer": 1e5},
                     "connection": {"kind": "tcp", "start": 0, "bytes": 1000, "name": "bulk"}},
        "connections": [
          {"kind": "tcp", "from": 11, "to": 12, "start": 0, "bytes": 1000, "group": "mice"},
          {"kind": "udp", "from": 11, "to": 12, "start": 0, "bytes": 1000, "rate": 1e4},
          {"kind": "tcp", "from": 11, "to": 12, "start": 0, "bytes": 1000}
        ]})");
    std::vector<std::string> groups;
    for (const sim::ConnectionEntry& c : s.connections) groups.push_back(c.group);
    // The dumbbell's connection comes before the listed ones, although it is written in a separate
    // section. Its group is the template's name; the others get theirs from the group key or,
    // lacking that, from their kind.
    EXPECT_EQ(groups, (std::vector<std::string>{"bulk", "mice", "udp", "tcp"}));
    sim::Scenario unnamed = sim::parseScenario(R"({"duration": 1, "dumbbell": {"pairs": 1,
        "access": {"rate": 1e6, "delay": 0.03, "buffer": 1e5},
        "bottleneck": {"rate": 1e6, "delay": 0.03, "buffer": 1e5},
        "connection": {"kind": "udp", "start": 0, "bytes": 1000, "rate": 1e4, "group": "g"}}})");
    // A group key inside the template is passed on to the connection it produces, even when the
    // template has no name.
    EXPECT_EQ(unnamed.connections[0].group, "g");
}

}  // namespace
