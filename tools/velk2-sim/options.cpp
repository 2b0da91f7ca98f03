#include "options.h"

#include <charconv>

#include "units.h"

namespace sim {

const char* const usageLine =
    "usage: velk2-sim SCENARIO.json [--out DIR] [--seed N] [--duration S] [--every K] [--plot] "
    "[--quiet]";

namespace {

int parseInt(const std::string& option, const std::string& text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw UsageError(option + ": \"" + text + "\" is not an integer");
    return value;
}

double parseDuration(const std::string& text) {
    double seconds = 0.0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size()) {
        try {
            seconds = parseQuantity(text, Quantity::time);
        } catch (const std::invalid_argument& problem) {
            throw UsageError(std::string("--duration: ") + problem.what());
        }
    }
    if (!(seconds > 0) || seconds > 1e12) throw UsageError("--duration: must be positive and finite");
    return seconds;
}

}  // namespace

Options parseOptions(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size()) throw UsageError(argument + " needs a value");
            return arguments[++i];
        };
        if (argument == "--out") {
            options.outDir = value();
            if (options.outDir.empty()) throw UsageError("--out: the directory name is empty");
        } else if (argument == "--seed") {
            options.seed = parseInt(argument, value());
        } else if (argument == "--duration") {
            options.duration = parseDuration(value());
        } else if (argument == "--every") {
            options.every = parseInt(argument, value());
            if (options.every < 1) throw UsageError("--every: must be at least 1");
        } else if (argument == "--plot") {
            options.plot = true;
        } else if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument.size() > 1 && argument[0] == '-') {
            throw UsageError("unknown option " + argument);
        } else if (options.scenarioPath.empty()) {
            options.scenarioPath = argument;
        } else {
            throw UsageError("only one scenario file, got " + options.scenarioPath + " and " + argument);
        }
    }
    if (options.scenarioPath.empty()) throw UsageError("no scenario file");
    if (options.plot && options.outDir.empty()) throw UsageError("--plot needs --out DIR");
    return options;
}

}  // namespace sim
