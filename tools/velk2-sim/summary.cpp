/*
 * Boils a finished run down to a Summary and renders that as JSON text or as a table for people.
 * summarise builds it: it copies the flow rows, works out the figures of the links, then derives
 * groups and size buckets from the completed list of connections. summaryJson and printTable only
 * read the result. Link rows point at entries of the scenario passed in, so that scenario must
 * outlive the summary and keep its links in place. A figure held as an empty optional is written
 * as null in the JSON and as "-" in the table.
 */
#include "summary.h"

#include <algorithm>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "buildinfo.h"
#include "flowtable.h"
#include "stats.h"
#include "tabletext.h"

namespace sim {
namespace {

using OrderedJson = nlohmann::ordered_json;

// The connections the table lists, at most.
constexpr std::size_t tableConnections = 40;

// A link this busy is worth showing even if it dropped nothing.
constexpr double busyUtilisation = 0.5;

// A figure that could not be computed shows as null instead of dropping its key. Both branches
// build an OrderedJson because the conditional needs a single type.
template <typename T>
OrderedJson orNull(const std::optional<T>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// "12.5 MB", "980 kB", "512 B": decimal units, three significant digits. The
// 64-bit totals reach exabytes.
std::string bytesText(double bytes) {
    const char* units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    // Index of the last unit: the loop stops there, so units[unit] stays in range however large
    // the number is.
    constexpr int largest = 6;
    // The limit is 999.5 and not 1000 because three significant digits would round 999.6 up and
    // print "1e+03". So 999600 bytes go 999.6 kB, then 0.9996 MB, and print as "1 MB".
    int unit = 0;
    while (bytes >= 999.5 && unit < largest) bytes /= 1000.0, ++unit;
    char text[32];
    // Plain bytes are printed whole; after a division three significant digits are kept, so
    // 12500000 becomes 12.5 and reads "12.5 MB".
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.3g %s", bytes, units[unit]);
    return text;
}

}  // namespace

// "100 Gb/s", "9.75 Mb/s", "640 b/s": bits per second in the largest decimal
// unit that keeps the number at least 1, three significant digits.
std::string rateText(double bytesPerSecond) {
    const char* units[] = {"b/s", "kb/s", "Mb/s", "Gb/s", "Tb/s", "Pb/s"};
    constexpr int largest = 5;
    // Rates are held in bytes per second and quoted in bits: 12.5e9 bytes/s is 100e9 b/s, which
    // three divisions turn into "100 Gb/s".
    double bits = bytesPerSecond * 8.0;
    // Same rounding limit as in bytesText, so that no rate is printed as "1e+03" of a unit that
    // has a larger one above it.
    int unit = 0;
    while (bits >= 999.5 && unit < largest) bits /= 1000.0, ++unit;
    char text[32];
    std::snprintf(text, sizeof text, "%.3g %s", bits, units[unit]);
    return text;
}

namespace {

// The slowdown points quoted per group and per size.
template <typename Stats>
void slowdownPoints(std::vector<double>& slowdowns, Stats& stats) {
    // percentile expects ascending values. The caller's vector is sorted in place, and an empty
    // one leaves the three points without a value. Stats is a GroupSummary or a SizeBucket, which
    // share these field names.
    std::sort(slowdowns.begin(), slowdowns.end());
    stats.slowdownMedian = percentile(slowdowns, 50);
    stats.slowdownP95 = percentile(slowdowns, 95);
    stats.slowdownP99 = percentile(slowdowns, 99);
}

// Decades of size, as flow-size distributions are usually cut.
std::vector<SizeBucket> sizeBuckets() {
    // The largest 64-bit value marks the bucket without an upper bound. No size can exceed it,
    // which ends the search in summariseSizes, and sizeJson recognises it to write null.
    constexpr std::int64_t unbounded = std::numeric_limits<std::int64_t>::max();
    std::vector<SizeBucket> buckets;
    // The first element is spelled out as a pair with a 64-bit bound because it fixes the type
    // that the other braces are converted to. The bounds must ascend, since summariseSizes takes
    // the first bucket that fits.
    for (auto [label, largest] : {std::pair{"0-10kB", std::int64_t{10000}}, {"10-100kB", 100000},
                                  {"100kB-1MB", 1000000}, {"1-10MB", 10000000}, {"10MB+", unbounded}}) {
        SizeBucket bucket;
        bucket.label = label;
        bucket.largest = largest;
        buckets.push_back(bucket);
    }
    return buckets;
}

// Sorts the connections into buckets by the bytes of their entry, not by what was delivered.
// slowdowns[b] collects the values belonging to summary.sizes[b], so both lists keep the same
// length and order.
void summariseSizes(Summary& summary) {
    summary.sizes = sizeBuckets();
    std::vector<std::vector<double>> slowdowns(summary.sizes.size());
    for (const ConnectionSummary& row : summary.connections) {
        // A bound belongs to its own bucket: 10000 bytes stay in "0-10kB", while 10001 move on to
        // "10-100kB". The unbounded last bucket keeps b within the list.
        std::size_t b = 0;
        while (row.entry->bytes > summary.sizes[b].largest) ++b;
        ++summary.sizes[b].flows;
        // A connection without a slowdown still counts in flows, but not in completed or in the
        // percentiles.
        if (row.slowdown) slowdowns[b].push_back(*row.slowdown);
    }
    for (std::size_t b = 0; b < summary.sizes.size(); ++b) {
        summary.sizes[b].completed = static_cast<int>(slowdowns[b].size());
        slowdownPoints(slowdowns[b], summary.sizes[b]);
    }
}

// Each figure is taken over the members that have it, so the goodput mean may cover more
// connections than the completion times do. With no members the counts are 0 and the optional
// figures stay empty.
GroupSummary groupOf(std::string name, const std::vector<const ConnectionSummary*>& members) {
    GroupSummary group;
    group.name = std::move(name);
    group.connections = static_cast<int>(members.size());
    std::vector<double> goodputs, times, slowdowns;
    for (const ConnectionSummary* row : members) {
        if (row->goodput) goodputs.push_back(*row->goodput);
        if (row->fct) times.push_back(*row->fct);
        if (row->slowdown) slowdowns.push_back(*row->slowdown);
    }
    slowdownPoints(slowdowns, group);
    // The times are sorted for the percentile calls below. The goodputs need no order, as neither
    // the mean nor the fairness index depends on it.
    std::sort(times.begin(), times.end());
    group.completed = static_cast<int>(times.size());
    group.goodputMean = mean(goodputs);
    // Two goodputs of 3 and 1 give (3+1)² / (2·(9+1)) = 0.8.
    group.jain = jainIndex(goodputs);
    group.fctMean = mean(times);
    group.fctMedian = percentile(times, 50);
    // Interpolated between ranks: for times 1, 2, 3 and 4 the 95th percentile lies at rank 0.95·3
    // = 2.85 counted from 0, which gives 3.85.
    group.fctP95 = percentile(times, 95);
    group.fctP99 = percentile(times, 99);
    return group;
}

// Collects pointers to the rows of each group and hands them to groupOf. The pointers refer into
// summary.connections, so that vector must be complete and must not grow while they are in use.
void summariseGroups(Summary& summary) {
    std::vector<std::string> names;
    std::map<std::string, std::vector<const ConnectionSummary*>> members;
    std::vector<const ConnectionSummary*> all;
    for (const ConnectionSummary& row : summary.connections) {
        auto& list = members[row.entry->group];
        // An empty list means the group is met for the first time. Its name is noted separately
        // because the map iterates in sorted order, while groups are reported in the order of
        // their first connection.
        if (list.empty()) names.push_back(row.entry->group);
        list.push_back(&row);
        all.push_back(&row);
    }
    for (const std::string& name : names) summary.groups.push_back(groupOf(name, members[name]));
    // The empty name marks the total over all connections: groupJson then leaves out the name key
    // and printTable shows "(all)".
    summary.overall = groupOf("", all);
}

OrderedJson groupJson(const GroupSummary& group) {
    OrderedJson item;
    if (!group.name.empty()) item["name"] = group.name;
    item["connections"] = group.connections;
    item["completed"] = group.completed;
    item["goodput_mean"] = orNull(group.goodputMean);
    item["jain"] = orNull(group.jain);
    item["fct_mean"] = orNull(group.fctMean);
    item["fct_median"] = orNull(group.fctMedian);
    item["fct_p95"] = orNull(group.fctP95);
    item["fct_p99"] = orNull(group.fctP99);
    item["slowdown_median"] = orNull(group.slowdownMedian);
    item["slowdown_p95"] = orNull(group.slowdownP95);
    item["slowdown_p99"] = orNull(group.slowdownP99);
    return item;
}

OrderedJson sizeJson(const SizeBucket& bucket) {
    OrderedJson item;
    item["sizes"] = bucket.label;
    // The marker for "no upper bound" is written as null, so readers of the JSON need not know the
    // number used for it here.
    item["largest"] = bucket.largest == std::numeric_limits<std::int64_t>::max() ? OrderedJson(nullptr)
                                                                                 : OrderedJson(bucket.largest);
    item["connections"] = bucket.flows;
    item["completed"] = bucket.completed;
    item["slowdown_median"] = orNull(bucket.slowdownMedian);
    item["slowdown_p95"] = orNull(bucket.slowdownP95);
    item["slowdown_p99"] = orNull(bucket.slowdownP99);
    return item;
}

OrderedJson connectionsJson(const Summary& summary) {
    OrderedJson connections = OrderedJson::array();
    for (const ConnectionSummary& row : summary.connections) {
        const ConnectionEntry& entry = *row.entry;
        OrderedJson item;
        item["id"] = row.id;
        item["name"] = entry.name;
        item["group"] = entry.group;
        item["kind"] = kindName(entry.kind);
        // The variant is looked up for tcp connections only; other kinds get null.
        item["variant"] = entry.kind == Kind::tcp ? OrderedJson(variantName(entry.variant)) : nullptr;
        item["from"] = entry.from;
        item["to"] = entry.to;
        item["start"] = entry.start;
        item["bytes"] = entry.bytes;
        item["delivered"] = row.delivered;
        item["goodput"] = orNull(row.goodput);
        item["completion"] = orNull(row.completion);
        item["fct"] = orNull(row.fct);
        item["retransmitted"] = orNull(row.retransmitted);
        item["ideal_fct"] = row.idealFct;
        item["slowdown"] = orNull(row.slowdown);
        item["hops"] = row.hops;
        connections.push_back(std::move(item));
    }
    return connections;
}

// What sweep.csv sums over the connections, for a summary without their list.
OrderedJson connectionTotals(const Summary& summary) {
    std::int64_t delivered = 0, retransmitted = 0;
    // Tells a sum of 0 from no count at all: if no row carries a retransmitted figure the total is
    // null, whereas rows that all report 0 give 0.
    bool anyTcp = false;
    for (const ConnectionSummary& row : summary.connections) {
        delivered += row.delivered;
        if (row.retransmitted) {
            anyTcp = true;
            retransmitted += *row.retransmitted;
        }
    }
    OrderedJson totals;
    totals["connections"] = summary.connections.size();
    totals["delivered"] = delivered;
    totals["retransmitted"] = anyTcp ? OrderedJson(retransmitted) : OrderedJson(nullptr);
    return totals;
}

std::string secondsText(const std::optional<double>& seconds) {
    if (!seconds) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", *seconds);
    return text;
}

}  // namespace

// The connection rows must be in place before summariseGroups and summariseSizes run, as both work
// from them alone. The lists are filled by appending, so each call starts from a fresh Summary.
Summary summarise(const Scenario& scenario, const RunResult& result) {
    Summary summary;
    summary.time = result.time;
    summary.steps = result.steps;
    summary.interrupted = result.interrupted;
    for (const FlowRow& flow : result.flows) {
        ConnectionSummary row{flow, std::nullopt};
        // A connection that did not complete is measured up to the end of the run. One that starts
        // at 1 s, completes at 3 s and delivered 10 MB has a goodput of 5 MB/s.
        double end = flow.completion.value_or(result.time);
        // If the run ended at or before the start there is no span to divide by, and goodput stays
        // empty instead of becoming infinite or negative.
        if (end > flow.entry->start) row.goodput = flow.delivered / (end - flow.entry->start);
        summary.connections.push_back(row);
    }
    // Scenario links and result totals are matched by position alone, so result.links must hold an
    // entry for each scenario link in the same order.
    for (std::size_t i = 0; i < scenario.links.size(); ++i) {
        const LinkEntry& entry = scenario.links[i];
        const LinkTotals& totals = result.links[i];
        LinkSummary row;
        row.id = static_cast<int>(i + 1);
        // Points into scenario.links, not to a copy.
        row.entry = &entry;
        row.arrived = totals.arrived;
        row.dropped = totals.dropped;
        // What left the server: what was accepted less what still waits.
        double served = totals.arrived - totals.dropped - totals.bufferLast;
        // With 1000 bytes arrived, 100 dropped and 50 still waiting, 850 were served; at 100
        // bytes/s over 10 s the link could have served 1000, so utilisation is 0.85. A run of no
        // length leaves it at 0.
        if (result.time > 0) row.utilisation = served / (entry.rate * result.time);
        if (totals.arrived > 0) row.lossRate = totals.dropped / totals.arrived;
        // bufferSum is a sum over steps, so this is an average per step; without steps the mean
        // stays 0.
        if (result.steps > 0) row.meanBuffer = totals.bufferSum / result.steps;
        row.maxBuffer = totals.bufferMax;
        summary.links.push_back(row);
    }
    summariseGroups(summary);
    summariseSizes(summary);
    return summary;
}

// Keys appear in the file in the order they are assigned here, because OrderedJson keeps insertion
// order. Moving an assignment therefore changes the layout of summary.json.
std::string summaryJson(const Scenario& scenario, const Summary& summary, const Provenance& source) {
    OrderedJson root;
    root["velk2_version"] = libraryVersion();
    root["build_commit"] = buildCommit();
    root["command_line"] = source.commandLine;
    root["scenario"] = {{"file", source.scenarioPath},
                        {"name", scenario.name},
                        {"fnv1a64", source.scenarioHash}};
    // Made an array explicitly, so that a scenario without data files yields [] and not null. The
    // other lists below are started the same way for the same reason.
    OrderedJson dataFiles = OrderedJson::array();
    for (const DataFile& file : scenario.dataFiles)
        dataFiles.push_back({{"file", file.path}, {"fnv1a64", file.fnv1a64}});
    root["scenario"]["data_files"] = std::move(dataFiles);
    root["seed"] = scenario.seed;
    root["duration"] = scenario.duration;
    root["simulated_time"] = summary.time;
    root["steps"] = summary.steps;
    root["routing"] = routingName(scenario.routing);
    root["interrupted"] = summary.interrupted;
    root["raised_delays"] = scenario.raisedDelays;
    root["generated"] = {{"flows", scenario.generated.flows},
                         {"rounded_up", scenario.generated.rounded},
                         {"bytes_added", scenario.generated.bytesAdded}};
    // Exactly 1000 connections are still listed; from 1001 on only the totals and the name of the
    // flows file are written. Readers must expect either "connections" or "connection_totals", not
    // both.
    if (summary.connections.size() > summaryConnectionLimit) {
        root["connections_in"] = flowsFileName;
        root["connection_totals"] = connectionTotals(summary);
    } else {
        root["connections"] = connectionsJson(summary);
    }
    OrderedJson links = OrderedJson::array();
    for (const LinkSummary& row : summary.links) {
        const LinkEntry& entry = *row.entry;
        OrderedJson item;
        item["id"] = row.id;
        item["from"] = entry.from;
        item["to"] = entry.to;
        item["rate"] = entry.rate;
        item["buffer_size"] = entry.buffer;
        item["utilisation"] = row.utilisation;
        item["arrived"] = row.arrived;
        item["dropped"] = row.dropped;
        item["loss_rate"] = orNull(row.lossRate);
        item["mean_buffer"] = row.meanBuffer;
        item["max_buffer"] = row.maxBuffer;
        links.push_back(std::move(item));
    }
    root["links"] = std::move(links);
    OrderedJson groups = OrderedJson::array();
    for (const GroupSummary& group : summary.groups) groups.push_back(groupJson(group));
    root["groups"] = std::move(groups);
    root["overall"] = groupJson(summary.overall);
    OrderedJson sizes = OrderedJson::array();
    for (const SizeBucket& bucket : summary.sizes) sizes.push_back(sizeJson(bucket));
    root["sizes"] = std::move(sizes);
    return root.dump(2) + "\n";
}

std::vector<std::size_t> bottlenecks(const Summary& summary) {
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < summary.links.size(); ++i) {
        const LinkSummary& link = summary.links[i];
        // Any drop qualifies a link, however idle it was, and a utilisation of exactly 0.5 counts
        // as busy.
        if (link.dropped > 0 || link.utilisation >= busyUtilisation) rows.push_back(i);
    }
    return rows;
}

std::vector<std::size_t> busiestLinks(const Summary& summary, std::size_t count) {
    // Links that nothing arrived at are left out first, so the result can be shorter than count,
    // or empty.
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < summary.links.size(); ++i)
        if (summary.links[i].arrived > 0) rows.push_back(i);
    // Rows start in index order and the sort is stable, which is what puts the lower id first
    // among links of equal utilisation.
    std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
        return summary.links[a].utilisation > summary.links[b].utilisation;
    });
    // Guarded because resize would otherwise pad a short list with zeros, that is, with false
    // references to the first link.
    if (rows.size() > count) rows.resize(count);
    return rows;
}

// The strings made inside the fprintf calls live until the whole call has ended, so passing their
// c_str() is sound; storing such a pointer for a later statement would not be.
void printTable(std::FILE* out, const Scenario& scenario, const Summary& summary, double wallSeconds) {
    std::fprintf(out, "%s: %.6g s simulated in %ld steps, seed %d, %.2f s wall%s\n\n",
                 scenario.name.empty() ? "scenario" : printable(scenario.name).c_str(), summary.time,
                 summary.steps, scenario.seed, wallSeconds,
                 summary.interrupted ? " (interrupted)" : "");
    std::fprintf(out, "%-4s %-18s %-4s %-8s %6s %6s %10s %10s %12s %11s %9s\n", "id", "connection",
                 "kind", "variant", "from", "to", "bytes", "delivered", "goodput", "completion",
                 "resent");
    // Counts the rows already printed: with 41 connections, 40 are shown and the 41st turn prints
    // "... and 1 more" and leaves the loop.
    std::size_t shown = 0;
    for (const ConnectionSummary& row : summary.connections) {
        // Past a screenful the rows say nothing a reader can take in: flows.csv has them all.
        if (shown++ == tableConnections) {
            std::fprintf(out, "... and %zu more (every connection is in flows.csv)\n",
                         summary.connections.size() - tableConnections);
            break;
        }
        const ConnectionEntry& entry = *row.entry;
        char completion[32] = "-";
        if (row.completion) std::snprintf(completion, sizeof completion, "%.2f s", *row.completion);
        std::fprintf(out, "%-4d %s %-4s %-8s %6d %6d %10s %10s %12s %11s %9s\n", row.id,
                     column(entry.name, 18).c_str(), kindName(entry.kind),
                     entry.kind == Kind::tcp ? variantName(entry.variant) : "-", entry.from, entry.to,
                     bytesText(entry.bytes).c_str(), bytesText(static_cast<double>(row.delivered)).c_str(),
                     row.goodput ? rateText(*row.goodput).c_str() : "-", completion,
                     row.retransmitted ? bytesText(static_cast<double>(*row.retransmitted)).c_str() : "-");
    }
    // The links that dropped or ran half full, said as much; else the busiest, said as much.
    std::vector<std::size_t> links = bottlenecks(summary);
    // Noted before links is replaced, because the heading further down has to say which of the two
    // selections is shown.
    bool busiestOnly = links.empty();
    if (busiestOnly) links = busiestLinks(summary, 1);
    if (scenario.generated.rounded > 0)
        std::fprintf(out, "\n%lld of %lld generated flow sizes rounded up to whole packets (%s added)\n",
                     static_cast<long long>(scenario.generated.rounded),
                     static_cast<long long>(scenario.generated.flows),
                     bytesText(static_cast<double>(scenario.generated.bytesAdded)).c_str());
    std::fprintf(out, "\n%s\n", busiestOnly ? "busiest link (none dropped or ran half full):"
                                            : "links that dropped or ran half full:");
    std::fprintf(out, "%-4s %-11s %12s %11s %10s %10s %7s %11s %11s\n", "link", "from->to", "rate",
                 "utilisation", "arrived", "dropped", "loss", "mean buffer", "max buffer");
    for (std::size_t i : links) {
        const LinkSummary& row = summary.links[i];
        std::string ends = std::to_string(row.entry->from) + "->" + std::to_string(row.entry->to);
        // The dash stays when the link has no loss rate; otherwise the fraction is shown as a
        // percentage, 0.0125 as "1.25%" for instance.
        char loss[16] = "-";
        if (row.lossRate) std::snprintf(loss, sizeof loss, "%.2f%%", *row.lossRate * 100.0);
        std::fprintf(out, "%-4d %-11s %12s %10.1f%% %10s %10s %7s %11s %11s\n", row.id, ends.c_str(),
                     rateText(row.entry->rate).c_str(), row.utilisation * 100.0,
                     bytesText(row.arrived).c_str(), bytesText(row.dropped).c_str(), loss,
                     bytesText(row.meanBuffer).c_str(), bytesText(row.maxBuffer).c_str());
    }
    std::fprintf(out, "\n%-18s %6s %6s %10s %10s %10s %10s %12s %6s\n", "group", "conns", "done",
                 "fct mean", "median", "p95", "p99", "goodput mean", "jain");
    std::vector<const GroupSummary*> rows;
    for (const GroupSummary& group : summary.groups) rows.push_back(&group);
    // With a single group the total would only repeat its row, so it is added from two groups on.
    if (summary.groups.size() > 1) rows.push_back(&summary.overall);
    for (const GroupSummary* group : rows) {
        char jain[16] = "-";
        if (group->jain) std::snprintf(jain, sizeof jain, "%.3f", *group->jain);
        std::fprintf(out, "%s %6d %6d %10s %10s %10s %10s %12s %6s\n",
                     column(group->name.empty() ? "(all)" : group->name, 18).c_str(), group->connections,
                     group->completed, secondsText(group->fctMean).c_str(),
                     secondsText(group->fctMedian).c_str(), secondsText(group->fctP95).c_str(),
                     secondsText(group->fctP99).c_str(),
                     group->goodputMean ? rateText(*group->goodputMean).c_str() : "-", jain);
    }
    std::fflush(out);
}

}  // namespace sim
