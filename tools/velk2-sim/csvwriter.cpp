/*
 * Turns the readings of a run into rows of two comma-separated files. The constructor writes each
 * header once, every sample call then appends one row per link and per connection, and commit
 * hands both files to RunFiles. Readings are matched by index to the scenario's links and
 * connections and to the network's connection ids, so all of these must keep the same order.
 */
#include "csvwriter.h"

#include <charconv>

namespace sim {

const char* const linksFileName = "links.csv";
const char* const appsFileName = "apps.csv";
// The columns stand in the order in which sample appends them; change both together.
const char* const linksHeader = "time,link,from,to,buffer,arrived,dropped\n";
const char* const appsHeader =
    "time,connection,kind,sent,received,sent_sn,acked,window,received_sn,goodput\n";

void appendNumber(std::string& text, double value) {
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error;  // 32 characters hold every double
    // to_chars writes no terminating zero, so the text is taken up to end.
    text.append(buffer, end);
}

void appendNumber(std::string& text, std::int64_t value) {
    char buffer[24];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error;  // 24 characters hold every int64
    text.append(buffer, end);
}

// Without this overload an int argument would be ambiguous between double and int64.
void appendNumber(std::string& text, int value) { appendNumber(text, static_cast<std::int64_t>(value)); }

CsvWriter::CsvWriter(const std::filesystem::path& dir, const Scenario& scenario,
                     const Network& network)
    : scenario_(scenario), network_(network), links_(dir, linksFileName), apps_(dir, appsFileName) {
    links_.write(linksHeader);
    apps_.write(appsHeader);
}

void CsvWriter::sample(double time, const std::vector<LinkReading>& links,
                       const std::vector<AppReading>& connections) {
    // The time is the same in every row of a sample, so it is formatted once.
    std::string timeText;
    appendNumber(timeText, time);
    for (std::size_t i = 0; i < links.size(); ++i) {
        const LinkEntry& entry = scenario_.links[i];
        row_ = timeText;
        row_ += ',';
        // Links are numbered from 1 by their position in the scenario.
        appendNumber(row_, static_cast<std::int64_t>(i + 1));
        row_ += ',';
        appendNumber(row_, entry.from);
        row_ += ',';
        appendNumber(row_, entry.to);
        row_ += ',';
        appendNumber(row_, links[i].buffer);
        row_ += ',';
        appendNumber(row_, links[i].arrived);
        row_ += ',';
        appendNumber(row_, links[i].dropped);
        row_ += '\n';
        links_.write(row_);
    }
    const std::vector<int>& connectionIds = network_.connectionIds();
    for (std::size_t i = 0; i < connections.size(); ++i) {
        const AppReading& app = connections[i];
        bool tcp = scenario_.connections[i].kind == Kind::tcp;
        row_ = timeText;
        row_ += ',';
        appendNumber(row_, connectionIds[i]);
        row_ += tcp ? ",tcp," : ",udp,";
        appendNumber(row_, app.sent);
        row_ += ',';
        appendNumber(row_, app.received);
        row_ += ',';
        appendNumber(row_, app.sentSn);
        row_ += ',';
        // A udp row leaves acked and window empty but keeps their commas, so that each row has ten
        // columns.
        if (tcp) appendNumber(row_, app.acked);
        row_ += ',';
        if (tcp) appendNumber(row_, app.window);
        row_ += ',';
        appendNumber(row_, app.receivedSn);
        row_ += ',';
        appendNumber(row_, app.goodput);
        row_ += '\n';
        apps_.write(row_);
    }
}

void CsvWriter::commit(RunFiles& files) {
    files.commit(links_);
    files.commit(apps_);
}

}  // namespace sim
