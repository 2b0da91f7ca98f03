// What velk2-sim leaves in --out: how many rows, totals that never wrap, and
// no file that failed, half written or left from an earlier run.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "runsim.h"
#include "testdir.h"

namespace {

// Two hops and two connections, quiet after a few seconds: a long run is cheap.
const char* const scenarioText = R"({
  "seed": 11,
  "duration": "3s",
  "nodes": [1, 2, 3],
  "links": [
    {"from": 1, "to": 2, "rate": "10Mbps", "delay": "30ms", "buffer": "64KiB", "bidirectional": true},
    {"from": 2, "to": 3, "rate": "2Mbps", "delay": "40ms", "buffer": "10kB", "bidirectional": true}
  ],
  "connections": [
    {"kind": "tcp", "from": 1, "to": 3, "start": 0, "bytes": "200kB"},
    {"kind": "udp", "from": 1, "to": 3, "start": "0.2s", "bytes": "100kB", "rate": "1.5Mbps"}
  ]
})";

// Counts newline characters, so a last line without one is not counted. The CSV checks below rely
// on the header and the rows each ending in a newline.
long lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

bool endsLikeAPng(const std::string& bytes) {
    // A whole end chunk of 12 bytes: a length of zero, the type IEND and its checksum. The
    // explicit 12 is needed because the literal starts with zero bytes, where a plain C string
    // would end at once.
    const std::string end("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    // The size is tested first: on a shorter string the subtraction in the last comparison would
    // wrap, and the signature could overlap the end chunk.
    return bytes.size() > 8 + end.size() && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 &&
           bytes.compare(bytes.size() - end.size(), end.size(), end) == 0;
}

// The shell's own lookup decides, so the answer follows the PATH the tests run with. A status of 0
// means that the name was found.
bool haveGnuplot() { return std::system("command -v gnuplot > /dev/null 2>&1") == 0; }

// A file system of a few kilobytes, so that the disk is full after them.
// Mounting needs privileges a test may not have: then mounted() is false.
class TinyDisk {
public:
    TinyDisk(std::filesystem::path path, const char* size) : path_(std::move(path)) {
        std::filesystem::create_directory(path_);
        // tmpfs takes its limit as a mount option and counts it in whole pages: with pages of 4
        // KiB, "48k" is room for 12 pages, and even a short file takes one of them.
        std::string options = std::string("size=") + size;
        mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        // The reason is copied right after the failed call, since a later library call may
        // overwrite errno. It stays empty when the mount succeeded.
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~TinyDisk() {
        // MNT_DETACH takes the mount out of the tree at once, even if something still has a file
        // open on it. The tests declare the disk after their TestDir, so it is unmounted before
        // the TestDir is destroyed.
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same path a second time when it is destroyed.
    TinyDisk(const TinyDisk&) = delete;
    TinyDisk& operator=(const TinyDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string why_;
};

TEST(Outputs, DefaultSamplingKeepsEachSeriesWithinTenThousandRows) {
    struct Row {
        const char* duration;
        long rows;  // per series
        const char* why;
    };
    const Row rows[] = {
        {"3s", 100, "100 steps: every step"},
        {"300s", 10000, "10 000 steps: still every step"},
        {"600s", 10000, "20 000 steps: every second step"},
        {"600.06s", 6668, "20 002 steps: every third, and the last step"},
    };
    for (const Row& row : rows) {
        TestDir dir;
        writeFile(dir / "s.json", scenarioText);
        Outcome outcome = runSim(dir, std::string("s.json --out out --quiet --duration ") + row.duration);
        ASSERT_EQ(outcome.status, 0) << row.why << ": " << outcome.err;
        EXPECT_EQ(lines(readFile(dir / "out" / "links.csv")), 1 + 4 * row.rows) << row.why;
        // A connection has rows only while it runs, sampled as the links are.
        long apps = lines(readFile(dir / "out" / "apps.csv"));
        EXPECT_LE(apps, 1 + 2 * row.rows) << row.why;
        EXPECT_GT(apps, 1) << row.why;
    }
}

TEST(Outputs, AnEarlierRunsFilesThatThisRunDoesNotWriteAreRemoved) {
    TestDir dir;
    writeFile(dir / "s.json", scenarioText);
    std::filesystem::create_directories(dir / "out" / "buffers.png");  // a directory is not a file of a run
    for (const char* name : {"windows.png", "goodput.png", "summary.json", "notes.txt", "old.png"})
        writeFile(dir / "out" / name, "from before");
    Outcome outcome = runSim(dir, "s.json --out out --quiet");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(filesIn(dir / "out"), (std::set<std::string>{"apps.csv", "flows.csv", "links.csv", "summary.json",
                                                           "buffers.png", "notes.txt", "old.png"}));
    EXPECT_NE(readFile(dir / "out" / "summary.json"), "from before");
}

// A run killed by SIGKILL leaves its temporaries; the next run into the same
// directory removes those of processes that are gone, and only those.
TEST(Outputs, TemporariesOfDeadRunsAreRemoved) {
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    std::string dead = std::to_string(gone), alive = std::to_string(getpid());
    TestDir dir;
    writeFile(dir / "s.json", scenarioText);
    std::filesystem::create_directory(dir / "out");
    for (std::string name : {".apps.csv.tmp-" + dead, ".summary.json.tmp-" + dead, ".links.csv.tmp-" + alive,
                             ".notes.txt.tmp-" + dead, ".apps.csv.tmp-x" + dead})
        writeFile(dir / "out" / name, "half");
    ASSERT_EQ(runSim(dir, "s.json --out out --quiet").status, 0);
    EXPECT_EQ(filesIn(dir / "out"),
              (std::set<std::string>{"apps.csv", "flows.csv", "links.csv", "summary.json", ".links.csv.tmp-" + alive,
                                     ".notes.txt.tmp-" + dead, ".apps.csv.tmp-x" + dead}));
}

TEST(Outputs, AFullDiskIsAnErrorWithItsReasonAndLeavesNoFileBehind) {
    TestDir dir;
    writeFile(dir / "s.json", scenarioText);
    TinyDisk disk(dir / "disk", "64k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.why() << ")";
    // An old data file under a name the run uses: it must be gone after the failure too, or it
    // would pass for a result of this run. The user's notes must survive.
    writeFile(dir / "disk" / "apps.csv", "from before");
    writeFile(dir / "disk" / "notes.txt", "the user's");
    // 2000 steps of four links: far more than 64 kB of rows.
    Outcome outcome = runSim(dir, "s.json --out disk --duration 60 --every 1");
    EXPECT_EQ(outcome.status, 1);
    // The whole of stderr is compared, so a second message would fail the test. The path is shown
    // as --out gave it, relative to the directory of the run.
    EXPECT_EQ(outcome.err, "velk2-sim: cannot write disk/links.csv: No space left on device\n");
    EXPECT_EQ(outcome.out, "");  // nothing is listed as written
    EXPECT_EQ(filesIn(dir / "disk"), (std::set<std::string>{"notes.txt"}));
}

TEST(Outputs, APlotThatDoesNotFitIsAnErrorAndOnlyWholeFiguresAreListed) {
    if (!haveGnuplot()) GTEST_SKIP() << "gnuplot not found on PATH; install gnuplot-nox to test the plots";
    TestDir dir;
    writeFile(dir / "s.json", scenarioText);
    // Room for the data files (a page each) and about one figure.
    TinyDisk disk(dir / "disk", "48k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.why() << ")";
    Outcome outcome = runSim(dir, "s.json --out disk --every 25 --plot");
    EXPECT_EQ(outcome.status, 1) << outcome.err;

    std::string line = outcome.err;
    std::size_t name = line.find("disk/"), end = line.find(": No space left on device\n");
    ASSERT_TRUE(line.rfind("velk2-sim: cannot write disk/", 0) == 0 && end != std::string::npos &&
                end + 26 == line.size())
        << line;
    std::string failed = line.substr(name + 5, end - name - 5);
    EXPECT_FALSE(std::filesystem::exists(dir / "disk" / failed)) << failed;
    EXPECT_EQ(outcome.out.find(failed), std::string::npos) << outcome.out;

    std::set<std::string> expected{"apps.csv", "flows.csv", "links.csv", "summary.json"};
    std::size_t plots = outcome.out.find("plots:");
    std::istringstream listed(plots == std::string::npos ? "" : outcome.out.substr(plots + 6));
    for (std::string path; listed >> path;) {
        std::string figure = path.substr(path.find('/') + 1);
        EXPECT_TRUE(endsLikeAPng(readFile(dir / "disk" / figure))) << figure;
        expected.insert(figure);
    }
    EXPECT_EQ(filesIn(dir / "disk"), expected);  // no temporary left either
}

TEST(Outputs, PathsInACycleGetOneWarningLine) {
    TestDir dir;
    // The paths are 1->2->3, 2->3->1 and 3->1->2, so each link is fed by another and no order puts
    // all of them after their feeders.
    writeFile(dir / "s.json", R"({"duration": 1, "nodes": [1, 2, 3],
        "links": [
          {"from": 1, "to": 2, "rate": 1e6, "delay": 0.03, "buffer": 1e5},
          {"from": 2, "to": 3, "rate": 1e6, "delay": 0.03, "buffer": 1e5},
          {"from": 3, "to": 1, "rate": 1e6, "delay": 0.03, "buffer": 1e5}
        ],
        "connections": [
          {"kind": "udp", "from": 1, "to": 3, "start": 0, "bytes": 1000, "rate": 1e4},
          {"kind": "udp", "from": 2, "to": 1, "start": 0, "bytes": 1000, "rate": 1e4},
          {"kind": "udp", "from": 3, "to": 2, "start": 0, "bytes": 1000, "rate": 1e4}
        ]})");
    Outcome outcome = runSim(dir, "s.json --quiet");
    EXPECT_EQ(outcome.status, 0);
    // The warning comes out in spite of --quiet, and the status stays 0: the run is still valid.
    EXPECT_EQ(outcome.err,
              "velk2-sim: warning: the connections' paths feed links in a cycle, so these hops "
              "read the link before them a step late: 1->2 (fed by 3->1)\n");
}

// Only passes with a library whose counters are 64-bit inside: the getters
// then wrap, and the runner's totals must not.
TEST(Outputs, OneConnectionPastFourGigabytesNeverWraps) {
    constexpr std::int64_t bytes = 5'000'000'000;  // past 2^32
    TestDir dir;
    writeFile(dir / "s.json", R"({"duration": "400s", "nodes": [1, 2],
        "links": [{"from": 1, "to": 2, "rate": "100Gbps", "delay": "30ms", "buffer": "1GB",
                   "bidirectional": true}],
        "connections": [{"kind": "tcp", "from": 1, "to": 2, "start": 0, "bytes": "5GB"}]})");
    Outcome outcome = runSim(dir, "s.json --out out --quiet");
    ASSERT_EQ(outcome.status, 0) << outcome.err;

    nlohmann::json connection =
        nlohmann::json::parse(readFile(dir / "out" / "summary.json"))["connections"][0];
    EXPECT_EQ(connection["bytes"], bytes);
    EXPECT_EQ(connection["delivered"], bytes);
    EXPECT_TRUE(connection["completion"].is_number());
    EXPECT_EQ(connection["retransmitted"], 0);  // nothing is lost on this link

    // Every cumulative column only grows, and ends at the whole transfer.
    std::istringstream rows(readFile(dir / "out" / "apps.csv"));
    std::string row;
    std::getline(rows, row);
    const int cumulative[] = {4, 5, 6, 7, 9};  // sent, received, sent_sn, acked, received_sn
    std::int64_t last[10] = {};
    long count = 0;
    while (std::getline(rows, row)) {
        std::vector<std::string> fields;
        std::istringstream cells(row);
        for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
        ASSERT_EQ(fields.size(), 11u) << row;
        for (int f : cumulative) {
            std::int64_t value = std::stoll(fields[f]);
            ASSERT_GE(value, last[f]) << "column " << f + 1 << " stepped back: " << row;
            last[f] = value;
        }
        ++count;
    }
    EXPECT_GT(count, 1000);
    for (int f : cumulative) EXPECT_EQ(last[f], bytes) << "column " << f + 1;
}

}  // namespace
