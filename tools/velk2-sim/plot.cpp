#include "plot.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

extern char** environ;

namespace sim {
namespace {

// How many links the buffer figure shows: more lines than this cannot be told apart.
constexpr std::size_t plottedLinks = 4;

// A gnuplot string literal: single quotes take everything literally but a doubled quote.
std::string literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        if (c != '\n' && c != '\r') out += c;
    }
    return out + "'";
}

std::string temporaryName(const std::string& name) {
    return "." + name + ".tmp-" + std::to_string(getpid());
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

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
    std::string apps = literal((dir / "apps.csv").string());
    std::string links = literal((dir / "links.csv").string());
    std::size_t connectionCount = summary.connections.size();
    std::size_t linkCount = summary.links.size();

    // Rows of one connection (or link) are every count-th row, from its index on.
    std::string tcpPlots;
    for (std::size_t i = 0; i < connectionCount; ++i) {
        const ConnectionEntry& entry = *summary.connections[i].entry;
        if (entry.kind != Kind::tcp) continue;
        tcpPlots += tcpPlots.empty() ? "plot " : ", \\\n     ";
        tcpPlots += apps + " skip 1 every " + std::to_string(connectionCount) + "::" +
                    std::to_string(i) + " using 1:($8/1000) with lines title " + literal(entry.name);
    }
    script += "set datafile separator ','\n";
    if (summary.time > 0) script += "set xrange [0:" + number(summary.time) + "]\n";
    if (!tcpPlots.empty()) {
        pngNames.push_back("windows.png");
        script += "set output " + literal((dir / temporaryName("windows.png")).string()) + "\n";
        script += "set title " + literal(title + "congestion window of every TCP connection") + "\n";
        script += "set xlabel 'time (s)'\nset ylabel 'window (kB)'\nset yrange [0:*]\n";
        script += tcpPlots + "\n";
    }

    std::vector<std::size_t> busiest = busiestLinks(summary, plottedLinks);
    if (!busiest.empty()) {
        pngNames.push_back("buffers.png");
        script += "set output " + literal((dir / temporaryName("buffers.png")).string()) + "\n";
        script += "set title " + literal(title + "buffer of the busiest links") + "\n";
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
            plots += links + " skip 1 every " + std::to_string(linkCount) + "::" +
                     std::to_string(i) + " using 1:($5/1000) with lines title " + literal(name);
        }
        script += plots + "\n";
    }

    if (connectionCount > 0) {
        pngNames.push_back("goodput.png");
        script += "set datafile separator whitespace\nset autoscale x\n$goodput << EOD\n";
        for (const ConnectionSummary& row : summary.connections) {
            std::string name;
            for (char c : row.entry->name) name += (c == '"' || c == '\n' || c == '\r') ? '\'' : c;
            script += "\"" + name + "\" " + number(row.goodput.value_or(0.0) * 8.0 / 1e6) + "\n";
        }
        script += "EOD\n";
        script += "set output " + literal((dir / temporaryName("goodput.png")).string()) + "\n";
        script += "set title " + literal(title + "goodput per connection") + "\n";
        bool anyGoodput = false;
        for (const ConnectionSummary& row : summary.connections)
            anyGoodput = anyGoodput || row.goodput.value_or(0.0) > 0;
        script += std::string("set xlabel ''\nset ylabel 'goodput (Mb/s)'\nset yrange [0:") +
                  (anyGoodput ? "*" : "1") + "]\n";
        script += "set style fill solid 0.6 border -1\nset boxwidth 0.7\nset grid noxtics ytics\n";
        script += "set xtics rotate by -40 left\nunset key\n";
        script += "plot $goodput using 0:2:xtic(1) with boxes\n";
    }
    script += "unset output\n";
    return script;
}

PlotOutcome plot(const std::filesystem::path& dir, const Scenario& scenario, const Summary& summary) {
    PlotOutcome outcome;
    std::vector<std::string> names;
    std::string script = plotScript(dir, scenario, summary, names);
    auto removeTemporaries = [&] {
        std::error_code ignored;
        for (const std::string& name : names) std::filesystem::remove(dir / temporaryName(name), ignored);
    };
    // The script names the temporary PNGs, so it is not kept beside them.
    std::filesystem::path scriptPath = dir / temporaryName("plot.gp");
    struct RemoveScript {
        std::filesystem::path path;
        ~RemoveScript() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } removeScript{scriptPath};
    {
        std::FILE* file = std::fopen(scriptPath.c_str(), "wb");
        bool written = file != nullptr &&
                       std::fwrite(script.data(), 1, script.size(), file) == script.size();
        if (file != nullptr && std::fclose(file) != 0) written = false;
        if (!written) {
            outcome.status = PlotOutcome::Status::failed;
            outcome.message = "cannot write " + scriptPath.string();
            return outcome;
        }
    }

    std::string scriptArgument = scriptPath.string();
    char program[] = "gnuplot";
    char* argv[] = {program, scriptArgument.data(), nullptr};
    pid_t child = 0;
    int error = posix_spawnp(&child, program, nullptr, nullptr, argv, environ);
    if (error == ENOENT) {
        outcome.status = PlotOutcome::Status::noGnuplot;
        outcome.message = "gnuplot not found, no plots drawn (install gnuplot-nox); the data files are written";
        return outcome;
    }
    if (error != 0) {
        outcome.status = PlotOutcome::Status::failed;
        outcome.message = std::string("cannot start gnuplot: ") + std::strerror(error);
        return outcome;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        removeTemporaries();
        outcome.status = PlotOutcome::Status::failed;
        outcome.message = "gnuplot failed, no plots written";
        return outcome;
    }
    for (const std::string& name : names) {
        if (std::rename((dir / temporaryName(name)).c_str(), (dir / name).c_str()) != 0) {
            removeTemporaries();
            outcome.status = PlotOutcome::Status::failed;
            outcome.message = "gnuplot did not write " + name;
            return outcome;
        }
        outcome.files.push_back(name);
    }
    return outcome;
}

}  // namespace sim
