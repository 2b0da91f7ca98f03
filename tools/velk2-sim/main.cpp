// velk2-sim: runs a scenario file through libvelk2 and writes what happened;
// `velk2-sim sweep` and `collect` run many of them (sweepcli.h).
//
// Exit status: 0 done, 1 the library failed (its line on standard error, and
// no output kept) or an output could not be written, 2 a bad command line or
// scenario (nothing was simulated), 130 stopped by a signal (the outputs then
// cover the time reached).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "buildinfo.h"
#include "csvwriter.h"
#include "flowtable.h"
#include "hostkit/fnv1a.h"
#include "hostkit/jsonreader.h"
#include "hostkit/libraryfailure.h"
#include "hostkit/linkorder.h"
#include "hostkit/network.h"
#include "hostkit/scenario.h"
#include "hostkit/textfile.h"
#include "hostkit/workteam.h"
#include "options.h"
#include "outputfile.h"
#include "plot.h"
#include "run.h"
#include "stopsignal.h"
#include "summary.h"
#include "sweep.h"
#include "sweepcli.h"

namespace {

// A failed write and a failed library share status 1, so only the line on standard error tells
// them apart. 130 is 128 plus 2, the number of SIGINT, as shells report it.
constexpr int exitWriteError = 1;
constexpr int exitLibraryFailure = 1;
constexpr int exitBadInput = 2;
constexpr int exitInterrupted = 130;

const char* const summaryFileName = "summary.json";

// Every file the runner may write in --out, and so may remove there.
std::vector<std::string> runnerFiles() {
    // Each CSV is listed both plain and with .gz, whatever this run writes, so a links.csv.gz left
    // by an earlier run is still known when this one writes links.csv.
    std::vector<std::string> names{summaryFileName};
    for (const char* csv : {sim::linksFileName, sim::appsFileName, sim::flowsFileName})
        for (sim::Compression compression : {sim::Compression::none, sim::Compression::gzip})
            names.push_back(sim::csvName(csv, compression));
    names.insert(names.end(), std::begin(sim::figureNames), std::end(sim::figureNames));
    return names;
}

// Flushes standard output first, so that the line comes after what was already printed when both
// streams go to one place. Returns the status for use in a return statement; warnings pass 0 and
// ignore the result.
int fail(int status, const std::string& line) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    return status;
}

// The scenario of the file, with the values of --set in place.
sim::Scenario readScenario(const std::string& text, const sim::Options& options) {
    // For runs/a.json the folder is runs; standard input has none, and it stays empty.
    std::filesystem::path folder;
    if (options.scenarioPath != sim::standardInputName)
        folder = std::filesystem::path(options.scenarioPath).parent_path();
    // With nothing to replace, the text goes straight to the parser. Otherwise the values are
    // changed in the JSON document, before anything is derived from them.
    if (options.sets.empty() && !options.seed) return sim::parseScenario(text, folder);
    sim::Json document = sim::parseJson(text);
    // Before the scenario is read: a workload's seed defaults to it.
    if (options.seed && document.is_object()) document["seed"] = *options.seed;
    for (const auto& [path, written] : options.sets) {
        // A value that is not JSON is the string written: --set links[0].rate=10Mbps.
        sim::Json value = sim::Json::parse(written, nullptr, false);
        // With exceptions off, a failed parse yields a discarded value. So dumbbell.pairs=4 sets
        // the number 4, while 10Mbps, which is no JSON, is set as a string.
        if (value.is_discarded()) value = written;
        try {
            sim::setAt(document, path, value);
        } catch (const std::invalid_argument& problem) {
            // Rethrown as a ScenarioError, so that simulate() reports it as bad input, with the
            // option and its path as the place.
            throw sim::ScenarioError("--set " + path, problem.what());
        }
    }
    return sim::parseScenarioDocument(document, folder);
}

// One run from command line to outputs. Options, thread count, scenario and network are all
// checked before the output directory is touched, so bad input leaves earlier results alone. Once
// files exists, the early returns call removeStale() first.
int simulate(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    sim::Options options;
    try {
        options = sim::parseOptions(arguments);
    } catch (const sim::UsageError& error) {
        return fail(exitBadInput, std::string("velk2-sim: ") + error.what() + "\n" + sim::usageLine);
    }
    if (options.help) {
        std::fputs(sim::helpText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(sim::versionText().c_str(), stdout);
        return 0;
    }

    // Checked here because the same variable sizes the reading team further down, when the run is
    // about to start.
    if (std::string problem = sim::threadsProblem(std::getenv("VELK2_THREADS")); !problem.empty())
        return fail(exitBadInput, "velk2-sim: " + problem);

    std::string text;
    // The result is an errno value, 0 for success, which strerror() turns into words.
    if (int error = sim::readTextFile(options.scenarioPath, text); error != 0)
        return fail(exitBadInput, "velk2-sim: cannot read " + options.scenarioPath + ": " +
                                      std::strerror(error));

    sim::Scenario scenario;
    try {
        scenario = readScenario(text, options);
    } catch (const sim::ScenarioError& error) {
        return fail(exitBadInput, error.what());
    }
    if (!scenario.raisedDelays.empty()) {
        std::string list;
        for (const std::string& link : scenario.raisedDelays) list += (list.empty() ? "" : ", ") + link;
        fail(0, "velk2-sim: warning: raised to the 0.03 s delay floor: " + list);
    }
    // Must come before the network is built, which passes the seed to the library. --duration was
    // not put into the document, and --set values are applied after the seed there, so this gives
    // --seed the last word on scenario.seed.
    if (options.seed) scenario.seed = *options.seed;
    if (options.duration) scenario.duration = *options.duration;

    std::unique_ptr<sim::Network> network;
    // Building is also the library's check of the scenario: a refused node, link or connection
    // counts as bad input (2), a failure of the library itself as 1.
    try {
        network = std::make_unique<sim::Network>(scenario);
    } catch (const sim::ScenarioError& error) {
        return fail(exitBadInput, error.what());
    } catch (const sim::LibraryFailure& failure) {
        return fail(exitLibraryFailure, failure.what());
    }
    if (!network->laggingHops().empty()) fail(0, sim::lagWarning(scenario, network->laggingHops()));

    std::filesystem::path dir = options.outDir;
    const sim::Compression compression = options.gzip ? sim::Compression::gzip : sim::Compression::none;
    std::unique_ptr<sim::RunFiles> files;
    std::unique_ptr<sim::CsvWriter> csv;
    // Borrowed pointers: csv and bands own the observers and must outlive run().
    std::vector<sim::SampleObserver*> observers;
    if (!dir.empty()) {
        std::error_code error;
        // A directory that already exists is no error.
        std::filesystem::create_directories(dir, error);
        if (error)
            return fail(exitWriteError,
                        "velk2-sim: cannot create " + dir.string() + ": " + error.message());
        files = std::make_unique<sim::RunFiles>(dir, runnerFiles());
        files->removeDeadTemporaries();
        try {
            csv = std::make_unique<sim::CsvWriter>(dir, scenario, *network, options.series.links,
                                                   options.series.apps, compression);
        } catch (const std::runtime_error& problem) {
            files->removeStale();
            return fail(exitWriteError, std::string("velk2-sim: ") + problem.what());
        }
        // The writer is created even when no series is asked for, because commit() is called on it
        // later; it observes the run only if it has rows to write.
        if (options.series.links || options.series.apps) observers.push_back(csv.get());
    }
    // Kept during the run for the window figure.
    std::unique_ptr<sim::WindowBands> bands;
    if (options.plot) {
        bands = std::make_unique<sim::WindowBands>(scenario);
        observers.push_back(bands.get());
    }

    sim::catchStopSignals();
    sim::RunSettings settings;
    settings.duration = scenario.duration;
    // Without --every the spacing follows from the number of steps, so a long run still yields
    // series of bounded length.
    settings.every =
        options.every ? *options.every : sim::defaultEvery(scenario.duration, scenario.timestep());
    // The progress line is only for a terminal; a redirected standard error stays free of it.
    settings.progress = !options.quiet && isatty(STDERR_FILENO);
    // Needed for the last column of apps.csv, which appRows() reads from sample.goodputs.
    settings.goodput = !dir.empty() && options.series.apps;
    settings.readThreads = hostkit::teamSize(std::getenv("VELK2_THREADS"));
    // The same check is handed to plot() below, so a stop signal can end the drawing as well as
    // the run.
    settings.interrupt = &sim::stopSignalled;
    sim::RunResult result = sim::run(scenario, *network, settings, observers);
    if (!result.failure.empty()) {
        // What was written is not the scenario's outcome: none of it stays.
        csv.reset();
        // The CSV writer is released before this, so no output object is alive while the directory
        // is tidied.
        if (files) files->removeStale();
        return fail(exitLibraryFailure, result.failure);
    }
    sim::Summary summary = sim::summarise(scenario, result);

    // An interrupted run goes on to write its outputs for the time reached; only the status
    // differs.
    int status = result.interrupted ? exitInterrupted : 0;
    if (files) {
        try {
            csv->commit(*files);
            sim::OutputFile flows(dir, sim::csvName(sim::flowsFileName, compression), compression);
            sim::writeFlows(flows, summary);
            files->commit(flows);
            // The hash takes the text as it was read, before any --set; the replaced values are
            // recorded through the command line instead.
            sim::Provenance source{arguments, options.scenarioPath,
                                   sim::inputsHash(text, scenario.dataFiles)};
            // The arguments were copied without the program name, so it is put back in front.
            source.commandLine.insert(source.commandLine.begin(), argv[0]);
            sim::OutputFile json(dir, summaryFileName);
            json.write(sim::summaryJson(scenario, summary, source));
            // summary.json is committed last, after the CSV files of the run.
            files->commit(json);
        } catch (const std::runtime_error& problem) {
            files->removeStale();
            return fail(exitWriteError, std::string("velk2-sim: ") + problem.what());
        }
    }
    if (!options.quiet) {
        sim::printTable(stdout, scenario, summary, result.wallSeconds);
        if (files) {
            std::printf("\nwritten:");
            for (const std::string& name : files->written()) std::printf(" %s", (dir / name).c_str());
            std::printf("\n");
        }
    }
    // parseOptions() refuses --plot without --out, so files is not null here.
    if (options.plot) {
        sim::PlotFiles data{dir, options.series.links, compression};
        sim::PlotOutcome outcome = sim::plot(*files, data, scenario, summary, bands.get(), &sim::stopSignalled);
        if (!options.quiet && !outcome.files.empty()) {
            std::printf("plots:  ");
            for (const std::string& name : outcome.files) std::printf(" %s", (dir / name).c_str());
            std::printf("\n");
        }
        if (outcome.status != sim::PlotOutcome::Status::written) fail(0, "velk2-sim: " + outcome.message);
        // A failed plot changes only a status of 0, so an interrupted run keeps its 130. An
        // interruption while drawing gives 130 in either case.
        if (outcome.status == sim::PlotOutcome::Status::failed && status == 0) status = exitWriteError;
        if (outcome.status == sim::PlotOutcome::Status::interrupted) status = exitInterrupted;
    }
    // Comes after plot(), since the figures are among the names in runnerFiles() and plot() works
    // on the same RunFiles.
    if (files) files->removeStale();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // argv + 1 keeps the command word as the first argument that sweepCommand() receives.
        if (argc > 1 && sim::isSweepCommand(argv[1]))
            return sim::sweepCommand(std::vector<std::string>(argv + 1, argv + argc));
        return simulate(argc, argv);
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so it has to be caught first. The Network
        // constructor throws it too, when the library returns no network.
        return fail(exitLibraryFailure, sim::runnerAllocationLine);
    } catch (const std::exception& error) {
        return fail(exitWriteError, std::string("velk2-sim: ") + error.what());
    }
}
