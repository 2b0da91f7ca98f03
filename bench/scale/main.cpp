// scale_bench: builds and runs the scenarios of the scale suite through the
// C interface and reports per step time, cost per flow-hop, heap
// allocations per step, build times and peak resident memory.
//
//   scale_bench [--steps N] [--warmup N] [--threads N] [--json FILE]
//               [--memory-bound-gb G] [--list] SCENARIO...
//
// Run one scenario per process when the peak memory matters: the peak is
// the process's (bench/scale/run does so).

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "measure.h"
#include "report.h"
#include "scenarios.h"

namespace {

struct Command {
    scale::Options options;
    std::string json;
    bool list = false;
    std::vector<const scale::Scenario*> scenarios;
};

[[noreturn]] void usage(const std::string& problem) {
    if (!problem.empty()) std::cerr << "scale_bench: " << problem << "\n";
    std::cerr << "usage: scale_bench [--steps N] [--warmup N] [--threads N] [--json FILE]\n"
                 "                   [--memory-bound-gb G] [--list] SCENARIO...\n";
    std::exit(2);
}

int count(const std::string& option, const char* text, int least) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < least || value > 1000000000) usage("bad value for " + option);
    return static_cast<int>(value);
}

Command parse(int argc, char** argv) {
    Command c;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--list") {
            c.list = true;
        } else if (arg.rfind("--", 0) == 0 && !hasValue) {
            usage(arg + " needs a value");
        } else if (arg == "--steps") {
            c.options.steps = count(arg, argv[++i], 0);
        } else if (arg == "--warmup") {
            c.options.warmup = count(arg, argv[++i], 0);
        } else if (arg == "--threads") {
            c.options.threads = count(arg, argv[++i], 1);
        } else if (arg == "--json") {
            c.json = argv[++i];
        } else if (arg == "--memory-bound-gb") {
            c.options.memoryBound = 1e9 * count(arg, argv[++i], 1);
        } else if (const scale::Scenario* s = scale::findScenario(arg)) {
            c.scenarios.push_back(s);
        } else {
            usage("unknown scenario or option " + arg);
        }
    }
    if (c.scenarios.empty() && !c.list) usage("no scenario named (--list shows them)");
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    const Command command = parse(argc, argv);
    if (command.list) {
        for (const scale::Scenario& s : scale::suite())
            std::cout << s.name << "  " << s.summary << "\n";
        return 0;
    }
    // Before the first library call: the library reads it once.
    if (command.options.threads > 0)
        setenv("VELK2_THREADS", std::to_string(command.options.threads).c_str(), 1);

    std::vector<scale::Result> results;
    scale::writeTableHeader(std::cout);
    int status = 0;
    for (const scale::Scenario* s : command.scenarios) {
        try {
            results.push_back(scale::runScenario(*s, command.options));
            scale::writeTableRow(std::cout, results.back());
            std::cout.flush();
        } catch (const scale::Refused& refused) {
            std::cerr << "scale_bench: " << s->name << ": refused: " << refused.what() << "\n";
            status = 1;
        }
    }
    if (!command.json.empty()) {
        std::ofstream out(command.json);
        scale::writeJson(out, results);
        if (!out) {
            std::cerr << "scale_bench: cannot write " << command.json << "\n";
            return 1;
        }
    }
    return status;
}
