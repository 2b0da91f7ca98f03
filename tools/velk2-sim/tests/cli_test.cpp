// velk2-sim as a user runs it: exit status, the one-line errors, output files
// and their reproducibility, the plots.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "hostkit/fnv1a.h"
#include "options.h"
#include "runsim.h"
#include "testdir.h"

namespace {

// Drops enough traffic at its 2 Mb/s bottleneck that the seed matters.
const char* const scenarioText = R"({
  "name": "two hops",
  "seed": 11,
  "duration": "3s",
  "nodes": [1, 2, 3],
  "links": [
    {"from": 1, "to": 2, "rate": "10Mbps", "delay": "30ms", "buffer": "64KiB", "bidirectional": true},
    {"from": 2, "to": 3, "rate": "2Mbps", "delay": "40ms", "buffer": "10kB", "bidirectional": true}
  ],
  "connections": [
    {"kind": "tcp", "name": "bulk", "from": 1, "to": 3, "start": 0, "bytes": "2MB", "variant": "reno"},
    {"kind": "udp", "from": 1, "to": 3, "start": "0.2s", "bytes": "1MB", "rate": "1.5Mbps"}
  ]
})";

// Table-driven: a row gives the scenario text, the arguments and the exact text expected on
// standard error. The comparison is on the whole string, so a changed word in a message or in the
// usage line fails the rows that carry it.
TEST(Cli, BadInputExitsTwoWithOneLineAndSimulatesNothing) {
    struct Row {
        const char* why;
        std::string scenario;  // written to s.json; empty: no file
        std::string arguments;
        std::string err;
    };
    // The edits below work on the text of scenarioText: find locates a literal piece and replace
    // takes its length by hand. Changing the spacing or values of scenarioText means changing
    // these search strings and lengths too.
    std::string undefinedNode = scenarioText;
    // The search goes on to the start time because "to": 3 also occurs in a link and in the tcp
    // connection; with "0.2s" it hits the udp one, which the error names connections[1]. The 8
    // characters replaced are "to": 3, with its quotes and comma.
    undefinedNode.replace(undefinedNode.find("\"to\": 3, \"start\": \"0.2s\""), 8, "\"to\": 9,");
    std::string shortDelay = scenarioText;
    // Lowers the second link's delay to 0.025 s, below the 0.03 that add_link compares it with.
    // The refusal thus comes from the library, and the runner puts links[1] in front of it.
    shortDelay.replace(shortDelay.find("\"40ms\""), 6, "\"25ms\"");
    std::string commented = scenarioText;
    commented.replace(commented.find("\"seed\""), 0, "// three hops\n  ");
    std::string endless = scenarioText;
    // 1e300 still fits a double, so it gets past number parsing and meets the duration cap; the
    // 1e400 of the first row does not fit and fails earlier.
    endless.replace(endless.find("\"3s\""), 4, "1e300");
    // Two kinds of refusal share status 2. A mistake in the arguments themselves is followed by
    // the usage line; an unreadable file or a bad scenario is not. A well-formed --set that the
    // scenario cannot take belongs to the second kind, a --set without "=" to the first.
    const Row rows[] = {
        {"number too large for a double", R"({"duration": 1e400})", "s.json --out out",
         "duration: 1e400 is out of range\n"},
        {"duration in the file past the cap of --duration", endless, "s.json --out out",
         "duration: must be at most 1e12 s\n"},
        {"duration on the command line past the cap", scenarioText, "s.json --duration 1e13",
         "velk2-sim: --duration: must be positive and finite\n"
         "usage: velk2-sim SCENARIO.json [--out DIR] [--seed N] [--duration S] [--every K] "
         "[--plot] [--quiet]\n"},
        {"a directory as the scenario", "", "scenarios --out out",
         "velk2-sim: cannot read scenarios: Is a directory\n"},
        {"a file whose reading fails", "", "/proc/self/mem --out out",
         "velk2-sim: cannot read /proc/self/mem: Input/output error\n"},
        {"undefined node", undefinedNode, "s.json --out out",
         "connections[1].to: node 9 is not defined\n"},
        {"library error, shown with its place and not on stdout", shortDelay, "s.json --out out",
         "links[1]: API ERROR: add_link: propdelay 0.025 < 0.03\n"},
        {"no scenario file", "", "--out out",
         "velk2-sim: no scenario file\n"
         "usage: velk2-sim SCENARIO.json [--out DIR] [--seed N] [--duration S] [--every K] "
         "[--plot] [--quiet]\n"},
        {"missing file", "", "absent.json --out out",
         "velk2-sim: cannot read absent.json: No such file or directory\n"},
        {"unknown option", scenarioText, "s.json --fast",
         "velk2-sim: unknown option --fast\n"
         "usage: velk2-sim SCENARIO.json [--out DIR] [--seed N] [--duration S] [--every K] "
         "[--plot] [--quiet]\n"},
        {"bad number", scenarioText, "s.json --every 0",
         "velk2-sim: --every: must be at least 1\n"
         "usage: velk2-sim SCENARIO.json [--out DIR] [--seed N] [--duration S] [--every K] "
         "[--plot] [--quiet]\n"},
        {"bad duration unit", scenarioText, "s.json --duration 3min",
         "velk2-sim: --duration: \"3min\" has an unknown time unit \"min\" (use s, ms, us)\n"
         "usage: velk2-sim SCENARIO.json [--out DIR] [--seed N] [--duration S] [--every K] "
         "[--plot] [--quiet]\n"},
        {"plot needs a directory", scenarioText, "s.json --plot",
         "velk2-sim: --plot needs --out DIR\n"
         "usage: velk2-sim SCENARIO.json [--out DIR] [--seed N] [--duration S] [--every K] "
         "[--plot] [--quiet]\n"},
        {"a comment, with its line", commented, "s.json --out out",
         "line 3: a comment, which JSON does not allow (remove it; a note can go in \"name\")\n"},
        {"--name=value, the value bad", scenarioText, "s.json --seed=three",
         "velk2-sim: --seed: \"three\" is not an integer\n"
         "usage: velk2-sim SCENARIO.json [--out DIR] [--seed N] [--duration S] [--every K] "
         "[--plot] [--quiet]\n"},
        {"a flag given a value", scenarioText, "s.json --quiet=yes",
         "velk2-sim: --quiet takes no value\n"
         "usage: velk2-sim SCENARIO.json [--out DIR] [--seed N] [--duration S] [--every K] "
         "[--plot] [--quiet]\n"},
        {"--set without a value", scenarioText, "s.json --set seed",
         "velk2-sim: --set: \"seed\" is not PATH=VALUE\n"
         "usage: velk2-sim SCENARIO.json [--out DIR] [--seed N] [--duration S] [--every K] "
         "[--plot] [--quiet]\n"},
        {"--set on a path the scenario lacks", scenarioText, "s.json --set dumbbell.pairs=3",
         "--set dumbbell.pairs: the scenario has no key \"dumbbell\"\n"},
        {"--set a value the scenario refuses", scenarioText, "s.json --set=links[1].rate=fast",
         "links[1].rate: \"fast\" does not start with a number\n"},
    };
    for (const Row& row : rows) {
        // A new directory for each row, so an out directory made by one row cannot be mistaken for
        // another's.
        TestDir dir;
        if (!row.scenario.empty()) writeFile(dir / "s.json", row.scenario);
        // Needed by the row that passes a directory as the scenario; the other rows ignore it.
        std::filesystem::create_directory(dir / "scenarios");
        Outcome outcome = runSim(dir, row.arguments);
        EXPECT_EQ(outcome.status, 2) << row.why;
        EXPECT_EQ(outcome.err, row.err) << row.why;
        EXPECT_EQ(outcome.out, "") << row.why;
        // Input must be refused before the output directory is created. This tells something for
        // the rows that pass --out out; for the others it holds anyway.
        EXPECT_FALSE(std::filesystem::exists(dir / "out")) << row.why;
    }
}

// Out of memory inside the library ends the run at once with the library's
// line and status 1. A failed step keeps nothing of what it wrote and removes
// an earlier run's files, which would otherwise pass for its outcome; a
// failure while building, before anything is simulated, leaves the directory
// as a bad scenario does.
TEST(Cli, LibraryFailureEndsTheRunWithItsLineAndKeepsNothing) {
#ifndef VELK2_FAILINSIDE
    // VELK2_FAILINSIDE is a string literal set at build time, the path of the library to preload
    // below; without it there is no way to provoke the failure.
    GTEST_SKIP() << "no allocation-failure hook in this build";
#else
    struct Row {
        const char* why;
        const char* failInside;
        std::string err;
        bool earlierKept;
    };
    // The files of a run with --out and without --plot. Being a set, it compares names whatever
    // order the directory lists them in.
    const std::set<std::string> earlier{"apps.csv", "flows.csv", "links.csv", "summary.json"};
    const Row rows[] = {
        {"a step", "update_network:3", "MALLOC ERROR: update_network: memory alloc failed\n", false},
        {"a later step, the series already sampled", "update_network:40",
         "MALLOC ERROR: update_network: memory alloc failed\n", false},
        {"the route tables, not a bad scenario", "set_default_routes:1",
         "MALLOC ERROR: set_default_routes: memory alloc failed\n", true},
    };
    for (const Row& row : rows) {
        TestDir dir;
        writeFile(dir / "s.json", scenarioText);
        // A successful run first, without the hook, so that out holds files which the failing run
        // must then remove or leave.
        ASSERT_EQ(runSim(dir, "s.json --out out --quiet").status, 0);
        // With --every 1 each step is sampled, so a failure at a later step finds rows already
        // written that have to be thrown away.
        Outcome outcome = runSim(dir, "s.json --out out --every 1",
                                 {std::string("LD_PRELOAD=") + VELK2_FAILINSIDE,
                                  std::string("VELK2_FAIL_INSIDE=") + row.failInside});
        EXPECT_EQ(outcome.status, 1) << row.why;
        EXPECT_EQ(outcome.err, row.err) << row.why;
        EXPECT_EQ(outcome.out, "") << row.why;
        EXPECT_EQ(filesIn(dir / "out"), row.earlierKept ? earlier : std::set<std::string>{}) << row.why;
    }
#endif
}

TEST(Cli, VersionNamesTheLibraryAndTheBuild) {
    TestDir dir;
    Outcome outcome = runSim(dir, "--version");
    EXPECT_EQ(outcome.status, 0);
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // depend on the build's name.
    EXPECT_EQ(outcome.out.rfind("velk2-sim: library 0.1.0, build ", 0), 0u) << outcome.out;
    // Longer than the fixed text plus its line end, so something must stand after "build ".
    EXPECT_GT(outcome.out.size(), std::string("velk2-sim: library 0.1.0, build \n").size());
}

// The library takes a VELK2_THREADS it cannot read for one thread, silently:
// the runner refuses it before anything runs. A count past the cores runs on
// the cores.
TEST(Cli, AThreadCountThatIsNoCountIsRefused) {
    TestDir dir;
    writeFile(dir / "s.json", scenarioText);
    // Includes forms that a lenient parser such as strtol would take: a leading blank, trailing
    // text after a number, an empty value. A variable set to the empty string is refused too,
    // unlike one that is not set.
    for (const char* value : {"abc", "0", "-1", "1.5", "", " 2", "0x4", "00"}) {
        Outcome outcome = runSim(dir, "s.json --out out", {std::string("VELK2_THREADS=") + value});
        EXPECT_EQ(outcome.status, 2) << value;
        EXPECT_EQ(outcome.err, std::string("velk2-sim: VELK2_THREADS: \"") + value +
                                   "\" is not a whole number of threads of at least 1 (leave it "
                                   "unset for one thread)\n")
            << value;
        EXPECT_FALSE(std::filesystem::exists(dir / "out")) << value;
    }
    // The last value does not fit in 64 bits; it must count as a very large number of threads, not
    // as unreadable or as a wrapped small one.
    for (const char* value : {"1", "2", "100000", "99999999999999999999"})
        EXPECT_EQ(runSim(dir, "s.json --quiet", {std::string("VELK2_THREADS=") + value}).status, 0) << value;
}

TEST(Cli, HelpPrintsTheUsageAndTheSamplingRule) {
    TestDir dir;
    // The last case shows that -h wins over a scenario file that does not exist: status 0 and no
    // error.
    for (const char* arguments : {"--help", "-h", "absent.json -h"}) {
        Outcome outcome = runSim(dir, arguments);
        EXPECT_EQ(outcome.status, 0) << arguments;
        EXPECT_EQ(outcome.out, sim::helpText()) << arguments;
        EXPECT_EQ(outcome.err, "") << arguments;
    }
    EXPECT_EQ(sim::helpText().rfind(sim::usageLine, 0), 0u);
    // The line break and the indentation are part of the searched text, so rewrapping this
    // paragraph of the help means changing it here as well.
    EXPECT_NE(sim::helpText().find("within 10000 rows: steps /\n                  10000 rounded up"),
              std::string::npos)
        << sim::helpText();
}

TEST(Cli, SameSeedGivesByteIdenticalSeries) {
    TestDir dir;
    writeFile(dir / "s.json", scenarioText);
    // --seed replaces the 11 of the scenario file, so runs a and b share seed 5 and c differs from
    // them in the seed alone.
    ASSERT_EQ(runSim(dir, "s.json --out a --seed 5 --quiet").status, 0);
    ASSERT_EQ(runSim(dir, "s.json --out b --seed 5 --quiet").status, 0);
    ASSERT_EQ(runSim(dir, "s.json --out c --seed 6 --quiet").status, 0);
    // summary.json is left out because it records the command line, which differs in the --out
    // name.
    for (const char* name : {"links.csv", "apps.csv"}) {
        std::string a = readFile(dir / "a" / name);
        // Guards the comparison below: two empty or nearly empty files would be equal too.
        EXPECT_GT(a.size(), 1000u) << name;
        EXPECT_EQ(a, readFile(dir / "b" / name)) << name;
    }
    // The seed reaches the drops: another one changes the series.
    EXPECT_NE(readFile(dir / "a" / "links.csv"), readFile(dir / "c" / "links.csv"));
    // Only the finished files are left, no temporaries.
    EXPECT_EQ(filesIn(dir / "a"), (std::set<std::string>{"apps.csv", "flows.csv", "links.csv", "summary.json"}));
}

// --set and standard input are ways of writing the same scenario: the runs
// match the run of the edited file.
TEST(Cli, SetAndStandardInputRunTheScenarioTheyDescribe) {
    TestDir dir;
    std::string edited = scenarioText;
    edited.replace(edited.find("\"seed\": 11"), 10, "\"seed\": 5");
    edited.replace(edited.find("\"10kB\""), 6, "\"20kB\"");
    writeFile(dir / "s.json", scenarioText);
    writeFile(dir / "edited.json", edited);
    // No argument names this file; the run with "-" can match the edited scenario only if this
    // text reaches it as standard input.
    writeFile(dir / "stdin.txt", edited);
    ASSERT_EQ(runSim(dir, "edited.json --out file --quiet").status, 0);
    // Covers both spellings, "--set X" and "--set=X", and both kinds of value: a number and a
    // string, the latter without JSON quotes.
    Outcome set = runSim(dir, "s.json --out set --quiet --set seed=5 --set=links[1].buffer=20kB");
    ASSERT_EQ(set.status, 0) << set.err;
    ASSERT_EQ(runSim(dir, "- --out=stdin --quiet").status, 0);
    for (const char* name : {"links.csv", "flows.csv"}) {
        EXPECT_EQ(readFile(dir / "set" / name), readFile(dir / "file" / name)) << name;
        EXPECT_EQ(readFile(dir / "stdin" / name), readFile(dir / "file" / name)) << name;
    }
    // The comma operator runs the unedited scenario first, drops its status and yields its
    // links.csv. If that equalled the --set run, the matches above would prove nothing, since the
    // overrides would have had no effect.
    EXPECT_NE(readFile(dir / "set" / "links.csv"),
              (runSim(dir, "s.json --out plain --quiet").status, readFile(dir / "plain" / "links.csv")));
}

TEST(Cli, SummarySaysWhereItCameFrom) {
    TestDir dir;
    writeFile(dir / "s.json", scenarioText);
    // The seed and duration differ from those in the file (11 and 3 s), so the summary must show
    // the values used, not the ones written in the scenario.
    Outcome outcome = runSim(dir, "s.json --out out --seed 5 --duration 1.5 --every 10");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");  // standard error is not a terminal: no progress line

    nlohmann::json summary = nlohmann::json::parse(readFile(dir / "out" / "summary.json"));
    EXPECT_EQ(summary["velk2_version"], "0.1.0");
    EXPECT_EQ(summary["seed"], 5);
    EXPECT_EQ(summary["duration"], 1.5);
    // 1.5 s in steps of 0.03 s, the smaller of the two link delays, makes 50.
    EXPECT_EQ(summary["steps"], 50);
    // The hash is of the scenario file's text as it stands; --seed and --duration do not enter it.
    EXPECT_EQ(summary["scenario"]["fnv1a64"], sim::fnv1a64Hex(scenarioText));
    EXPECT_EQ(summary["scenario"]["name"], "two hops");
    EXPECT_EQ(summary["command_line"],
              (nlohmann::json{program, "s.json", "--out", "out", "--seed", "5", "--duration", "1.5",
                              "--every", "10"}));
    ASSERT_EQ(summary["connections"].size(), 2u);
    const nlohmann::json& tcp = summary["connections"][0];
    EXPECT_EQ(tcp["name"], "bulk");
    EXPECT_EQ(tcp["variant"], "reno");
    EXPECT_TRUE(tcp["completion"].is_null());  // 2 MB cannot cross 2 Mb/s in 1.5 s
    EXPECT_GT(tcp["delivered"].get<double>(), 0.0);
    EXPECT_TRUE(tcp["retransmitted"].is_number());
    EXPECT_TRUE(summary["connections"][1]["retransmitted"].is_null());  // udp
    // Each of the two bidirectional links of the scenario becomes two one-way links, the reverse
    // right after the forward one: 1->2, 2->1, 2->3, 3->2. Index 2 is therefore the bottleneck
    // 2->3.
    ASSERT_EQ(summary["links"].size(), 4u);
    const nlohmann::json& neck = summary["links"][2];
    EXPECT_EQ(neck["from"], 2);
    EXPECT_EQ(neck["to"], 3);
    EXPECT_GT(neck["utilisation"].get<double>(), 0.5);
    // The margin allows for rounding in the summed doubles when the link is busy all the time.
    EXPECT_LE(neck["utilisation"].get<double>(), 1.0 + 1e-9);
    // The scenario's buffer of 10kB is 10000 bytes, kB being decimal; 64KiB on the other link is
    // the binary unit.
    EXPECT_LE(neck["max_buffer"].get<int>(), 10000);

    // 50 steps sampled every 10: rows at steps 10, 20, ..., 50, four links each.
    std::string links = readFile(dir / "out" / "links.csv");
    // One header line plus 5 sampled steps of 4 links: 21 lines.
    EXPECT_EQ(std::count(links.begin(), links.end(), '\n'), 1 + 5 * 4);

    // The table names the bottleneck and every connection.
    EXPECT_NE(outcome.out.find("bulk"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("2->3"), std::string::npos) << outcome.out;
    EXPECT_EQ(runSim(dir, "s.json --out quiet --quiet").out, "");
}

TEST(Cli, PlotWithoutGnuplotSaysSoAndStillWritesTheData) {
    TestDir dir;
    writeFile(dir / "s.json", scenarioText);
    // With a PATH that leads nowhere gnuplot cannot be found, even on a machine that has it. That
    // is no failure of the run: status 0, and the notice appears in spite of --quiet.
    Outcome outcome = runSim(dir, "s.json --out out --plot --quiet", {"PATH=/nonexistent"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err,
              "velk2-sim: gnuplot not found, no plots drawn (install gnuplot-nox); the data files "
              "are written\n");
    EXPECT_EQ(filesIn(dir / "out"), (std::set<std::string>{"apps.csv", "flows.csv", "links.csv", "summary.json"}));
}

// Ctrl-C while gnuplot draws (here a gnuplot that never ends) kills it: the
// run ends with 130 and no figure, the data files written.
TEST(Cli, ASignalWhilePlottingKillsGnuplot) {
    TestDir dir;
    writeFile(dir / "s.json", scenarioText);
    std::filesystem::create_directory(dir / "bin");
    // exec makes the sleep take over the shell's process, so killing the process that velk2-sim
    // started ends the sleep as well and leaves no orphan behind.
    writeFile(dir / "bin" / "gnuplot", "#!/bin/sh\nexec sleep 600\n");
    std::filesystem::permissions(dir / "bin" / "gnuplot", std::filesystem::perms::owner_all);
    std::string path = "PATH=" + (dir / "bin").string() + ":/usr/bin:/bin";
    // Forked by hand because the test needs the process id while the run is still going, to send
    // it the signal.
    pid_t child = fork();
    if (child == 0) {
        // The child leaves with _exit, not exit, so that it neither flushes the output buffers
        // copied from the test process nor runs its exit handlers.
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        // putenv keeps the pointer instead of copying the text, so path has to stay alive until
        // execl.
        putenv(path.data());
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(program, program, "s.json", "--out", "out", "--plot", "--quiet", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // Waits at most 20 s for the summary. If it never appears the test goes on, and the check of
    // the files at the end fails.
    auto start = std::chrono::steady_clock::now();
    // The data files are written before gnuplot starts.
    while (!std::filesystem::exists(dir / "out" / "summary.json") &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Time for the run to get from its last data file to waiting on gnuplot; a signal sent earlier
    // would not test the plotting phase.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(child, SIGINT);
    auto signalled = std::chrono::steady_clock::now();
    int status = 0;
    // Polls with WNOHANG, which returns 0 while the child runs, so that a hanging run fails the
    // test after 10 s instead of blocking it. The child is then killed and reaped before the test
    // gives up.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() - signalled > std::chrono::seconds(10)) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "velk2-sim went on waiting for gnuplot after SIGINT";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The run must end by its own exit, not be killed by the signal; 130 is the shell's convention
    // of 128 plus SIGINT's number, 2.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    // Far below the 600 s of the sleep, so the run cannot have waited for it to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(1));
    EXPECT_EQ(filesIn(dir / "out"), (std::set<std::string>{"apps.csv", "flows.csv", "links.csv", "summary.json"}));
}

TEST(Cli, PlotDrawsThreeFigures) {
    // command -v is run by the shell and gives a status other than 0 if gnuplot is not on PATH.
    if (std::system("command -v gnuplot > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "gnuplot not found on PATH; install gnuplot-nox to test the plots";
    TestDir dir;
    writeFile(dir / "s.json", scenarioText);
    Outcome outcome = runSim(dir, "s.json --out out --plot");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // The whole set is compared, so a plotting script or temporary file left in the directory
    // would fail here.
    EXPECT_EQ(filesIn(dir / "out"),
              (std::set<std::string>{"apps.csv", "flows.csv", "links.csv", "summary.json", "windows.png",
                                     "buffers.png", "goodput.png"}));
    for (const char* name : {"windows.png", "buffers.png", "goodput.png"}) {
        std::string png = readFile(dir / "out" / name);
        EXPECT_GT(png.size(), 2000u) << name;
        // The eight bytes with which a PNG file starts; together with the size this tells a drawn
        // figure from an empty or text file.
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << name;
    }
    EXPECT_NE(outcome.out.find("out/windows.png"), std::string::npos) << outcome.out;
}

}  // namespace
