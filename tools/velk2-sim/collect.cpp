/*
 * Flattens a sweep directory into one CSV text. collectSweep reads the manifest, then turns every
 * run it lists into a Row, a map from column key to cell text, filled by the add functions from
 * the run's summary when the run is complete. Group names and size labels are gathered along the
 * way, because the set of columns is known only after the last run. Only then are the columns laid
 * out and the header and rows written, each looking up its cells by key, so a key that a row lacks
 * becomes an empty cell.
 */
#include "collect.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "csvwriter.h"
#include "hostkit/jsonreader.h"
#include "hostkit/textfile.h"
#include "sweepdir.h"

namespace sim {

const char* const sweepCsvFileName = "sweep.csv";

namespace {

namespace fs = std::filesystem;

const char* const summaryFileName = "summary.json";

// The statistics of a group, as summary.json names them; also those of all connections.
const char* const groupColumns[] = {"connections",     "completed",    "goodput_mean", "jain",
                                    "fct_mean",        "fct_median",   "fct_p95",      "fct_p99",
                                    "slowdown_median", "slowdown_p95", "slowdown_p99"};
// The statistics of a size bucket ("sizes" of summary.json).
const char* const sizeColumns[] = {"connections", "completed", "slowdown_median", "slowdown_p95",
                                   "slowdown_p99"};
// What a run amounts to, before the statistics of all its connections.
const char* const totalColumns[] = {"simulated_time", "steps",   "delivered",
                                    "retransmitted",  "dropped", "max_utilisation"};

// Null becomes an empty cell, so a statistic without a value stays apart from a zero. Text is
// returned raw, without CSV quoting; that is left to csvField when the line is written.
std::string cell(const Json& value) {
    std::string text;
    if (value.is_null()) return text;
    // Tested before is_number_integer, which is true for unsigned values as well.
    if (value.is_number_unsigned()) appendNumber(text, static_cast<std::int64_t>(value.get<std::uint64_t>()));
    else if (value.is_number_integer()) appendNumber(text, value.get<std::int64_t>());
    else if (value.is_number()) appendNumber(text, value.get<double>());
    else if (value.is_string()) text = value.get<std::string>();
    else text = value.dump();
    return text;
}

// A parameter as its JSON had it: a number in plain decimals (no exponent,
// which `sort -n` and spreadsheets read as text), a string always quoted, so
// that "2" and 2 stay apart; other values as JSON text, quoted.
std::string parameterField(const Json& value) {
    if (value.is_null()) return "";
    if (value.is_number_integer() || value.is_number_unsigned()) return cell(value);
    if (value.is_number()) {
        // With no precision given, to_chars writes the fewest digits that read back as the same
        // double, so 1e-7 becomes 0.0000001 and 0.25 stays 0.25.
        char buffer[400];  // the longest fixed text of a double
        auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>(),
                                          std::chars_format::fixed);
        (void)error;
        return std::string(buffer, end);
    }
    std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    std::string quoted = "\"";
    // A quote inside the text is doubled, as CSV requires: a"b is written "a""b". The result is a
    // finished field, and passing it through csvField would quote it a second time.
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

using Row = std::map<std::string, std::string>;  // column -> cell

// Summed over the connections listed, or as summed by the run when it listed
// none (summaryConnectionLimit).
void addConnectionTotals(const Json& summary, Row& row) {
    if (!summary.contains("connections")) {
        Json totals = summary.value("connection_totals", Json::object());
        row["delivered"] = cell(totals.value("delivered", Json()));
        row["retransmitted"] = cell(totals.value("retransmitted", Json()));
        return;
    }
    std::int64_t delivered = 0, retransmitted = 0;
    // Set once a connection has a number for retransmitted. Without one the cell is left out of
    // the row and reads as empty rather than as 0.
    bool anyTcp = false;
    for (const Json& connection : summary["connections"]) {
        delivered += connection["delivered"].get<std::int64_t>();
        if (connection["retransmitted"].is_number()) {
            anyTcp = true;
            retransmitted += connection["retransmitted"].get<std::int64_t>();
        }
    }
    row["delivered"] = cell(delivered);
    if (anyTcp) row["retransmitted"] = cell(retransmitted);
}

void addTotals(const Json& summary, Row& row) {
    row["simulated_time"] = cell(summary["simulated_time"]);
    row["steps"] = cell(summary["steps"]);
    addConnectionTotals(summary, row);
    double dropped = 0.0;
    // Stays empty when the summary lists no links, which leaves max_utilisation blank, while
    // dropped is still written as 0. With links at 0.4 and 0.9 it ends at 0.9.
    std::optional<double> busiest;
    for (const Json& link : summary["links"]) {
        dropped += link["dropped"].get<double>();
        double utilisation = link["utilisation"].get<double>();
        busiest = std::max(busiest.value_or(utilisation), utilisation);
    }
    row["dropped"] = cell(dropped);
    if (busiest) row["max_utilisation"] = cell(*busiest);
}

// The prefix keeps the same statistics apart within one row: an empty one for all connections
// gives the key "jain", the one for a group named web gives "web:jain". The lookup is on a const
// value, so the group must hold every name in groupColumns.
void addGroup(const Json& group, const std::string& prefix, Row& row) {
    for (const char* column : groupColumns) row[prefix + column] = cell(group[column]);
}

std::string groupPrefix(const std::string& name) { return name + ":"; }
std::string sizePrefix(const std::string& label) { return "size " + label + ":"; }

void addSizes(const Json& summary, Row& row, std::vector<std::string>& labels) {
    if (!summary.contains("sizes")) return;  // a run of a build before the buckets
    for (const Json& bucket : summary["sizes"]) {
        std::string label = bucket["sizes"].get<std::string>();
        // A label is added the first time it is seen, so the order of the summaries is kept. If
        // one run has buckets A and B and the next B and C, the labels end as A, B, C.
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
        for (const char* column : sizeColumns) row[sizePrefix(label) + column] = cell(bucket[column]);
    }
}

}  // namespace

// Text without special characters is returned unchanged. Otherwise it is wrapped in quotes and
// inner quotes are doubled, so a,"b" becomes "a,""b""".
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

Collected collectSweep(const fs::path& dir) {
    std::string text;
    fs::path manifestPath = dir / manifestFileName;
    if (int error = readTextFile(manifestPath.string(), text); error != 0)
        throw std::runtime_error("cannot read " + manifestPath.string() + ": " + std::strerror(error) +
                                 " (not the --out of a sweep?)");
    // Parsing with exceptions off yields a discarded value for malformed text. That is not an
    // object, so it ends in the same error as a manifest of the wrong shape. A missing key reads
    // as null here, because the manifest is not const, and fails the array test.
    Json manifest = Json::parse(text, nullptr, false);
    if (!manifest.is_object() || !manifest["runs"].is_array() || !manifest["parameters"].is_array())
        throw std::runtime_error(manifestPath.string() + " is not a sweep's manifest");

    Collected collected;
    std::vector<Row> rows;
    std::set<std::string> groups;
    std::vector<std::string> sizes;  // in the order of the summaries, smallest first
    for (const Json& run : manifest["runs"]) {
        Row row;
        std::string name = run["name"].get<std::string>();
        row["run"] = name;
        // The "parameter:" prefix is only in the key, not in the header. It keeps a parameter
        // called "seed" or "steps" from overwriting the run's own cell of that name.
        for (const auto& [path, value] : run["parameters"].items())
            row["parameter:" + path] = parameterField(value);
        row["seed"] = cell(run["seed"]);
        fs::path folder = dir / name;
        // Whichever build made it: the version columns say which.
        if (runComplete(folder, true)) {
            std::string summaryText;
            readTextFile((folder / summaryFileName).string(), summaryText);
            Json summary = Json::parse(summaryText);
            row["status"] = "done";
            row["velk2_version"] = cell(summary.value("velk2_version", Json()));
            row["build_commit"] = cell(summary.value("build_commit", Json()));
            addTotals(summary, row);
            addGroup(summary["overall"], "", row);
            addSizes(summary, row, sizes);
            for (const Json& group : summary["groups"]) {
                std::string groupName = group["name"].get<std::string>();
                groups.insert(groupName);
                addGroup(group, groupPrefix(groupName), row);
            }
            // Completion is tested first, so an error text is looked at only for a run that is not
            // complete. Each run adds to exactly one of the three counts and gets a row whatever
            // its outcome.
            ++collected.done;
        } else if (std::string error = runError(folder); !error.empty()) {
            row["status"] = "failed";
            row["error"] = error;
            ++collected.failed;
        } else {
            row["status"] = "pending";
            ++collected.pending;
        }
        rows.push_back(std::move(row));
    }

    // Columns: the run, its parameters and seed, its outcome, then the numbers.
    std::vector<std::pair<std::string, std::string>> columns;  // key in a row, header
    columns.push_back({"run", "run"});
    for (const Json& path : manifest["parameters"])
        columns.push_back({"parameter:" + path.get<std::string>(), path.get<std::string>()});
    for (const char* column : {"seed", "status", "error", "velk2_version", "build_commit"})
        columns.push_back({column, column});
    for (const char* column : totalColumns) columns.push_back({column, column});
    for (const char* column : groupColumns) columns.push_back({column, column});
    for (const std::string& label : sizes)
        for (const char* column : sizeColumns)
            columns.push_back({sizePrefix(label) + column, sizePrefix(label) + column});
    // A std::set, so group columns come in alphabetical order, whichever run named a group first.
    // A run without that group leaves its cells empty.
    for (const std::string& group : groups)
        for (const char* column : groupColumns)
            columns.push_back({groupPrefix(group) + column, groupPrefix(group) + column});

    // Header and rows both go through this one loop over columns, which is what keeps each cell
    // under its header. The callback must return a finished CSV field, since nothing is quoted
    // here.
    auto line = [&](auto field) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) collected.csv += ',';
            collected.csv += field(columns[i]);
        }
        collected.csv += '\n';
    };
    line([](const auto& column) { return csvField(column.second); });
    for (const Row& row : rows)
        line([&](const auto& column) {
            // A missing key is normal: a pending run has no statistics, and a finished one has no
            // error.
            auto found = row.find(column.first);
            if (found == row.end()) return std::string();
            // Parameter cells are CSV fields already.
            return column.first.starts_with("parameter:") ? found->second : csvField(found->second);
        });
    return collected;
}

}  // namespace sim
