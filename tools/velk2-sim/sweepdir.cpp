/*
 * Keeps a sweep's state on disk and carries out single runs in their folders. prepareSweep writes
 * the manifest and the inputs of the runs; runFolder then starts the simulation on one folder and
 * turns the way it ended into an outcome, with error.txt for a failure. Whether a run is complete
 * is not stored as a mark but worked out by runComplete from the summary, the inputs as they are
 * now and the build. That is why a sweep can be started again and pick up where it left off.
 */
#include "sweepdir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "buildinfo.h"
#include "hostkit/fnv1a.h"
#include "hostkit/scenario.h"
#include "hostkit/textfile.h"
#include "outputfile.h"

namespace sim {

const char* const manifestFileName = "sweep.json";
const char* const runScenarioFileName = "scenario.json";
const char* const runFileName = "run.json";
const char* const errorFileName = "error.txt";

namespace {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

const char* const summaryFileName = "summary.json";
const char* const stdoutFileName = "stdout.txt";
const char* const stderrFileName = "stderr.txt";

// The exit status of a run stopped by a signal (see main.cpp).
constexpr int interruptedStatus = 130;

std::string readOrEmpty(const fs::path& path) {
    std::string text;
    return readTextFile(path.string(), text) == 0 ? text : std::string();
}

// Leaves an identical file untouched, so preparing a sweep again does not rewrite unchanged
// inputs. An old file that cannot be read counts as changed.
void writeIfChanged(const fs::path& dir, const std::string& name, const std::string& text) {
    std::string old;
    if (readTextFile((dir / name).string(), old) == 0 && old == text) return;
    OutputFile file(dir, name);
    file.write(text);
    file.commit();
}

void createDirectory(const fs::path& dir) {
    // An existing directory is no error here, which lets a sweep be prepared again in the same
    // place.
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) throw std::runtime_error("cannot create " + dir.string() + ": " + error.message());
}

std::string lastLine(const std::string& text) {
    // For "a\nb\n" the last character that is no line break is the b at index 2, the newline
    // before it is at 1, so start is 2 and the result is "b". Text of line breaks alone gives an
    // empty string.
    std::size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos) return {};
    std::size_t start = text.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, end + 1 - start);
}

void removeIfEmpty(const fs::path& path) {
    // With the error_code overloads a missing file is passed over without an exception.
    std::error_code error;
    if (fs::is_regular_file(path, error) && fs::file_size(path, error) == 0) fs::remove(path, error);
}

// What went wrong, in one line, from how the run ended and what it said.
std::string failure(int status, const fs::path& runDir) {
    std::string said = lastLine(readOrEmpty(runDir / stderrFileName));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    int code = WEXITSTATUS(status);
    if (code == interruptedStatus) return "interrupted before the end" + (said.empty() ? "" : ": " + said);
    // The last line on stderr tells more than a number, so the exit status is named only when
    // nothing was said.
    return said.empty() ? "exit status " + std::to_string(code) : said;
}

std::vector<std::string> runArguments(const fs::path& runDir) {
    // The false makes broken JSON come back as a discarded value and not an exception; that is no
    // object, so the run gets no extra arguments.
    Json run = Json::parse(readOrEmpty(runDir / runFileName), nullptr, false);
    std::vector<std::string> arguments;
    if (run.is_object() && run.contains("arguments") && run["arguments"].is_array())
        for (const Json& argument : run["arguments"])
            if (argument.is_string()) arguments.push_back(argument.get<std::string>());
    return arguments;
}

// Starts the run with its output in its folder; -1 if it could not start.
pid_t start(const fs::path& runDir, const std::string& program) {
    std::vector<std::string> words{program, (runDir / runScenarioFileName).string(), "--out",
                                   runDir.string(), "--quiet"};
    for (std::string& argument : runArguments(runDir)) words.push_back(std::move(argument));
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not grow from here on.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string out = (runDir / stdoutFileName).string(), err = (runDir / stderrFileName).string();
    // O_CLOEXEC closes these descriptors at exec, while the copies dup2 makes on 0, 1 and 2 stay
    // open for the run.
    int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int inFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // If any of the files failed to open, nothing is forked and the caller sees -1.
    pid_t child = outFd < 0 || errFd < 0 || inFd < 0 ? -1 : fork();
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec. A run whose
        // driver is killed (a cancelled job) stops too, and says so.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(inFd, STDIN_FILENO);
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent has no use for its copies, and keeping them would leak three descriptors per run.
    for (int fd : {outFd, errFd, inFd})
        if (fd >= 0) close(fd);
    return child;
}

}  // namespace

void prepareSweep(const Sweep& sweep, const fs::path& dir) {
    createDirectory(dir);
    OrderedJson manifest;
    manifest["parameters"] = sweep.parameters;
    manifest["runs"] = OrderedJson::array();
    for (const SweepRun& run : sweep.runs) {
        OrderedJson entry;
        entry["name"] = run.name;
        entry["parameters"] = run.parameters;
        entry["seed"] = run.seed;
        // push_back copies the entry, so the arguments added below reach run.json but not the
        // manifest.
        manifest["runs"].push_back(entry);

        fs::path folder = dir / run.name;
        createDirectory(folder);
        writeIfChanged(folder, runScenarioFileName, run.scenarioText);
        entry["arguments"] = sweep.runArguments;
        writeIfChanged(folder, runFileName, entry.dump(2) + "\n");
    }
    // Written last, once the folders it names exist.
    writeIfChanged(dir, manifestFileName, manifest.dump(2) + "\n");
}

// The hash of the run's inputs as they are now: its scenario.json and the
// data files its summary lists, read again; empty if one cannot be read.
std::string inputsNow(const std::string& scenario, const Json& source) {
    std::vector<DataFile> files;
    // A summary without data files gives an empty list, and the hash then covers the scenario
    // alone.
    for (const Json& file : source.value("data_files", Json::array())) {
        if (!file.is_object()) return "";
        std::string text;
        if (readTextFile(file.value("file", ""), text) != 0) return "";
        files.push_back(DataFile{file.value("file", ""), fnv1a64Hex(text)});
    }
    return inputsHash(scenario, files);
}

bool runComplete(const fs::path& runDir, bool reuseAny) {
    std::string scenario;
    if (readTextFile((runDir / runScenarioFileName).string(), scenario) != 0) return false;
    Json summary = Json::parse(readOrEmpty(runDir / summaryFileName), nullptr, false);
    if (!summary.is_object()) return false;
    // The const reference keeps the temporary that value() returns alive to the end of the
    // function.
    const Json& source = summary.value("scenario", Json::object());
    bool sameBuild = summary.value("velk2_version", "") == libraryVersion() &&
                     summary.value("build_commit", "") == buildCommit();
    // A summary that does not say whether it was interrupted counts as interrupted, so its run is
    // not complete. reuseAny waives the build check alone; inputs must match either way.
    return source.is_object() && source.value("fnv1a64", "") == inputsNow(scenario, source) &&
           summary.value("interrupted", true) == false && (reuseAny || sameBuild);
}

std::string madeByOtherBuild(const fs::path& runDir) {
    // Complete when the build is ignored but not when it counts: only the build differs. An
    // unfinished run gives an empty string, as does one made by this build.
    if (!runComplete(runDir, true) || runComplete(runDir, false)) return "";
    Json summary = Json::parse(readOrEmpty(runDir / summaryFileName), nullptr, false);
    return summary.value("velk2_version", "?") + " at " + summary.value("build_commit", "?");
}

RunOutcome runFolder(const fs::path& runDir, const std::string& program,
                     const volatile std::sig_atomic_t* stop, bool reuseAny) {
    if (runComplete(runDir, reuseAny)) return RunOutcome::skipped;
    std::error_code ignored;
    // The outcome of an earlier try, or of another scenario, is not this run's.
    fs::remove(runDir / errorFileName, ignored);
    // Without this, a run that dies early would leave the old summary behind, which could pass for
    // its own.
    fs::remove(runDir / summaryFileName, ignored);

    int status = 0;
    pid_t child = start(runDir, program);
    if (child < 0) {
        // Builds the status a child would leave by exiting with 127, that is 127 * 256 = 32512, so
        // the checks below treat it as a failure.
        status = W_EXITCODE(127, 0);
    } else {
        for (bool asked = false;;) {
            // A signal makes waitpid fail with EINTR, and the next pass sees the flag and sends
            // SIGTERM, once. The loop then waits on, so the child is reaped before its output is
            // looked at.
            if (stop != nullptr && *stop != 0 && !asked) asked = kill(child, SIGTERM) == 0;
            if (waitpid(child, &status, 0) >= 0 || errno != EINTR) break;
        }
    }
    removeIfEmpty(runDir / stdoutFileName);
    removeIfEmpty(runDir / stderrFileName);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return RunOutcome::done;
    std::string line = child < 0 ? "cannot start " + program + ": " + std::strerror(errno)
                                 : failure(status, runDir);
    OutputFile error(runDir, errorFileName);
    error.write(line + "\n");
    error.commit();
    return RunOutcome::failed;
}

std::string runError(const fs::path& runDir) {
    std::string text = readOrEmpty(runDir / errorFileName);
    // Without a newline find gives npos and the whole text is returned; a missing file gives an
    // empty string.
    return text.substr(0, text.find('\n'));
}

std::string selfPath() {
    std::error_code error;
    // The link names the running executable whatever name or path it was called by, so child runs
    // use the same build.
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string("velk2-sim") : self.string();
}

}  // namespace sim
