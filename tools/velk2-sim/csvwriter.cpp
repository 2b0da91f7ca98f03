/*
 * Turns each sample of a run into CSV text, with one links row per link and one apps row per
 * active connection. sample() formats the step and time once into prefix_; linkRows() and
 * appRows() start every row from it and build the rest in row_ before writing. A null OutputFile
 * pointer marks a series that was not asked for. commit() belongs after the last sample, when the
 * files go to RunFiles.
 */
#include "csvwriter.h"

#include <charconv>

namespace sim {

const char* const linksFileName = "links.csv";
const char* const appsFileName = "apps.csv";
const char* const linksHeader = "step,time,link,from,to,buffer,arrived,dropped\n";
const char* const appsHeader =
    "step,time,connection,kind,sent,received,sent_sn,acked,window,received_sn,goodput\n";

std::string csvName(const char* name, Compression compression) {
    return compression == Compression::gzip ? std::string(name) + ".gz" : std::string(name);
}

// The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308.
// to_chars writes no terminating zero, so the text is appended by its range.
void appendNumber(std::string& text, double value) {
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error;  // 32 characters hold every double
    text.append(buffer, end);
}

void appendNumber(std::string& text, std::int64_t value) {
    char buffer[24];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error;  // 24 characters hold every int64
    text.append(buffer, end);
}

// Without this overload an int would convert equally well to double and to int64, and the call
// from appendCell() would be ambiguous.
void appendNumber(std::string& text, int value) { appendNumber(text, static_cast<std::int64_t>(value)); }

CsvWriter::CsvWriter(const std::filesystem::path& dir, const Scenario& scenario, const Network& network,
                     bool links, bool apps, Compression compression)
    : scenario_(scenario), network_(network) {
    if (links) {
        links_ = std::make_unique<OutputFile>(dir, csvName(linksFileName, compression), compression);
        links_->write(linksHeader);
    }
    if (apps) {
        apps_ = std::make_unique<OutputFile>(dir, csvName(appsFileName, compression), compression);
        apps_->write(appsHeader);
    }
}

void CsvWriter::sample(const Sample& sample) {
    // Step 200 at time 2.5 gives "200,2.5,"; the comma at the end lets the row functions append
    // their first cell directly.
    prefix_.clear();
    appendNumber(prefix_, static_cast<std::int64_t>(sample.step));
    prefix_ += ',';
    appendNumber(prefix_, sample.time);
    prefix_ += ',';
    if (links_) linkRows(sample);
    if (apps_) appRows(sample);
}

void CsvWriter::linkRows(const Sample& sample) {
    for (std::size_t i = 0; i < sample.links.size(); ++i) {
        const LinkEntry& entry = scenario_.links[i];
        const LinkReading& link = sample.links[i];
        row_ = prefix_;
        // Links are numbered from 1 in scenario order, so links[0] is written as 1.
        appendCell(row_, static_cast<std::int64_t>(i + 1));
        appendCell(row_, entry.from);
        appendCell(row_, entry.to);
        appendCell(row_, link.buffer);
        appendCell(row_, link.arrived);
        appendNumber(row_, link.dropped);
        row_ += '\n';
        links_->write(row_);
    }
}

void CsvWriter::appRows(const Sample& sample) {
    const std::vector<int>& connectionIds = network_.connectionIds();
    // Each index in active picks the same connection in the sample, the scenario, the network's
    // ids and the goodputs, so all four must keep scenario order.
    for (std::size_t i : sample.active) {
        const AppReading& app = sample.connections[i];
        bool tcp = scenario_.connections[i].kind == Kind::tcp;
        row_ = prefix_;
        appendNumber(row_, connectionIds[i]);
        row_ += tcp ? ",tcp," : ",udp,";
        appendCell(row_, app.sent);
        appendCell(row_, app.received);
        appendCell(row_, app.sentSn);
        if (tcp) appendNumber(row_, app.acked);  // UDP: empty
        // Written for UDP too: its acked and window cells are empty, but the row keeps its eleven
        // columns.
        row_ += ',';
        if (tcp) appendNumber(row_, app.window);
        row_ += ',';
        appendCell(row_, app.receivedSn);
        appendNumber(row_, sample.goodputs[i]);
        row_ += '\n';
        apps_->write(row_);
    }
}

void CsvWriter::commit(RunFiles& files) {
    if (links_) files.commit(*links_);
    if (apps_) files.commit(*apps_);
}

}  // namespace sim
