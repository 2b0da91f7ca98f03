// Sweep files: the runs they expand into, the scenario each run gets, the
// folder names, and the one line a bad sweep file gets.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "hostkit/fnv1a.h"
#include "hostkit/jsonreader.h"
#include "hostkit/scenario.h"
#include "sweep.h"
#include "testdir.h"

namespace {

using sim::Json;

// The 10 s here differ from the 2 s that sweepText puts in "set", so a run's duration shows
// whether "set" was applied.
const char* const baseScenario = R"({"name": "base", "duration": "10s",
  "dumbbell": {"pairs": 2,
    "access": {"rate": "1Gbps", "delay": "30ms", "buffer": "1MB"},
    "bottleneck": {"rate": "10Mbps", "delay": "30ms", "buffer": "100kB"},
    "connection": {"kind": "tcp", "start": 0, "bytes": "1MB"}}})";

// Gives the text of a valid sweep after edit has changed it. The scenario is already in place when
// edit runs, so a test can alter or remove that as well. Unedited, it has three buffers, two pair
// counts and two seeds.
std::string sweepText(const std::function<void(Json&)>& edit) {
    Json sweep = Json::parse(R"({"grid": {"dumbbell.bottleneck.buffer": ["30kB", "100kB", 300000],
                                          "dumbbell.pairs": [1, 4]},
                                 "seeds": 2, "set": {"duration": "2s"}})");
    sweep["scenario"] = Json::parse(baseScenario);
    edit(sweep);
    return sweep.dump();
}

// Returns the message of a ScenarioError, or an empty string if the sweep expands. An exception of
// another type is not caught here and fails the test.
std::string errorOf(const std::string& text, const std::filesystem::path& folder = ".") {
    try {
        sim::expandSweep(text, folder);
    } catch (const sim::ScenarioError& error) {
        return error.what();
    }
    return "";
}

TEST(Sweep, AGridOfValuesAndSeedsExpandsIntoWholeScenarios) {
    sim::Sweep sweep = sim::expandSweep(sweepText([](Json&) {}), ".");
    EXPECT_EQ(sweep.parameters, (std::vector<std::string>{"dumbbell.bottleneck.buffer", "dumbbell.pairs"}));
    // 3 buffers times 2 pair counts times 2 seeds.
    ASSERT_EQ(sweep.runs.size(), 12u);
    // The first path varies slowest, the seed fastest.
    const char* const names[] = {"buffer=30kB_pairs=1_seed=1", "buffer=30kB_pairs=1_seed=2",
                                 "buffer=30kB_pairs=4_seed=1", "buffer=30kB_pairs=4_seed=2",
                                 "buffer=100kB_pairs=1_seed=1"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(sweep.runs[i].name, names[i]) << i;
    // A number in the grid is named by its digits, while a string such as "30kB" keeps its own
    // spelling.
    EXPECT_EQ(sweep.runs[11].name, "buffer=300000_pairs=4_seed=2");

    std::set<std::string> folders;
    for (const sim::SweepRun& run : sweep.runs) {
        // The set holds the names of the runs before this one, so its size equals the index as
        // long as they all differ. If run 4 repeated a name, the set would still hold 4 at run 5.
        EXPECT_EQ(run.index, folders.size());
        folders.insert(run.name);
        // Each run's scenario reads as the base with its values set, the seed written out.
        sim::Scenario scenario = sim::parseScenario(run.scenarioText);
        EXPECT_EQ(scenario.seed, run.seed) << run.name;
        EXPECT_EQ(scenario.duration, 2.0) << run.name;  // from "set"
        EXPECT_EQ(scenario.name, "base") << run.name;
        int pairs = run.parameters["dumbbell.pairs"].get<int>();
        EXPECT_EQ(static_cast<int>(scenario.connections.size()), pairs) << run.name;
        // Two links for each pair come before the bottleneck, so it is at index 2 with one pair
        // and at 8 with four. The assertion on its ends makes sure that the buffer checked next is
        // the right one.
        const sim::LinkEntry& neck = scenario.links[2 * pairs];
        ASSERT_EQ(std::pair(neck.from, neck.to), std::pair(1, 2)) << run.name;
        // Each buffer covers four runs in a row, two pair counts times two seeds: 0 to 3, 4 to 7
        // and 8 to 11.
        EXPECT_EQ(neck.buffer, run.index < 4 ? 30000 : run.index < 8 ? 100000 : 300000) << run.name;
        EXPECT_EQ(Json::parse(run.scenarioText)["seed"], run.seed);
    }
    EXPECT_EQ(folders.size(), 12u);
    // Index 3 is the first buffer with the second pair count and the second seed.
    EXPECT_EQ(sweep.runs[3].seed, 2);
}

TEST(Sweep, ListsSeedsAndNames) {
    // A list gives its entries as they are; without seeds the scenario's own seed is kept.
    sim::Sweep list = sim::expandSweep(sweepText([](Json& s) {
        // The grid has to go, because a sweep with both a grid and a list is refused.
        s.erase("grid");
        s.erase("seeds");
        s["scenario"]["seed"] = 7;
        s["list"] = Json::parse(R"([{"dumbbell.pairs": 3}, {"dumbbell.pairs": 2, "duration": 5}])");
        s["every"] = 10;
    }), ".");
    ASSERT_EQ(list.runs.size(), 2u);
    // The parameters are gathered over the whole list. The first entry sets no duration, and its
    // name leaves that out.
    EXPECT_EQ(list.parameters, (std::vector<std::string>{"dumbbell.pairs", "duration"}));
    EXPECT_EQ(list.runs[0].name, "pairs=3_seed=7");
    EXPECT_EQ(list.runs[1].name, "pairs=2_duration=5_seed=7");
    // "set" still asks for 2 s here, so 5.0 shows that an entry's own value wins over it.
    EXPECT_EQ(sim::parseScenario(list.runs[1].scenarioText).duration, 5.0);
    // "every" does not go into the scenario but is handed to the run as command line options.
    EXPECT_EQ(list.runArguments, (std::vector<std::string>{"--every", "10"}));

    // The seed swept as a parameter is the seed column, not a parameter.
    sim::Sweep seeded = sim::expandSweep(sweepText([](Json& s) {
        // A seed in the grid together with "seeds" is refused, so the latter is removed first.
        s.erase("seeds");
        s["grid"] = Json::parse(R"({"seed": [5, 9]})");
    }), ".");
    EXPECT_TRUE(seeded.parameters.empty());
    EXPECT_EQ(seeded.runs[1].name, "seed=9");
    EXPECT_EQ(seeded.runs[1].seed, 9);

    struct Row {
        const char* why;
        std::vector<std::string> parameters;
        Json values;
        int seed;
        std::string name;
    };
    // 1e5 parses as a floating-point number and is therefore written 100000.0. In "a b/c*" the
    // blank, the slash and the star each become one underscore, and the separator before seed adds
    // another, hence the two in a row. The hash is taken over the compact text [1,2], and its
    // first 8 digits are used.
    const Row rows[] = {
        {"last keys tell the parameters apart", {"dumbbell.access.rate", "links[2].buffer"},
         Json::parse(R"({"dumbbell.access.rate": "1Gbps", "links[2].buffer": 1e5})"), 3,
         "rate=1Gbps_buffer=100000.0_seed=3"},
        {"two paths ending in the same key keep their whole path",
         {"dumbbell.access.buffer", "dumbbell.bottleneck.buffer"},
         Json::parse(R"({"dumbbell.access.buffer": "1MB", "dumbbell.bottleneck.buffer": "64KiB"})"), 1,
         "dumbbell.access.buffer=1MB_dumbbell.bottleneck.buffer=64KiB_seed=1"},
        {"characters a shell or a file system might take amiss", {"name"},
         Json::parse(R"({"name": "a b/c*"})"), 1, "name=a_b_c__seed=1"},
        {"a compound value is named by its hash", {"nodes"}, Json::parse(R"({"nodes": [1, 2]})"), 1,
         "nodes=h" + sim::fnv1a64Hex("[1,2]").substr(0, 8) + "_seed=1"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(sim::runName(row.parameters, row.values, row.seed), row.name) << row.why;

    // Values that read alike in a name get their runs told apart by a hash.
    sim::Sweep alike = sim::expandSweep(sweepText([](Json& s) {
        // Both values come out as a_b, which without a further mark would give two runs the same
        // folder.
        s["grid"] = Json::parse(R"({"name": ["a b", "a_b"]})");
        s.erase("seeds");
    }), ".");
    ASSERT_EQ(alike.runs.size(), 2u);
    EXPECT_NE(alike.runs[0].name, alike.runs[1].name);
    // The 11 characters compared end inside "seed", so the readable part stays in front and the
    // mark that tells the runs apart comes later.
    EXPECT_EQ(alike.runs[0].name.substr(0, 11), "name=a_b_se");
}

TEST(Sweep, BadSweepFilesGetOneLineNamingThePlace) {
    TestDir dir;
    writeFile(dir / "base.json", baseScenario);
    struct Row {
        const char* why;
        std::string text;
        std::string line;
    };
    // Each row spoils one thing in a sweep that is otherwise valid, so the line can come from that
    // alone. Places in arrays count from 0, so seeds[2] is the third seed, but runs count from 1:
    // with pairs {4, 4} and two seeds, runs 1 and 2 use the first 4 and run 3 repeats run 1 with
    // the second.
    const Row rows[] = {
        {"unknown key", sweepText([](Json& s) { s["jobs"] = 4; }), "jobs: unknown key"},
        {"no scenario", sweepText([](Json& s) { s.erase("scenario"); }), "scenario: missing"},
        {"a scenario file that is not there", sweepText([](Json& s) { s["scenario"] = "absent.json"; }),
         "scenario: cannot read " + (dir / "absent.json").string() + ": No such file or directory"},
        {"grid and list", sweepText([](Json& s) { s["list"] = Json::array({Json::object()}); }),
         "list: give a grid or a list, not both"},
        {"a path through a key the scenario lacks",
         sweepText([](Json& s) { s["grid"] = Json::parse(R"({"dumbbell.bottlenek.buffer": [1]})"); }),
         "grid.dumbbell.bottlenek.buffer: dumbbell has no key \"bottlenek\""},
        {"an index past the end",
         sweepText([](Json& s) {
             // The base has no links of its own, so an empty array is added to let the path reach
             // the index, which is then out of range.
             s["grid"] = Json::parse(R"({"links[0].rate": [1]})");
             s["scenario"]["links"] = Json::array();
         }),
         "grid.links[0].rate: links has 0 entries"},
        {"an index into an object",
         sweepText([](Json& s) { s["grid"] = Json::parse(R"({"dumbbell[0]": [1]})"); }),
         "grid.dumbbell[0]: dumbbell is not an array"},
        {"not a path", sweepText([](Json& s) { s["set"] = Json::parse(R"({"dumbbell..pairs": 1})"); }),
         "set.dumbbell..pairs: \"dumbbell..pairs\" is not a path such as dumbbell.bottleneck.buffer or "
         "links[2].rate"},
        {"an axis without values", sweepText([](Json& s) { s["grid"]["dumbbell.pairs"] = Json::array(); }),
         "grid.dumbbell.pairs: has no values"},
        {"values not in an array", sweepText([](Json& s) { s["grid"]["dumbbell.pairs"] = 4; }),
         "grid.dumbbell.pairs: expected an array, got 4"},
        {"the seed swept twice", sweepText([](Json& s) { s["grid"]["seed"] = {1, 2}; }),
         "grid.seed: the seed is swept by seeds already"},
        {"a seed given twice", sweepText([](Json& s) { s["seeds"] = {3, 4, 3}; }),
         "seeds[2]: 3 is given twice"},
        {"no seeds", sweepText([](Json& s) { s["seeds"] = 0; }), "seeds: must be at least 1"},
        {"the same run twice", sweepText([](Json& s) { s["grid"]["dumbbell.pairs"] = {4, 4}; }),
         "runs 1 and 3 have the same parameters and seed"},
        {"every below one", sweepText([](Json& s) { s["every"] = 0; }), "every: must be at least 1"},
    };
    // The folder given is the one that relative scenario names start from, which is why the
    // expected line for absent.json holds the path of dir.
    for (const Row& row : rows) EXPECT_EQ(errorOf(row.text, dir.path()), row.line) << row.why;

    // A scenario named by its file is read beside the sweep file.
    EXPECT_EQ(errorOf(sweepText([](Json& s) { s["scenario"] = "base.json"; }), dir.path()), "");
}

}  // namespace
