/*
 * Drives a parameter sweep from the command line: it expands the sweep file, writes a folder per
 * run, starts the runs not yet complete and gathers the results into one CSV. A child of the pool
 * is this same program called as sweep-run on one folder, which in turn starts the simulation, so
 * a run takes the same path from the pool as from an emitted command. A stop signal sets
 * stopSignalled; the pool passes it on as SIGTERM and keeps waiting for its children. State passes
 * between the commands through the folders, so sweep has to prepare them before sweep-run can
 * work.
 */
#include "sweepcli.h"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "buildinfo.h"
#include "collect.h"
#include "hostkit/scenario.h"
#include "hostkit/textfile.h"
#include "options.h"
#include "outputfile.h"
#include "stopsignal.h"
#include "sweep.h"
#include "sweepdir.h"

namespace sim {

const char* const sweepUsage =
    "usage: velk2-sim sweep SWEEP.json --out DIR [--jobs N | --emit] [--reuse-any]\n"
    "       velk2-sim collect DIR\n"
    "       velk2-sim sweep-run DIR/RUN [--reuse-any]";

namespace {

namespace fs = std::filesystem;

constexpr int exitFailed = 1;
constexpr int exitBadInput = 2;
// Follows the shell's convention for a process ended by SIGINT: 128 + 2.
constexpr int exitInterrupted = 130;

const char* const sweepHelpText =
    "\n"
    "Runs a base scenario over a grid (or list) of parameter values and seeds, one\n"
    "folder per run in DIR, and gathers every run's summary into DIR/sweep.csv.\n"
    "\n"
    "  sweep SWEEP.json --out DIR   prepare the runs and run those not complete yet\n"
    "      --jobs N                 on N processes at once (default: the cores available)\n"
    "      --emit                   only print one command per run, for GNU parallel,\n"
    "                               xargs -P or a Slurm job array, and run nothing\n"
    "      --reuse-any              keep complete runs made by another version or build\n"
    "  collect DIR                  write DIR/sweep.csv from the runs' folders\n"
    "  sweep-run DIR/RUN            run one prepared run (what --emit prints)\n"
    "\n"
    "A run is complete when its summary.json matches its scenario and was made by\n"
    "this library version and build (velk2-sim --version); a failed run leaves\n"
    "error.txt in its folder and a row with its error in sweep.csv. The sweep file\n"
    "format is described in docs/scenario.md.\n";

// Flushes stdout first so that lines printed earlier come out before the error when both streams
// go to the same place. Handing the status back lets a caller report and return in one statement.
int fail(int status, const std::string& line) {
    std::fflush(stdout);
    std::fprintf(stderr, "velk2-sim: %s\n", line.c_str());
    return status;
}

// Prefers the affinity mask to the machine's core count, so a process confined to 4 of 64 cores
// gets 4 jobs. The count of online cores serves where the mask cannot be read, and 1 where that is
// unknown too.
int availableCores() {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) return std::max(1, CPU_COUNT(&cores));
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

// A word as a POSIX shell reads it back: in single quotes.
std::string shellQuoted(const std::string& word) {
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct SweepOptions {
    std::string file;
    std::string outDir;
    int jobs = 0;  // 0: the cores available
    bool emit = false;
    bool reuseAny = false;  // runs of another version or build count as complete
};

// Walks the words from index 1, past the command's name. Checks that concern several options wait
// until after the loop, so their order on the command line does not matter.
SweepOptions parseSweepOptions(const std::vector<std::string>& arguments) {
    SweepOptions options;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        OptionWord word(arguments, i);
        const std::string& argument = word.name;
        auto value = [&]() -> const std::string& { return word.value(); };
        if (argument == "--out") {
            options.outDir = value();
            if (options.outDir.empty()) throw UsageError("--out: the directory name is empty");
        } else if (argument == "--jobs") {
            const std::string& text = value();
            // The whole word has to be a number: "4x" stops at the x and leaves end short, an
            // empty or too large value sets error, and "0" or "-3" parses but is below 1.
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), options.jobs);
            if (error != std::errc() || end != text.data() + text.size() || options.jobs < 1)
                throw UsageError("--jobs: \"" + text + "\" is not a count of at least 1");
        } else if (argument == "--emit") {
            word.flag();
            options.emit = true;
        } else if (argument == "--reuse-any") {
            word.flag();
            options.reuseAny = true;
        } else if (argument.size() > 1 && argument[0] == '-') {
            // A lone "-" does not get here; the size test lets it through as a file name.
            throw UsageError("unknown option " + argument);
        } else if (options.file.empty()) {
            options.file = argument;
        } else {
            throw UsageError("only one sweep file, got " + options.file + " and " + argument);
        }
    }
    if (options.file.empty()) throw UsageError("no sweep file");
    if (options.outDir.empty()) throw UsageError("sweep needs --out DIR");
    // jobs is still 0 unless --jobs was given, since smaller values than 1 are refused above.
    if (options.emit && options.jobs != 0) throw UsageError("--emit runs nothing: no --jobs with it");
    return options;
}

// Writes DIR/sweep.csv and says in one line what it holds.
int collectInto(const fs::path& dir, const char* command) {
    Collected collected;
    try {
        collected = collectSweep(dir);
        OutputFile csv(dir, sweepCsvFileName);
        csv.write(collected.csv);
        csv.commit();
    } catch (const std::runtime_error& problem) {
        return fail(exitFailed, problem.what());
    }
    int runs = collected.done + collected.failed + collected.pending;
    std::fprintf(stderr, "velk2-sim: %s: %d runs: %d done, %d failed, %d not run; %s\n", command, runs,
                 collected.done, collected.failed, collected.pending,
                 (dir / sweepCsvFileName).c_str());
    return 0;
}

// The runs of a sweep on `jobs` processes at once, each a sweep-run of this program.
class Pool {
public:
    Pool(std::string program, int jobs, bool progress, bool reuseAny)
        : program_(std::move(program)), jobs_(jobs), progress_(progress), reuseAny_(reuseAny) {}

    // Keeps at most jobs_ children alive: with 2 jobs and 5 folders, the third start waits until
    // one of the first two has been reaped. A stop signal ends the starting, but the last loop
    // still reaps the children already running.
    void run(const std::vector<fs::path>& folders) {
        total_ = static_cast<int>(folders.size());
        for (const fs::path& folder : folders) {
            while (static_cast<int>(running_.size()) >= jobs_ && !stopSignalled) reapOne();
            if (stopSignalled) break;
            start(folder);
        }
        while (!running_.empty()) reapOne();
        // Blanks the progress line and returns to its start, so the next message does not mix with
        // it.
        if (progress_) std::fprintf(stderr, "\r%70s\r", "");
    }
    int failed() const { return failed_; }
    int finished() const { return finished_; }

private:
    void start(const fs::path& folder) {
        std::string runDir = folder.string();
        pid_t child = fork();
        if (child == 0) {
            // Without --reuse-any the first null pointer already ends the argument list. execl
            // returns only on failure, and _exit then leaves without flushing stdio buffers copied
            // from the parent, whose text would otherwise come out twice.
            execl(program_.c_str(), program_.c_str(), "sweep-run", runDir.c_str(),
                  reuseAny_ ? "--reuse-any" : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (child < 0) {
            // A run that could not be forked counts as finished too, so the totals add up and the
            // loop goes on to the next folder.
            ++failed_, ++finished_;
            return;
        }
        running_[child] = folder;
        show();
    }

    void reapOne() {
        int status = 0;
        pid_t child = waitpid(-1, &status, 0);
        if (child < 0) {
            // A signal: ask every run to stop, and go on waiting for them.
            if (errno == EINTR && stopSignalled && !forwarded_) {
                // Makes the SIGTERM go out once, however many signals follow. The children stay in
                // running_ until they are reaped.
                forwarded_ = true;
                for (const auto& [pid, folder] : running_) kill(pid, SIGTERM);
            }
            return;
        }
        // Erasing frees the slot that run() waits for. A child the pool did not start is passed
        // over uncounted.
        if (running_.erase(child) == 0) return;
        ++finished_;
        // WEXITSTATUS means something only after a normal exit, so a child killed by a signal is
        // caught by the first test.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed_;
        show();
    }

    void show() const {
        if (!progress_) return;
        // The trailing blanks cover what a longer line before may have left.
        std::fprintf(stderr, "\r  runs: %d of %d done, %zu running, %d failed   ", finished_, total_,
                     running_.size(), failed_);
        std::fflush(stderr);
    }

    std::string program_;
    int jobs_;
    bool progress_;
    bool reuseAny_;
    int total_ = 0;
    int finished_ = 0;
    int failed_ = 0;
    bool forwarded_ = false;
    std::map<pid_t, fs::path> running_;
};

int sweep(const std::vector<std::string>& arguments) {
    SweepOptions options = parseSweepOptions(arguments);
    std::string text;
    if (int error = readTextFile(options.file, text); error != 0)
        return fail(exitBadInput, "cannot read " + options.file + ": " + std::strerror(error));
    Sweep expanded;
    try {
        // For "sweeps/a.json" the folder is "sweeps"; for plain "a.json" it is empty, which means
        // the working directory.
        expanded = expandSweep(text, fs::path(options.file).parent_path());
    } catch (const ScenarioError& error) {
        return fail(exitBadInput, options.file + ": " + error.what());
    }
    // Made absolute so that emitted commands name the right folders from whatever directory they
    // are run in.
    fs::path dir = fs::absolute(options.outDir);
    try {
        prepareSweep(expanded, dir);
    } catch (const std::runtime_error& problem) {
        return fail(exitFailed, problem.what());
    }
    std::vector<fs::path> pending;
    for (const SweepRun& run : expanded.runs) {
        // Has to come after prepareSweep: a changed scenario is then already in its folder and no
        // longer matches the old summary, so the run is queued again.
        if (runComplete(dir / run.name, options.reuseAny)) continue;
        pending.push_back(dir / run.name);
        const std::string other = madeByOtherBuild(dir / run.name);
        if (!other.empty())
            std::fprintf(stderr,
                         "velk2-sim: sweep: %s: made by velk2 %s, not this build (%s at %s): "
                         "run again (--reuse-any keeps it)\n",
                         run.name.c_str(), other.c_str(), libraryVersion().c_str(),
                         buildCommit().c_str());
    }

    std::string program = selfPath();
    if (options.emit) {
        // Commands go to stdout and notices to stderr, so the output can be piped straight into
        // another program.
        for (const fs::path& folder : pending)
            std::printf("%s sweep-run %s%s\n", shellQuoted(program).c_str(),
                        shellQuoted(folder.string()).c_str(), options.reuseAny ? " --reuse-any" : "");
        return 0;
    }
    // Must precede the first fork, since the pool's loops count on a signal setting the flag and
    // not ending this process.
    catchStopSignals();
    int jobs = options.jobs > 0 ? options.jobs : availableCores();
    Pool pool(program, jobs, isatty(STDERR_FILENO), options.reuseAny);
    pool.run(pending);
    // With 10 runs of which 7 are pending, 3 were complete before. After a stop, finished() may be
    // below 7, as the rest were not started.
    int skipped = static_cast<int>(expanded.runs.size() - pending.size());
    std::fprintf(stderr, "velk2-sim: sweep: %d runs: %d run now (%d failed), %d complete before\n",
                 static_cast<int>(expanded.runs.size()), pool.finished(), pool.failed(), skipped);
    // Done after failures and stops as well, so the CSV shows how far the sweep got.
    int status = collectInto(dir, "collect");
    if (stopSignalled) return exitInterrupted;
    // An interruption outranks a CSV that could not be written, and that outranks failed runs,
    // though the last two both give 1.
    return status != 0 ? status : pool.failed() > 0 ? exitFailed : 0;
}

int collect(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2 || arguments[1].empty() || arguments[1][0] == '-')
        throw UsageError("collect needs one sweep directory");
    return collectInto(arguments[1], "collect");
}

int sweepRun(const std::vector<std::string>& arguments) {
    // The option is accepted only as the third word, after the folder.
    bool reuseAny = arguments.size() == 3 && arguments[2] == "--reuse-any";
    if ((arguments.size() != 2 && !reuseAny) || arguments[1].empty() || arguments[1][0] == '-')
        throw UsageError("sweep-run needs one run folder");
    fs::path runDir = arguments[1];
    if (!fs::is_regular_file(runDir / runScenarioFileName))
        return fail(exitBadInput, runDir.string() + " is not a prepared run (no " +
                                      runScenarioFileName + ")");
    catchStopSignals();
    try {
        RunOutcome outcome = runFolder(runDir, selfPath(), &stopSignalled, reuseAny);
        // Checked before the outcome, because a run cut short by the signal would otherwise be
        // reported as a plain failure.
        if (stopSignalled) return exitInterrupted;
        return outcome == RunOutcome::failed ? exitFailed : 0;
    } catch (const std::runtime_error& problem) {
        return fail(exitFailed, problem.what());
    }
}

}  // namespace

bool isSweepCommand(const std::string& word) {
    return word == "sweep" || word == "collect" || word == "sweep-run";
}

int sweepCommand(const std::vector<std::string>& arguments) {
    // Looks for help ahead of any parsing, so it works even on a command line that is otherwise
    // wrong.
    for (const std::string& argument : arguments)
        if (argument == "--help" || argument == "-h") {
            std::printf("%s\n%s", sweepUsage, sweepHelpText);
            return 0;
        }
    try {
        // Needs at least one argument, and whatever is not sweep or collect is taken as sweep-run,
        // so callers check the word with isSweepCommand first.
        if (arguments[0] == "sweep") return sweep(arguments);
        if (arguments[0] == "collect") return collect(arguments);
        return sweepRun(arguments);
    } catch (const UsageError& error) {
        return fail(exitBadInput, std::string(error.what()) + "\n" + sweepUsage);
    }
}

}  // namespace sim
