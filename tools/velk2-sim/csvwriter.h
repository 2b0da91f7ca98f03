#pragma once
// The two time series of a run, links.csv and apps.csv: one row per link or
// connection at every sampled step, with the counters as the C interface
// reports them (the cumulative ones as 64-bit totals, never wrapped).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/network.h"
#include "hostkit/scenario.h"
#include "outputfile.h"
#include "run.h"

namespace sim {

extern const char* const linksFileName;  // "links.csv"
extern const char* const appsFileName;   // "apps.csv"
extern const char* const linksHeader;
extern const char* const appsHeader;

// The name a CSV file is written under: "links.csv", or "links.csv.gz" compressed.
std::string csvName(const char* name, Compression compression);

class CsvWriter : public SampleObserver {
public:
    // Writes the series asked for (none: the writer writes nothing).
    CsvWriter(const std::filesystem::path& dir, const Scenario& scenario, const Network& network,
              bool links, bool apps, Compression compression = Compression::none);

    void sample(const Sample& sample) override;
    // The files under their final names, links.csv first; throws std::runtime_error.
    void commit(RunFiles& files);

private:
    void linkRows(const Sample& sample);
    void appRows(const Sample& sample);

    const Scenario& scenario_;
    const Network& network_;
    std::unique_ptr<OutputFile> links_;  // null when not written
    std::unique_ptr<OutputFile> apps_;
    std::string prefix_;  // "step,time," of the sample
    std::string row_;     // reused for every row
};

// Shortest text that reads back as the same double, as written in the files.
void appendNumber(std::string& text, double value);
void appendNumber(std::string& text, std::int64_t value);
void appendNumber(std::string& text, int value);

// One cell of a row: the number and the comma after it; an empty cell for
// a value that is not there.
template <typename T>
void appendCell(std::string& text, const T& value) {
    appendNumber(text, value);
    text += ',';
}
template <typename T>
void appendCell(std::string& text, const std::optional<T>& value) {
    if (value) appendNumber(text, *value);
    text += ',';
}

}  // namespace sim
