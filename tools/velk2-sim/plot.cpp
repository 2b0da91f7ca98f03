/*
 * Turns a run's results into figures: it writes one gnuplot script, runs gnuplot as a child
 * process on it and cuts the child's standard output into PNG files. plot() drives this, taking
 * the script and the list of figure names from plotScript(), the raw bytes from runGnuplot() and
 * the single images from splitPngs(). Images and names are matched by position alone, so a block
 * of the script that draws a figure must push exactly one name, in drawing order. WindowBands must
 * be fed through sample() during the run, before plotting, because the window figure is drawn from
 * the points it keeps.
 */
#include "plot.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "csvwriter.h"
#include "outputfile.h"
#include "stats.h"
#include "tabletext.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp() so that gnuplot
// runs with this process's environment.
extern char** environ;

namespace sim {

// plotScript() picks these by index, from 0 for the windows to 4 for the slowdown, so a change of
// order here must be made there too.
const char* const figureNames[5] = {"windows.png", "buffers.png", "goodput.png", "fct_cdf.png",
                                    "slowdown.png"};

namespace {

// How many links the buffer figure shows: more lines than this cannot be told apart.
constexpr std::size_t plottedLinks = 4;

// A path as one word of a shell command.
std::string shellQuoted(const std::string& text) {
    // Inside single quotes the shell has no escape, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A gnuplot string literal: single quotes take everything literally but a
// doubled quote; control characters are shown as '?'.
std::string literal(const std::string& text) {
    // A quote is doubled, so it's becomes 'it''s'. Scenario, group and connection names reach the
    // script's titles through here, and an undoubled quote would end the string and leave the rest
    // to be read as commands.
    std::string out = "'";
    for (char c : printable(text)) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// Widest texts that fit the figures: a title over the plot, a key entry beside it.
constexpr std::size_t titleWidth = 110;
constexpr std::size_t keyWidth = 28;

// gnuplot's deadline: a base for starting and drawing, and time in proportion
// to the data, far more than it needs (about 1 s per 10 MB here).
constexpr double deadlineBase = 30.0;         // seconds
constexpr double deadlinePerMegabyte = 1.0;  // seconds

// How often the wait for gnuplot looks at the stop flag and the clock.
constexpr int pollMilliseconds = 50;

// Six significant digits, so 1234567 is written as 1.23457e+06. The longest such text stays well
// within the 32 bytes.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// A connection's congestion window while it is active: from its start to its
// completion (or the end of the run), as a data block of the script.
std::string windowLine(const WindowBands& bands, std::size_t i, const ConnectionSummary& row, double end,
                       std::string& script) {
    // The data block is appended to `script`, while the clause that draws it is returned. The
    // caller has to add that clause after the block, since gnuplot must know a block before a plot
    // command names it.
    std::string block = "$line" + std::to_string(i);
    script += block + " << EOD\n";
    double last = row.completion.value_or(end);
    // lines() has an entry per connection only when the scenario has at most drawnConnections of
    // them, so this may be called only for ungrouped figures. Windows are divided by 1000 to match
    // the axis in kB.
    for (const WindowBands::LinePoint& p : bands.lines()[i])
        if (p.time >= row.entry->start && p.time <= last)
            script += number(p.time) + "," + number(p.window / 1000.0) + "\n";
    script += "EOD\n";
    return block + " using 1:2";
}

// gnuplot's source of a CSV file of the directory: a compressed one through gzip.
std::string csvSource(const PlotFiles& files, const char* name) {
    // Gnuplot runs a source that starts with "<" as a shell command and reads its output. The path
    // is therefore quoted twice: first for the shell, then the whole command as a gnuplot string.
    // A plain file needs only the second.
    std::string path = (files.dir / csvName(name, files.compression)).string();
    if (files.compression == Compression::gzip) return literal("< gzip -dc " + shellQuoted(path));
    return literal(path);
}

// Per group, the median window and its 5-95 % band, from the samples kept during the run.
std::string bandPlots(const WindowBands& bands, std::string& script) {
    std::string plots;
    for (std::size_t g = 0; g < bands.groups().size(); ++g) {
        // A group without points gets no block and no clause. If that holds for all groups the
        // result is empty, and plotScript() leaves the figure out.
        if (bands.points()[g].empty()) continue;
        std::string block = "$window" + std::to_string(g);
        script += block + " << EOD\n";
        for (const WindowBands::Point& p : bands.points()[g])
            // Comma-separated, as the CSV files are read.
            script += number(p.time) + "," + number(p.median / 1000) + "," + number(p.low / 1000) + "," +
                      number(p.high / 1000) + "\n";
        script += "EOD\n";
        // Both suffixes below, " 5-95 %" and " median", are 7 characters long, so a name cut to 20
        // stays within the key's 28.
        std::string name = fitted(bands.groups()[g], keyWidth - 8);
        // The band and its median share the colour of the group's index. A skipped group leaves
        // its colour unused, so the others keep theirs.
        std::string colour = " lc " + std::to_string(g + 1);
        // The first clause opens the plot command and later ones continue it over a line break, so
        // one command draws everything into one image.
        plots += plots.empty() ? "plot " : ", \\\n     ";
        // The block's columns are time, median, low and high: 3 and 4 bound the filled band, 2 is
        // the line drawn over it.
        plots += block + " using 1:3:4 with filledcurves fs transparent solid 0.25" + colour +
                 " title " + literal(name + " 5-95 %") + ", \\\n     " + block +
                 " using 1:2 with lines lw 2" + colour + " title " + literal(name + " median");
    }
    return plots;
}

// Per group, the median goodput (Mb/s) and its 5 and 95 % points.
std::string groupGoodputs(const Summary& summary) {
    std::string rows;
    for (const GroupSummary& group : summary.groups) {
        // A connection without a goodput counts as 0 and so pulls the percentiles down. The factor
        // turns bytes per second into Mb/s: 1250000 becomes 10.
        std::vector<double> goodputs;
        for (const ConnectionSummary& row : summary.connections)
            if (row.entry->group == group.name) goodputs.push_back(row.goodput.value_or(0.0) * 8.0 / 1e6);
        std::sort(goodputs.begin(), goodputs.end());
        std::string name = fitted(group.name, keyWidth) + " (" + std::to_string(goodputs.size()) + ")";
        // The label stands in double quotes in the data row, so one inside the name would end it
        // early and shift the columns after it.
        for (char& c : name) c = c == '"' ? '\'' : c;
        rows += "\"" + name + "\" " + number(percentile(goodputs, 50).value_or(0)) + " " +
                number(percentile(goodputs, 5).value_or(0)) + " " +
                number(percentile(goodputs, 95).value_or(0)) + "\n";
    }
    return rows;
}

// Points of a CDF line: a curve of this many points looks smooth, and a
// million flows would only slow gnuplot down.
constexpr std::size_t cdfPoints = 2000;

// The flow completion times of each group (of all, past drawnConnections
// groups) as data blocks of the empirical CDF, thinned to cdfPoints.
std::string fctCdfPlots(const Summary& summary, std::string& script, double& shortest, double& longest) {
    // `shortest` and `longest` are only ever widened here, so the caller must start them at
    // infinity and 0. They stay that way if no flow completed, in which case the result is empty.
    std::vector<std::pair<std::string, std::vector<double>>> lines;
    bool perGroup = summary.groups.size() > 1 && summary.groups.size() <= drawnConnections;
    if (perGroup)
        for (const GroupSummary& group : summary.groups) lines.push_back({group.name, {}});
    else
        lines.push_back({summary.groups.size() == 1 ? summary.groups[0].name : "all", {}});
    for (const ConnectionSummary& row : summary.connections) {
        // Flows without a completion time are left out altogether, so the curve rises to 1 over
        // the completed flows, not over all flows.
        if (!row.fct) continue;
        std::size_t g = 0;
        while (perGroup && lines[g].first != row.entry->group) ++g;
        lines[g].second.push_back(*row.fct);
    }
    std::string plots;
    for (std::size_t g = 0; g < lines.size(); ++g) {
        std::vector<double>& times = lines[g].second;
        if (times.empty()) continue;
        std::sort(times.begin(), times.end());
        shortest = std::min(shortest, times.front());
        longest = std::max(longest, times.back());
        std::string block = "$fct" + std::to_string(g);
        script += block + " << EOD\n";
        // The division rounds down, so the block can hold nearly twice cdfPoints: 3999 flows keep
        // stride 1 and all their points, 4000 flows get stride 2 and 2000 points.
        std::size_t n = times.size(), stride = std::max<std::size_t>(1, n / cdfPoints);
        for (std::size_t i = 0; i < n; i += stride)
            script += number(times[i]) + " " + number(static_cast<double>(i + 1) / n) + "\n";
        // The stride can step over the longest time: with 5000 flows it is 2 and the loop ends at
        // index 4998. This point makes the curve reach 1 in any case; with stride 1 it merely
        // repeats the last one.
        script += number(times.back()) + " 1\n";
        script += "EOD\n";
        plots += plots.empty() ? "plot " : ", \\\n     ";
        plots += block + " using 1:2 with steps lw 2 title " +
                 literal(fitted(lines[g].first, keyWidth) + " (" + std::to_string(n) + ")");
    }
    return plots;
}

// Per size bucket with completed flows: the median, 95th and 99th percentile slowdown.
std::string slowdownRows(const Summary& summary) {
    std::string rows;
    for (const SizeBucket& bucket : summary.sizes) {
        // Skipping empty buckets is also what allows the dereference below, which relies on a
        // bucket with completed flows having all three percentiles set.
        if (bucket.completed == 0) continue;
        rows += '"';
        rows += bucket.label;
        rows += " (";
        rows += std::to_string(bucket.completed);
        rows += ")\" ";
        for (const std::optional<double>& point : {bucket.slowdownMedian, bucket.slowdownP95, bucket.slowdownP99}) {
            rows += number(*point);
            rows += ' ';
        }
        rows += '\n';
    }
    return rows;
}

// With noenhanced, characters such as _ and ^ in names are drawn as they are instead of being
// taken as markup.
const char* const preamble =
    "set terminal pngcairo size 1100,650 noenhanced font ',11'\n"
    "set grid\n"
    "set key outside right top\n";

}  // namespace

// Builds the whole script and fills `pngNames` with the figures it draws, in order; a figure
// without data is left out of both. Gnuplot's settings carry over from one figure to the next, so
// a block has to set again, or undo, whatever an earlier one changed: separator, ranges, key,
// tics, fill style and log scales.
std::string plotScript(const PlotFiles& files, const Scenario& scenario, const Summary& summary,
                       std::vector<std::string>& pngNames, const WindowBands* bands) {
    pngNames.clear();
    std::string script = preamble;
    // The scenario's name, as much as fits beside the figure's own title.
    auto titled = [&](const std::string& text) {
        if (scenario.name.empty()) return literal(text);
        // The 2 is for the ": " between name and text. "buffer of the busiest links" has 27
        // characters and leaves 81 for the name. The comparison comes first because the unsigned
        // subtraction would wrap for a long text.
        std::size_t room = titleWidth > text.size() + 2 ? titleWidth - text.size() - 2 : 1;
        return literal(fitted(scenario.name, room) + ": " + text);
    };
    std::string links = csvSource(files, linksFileName);
    std::size_t connectionCount = summary.connections.size();
    std::size_t linkCount = summary.links.size();

    // Rows of one connection (or link) are every count-th row, from its index on.
    bool grouped = connectionCount > drawnConnections;
    std::string tcpPlots;
    // Without bands neither branch runs and the window figure is left out. `grouped` applies the
    // same limit as the WindowBands constructor, so the bands hold points of the kind the chosen
    // branch reads.
    if (grouped && bands != nullptr) {
        tcpPlots = bandPlots(*bands, script);
    } else if (!grouped && bands != nullptr) {
        for (std::size_t i = 0; i < connectionCount; ++i) {
            const ConnectionSummary& row = summary.connections[i];
            if (row.entry->kind != Kind::tcp) continue;
            std::string line = windowLine(*bands, i, row, summary.time, script);
            tcpPlots += tcpPlots.empty() ? "plot " : ", \\\n     ";
            tcpPlots += line + " with lines title " + literal(fitted(row.entry->name, keyWidth));
        }
    }
    // From here on sources are read as comma-separated, which suits both the window blocks and the
    // links CSV. The time range set next serves the first two figures; a run of zero length sets
    // none, since it would have no width.
    script += "set datafile separator ','\n";
    if (summary.time > 0) script += "set xrange [0:" + number(summary.time) + "]\n";
    if (!tcpPlots.empty()) {
        pngNames.push_back(figureNames[0]);
        // Without a file name the image goes to standard output, which is the pipe runGnuplot()
        // reads.
        script += "set output\n";
        script += "set title " +
                  titled(grouped ? "congestion window per group (active TCP connections)"
                                 : "congestion window of each active TCP connection") +
                  "\n";
        script += "set xlabel 'time (s)'\nset ylabel 'window (kB)'\nset yrange [0:*]\n";
        script += tcpPlots + "\n";
    }

    // This figure reads the links CSV itself, so it can be drawn only if the run wrote that file.
    std::vector<std::size_t> busiest =
        files.links ? busiestLinks(summary, plottedLinks) : std::vector<std::size_t>{};
    if (!busiest.empty()) {
        pngNames.push_back(figureNames[1]);
        script += "set output\n";
        script += "set title " + titled("buffer of the busiest links") + "\n";
        int highest = 0;
        for (std::size_t i : busiest) highest = std::max(highest, summary.links[i].maxBuffer);
        // An axis from 0 to 0 is no axis: gnuplot would complain.
        script += std::string("set xlabel 'time (s)'\nset ylabel 'buffer (kB)'\nset yrange [0:") +
                  (highest > 0 ? "*" : "1") + "]\n";
        std::string plots;
        for (std::size_t i : busiest) {
            const LinkSummary& link = summary.links[i];
            plots += plots.empty() ? "plot " : ", \\\n     ";
            std::string name = "link " + std::to_string(link.id) + " (" +
                               std::to_string(link.entry->from) + "->" +
                               std::to_string(link.entry->to) + ", " +
                               number(link.entry->buffer / 1000.0) + " kB)";
            // Skips the header line, then takes each link's own rows: with 3 links, index 1 reads
            // data rows 1, 4, 7 and so on, counted from 0. This needs the file to hold one row per
            // link at each time, in the order of summary.links.
            plots += links + " skip 1 every " + std::to_string(linkCount) + "::" +
                     std::to_string(i) + " using 2:($6/1000) with lines title " + literal(name);
        }
        script += plots + "\n";
    }

    if (connectionCount > 0) {
        pngNames.push_back(figureNames[2]);
        // The rows are now separated by spaces, with the label in double quotes so that its own
        // spaces do not split it. Autoscaling drops the time range of the earlier figures, as x is
        // now the row number.
        script += "set datafile separator whitespace\nset autoscale x\n$goodput << EOD\n";
        if (grouped) {
            script += groupGoodputs(summary);
        } else {
            for (const ConnectionSummary& row : summary.connections) {
                std::string name = fitted(row.entry->name, keyWidth);
                for (char& c : name) c = c == '"' ? '\'' : c;
                script += "\"" + name + "\" " + number(row.goodput.value_or(0.0) * 8.0 / 1e6) + "\n";
            }
        }
        script += "EOD\n";
        script += "set output\n";
        script += "set title " +
                  titled(grouped ? "goodput per group: median, bars from 5 to 95 %" : "goodput per connection") +
                  "\n";
        bool anyGoodput = false;
        for (const ConnectionSummary& row : summary.connections)
            anyGoodput = anyGoodput || row.goodput.value_or(0.0) > 0;
        script += std::string("set xlabel ''\nset ylabel 'goodput (Mb/s)'\nset yrange [0:") +
                  (anyGoodput ? "*" : "1") + "]\n";
        script += "set style fill solid 0.6 border -1\nset boxwidth 0.7\nset grid noxtics ytics\n";
        script += "set xtics rotate by -40 left\nunset key\n";
        // Column 0 is the row number and column 1 its label. The grouped form also reads columns 3
        // and 4, the 5 and 95 % points that only groupGoodputs() writes.
        script += grouped ? "plot $goodput using 0:2:xtic(1) with boxes, $goodput using 0:2:3:4 with "
                            "yerrorbars lc rgb 'black' pt -1\n"
                          : "plot $goodput using 0:2:xtic(1) with boxes\n";
    }
    double shortest = std::numeric_limits<double>::infinity(), longest = 0.0;
    std::string cdf = fctCdfPlots(summary, script, shortest, longest);
    if (!cdf.empty()) {
        // Wider than the times on both sides: one flow, or equal times, give no range of their own.
        constexpr double margin = 1.5;
        pngNames.push_back(figureNames[3]);
        // The goodput figure hid the key, turned the tic labels, dropped the vertical grid lines
        // and filled its boxes; this line and the next undo that. The separator is set again
        // because that figure may have been skipped.
        script += "set output\nset datafile separator whitespace\nset key outside right top\n";
        script += "set grid xtics ytics\nset xtics norotate\nset style fill empty\n";
        script += "set title " + titled("flow completion time, CDF of the completed flows") + "\n";
        script += "set xlabel 'flow completion time (s)'\nset ylabel 'fraction of flows'\n";
        // A single flow of 0.3 s gives the range from 0.2 to 0.45. The log scale is switched off
        // after the plot so that the slowdown figure does not inherit it.
        script += "set logscale x\nset xrange [" + number(shortest / margin) + ":" + number(longest * margin) +
                  "]\nset yrange [0:1]\n" + cdf + "\nunset logscale x\n";
    }
    std::string slowdowns = slowdownRows(summary);
    if (!slowdowns.empty()) {
        pngNames.push_back(figureNames[4]);
        script += "$slowdown << EOD\n" + slowdowns + "EOD\n";
        script += "set output\nset datafile separator whitespace\nset key inside left top\n";
        script += "set title " + titled("slowdown (completion time over the ideal) by flow size") + "\n";
        script += "set xlabel 'flow size (completed flows)'\nset ylabel 'slowdown'\n";
        // A log axis cannot start at 0, so it starts at 1, where a flow takes exactly its ideal
        // time. Autoscaling x replaces the range of completion times.
        script += "set logscale y\nset yrange [1:*]\nset autoscale x\nset grid noxtics ytics\n";
        script += "set style data histogram\nset style histogram clustered gap 1\n";
        script += "set style fill solid 0.7 border -1\nset boxwidth 0.9\n";
        // The empty source name repeats $slowdown. Columns 2 to 4 are in the order slowdownRows()
        // writes them, which the three titles depend on.
        script += "plot $slowdown using 2:xtic(1) title 'median', '' using 3 title '95 %', "
                  "'' using 4 title '99 %'\nunset logscale y\n";
    }
    script += "unset output\n";
    return script;
}

namespace {

// A file descriptor closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    // A copy would close the same descriptor a second time, by when its number may belong to
    // another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) close(fd_);
        // With -1 stored, the destructor does nothing after an early reset().
        fd_ = -1;
    }

private:
    int fd_;
};

// `output` is to be used only when the result is `drawn`: after a deadline, a stop or a bad exit
// status it may hold part of the images.
struct GnuplotRun {
    enum class Result { drawn, notFound, failed, interrupted } result = Result::drawn;
    std::string output;   // its standard output: the PNGs one after the other
    std::string problem;  // why, when it failed
};

// The script goes to gnuplot's standard input from an unnamed temporary
// file, so nothing but the figures is written in the output directory.
GnuplotRun runGnuplot(const std::string& script, double deadline,
                      const volatile std::sig_atomic_t* stop) {
    // The script is complete in a file before gnuplot starts, so this process only has to read.
    // With a pipe in each direction both sides could block, one writing the script and the other
    // writing images.
    GnuplotRun run;
    auto fail = [&](const std::string& problem) {
        run.result = GnuplotRun::Result::failed;
        run.problem = problem;
        return run;
    };
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(std::tmpfile(), std::fclose);
    if (!input || std::fwrite(script.data(), 1, script.size(), input.get()) != script.size() ||
        std::fflush(input.get()) != 0)
        return fail(std::string("cannot write the gnuplot script: ") + std::strerror(errno));
    // The child's standard input shares this file's offset, so without the rewind gnuplot would
    // start at the end and read nothing.
    std::rewind(input.get());
    fcntl(fileno(input.get()), F_SETFD, FD_CLOEXEC);
    int ends[2];
    // Close-on-exec keeps both ends out of the child, apart from the copy made as its standard
    // output, which does not carry the flag. The script file gets the same treatment above.
    if (pipe2(ends, O_CLOEXEC) != 0)
        return fail(std::string("cannot start gnuplot: ") + std::strerror(errno));
    Descriptor reading(ends[0]), writing(ends[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fileno(input.get()), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writing.get(), STDOUT_FILENO);
    char program[] = "gnuplot";
    char* argv[] = {program, nullptr};
    pid_t child = 0;
    // Searches PATH for gnuplot. The error is the return value, not errno, hence strerror(error)
    // below.
    int error = posix_spawnp(&child, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    writing.reset();  // gnuplot holds the only writing end: its exit ends the stream
    if (error == ENOENT) {
        run.result = GnuplotRun::Result::notFound;
        return run;
    }
    if (error != 0) return fail(std::string("cannot start gnuplot: ") + std::strerror(error));

    // Read until gnuplot closes its output, a signal asks to stop, or the deadline passes.
    auto started = std::chrono::steady_clock::now();
    char buffer[1 << 16];
    bool ended = false;
    while (!ended) {
        if (stop != nullptr && *stop != 0) {
            run.result = GnuplotRun::Result::interrupted;
            break;
        }
        // The steady clock is unaffected by changes of the system time, which could otherwise cut
        // the wait short or stretch it.
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() > deadline) {
            run.result = GnuplotRun::Result::failed;
            run.problem = "gnuplot took longer than " + number(deadline) + " s, no plots written";
            break;
        }
        pollfd ready{reading.get(), POLLIN, 0};
        if (poll(&ready, 1, pollMilliseconds) <= 0) continue;  // a timeout, or a signal: look again
        // poll() also returns when gnuplot closes its end; read() then gives 0, which ends the
        // loop.
        ssize_t n = read(reading.get(), buffer, sizeof buffer);
        if (n > 0) run.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) ended = true;
    }
    int status = 0;
    if (!ended) kill(child, SIGKILL);  // nothing it drew is kept
    // Collects the child in either case, so no zombie is left. After an early exit from the loop
    // this returns soon only because of the kill above.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    // The loop has already recorded why it stopped; checking the status first would report the
    // kill as a gnuplot failure.
    if (!ended) return run;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("gnuplot failed, no plots written");
    return run;
}

std::uint32_t bigEndian(std::string_view bytes) {
    std::uint32_t value = 0;
    // The cast matters where char is signed: a byte of 0xFF would otherwise extend to all ones and
    // overwrite the higher bytes. The bytes 0, 0, 1, 13 give 269.
    for (char c : bytes.substr(0, 4)) value = value << 8 | static_cast<unsigned char>(c);
    return value;
}

}  // namespace

// Chooses between two ways of keeping points: up to drawnConnections connections get a line each,
// while beyond that lines_ stays empty and sample() keeps percentiles per group. groupOf_ has an
// entry for every connection, with -1 for those that are not TCP, so that it can be indexed like
// scenario.connections.
WindowBands::WindowBands(const Scenario& scenario) : scenario_(scenario) {
    if (scenario.connections.size() <= drawnConnections) lines_.resize(scenario.connections.size());
    for (const ConnectionEntry& connection : scenario.connections) {
        if (connection.kind != Kind::tcp) {
            groupOf_.push_back(std::size_t(-1));
            continue;
        }
        auto found = std::find(groups_.begin(), groups_.end(), connection.group);
        // For a new group the distance equals the current size, which is the index the push_back
        // below gives it.
        groupOf_.push_back(static_cast<std::size_t>(found - groups_.begin()));
        if (found == groups_.end()) groups_.push_back(connection.group);
    }
    points_.resize(groups_.size());
    windows_.resize(groups_.size());
}

// Adds one moment of the run. The lists in windows_ are only working space, emptied at each call.
// Points are appended in the order of the calls, so samples should come in order of time.
void WindowBands::sample(const Sample& sample) {
    const double time = sample.time;
    for (std::vector<double>& list : windows_) list.clear();
    for (std::size_t i : sample.active) {
        const ConnectionEntry& entry = scenario_.connections[i];
        const AppReading& reading = sample.connections[i];
        bool active = time >= entry.start && reading.acked < entry.bytes;
        // The -1 of a connection that is not TCP is larger than any group index, so this test
        // drops it. A connection also drops out before its start and once all its bytes are
        // acknowledged.
        if (groupOf_[i] >= groups_.size() || !active) continue;
        if (!lines_.empty()) lines_[i].push_back(LinePoint{time, reading.window});
        else windows_[groupOf_[i]].push_back(reading.window);
    }
    if (!lines_.empty()) return;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        std::vector<double>& list = windows_[g];
        // With no active connection there is no percentile to take, so the group gets no point for
        // this time. That also makes the dereferences below depend only on percentile() giving a
        // value for a non-empty list.
        if (list.empty()) continue;
        std::sort(list.begin(), list.end());
        points_[g].push_back(Point{time, *percentile(list, 50), *percentile(list, 5), *percentile(list, 95)});
    }
}

// Walks the chunks of each image to find its end instead of searching for the next signature,
// whose bytes could also occur inside the data. The results are views into `stream`, which must
// outlive them. An image cut short is dropped, together with whatever follows it.
std::vector<std::string_view> splitPngs(std::string_view stream) {
    constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    constexpr std::size_t framing = 12;  // length, type and checksum around a chunk's data
    std::vector<std::string_view> files;
    for (std::size_t start = 0; stream.substr(start, signature.size()) == signature;) {
        std::size_t at = start + signature.size();
        bool ended = false;
        while (!ended && stream.size() - at >= framing) {
            std::uint32_t length = bigEndian(stream.substr(at, 4));
            // The loop condition guarantees at least 12 bytes left, so the subtraction cannot
            // wrap, and a length running past the end of the stream is caught before `at` moves.
            if (stream.size() - at - framing < length) break;
            ended = stream.substr(at + 4, 4) == "IEND";
            at += framing + length;
        }
        if (!ended) break;
        files.push_back(stream.substr(start, at - start));
        start = at;
    }
    return files;
}

double plotDeadline(std::uintmax_t dataBytes) {
    // 10 MB of data allow 40 s, and no data the base of 30 s.
    return deadlineBase + deadlinePerMegabyte * static_cast<double>(dataBytes) / 1e6;
}

PlotOutcome plot(RunFiles& files, const PlotFiles& data, const Scenario& scenario, const Summary& summary,
                 const WindowBands* bands, const volatile std::sig_atomic_t* stop) {
    PlotOutcome outcome;
    std::vector<std::string> names;
    std::uintmax_t dataBytes = 0;
    // Only the links CSV counts, as the other figures draw on data blocks within the script. If
    // its size cannot be read it adds nothing. A compressed file of 5 MB counts as 40 MB and
    // allows 70 s.
    if (data.links) {
        std::error_code error;
        std::uintmax_t size = std::filesystem::file_size(data.dir / csvName(linksFileName, data.compression), error);
        // Compressed, it is read at several times its size.
        constexpr std::uintmax_t gzipRatio = 8;
        if (!error) dataBytes += data.compression == Compression::gzip ? size * gzipRatio : size;
    }
    GnuplotRun run = runGnuplot(plotScript(data, scenario, summary, names, bands),
                                plotDeadline(dataBytes), stop);
    if (run.result == GnuplotRun::Result::interrupted) {
        outcome.status = PlotOutcome::Status::interrupted;
        outcome.message = "interrupted while plotting, no plots written";
        return outcome;
    }
    if (run.result == GnuplotRun::Result::notFound) {
        outcome.status = PlotOutcome::Status::noGnuplot;
        outcome.message =
            "gnuplot not found, no plots drawn (install gnuplot-nox); the data files are written";
        return outcome;
    }
    if (run.result == GnuplotRun::Result::failed) {
        outcome.status = PlotOutcome::Status::failed;
        outcome.message = run.problem;
        return outcome;
    }
    // The views point into run.output, so `run` has to stay unchanged until the last image is
    // written.
    std::vector<std::string_view> pngs = splitPngs(run.output);
    // Stops at the first figure that is missing or cannot be written. Those before it stay
    // committed and listed in outcome.files, though the status says failed.
    for (std::size_t i = 0; i < names.size(); ++i) {
        try {
            if (i >= pngs.size()) throw std::runtime_error("gnuplot did not draw " + names[i]);
            OutputFile file(files.dir(), names[i]);
            file.write(pngs[i]);
            // Going through RunFiles marks the figure as written by this run, so removeStale()
            // keeps it. If this throws, the temporary file is removed.
            files.commit(file);
        } catch (const std::runtime_error& problem) {
            outcome.status = PlotOutcome::Status::failed;
            outcome.message = problem.what();
            return outcome;
        }
        outcome.files.push_back(names[i]);
    }
    return outcome;
}

}  // namespace sim
