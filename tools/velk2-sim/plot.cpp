/*
 * Draws a run's figures by building one gnuplot script, feeding it to a child gnuplot and cutting
 * the child's output into PNG files. plotScript lists the names of the figures in the order it
 * draws them, and plot() gives the i-th name to the i-th PNG of the stream, so the two orders must
 * stay the same. The CSV files must be in the output directory before plot() runs, because the
 * script reads them by path.
 */
#include "plot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "csvwriter.h"
#include "outputfile.h"

// POSIX leaves this declaration to the program; posix_spawnp passes it on so that gnuplot runs in
// the caller's environment.
extern char** environ;

namespace sim {

// plotScript picks these by index, so a change of order here needs the same change there.
const char* const figureNames[3] = {"windows.png", "buffers.png", "goodput.png"};

namespace {

// How many links the buffer figure shows: more lines than this cannot be told apart.
constexpr std::size_t plottedLinks = 4;

// A gnuplot string literal: single quotes take everything literally but a doubled quote.
std::string literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Turns it's into 'it''s'. Line breaks are dropped because they would end the gnuplot
        // command inside the string.
        if (c == '\'') out += '\'';
        if (c != '\n' && c != '\r') out += c;
    }
    return out + "'";
}

// Six significant digits: 1234567 becomes 1.23457e+06, a form gnuplot reads as well.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// noenhanced prints characters such as _ and ^ in connection names as they are instead of taking
// them as markup.
const char* const preamble =
    "set terminal pngcairo size 1100,650 noenhanced font ',11'\n"
    "set grid\n"
    "set key outside right top\n";

}  // namespace

std::string plotScript(const std::filesystem::path& dir, const Scenario& scenario,
                       const Summary& summary, std::vector<std::string>& pngNames) {
    pngNames.clear();
    std::string script = preamble;
    std::string title = scenario.name.empty() ? "" : scenario.name + ": ";
    std::string apps = literal((dir / appsFileName).string());
    std::string links = literal((dir / linksFileName).string());
    std::size_t connectionCount = summary.connections.size();
    std::size_t linkCount = summary.links.size();

    // Rows of one connection (or link) are every count-th row, from its index on.
    std::string tcpPlots;
    for (std::size_t i = 0; i < connectionCount; ++i) {
        const ConnectionEntry& entry = *summary.connections[i].entry;
        if (entry.kind != Kind::tcp) continue;
        tcpPlots += tcpPlots.empty() ? "plot " : ", \\\n     ";
        // With three connections, the one at index 1 gets "every 3::1": rows 1, 4, 7 and so on,
        // counted from 0 after the skipped header. The count includes the udp connections, which
        // have rows too although they get no line here.
        tcpPlots += apps + " skip 1 every " + std::to_string(connectionCount) + "::" +
                    std::to_string(i) + " using 1:($8/1000) with lines title " + literal(entry.name);
    }
    script += "set datafile separator ','\n";
    // A run that made no step would give the empty range [0:0], so the axis is then left to
    // gnuplot.
    if (summary.time > 0) script += "set xrange [0:" + number(summary.time) + "]\n";
    if (!tcpPlots.empty()) {
        // The name is added only together with its plot command; a name without a plot would shift
        // every later PNG to the wrong file.
        pngNames.push_back(figureNames[0]);
        script += "set output\n";
        script += "set title " + literal(title + "congestion window of every TCP connection") + "\n";
        script += "set xlabel 'time (s)'\nset ylabel 'window (kB)'\nset yrange [0:*]\n";
        script += tcpPlots + "\n";
    }

    std::vector<std::size_t> busiest = busiestLinks(summary, plottedLinks);
    if (!busiest.empty()) {
        pngNames.push_back(figureNames[1]);
        script += "set output\n";
        script += "set title " + literal(title + "buffer of the busiest links") + "\n";
        int highest = 0;
        // Taken over the plotted links only, to tell whether any of their buffers ever held data.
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
            plots += links + " skip 1 every " + std::to_string(linkCount) + "::" +
                     std::to_string(i) + " using 1:($5/1000) with lines title " + literal(name);
        }
        script += plots + "\n";
    }

    if (connectionCount > 0) {
        pngNames.push_back(figureNames[2]);
        // The bars come from a data block inside the script, not from a CSV file. Its columns are
        // separated by blanks, so the comma separator has to be undone, and so does the time range
        // set on the x axis for the other figures.
        script += "set datafile separator whitespace\nset autoscale x\n$goodput << EOD\n";
        for (const ConnectionSummary& row : summary.connections) {
            std::string name;
            // The name stands in double quotes in the data block, where a quote would end it early
            // and a line break would split the row.
            for (char c : row.entry->name) name += (c == '"' || c == '\n' || c == '\r') ? '\'' : c;
            // Bytes per second become megabits per second: 1250000 gives 10. A connection without
            // a goodput keeps its place with a bar of height 0.
            script += "\"" + name + "\" " + number(row.goodput.value_or(0.0) * 8.0 / 1e6) + "\n";
        }
        script += "EOD\n";
        script += "set output\n";
        script += "set title " + literal(title + "goodput per connection") + "\n";
        bool anyGoodput = false;
        for (const ConnectionSummary& row : summary.connections)
            anyGoodput = anyGoodput || row.goodput.value_or(0.0) > 0;
        script += std::string("set xlabel ''\nset ylabel 'goodput (Mb/s)'\nset yrange [0:") +
                  (anyGoodput ? "*" : "1") + "]\n";
        script += "set style fill solid 0.6 border -1\nset boxwidth 0.7\nset grid noxtics ytics\n";
        script += "set xtics rotate by -40 left\nunset key\n";
        // Column 0 is the row number, so the bars stand at 0, 1, 2 in the order of the
        // connections, and column 1 labels them.
        script += "plot $goodput using 0:2:xtic(1) with boxes\n";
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
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) close(fd_);
        // Forgetting the number keeps the destructor from closing it again after an early reset(),
        // when it may already belong to another open file.
        fd_ = -1;
    }

private:
    int fd_;
};

struct GnuplotRun {
    enum class Result { drawn, notFound, failed } result = Result::drawn;
    std::string output;   // its standard output: the PNGs one after the other
    std::string problem;  // why, when it failed
};

// The script goes to gnuplot's standard input from an unnamed temporary
// file, so nothing but the figures is written in the output directory.
GnuplotRun runGnuplot(const std::string& script) {
    GnuplotRun run;
    // Each error path returns through this; errno is turned into text in the argument, before
    // another call can change it.
    auto fail = [&](const std::string& problem) {
        run.result = GnuplotRun::Result::failed;
        run.problem = problem;
        return run;
    };
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(std::tmpfile(), std::fclose);
    if (!input || std::fwrite(script.data(), 1, script.size(), input.get()) != script.size() ||
        std::fflush(input.get()) != 0)
        return fail(std::string("cannot write the gnuplot script: ") + std::strerror(errno));
    // The child shares this file's offset: without the rewind gnuplot would start at the end and
    // read an empty script.
    std::rewind(input.get());
    // The original descriptor closes when gnuplot starts, while the copies made by dup2 do not
    // carry the flag and stay open as its standard input and output. The pipe's ends get the same
    // flag from pipe2.
    fcntl(fileno(input.get()), F_SETFD, FD_CLOEXEC);
    int ends[2];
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
    // The error number is the return value here, not errno.
    int error = posix_spawnp(&child, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    writing.reset();  // gnuplot holds the only writing end: its exit ends the stream
    // A missing program gets a result of its own, which plot() reports as noGnuplot and not as a
    // failed drawing.
    if (error == ENOENT) {
        run.result = GnuplotRun::Result::notFound;
        return run;
    }
    if (error != 0) return fail(std::string("cannot start gnuplot: ") + std::strerror(error));

    char buffer[1 << 16];
    // The pipe is emptied before the wait below: gnuplot would block on a full pipe and never exit
    // if the order were reversed. A read interrupted by a signal is tried again.
    for (ssize_t n; (n = read(reading.get(), buffer, sizeof buffer)) != 0;) {
        if (n > 0) run.output.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    // Death by a signal counts as a failure too, and plot() then uses none of the output, even if
    // some PNGs in it are whole.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("gnuplot failed, no plots written");
    return run;
}

std::uint32_t bigEndian(std::string_view bytes) {
    std::uint32_t value = 0;
    // The bytes 0, 0, 1, 0 give 256. The cast keeps bytes from 0x80 up from being sign-extended
    // into the higher bits.
    for (char c : bytes.substr(0, 4)) value = value << 8 | static_cast<unsigned char>(c);
    return value;
}

}  // namespace

// Walks from chunk to chunk by their stored lengths instead of searching for IEND, since image
// data may contain the same bytes. The results are views into the stream, which must outlive them.
std::vector<std::string_view> splitPngs(std::string_view stream) {
    constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    constexpr std::size_t framing = 12;  // length, type and checksum around a chunk's data
    std::vector<std::string_view> files;
    for (std::size_t start = 0; stream.substr(start, signature.size()) == signature;) {
        std::size_t at = start + signature.size();
        bool ended = false;
        while (!ended && stream.size() - at >= framing) {
            std::uint32_t length = bigEndian(stream.substr(at, 4));
            // The loop condition guarantees that this subtraction does not wrap below zero,
            // however large the stored length is.
            if (stream.size() - at - framing < length) break;
            ended = stream.substr(at + 4, 4) == "IEND";
            // A header chunk with 13 bytes of data moves on by 25, the end chunk with none by 12.
            at += framing + length;
        }
        if (!ended) break;
        files.push_back(stream.substr(start, at - start));
        start = at;
    }
    return files;
}

PlotOutcome plot(RunFiles& files, const Scenario& scenario, const Summary& summary) {
    PlotOutcome outcome;
    std::vector<std::string> names;
    GnuplotRun run = runGnuplot(plotScript(files.dir(), scenario, summary, names));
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
    // These views point into run.output, so run must live until the last file is written.
    std::vector<std::string_view> pngs = splitPngs(run.output);
    for (std::size_t i = 0; i < names.size(); ++i) {
        try {
            // Thrown so that a missing figure takes the same way out as a file that cannot be
            // written.
            if (i >= pngs.size()) throw std::runtime_error("gnuplot did not draw " + names[i]);
            OutputFile file(files.dir(), names[i]);
            file.write(pngs[i]);
            files.commit(file);
        } catch (const std::runtime_error& problem) {
            // Figures committed before this one stay in the directory and in outcome.files.
            outcome.status = PlotOutcome::Status::failed;
            outcome.message = problem.what();
            return outcome;
        }
        outcome.files.push_back(names[i]);
    }
    return outcome;
}

}  // namespace sim
