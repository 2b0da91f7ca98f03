#pragma once
// The figures of --plot, drawn by gnuplot from the CSV files of a run.

#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hostkit/scenario.h"
#include "outputfile.h"
#include "run.h"
#include "summary.h"

namespace sim {

// Every figure a run may draw, by its file name in the output directory.
extern const char* const figureNames[5];

// Past this many connections a figure draws groups, not connections: more
// lines than this cannot be told apart.
constexpr std::size_t drawnConnections = 8;

// The congestion windows of the TCP connections at every sample, kept during
// the run for the window figure, which then needs no time series on disk.
// Up to drawnConnections connections: each one's window while active
// (started, not yet acknowledged in full). Past that, per group the median
// and the 5 and 95 % points over the connections active then.
class WindowBands : public SampleObserver {
public:
    explicit WindowBands(const Scenario& scenario);
    void sample(const Sample& sample) override;

    struct Point {
        double time, median, low, high;  // window in bytes
    };
    struct LinePoint {
        double time;
        int window;  // bytes
    };
    const std::vector<std::string>& groups() const { return groups_; }
    const std::vector<std::vector<Point>>& points() const { return points_; }  // by group
    // By connection, when there are few; empty otherwise.
    const std::vector<std::vector<LinePoint>>& lines() const { return lines_; }

private:
    const Scenario& scenario_;
    std::vector<std::vector<LinePoint>> lines_;
    std::vector<std::string> groups_;
    std::vector<std::size_t> groupOf_;  // by connection; groups_.size() for UDP
    std::vector<std::vector<Point>> points_;
    std::vector<std::vector<double>> windows_;  // by group, reused every sample
};

struct PlotOutcome {
    enum class Status { written, noGnuplot, failed, interrupted } status = Status::written;
    std::vector<std::string> files;  // names of the PNGs written completely in the directory
    std::string message;             // why, when not all were written
};

// Where the figures' data is: the output directory, whether links.csv was
// written there, and compressed or not.
struct PlotFiles {
    std::filesystem::path dir;
    bool links = true;
    Compression compression = Compression::none;
};

// The gnuplot script that draws windows.png, buffers.png and goodput.png (those
// there is data for, named in pngNames): the windows from `bands` (when given),
// the buffers from links.csv (when written). It writes the PNGs one after the
// other to its standard output. Past drawnConnections connections the windows
// are drawn per group, and the goodputs per group as median bars with 5-95 %
// error bars.
std::string plotScript(const PlotFiles& files, const Scenario& scenario, const Summary& summary,
                       std::vector<std::string>& pngNames, const WindowBands* bands = nullptr);

// Runs gnuplot (found on PATH) on that script and writes each PNG it drew
// into the files' directory, as an OutputFile. Stops at the first figure that cannot be
// written completely: its message names the file and the reason. Once `stop`
// is set (a signal) or gnuplot passes its deadline (plotDeadline), gnuplot is
// killed and no figure is written.
PlotOutcome plot(RunFiles& files, const PlotFiles& data, const Scenario& scenario, const Summary& summary,
                 const WindowBands* bands = nullptr, const volatile std::sig_atomic_t* stop = nullptr);

// How long gnuplot may take over figures of the CSV files' size: a base, and
// time in proportion to the data it reads.
double plotDeadline(std::uintmax_t dataBytes);

// Splits a stream of concatenated PNG files after each one's end chunk. A
// file cut short is left out.
std::vector<std::string_view> splitPngs(std::string_view stream);

}  // namespace sim
