// The time series a run writes (--series, --gzip): which files, what rows,
// and the per-flow results and summary the same in every mode.

#include <gtest/gtest.h>
#include <zlib.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runsim.h"
#include "testdir.h"

namespace {

// A short transfer that finishes early and a UDP stream starting at 0.5 s.
const char* const scenarioText = R"({"seed": 4, "duration": "3s", "nodes": [1, 2, 3],
  "links": [
    {"from": 1, "to": 2, "rate": "10Mbps", "delay": "30ms", "buffer": "64KiB", "bidirectional": true},
    {"from": 2, "to": 3, "rate": "5Mbps", "delay": "40ms", "buffer": "20kB", "bidirectional": true}],
  "connections": [
    {"kind": "tcp", "name": "short", "from": 1, "to": 3, "start": 0, "bytes": "30kB"},
    {"kind": "udp", "name": "late", "from": 1, "to": 3, "start": "0.5s", "bytes": "2MB", "rate": "1Mbps"}]})";

// Inflates the data in pieces of 16 KiB until inflate returns something other than Z_OK. Data that
// is cut short ends the loop too, with an error in place of Z_STREAM_END, so the check after the
// loop fails and the text so far is returned.
std::string gunzip(const std::string& packed) {
    z_stream stream{};
    // 15 asks for the largest window, and the added 16 makes zlib expect a gzip header and trailer
    // instead of its own.
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    std::string text;
    char buffer[1 << 14];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        // avail_out is the room left over: with 384 of 16384 bytes unused, 16000 are appended.
        text.append(buffer, sizeof buffer - stream.avail_out);
    }
    EXPECT_EQ(result, Z_STREAM_END) << "not one whole gzip stream";
    inflateEnd(&stream);
    return text;
}

// summary.json but the command line, which names the options.
nlohmann::json summaryOf(const TestDir& dir, const std::string& out) {
    nlohmann::json summary = nlohmann::json::parse(readFile(dir / out / "summary.json"));
    summary.erase("command_line");
    return summary;
}

TEST(Series, TheOptionsChooseTheFilesAndChangeNoResult) {
    struct Row {
        const char* options;
        std::set<std::string> files;
    };
    // The rows share one output folder, so their order matters: the second must lose the apps.csv
    // and links.csv of the first, and the fourth must replace the plain files with packed ones.
    const Row rows[] = {
        {"", {"apps.csv", "flows.csv", "links.csv", "summary.json"}},
        {"--series none", {"flows.csv", "summary.json"}},
        {"--series=apps", {"apps.csv", "flows.csv", "summary.json"}},
        {"--series links,apps --gzip", {"apps.csv.gz", "flows.csv.gz", "links.csv.gz", "summary.json"}},
        {"--series links --gzip", {"flows.csv.gz", "links.csv.gz", "summary.json"}},
    };
    TestDir dir;
    writeFile(dir / "s.json", scenarioText);
    // This run with default options is the reference that the rows below are compared with, byte
    // for byte after unpacking.
    ASSERT_EQ(runSim(dir, "s.json --out plain --quiet").status, 0);
    for (const Row& row : rows) {
        Outcome outcome = runSim(dir, std::string("s.json --out out --quiet ") + row.options);
        ASSERT_EQ(outcome.status, 0) << row.options << ": " << outcome.err;
        EXPECT_EQ(filesIn(dir / "out"), row.files) << row.options;  // an earlier mode's files are gone
        EXPECT_EQ(summaryOf(dir, "out"), summaryOf(dir, "plain")) << row.options;
        for (const std::string& name : row.files) {
            if (name == "summary.json") continue;
            bool packed = name.ends_with(".gz");
            std::string text = readFile(dir / "out" / name);
            // Cuts the three characters of ".gz", so apps.csv.gz is compared with the plain
            // apps.csv.
            std::string plain = name.substr(0, packed ? name.size() - 3 : name.size());
            EXPECT_EQ(packed ? gunzip(text) : text, readFile(dir / "plain" / plain)) << row.options << " " << name;
        }
    }
}

TEST(Series, AConnectionHasRowsFromItsStartUntilItHasFinished) {
    TestDir dir;
    writeFile(dir / "s.json", scenarioText);
    // With --every 1 the rows can be counted against the number of steps in the summary.
    ASSERT_EQ(runSim(dir, "s.json --out out --quiet --every 1").status, 0);
    nlohmann::json summary = nlohmann::json::parse(readFile(dir / "out" / "summary.json"));
    const nlohmann::json& shortFlow = summary["connections"][0];
    ASSERT_TRUE(shortFlow["completion"].is_number()) << "the fixture's transfer should complete";
    std::istringstream lines(readFile(dir / "out" / "apps.csv"));
    std::string line;
    // Skips the header line.
    std::getline(lines, line);
    long shortRows = 0, lateRows = 0, step = 0;
    double firstLate = -1, lastShort = -1;
    std::string lastShortRow;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) f.push_back(cell);
        // Both connections can have a row for the same step, so the number may repeat but must not
        // fall.
        ASSERT_GE(std::stol(f[0]), step) << line;
        step = std::stol(f[0]);
        double time = std::stod(f[1]);
        if (f[2] == std::to_string(shortFlow["id"].get<int>())) {
            ++shortRows, lastShort = time, lastShortRow = line;
        } else {
            // The scenario has two connections, so a row that is not the transfer's belongs to the
            // stream.
            if (firstLate < 0) firstLate = time;
            ++lateRows;
        }
    }
    // The stream lasts to the end of the run, as 2 MB at 1 Mb/s would take 16 s of a 3 s run, so
    // the last row read is that of the last step.
    EXPECT_EQ(step, summary["steps"]);
    // The stream starts within the step ending at 0.51 s; none of its rows is before.
    EXPECT_DOUBLE_EQ(firstLate, 0.51);
    // 0.51 s is the end of step 17 at 0.03 s a step, which leaves 16 steps without a row.
    EXPECT_EQ(lateRows, summary["steps"].get<long>() - 16);
    // The transfer stops having rows soon after it completes, its last row
    // showing every byte acknowledged.
    EXPECT_GE(lastShort, shortFlow["completion"].get<double>());
    EXPECT_LT(lastShort, shortFlow["completion"].get<double>() + 1.0);
    EXPECT_LT(shortRows, summary["steps"].get<long>() / 2);
    // The commas on both sides make this a whole cell, so 130000 would not match.
    EXPECT_NE(lastShortRow.find(",30000,"), std::string::npos) << lastShortRow;
}

TEST(Series, AnUnknownSeriesIsRefused) {
    TestDir dir;
    writeFile(dir / "s.json", scenarioText);
    // links is a known name, so the refusal is for the second entry of the list.
    Outcome outcome = runSim(dir, "s.json --series links,flows");
    EXPECT_EQ(outcome.status, 2);
    // The comparison stops at the first line break, so whatever follows the message is left open.
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')),
              "velk2-sim: --series: unknown series \"flows\" (expected links, apps or none)");
}

}  // namespace
