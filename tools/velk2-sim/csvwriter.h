#pragma once
// The two time series of a run, links.csv and apps.csv: one row per link or
// connection at every sampled step, with the counters as the C interface
// reports them (the cumulative ones as 64-bit totals, never wrapped).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "network.h"
#include "outputfile.h"
#include "run.h"
#include "scenario.h"

namespace sim {

extern const char* const linksFileName;  // "links.csv"
extern const char* const appsFileName;   // "apps.csv"
extern const char* const linksHeader;
extern const char* const appsHeader;

class CsvWriter : public SampleObserver {
public:
    CsvWriter(const std::filesystem::path& dir, const Scenario& scenario, const Network& network);

    void sample(double time, const std::vector<LinkReading>& links,
                const std::vector<AppReading>& connections) override;
    // Both files under their final names, links.csv first; throws std::runtime_error.
    void commit(RunFiles& files);

private:
    const Scenario& scenario_;
    const Network& network_;
    OutputFile links_;
    OutputFile apps_;
    std::string row_;  // reused for every row
};

// Shortest text that reads back as the same double, as written in the files.
void appendNumber(std::string& text, double value);
void appendNumber(std::string& text, std::int64_t value);
void appendNumber(std::string& text, int value);

}  // namespace sim
