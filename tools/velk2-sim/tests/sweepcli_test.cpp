// velk2-sim sweep and collect as a user runs them: a failed run is a row with
// its error and the others go on, a complete run is not run again, and a bad
// command line or sweep file gets one line.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runsim.h"
#include "testdir.h"

namespace {

// Both transfers fit easily into the 2 s, so a run of this scenario as it stands counts two
// completed connections.
const char* const baseScenario = R"({"duration": "2s",
  "dumbbell": {"pairs": 2,
    "access": {"rate": "100Mbps", "delay": "30ms", "buffer": "1MB"},
    "bottleneck": {"rate": "10Mbps", "delay": "30ms", "buffer": "100kB"},
    "connection": {"kind": "tcp", "name": "bulk", "start": 0, "bytes": "50kB"}}})";

// One sound run and three that fail: by the parser (one with quotes in its
// line) and by the library.
const char* const sweepText = R"({"scenario": "base.json", "list": [
    {"dumbbell.pairs": 2},
    {"dumbbell.pairs": 0},
    {"dumbbell.connection.kind": "sctp"},
    {"dumbbell.bottleneck.delay": "20ms"}
  ]})";

// A line break at the end of the text adds no empty entry, and an empty text gives an empty list,
// so the size is the number of lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> list;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) list.push_back(line);
    return list;
}

// The two files go side by side because the sweep names its scenario as base.json, relative to its
// own folder.
void writeSweep(const TestDir& dir, const std::string& sweep = sweepText) {
    writeFile(dir / "base.json", baseScenario);
    writeFile(dir / "s.json", sweep);
}

// The tests compare this number before and after a command to see whether a file was replaced. A
// file that cannot be looked up gives 0.
ino_t inodeOf(const std::filesystem::path& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

TEST(SweepCli, AFailedRunIsARowWithItsErrorAndTheOthersGoOn) {
    TestDir dir;
    writeSweep(dir);
    Outcome outcome = runSim(dir, "sweep s.json --out out --jobs 2");
    // One run succeeds, but the failure of the others still makes the whole command exit with 1.
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    // Only the last line is compared, as lines about the single runs may come before it.
    EXPECT_EQ(lines(outcome.err).back(),
              "velk2-sim: collect: 4 runs: 1 done, 3 failed, 0 not run; " + (dir / "out" / "sweep.csv").string());

    std::vector<std::string> csv = lines(readFile(dir / "out" / "sweep.csv"));
    // The header and one row for each of the four runs, failed ones included.
    ASSERT_EQ(csv.size(), 5u);
    // rfind with position 0 can match at the start alone, so this is a prefix test. The parameter
    // columns are sorted by path: the list begins with pairs, yet the delay has the first column.
    EXPECT_EQ(csv[0].rfind("run,dumbbell.bottleneck.delay,dumbbell.connection.kind,dumbbell.pairs,seed,"
                           "status,error,velk2_version,build_commit,simulated_time,steps,delivered,retransmitted,dropped,"
                           "max_utilisation,connections,completed,goodput_mean,jain,fct_mean,",
                           0),
              0u)
        << csv[0];
    // The two empty cells are the delay and the kind, which this entry does not set. After them
    // come 2 pairs, seed 1, the status and an empty error.
    EXPECT_EQ(csv[1].rfind("pairs=2_seed=1,,,2,1,done,,", 0), 0u) << csv[1];
    const char* const failed[][2] = {
        {"pairs=0_seed=1", "dumbbell.pairs: must be between 1 and 999"},
        {"kind=sctp_seed=1",
         "dumbbell.connection.kind: unknown kind \"sctp\" (expected \"tcp\" or \"udp\")"},
        {"delay=20ms_seed=1", "dumbbell.bottleneck: API ERROR: add_link: propdelay 0.02 < 0.03"},
    };
    // The same errors as they stand in a CSV cell. The one with quotes in it is quoted as a whole
    // and its inner quotes are doubled, while the other two have neither commas nor quotes and
    // stay bare.
    const char* const quotedErrors[] = {
        "dumbbell.pairs: must be between 1 and 999",
        "\"dumbbell.connection.kind: unknown kind \"\"sctp\"\" (expected \"\"tcp\"\" or \"\"udp\"\")\"",
        "dumbbell.bottleneck: API ERROR: add_link: propdelay 0.02 < 0.03"};
    for (int i = 0; i < 3; ++i) {
        // csv[0] is the header and csv[1] the run that succeeded, so the failures start at 2.
        const std::string& row = csv[2 + i];
        EXPECT_EQ(row.rfind(failed[i][0], 0), 0u) << row;
        EXPECT_NE(row.find(std::string(",failed,") + quotedErrors[i] + ","), std::string::npos) << row;
        // error.txt keeps the message as it was, without the CSV quoting, and ends it with a line
        // break.
        EXPECT_EQ(readFile(dir / "out" / failed[i][0] / "error.txt"), std::string(failed[i][1]) + "\n");
    }
    nlohmann::json summary = nlohmann::json::parse(readFile(dir / "out" / "pairs=2_seed=1" / "summary.json"));
    EXPECT_EQ(summary["overall"]["completed"], 2);
    EXPECT_TRUE(csv[1].find(",2,2,") != std::string::npos) << csv[1];  // connections, completed
}

TEST(SweepCli, ARerunSkipsCompleteRunsAndRedoesChangedOrInterruptedOnes) {
    TestDir dir;
    writeSweep(dir);
    ASSERT_EQ(runSim(dir, "sweep s.json --out out --jobs 1").status, 1);
    std::filesystem::path done = dir / "out" / "pairs=2_seed=1";
    ino_t first = inodeOf(done / "summary.json");

    // Lists the runs that are due, in the order of the sweep, by asking for their command lines
    // without running them. It depends on a line ending in the quoted folder: from the last slash
    // on, the name is taken without the closing quote, so '/t/out/seed=1' gives seed=1. Lines that
    // end in --reuse-any would not fit and are checked separately below.
    auto emitted = [&] {
        Outcome outcome = runSim(dir, "sweep s.json --out out --emit");
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        std::vector<std::string> folders;
        for (const std::string& line : lines(outcome.out))
            folders.push_back(line.substr(line.rfind('/') + 1, line.size() - line.rfind('/') - 2));
        return folders;
    };
    // The failed ones only, and the one line of each runs the run where it is.
    std::vector<std::string> again = emitted();
    EXPECT_EQ(again, (std::vector<std::string>{"pairs=0_seed=1", "kind=sctp_seed=1", "delay=20ms_seed=1"}));
    Outcome emit = runSim(dir, "sweep s.json --out out --emit");
    std::string line = "'";
    line += program;
    // The program and the folder are each in single quotes, so a shell takes a path with blanks as
    // one word.
    line += "' sweep-run '" + (dir / "out" / "pairs=0_seed=1").string() + "'";
    EXPECT_EQ(lines(emit.out)[0], line);

    // A complete run asked for again is left as it is.
    EXPECT_EQ(runSim(dir, "sweep-run out/pairs=2_seed=1").status, 0);
    EXPECT_EQ(inodeOf(done / "summary.json"), first);
    // The status is 1 again because the three bad runs are tried once more and fail, while the
    // complete one keeps its file.
    EXPECT_EQ(runSim(dir, "sweep s.json --out out --jobs 2").status, 1);
    EXPECT_EQ(inodeOf(done / "summary.json"), first);

    // An interrupted run is not complete.
    std::string summary = readFile(done / "summary.json");
    std::size_t flag = summary.find("\"interrupted\": false");
    ASSERT_NE(flag, std::string::npos);
    // 20 is the length of the text searched for, so the rest of the summary follows unchanged
    // after the new value.
    writeFile(done / "summary.json", summary.substr(0, flag) + "\"interrupted\": true" + summary.substr(flag + 20));
    // The three failed runs and the one just marked as interrupted.
    EXPECT_EQ(emitted().size(), 4u);
    // Putting the old text back makes the run complete again, so what counts is what the file
    // says.
    writeFile(done / "summary.json", summary);
    EXPECT_EQ(emitted().size(), 3u);

    // A run of another build, or another library version, is due again unless
    // any build will do; collect counts it done either way, and says which.
    for (const char* field : {"\"build_commit\": \"", "\"velk2_version\": \""}) {
        // The text searched for ends with the opening quote of the value, so after adding its
        // length, at is the value's first character and "other-" goes in front of it. Every pass
        // starts from the unchanged summary, so one field at a time differs.
        std::size_t at = summary.find(field);
        ASSERT_NE(at, std::string::npos) << field;
        at += std::strlen(field);
        writeFile(done / "summary.json", summary.substr(0, at) + "other-" + summary.substr(at));
        EXPECT_EQ(emitted().size(), 4u) << field;
        // Redone with a line that names it and the build that made it.
        const std::string said = runSim(dir, "sweep s.json --out out --emit").err;
        EXPECT_NE(said.find("velk2-sim: sweep: pairs=2_seed=1: made by velk2 "), std::string::npos)
            << said;
        EXPECT_NE(said.find("other-"), std::string::npos) << said;
        EXPECT_NE(said.find("run again (--reuse-any keeps it)"), std::string::npos) << said;
        Outcome any = runSim(dir, "sweep s.json --out out --emit --reuse-any");
        EXPECT_EQ(lines(any.out).size(), 3u) << field;
        // The last 13 characters are the folder's closing quote, a blank and the option. The
        // emitted command has to carry the option on, or sweep-run would judge the run by its
        // build again.
        EXPECT_EQ(lines(any.out)[0].substr(lines(any.out)[0].size() - 13), "' --reuse-any") << field;
        // Unlike sweep, collect exits with 0 here although three of the runs have not succeeded.
        EXPECT_EQ(runSim(dir, "collect out").status, 0);
        EXPECT_NE(readFile(dir / "out" / "sweep.csv").find(",done,,"), std::string::npos);
        EXPECT_NE(readFile(dir / "out" / "sweep.csv").find("other-"), std::string::npos) << field;
    }
    writeFile(done / "summary.json", summary);
    EXPECT_EQ(emitted().size(), 3u);

    // A changed scenario changes its hash: every run is due again.
    std::string changed = sweepText;
    // The last closing brace ends the outermost object, so the text put before it becomes one more
    // member of the sweep.
    changed.insert(changed.rfind('}'), R"(, "set": {"duration": "1.5s"})");
    writeSweep(dir, changed);
    EXPECT_EQ(emitted().size(), 4u);
    // sweep-run takes the scenario from the run's folder. The emit just before has put the changed
    // one there, so the order of these two steps matters, and the 1.5 s below come from it.
    ASSERT_EQ(runSim(dir, "sweep-run out/pairs=2_seed=1").status, 0);
    EXPECT_NE(inodeOf(done / "summary.json"), first);
    EXPECT_EQ(nlohmann::json::parse(readFile(done / "summary.json"))["duration"], 1.5);
}

// Parameter cells keep their JSON types: a number in plain decimals (1e6 is
// 1000000, which sort -n orders), a string quoted (so "2" is not 2).
TEST(SweepCli, ParameterColumnsKeepTheirJsonTypes) {
    TestDir dir;
    writeFile(dir / "base.json", baseScenario);
    writeFile(dir / "s.json", R"({"scenario": "base.json", "list": [
        {"dumbbell.bottleneck.buffer": 1e6, "name": "2"},
        {"duration": 1.25, "name": "a,b"},
        {"dumbbell.bottleneck.buffer": "300kB", "name": "x"}]})");
    // These three entries are all valid, so the sweep exits with 0 here.
    ASSERT_EQ(runSim(dir, "sweep s.json --out out --jobs 2").status, 0);
    std::vector<std::string> csv = lines(readFile(dir / "out" / "sweep.csv"));
    ASSERT_EQ(csv.size(), 4u);
    EXPECT_EQ(csv[0].rfind("run,dumbbell.bottleneck.buffer,duration,name,seed,", 0), 0u) << csv[0];
    // The cells are buffer, duration, name, seed and status. A parameter that an entry does not
    // set leaves its cell empty, and the quotes around "a,b" keep its comma from starting a new
    // cell.
    const char* const cells[] = {",1000000,,\"2\",1,done,", ",,1.25,\"a,b\",1,done,", ",\"300kB\",,\"x\",1,done,"};
    for (int i = 0; i < 3; ++i) EXPECT_NE(csv[1 + i].find(cells[i]), std::string::npos) << csv[1 + i];
}

// A cancelled job (Slurm sends SIGTERM) stops its run, which writes what it
// has; the run counts as failed and is due again.
TEST(SweepCli, ARunStoppedBySigtermIsRecordedAndDueAgain) {
    TestDir dir;
    std::string endless = baseScenario;
    // Replaces the four characters "2s" with their quotes. A million simulated seconds keep the
    // run going until the signal comes.
    endless.replace(endless.find("\"2s\""), 4, "\"1e6s\"");
    writeFile(dir / "base.json", endless);
    writeFile(dir / "s.json", R"({"scenario": "base.json"})");
    // --emit prepares the run's folder without running it, which sweep-run needs. With no
    // parameters and no seed given, the folder is named seed=1.
    Outcome emit = runSim(dir, "sweep s.json --out out --emit");
    ASSERT_EQ(emit.status, 0) << emit.err;
    std::string folder = (dir / "out" / "seed=1").string();

    // runSim returns after its child has ended, so the test forks here itself to have a process it
    // can signal. This child stays in the working directory of the test and gets the folder's path
    // from dir.
    pid_t child = fork();
    if (child == 0) {
        execl(program, program, "sweep-run", folder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // Gives the child time to start the program and begin the run. A signal that arrived before
    // the program handles it would kill the process, and WIFEXITED below would be false.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(child, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(runTimeLimitSeconds);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // No process group was made for this child, so the kill goes to the one process. FAIL
            // then leaves the test, after the wait has reaped it.
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "sweep-run did not stop";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(WIFEXITED(status));
    // The program catches the signal and ends by itself, so there is an exit status to compare and
    // not a signal number.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(readFile(dir / "out" / "seed=1" / "error.txt"), "interrupted before the end\n");
    // An interrupted run leaves both files: error.txt, which makes it count as failed, and a
    // summary of the part it simulated.
    nlohmann::json summary = nlohmann::json::parse(readFile(dir / "out" / "seed=1" / "summary.json"));
    EXPECT_EQ(summary["interrupted"], true);
    EXPECT_LT(summary["simulated_time"].get<double>(), 1e6);
    EXPECT_EQ(lines(runSim(dir, "sweep s.json --out out --emit").out).size(), 1u);
}

TEST(SweepCli, BadCommandLinesAndSweepFilesGetOneLine) {
    const std::string usage =
        "usage: velk2-sim sweep SWEEP.json --out DIR [--jobs N | --emit] [--reuse-any]\n"
        "       velk2-sim collect DIR\n"
        "       velk2-sim sweep-run DIR/RUN [--reuse-any]\n";
    struct Row {
        const char* why;
        std::string arguments;
        int status;
        std::string err;
    };
    // A bad command line is answered with the message and the usage, a problem with a file or
    // folder with the message alone. The status is 2 except where collect finds no sweep to read,
    // which gives 1.
    const Row rows[] = {
        {"no sweep file", "sweep --out out", 2, "velk2-sim: no sweep file\n" + usage},
        {"no --out", "sweep s.json", 2, "velk2-sim: sweep needs --out DIR\n" + usage},
        {"no jobs", "sweep s.json --out out --jobs 0", 2,
         "velk2-sim: --jobs: \"0\" is not a count of at least 1\n" + usage},
        {"emit runs nothing", "sweep s.json --out out --emit --jobs 2", 2,
         "velk2-sim: --emit runs nothing: no --jobs with it\n" + usage},
        {"a bad sweep file", "sweep bad.json --out out", 2,
         "velk2-sim: bad.json: grid.dumbbell.pair: has no values\n"},
        {"a sweep file that is not there", "sweep absent.json --out out", 2,
         "velk2-sim: cannot read absent.json: No such file or directory\n"},
        {"collect without a directory", "collect", 2,
         "velk2-sim: collect needs one sweep directory\n" + usage},
        {"collect where no sweep ran", "collect elsewhere", 1,
         "velk2-sim: cannot read elsewhere/sweep.json: No such file or directory (not the --out of a "
         "sweep?)\n"},
        {"a run that was never prepared", "sweep-run elsewhere", 2,
         "velk2-sim: elsewhere is not a prepared run (no scenario.json)\n"},
    };
    for (const Row& row : rows) {
        // A new directory for each row, so that an out folder left by one cannot affect the check
        // of the next.
        TestDir dir;
        writeSweep(dir);
        writeFile(dir / "bad.json", R"({"scenario": "base.json", "grid": {"dumbbell.pair": []}})");
        Outcome outcome = runSim(dir, row.arguments);
        EXPECT_EQ(outcome.status, row.status) << row.why;
        EXPECT_EQ(outcome.err, row.err) << row.why;
        // A refused command must not leave an output folder behind.
        EXPECT_FALSE(std::filesystem::exists(dir / "out")) << row.why;
    }
}

}  // namespace

namespace {

// The cells of a CSV line without quoted commas.
std::vector<std::string> cellsOf(const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
    // getline gives nothing after a final comma, so the empty last cell is added by hand: "a,b,"
    // has three cells. Without it, counting from the end would be off by one.
    if (!line.empty() && line.back() == ',') cells.push_back("");
    return cells;
}

// Past summaryConnectionLimit connections summary.json lists none but their
// totals, which sweep.csv then takes: the same sums as flows.csv has.
TEST(SweepCli, SummariesPastTheListLimitGiveTheSameTotals) {
    TestDir dir;
    // 999 pairs of a congested dumbbell, so that TCP resends, and one or two more.
    writeFile(dir / "base.json", R"({"duration": "2s",
      "dumbbell": {"pairs": 999,
        "access": {"rate": "100Mbps", "delay": "30ms", "buffer": "1MB"},
        "bottleneck": {"rate": "10Mbps", "delay": "30ms", "buffer": "5kB"},
        "connection": {"kind": "tcp", "start": 0, "bytes": "2kB"}},
      "connections": []})");
    // The entries replace the empty list of connections in the base, so the runs have 1000 and
    // 1001 connections, one on each side of the limit.
    writeFile(dir / "s.json", R"({"scenario": "base.json", "list": [
      {"connections": [{"kind": "udp", "from": 1001, "to": 2001, "start": 0, "bytes": "5kB",
                                        "rate": "1Mbps"}]},
      {"connections": [{"kind": "udp", "from": 1001, "to": 2001, "start": 0, "bytes": "5kB",
                                        "rate": "1Mbps"},
                                       {"kind": "tcp", "from": 1002, "to": 2002, "start": 0, "bytes": "3kB"}]}]})");
    ASSERT_EQ(runSim(dir, "sweep s.json --out out --jobs 2").status, 0);
    std::vector<std::string> csv = lines(readFile(dir / "out" / "sweep.csv"));
    ASSERT_EQ(csv.size(), 3u);
    // Counted from the end: the parameter's cells (quoted JSON) hold commas.
    std::vector<std::string> header = cellsOf(csv[0]);
    // The distance of a column from the end of the header, 1 for the last one. If delivered is at
    // 15 of 20 columns, this is 5, and in a row split into 24 cells by the commas of its parameter
    // it is found at 24 - 5 = 19. A name that is not in the header gives 0, and the at() below
    // throws.
    auto fromEnd = [&](const char* name) {
        return static_cast<std::size_t>(header.end() - std::find(header.begin(), header.end(), name));
    };
    for (std::size_t row = 1; row <= 2; ++row) {
        std::vector<std::string> cells = cellsOf(csv[row]);
        // The run's name comes before the parameter cell, so it can be taken from the front, and
        // it is the folder's name too.
        const std::filesystem::path run = dir / "out" / cells[0];
        // Row 1 has 1000 connections, the most that are still listed, and row 2 has 1001.
        std::size_t count = 999 + row;
        nlohmann::json summary = nlohmann::json::parse(readFile(run / "summary.json"));
        EXPECT_EQ(summary["overall"]["connections"], count);
        if (count <= 1000) {
            EXPECT_EQ(summary["connections"].size(), count);
            EXPECT_FALSE(summary.contains("connections_in"));
            EXPECT_FALSE(summary.contains("connection_totals"));
        } else {
            EXPECT_FALSE(summary.contains("connections"));
            EXPECT_EQ(summary["connections_in"], "flows.csv");
            EXPECT_EQ(summary["connection_totals"]["connections"], count);
        }
        std::int64_t delivered = 0, resent = 0;
        std::vector<std::string> flows = lines(readFile(run / "flows.csv"));
        // A header and one line for each connection, so the list in flows.csv is complete even
        // where the summary has none.
        ASSERT_EQ(flows.size(), count + 1);
        for (std::size_t i = 1; i < flows.size(); ++i) {
            std::vector<std::string> flow = cellsOf(flows[i]);
            delivered += std::stoll(flow[9]);
            // An empty cell has to be skipped, because stoll throws on it.
            if (!flow[13].empty()) resent += std::stoll(flow[13]);
        }
        // With nothing resent, the last comparison would be 0 with 0 and show little.
        EXPECT_GT(resent, 0) << "the fixture should resend";
        // Compared as text, so the cell must be a plain whole number without quotes or decimals.
        EXPECT_EQ(cells.at(cells.size() - fromEnd("delivered")), std::to_string(delivered)) << cells[0];
        EXPECT_EQ(cells.at(cells.size() - fromEnd("retransmitted")), std::to_string(resent)) << cells[0];
    }
}

}  // namespace
