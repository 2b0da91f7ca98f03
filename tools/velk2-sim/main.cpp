// velk2-sim: runs a scenario file through libvelk2 and writes what happened.
//
// Exit status: 0 done, 1 an output could not be written, 2 a bad command line
// or scenario (nothing was simulated), 130 stopped by a signal (the outputs
// then cover the time reached).

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "csvwriter.h"
#include "fnv1a.h"
#include "network.h"
#include "options.h"
#include "outputfile.h"
#include "plot.h"
#include "run.h"
#include "scenario.h"
#include "summary.h"

namespace {

constexpr int exitWriteError = 1;
constexpr int exitBadInput = 2;
constexpr int exitInterrupted = 130;

volatile std::sig_atomic_t interrupted = 0;

extern "C" void onSignal(int) { interrupted = 1; }

void catchSignals() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool readFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return !in.bad();
}

int fail(int status, const std::string& line) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    return status;
}

int simulate(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    sim::Options options;
    try {
        options = sim::parseOptions(arguments);
    } catch (const sim::UsageError& error) {
        return fail(exitBadInput, std::string("velk2-sim: ") + error.what() + "\n" + sim::usageLine);
    }

    std::string text;
    if (!readFile(options.scenarioPath, text))
        return fail(exitBadInput, "velk2-sim: cannot read " + options.scenarioPath);

    sim::Scenario scenario;
    try {
        scenario = sim::parseScenario(text);
    } catch (const sim::ScenarioError& error) {
        return fail(exitBadInput, error.what());
    }
    if (options.seed) scenario.seed = *options.seed;
    if (options.duration) scenario.duration = *options.duration;

    std::unique_ptr<sim::Network> network;
    try {
        network = std::make_unique<sim::Network>(scenario);
    } catch (const sim::ScenarioError& error) {
        return fail(exitBadInput, error.what());
    }

    std::filesystem::path dir = options.outDir;
    std::unique_ptr<sim::CsvWriter> csv;
    std::vector<sim::SampleObserver*> observers;
    if (!dir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        if (error) return fail(exitWriteError, "velk2-sim: cannot create " + dir.string() + ": " + error.message());
        try {
            csv = std::make_unique<sim::CsvWriter>(dir, scenario, *network);
        } catch (const std::runtime_error& problem) {
            return fail(exitWriteError, std::string("velk2-sim: ") + problem.what());
        }
        observers.push_back(csv.get());
    }

    catchSignals();
    sim::RunSettings settings;
    settings.duration = scenario.duration;
    settings.every = options.every;
    settings.progress = !options.quiet && isatty(STDERR_FILENO);
    settings.interrupt = &interrupted;
    sim::RunResult result = sim::run(scenario, *network, settings, observers);
    sim::Summary summary = sim::summarise(scenario, *network, result);

    int status = result.interrupted ? exitInterrupted : 0;
    if (!dir.empty()) {
        try {
            csv->commit();
            sim::Provenance source{arguments, options.scenarioPath, sim::fnv1a64Hex(text)};
            source.commandLine.insert(source.commandLine.begin(), argv[0]);
            sim::OutputFile json(dir, "summary.json");
            json.write(sim::summaryJson(scenario, summary, source));
            json.commit();
        } catch (const std::runtime_error& problem) {
            return fail(exitWriteError, std::string("velk2-sim: ") + problem.what());
        }
    }
    if (!options.quiet) {
        sim::printTable(stdout, scenario, summary, result.wallSeconds);
        if (!dir.empty())
            std::printf("\nwritten: %s %s %s\n", (dir / "links.csv").c_str(), (dir / "apps.csv").c_str(),
                        (dir / "summary.json").c_str());
    }
    if (options.plot) {
        sim::PlotOutcome outcome = sim::plot(dir, scenario, summary);
        if (outcome.status == sim::PlotOutcome::Status::noGnuplot) {
            fail(0, "velk2-sim: " + outcome.message);
        } else if (outcome.status == sim::PlotOutcome::Status::failed) {
            fail(0, "velk2-sim: " + outcome.message);
            if (status == 0) status = exitWriteError;
        } else if (!options.quiet) {
            std::printf("plots:  ");
            for (const std::string& name : outcome.files) std::printf(" %s", (dir / name).c_str());
            std::printf("\n");
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return simulate(argc, argv);
    } catch (const std::exception& error) {
        return fail(exitWriteError, std::string("velk2-sim: ") + error.what());
    }
}
