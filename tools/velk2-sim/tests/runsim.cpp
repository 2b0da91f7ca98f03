/*
 * Runs the simulator as a child process with its standard streams tied to files in a test
 * directory, and returns its exit status and output. The arguments and environment are laid out as
 * null-terminated arrays before the fork, because the child must not allocate memory between fork
 * and exec. The parent polls until the child ends or the time limit passes, and reads the output
 * files after that.
 */
#include "runsim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

extern char** environ;

const char* const program = VELK2_SIM_PROGRAM;

namespace {

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> list;
    for (std::string word; in >> word;) list.push_back(word);
    return list;
}

// Inherited entries that a change names are dropped before the changes are added, so a changed
// variable does not stand twice: with A=1 inherited and A=2 as the change, A=2 alone is left.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    // An entry without '=' gets an empty name, since npos + 1 wraps to 0.
    auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        bool changed = false;
        for (const std::string& change : changes) changed = changed || name(change) == name(*entry);
        if (!changed) entries.push_back(*entry);
    }
    entries.insert(entries.end(), changes.begin(), changes.end());
    return entries;
}

// The pointers lead into the strings of texts, which must outlive the result and stay unchanged.
// execve finds the end by the null pointer.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (std::string& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

}  // namespace

Outcome runSim(const TestDir& dir, const std::string& arguments,
               const std::vector<std::string>& environment) {
    std::vector<std::string> argumentTexts = words(arguments);
    argumentTexts.insert(argumentTexts.begin(), program);
    std::vector<std::string> environmentTexts = environmentWith(environment);
    std::vector<char*> argv = pointers(argumentTexts);
    std::vector<char*> envp = pointers(environmentTexts);
    std::string directory = dir.path().string();
    std::string outPath = (dir / "stdout.txt").string(), errPath = (dir / "stderr.txt").string();
    std::string inPath = (dir / "stdin.txt").string();

    pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        setpgid(0, 0);                    // its own group, so that its children die with it
        prctl(PR_SET_PDEATHSIG, SIGKILL); // and it dies with the test, if the test is killed
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Without a stdin.txt the open fails and the child keeps the standard input of the test.
        int in = open(inPath.c_str(), O_RDONLY);
        if (in >= 0) dup2(in, STDIN_FILENO);
        // 126 here and 127 after a failed execve reach the caller as ordinary exit statuses.
        if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
            chdir(directory.c_str()) != 0)
            _exit(126);
        execve(program, argv.data(), envp.data());
        _exit(127);
    }
    Outcome outcome;
    if (child < 0) {
        ADD_FAILURE() << "cannot start " << program;
        return outcome;
    }
    setpgid(child, child);  // also here, so that the group exists before any kill

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(runTimeLimitSeconds);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // A negative number addresses the whole process group, and the wait after it reaps the
            // child.
            kill(-child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "velk2-sim " << arguments << " ran past " << runTimeLimitSeconds
                          << " s and was killed";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = readFile(dir / "stdout.txt");
    outcome.err = readFile(dir / "stderr.txt");
    std::filesystem::remove(dir / "stdout.txt");
    std::filesystem::remove(dir / "stderr.txt");
    return outcome;
}
