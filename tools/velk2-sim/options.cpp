/*
 * Reads the command line into Options. parseOptions() makes one OptionWord per argument, which
 * splits "--name=value" or, when asked for a value, moves the shared index on to the next
 * argument. The helpers above it turn the text into numbers and series. Bad arguments are thrown
 * as UsageError, whereas threadsProblem() returns its message, empty when there is none. Checks
 * that need the whole line come after the loop.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "hostkit/scenario.h"
#include "hostkit/units.h"

namespace sim {

const char* const usageLine =
    "usage: velk2-sim SCENARIO.json [--out DIR] [--seed N] [--duration S] [--every K] [--plot] "
    "[--quiet]";

// For 10 s at 0.05 s the count is 200, even if the division gives 200.0000000001: without the
// small subtraction, ceil would make it 201.
long defaultEvery(double duration, double timestep) {
    // The clock may end a hair short of a whole number of steps, as the run does.
    double steps = std::ceil(duration / timestep - 1e-9);
    // Rounded up so that the rows stay within the limit: exactly maxSeriesRows steps give 1, one
    // step more gives 2. The lower bound of 1 covers a step count of 0.
    return std::max(1L, static_cast<long>(std::ceil(steps / static_cast<double>(maxSeriesRows))));
}

std::string helpText() {
    std::string rows = std::to_string(maxSeriesRows);
    return std::string(usageLine) +
           "\n"
           "\n"
           "Runs a scenario file through libvelk2 and reports what happened.\n"
           "\n"
           "  --out DIR       write links.csv, apps.csv and summary.json in DIR (created if needed)\n"
           "  --seed N        replaces the scenario's seed\n"
           "  --duration S    replaces the scenario's duration: seconds, or a time with a unit (500ms)\n"
           "  --every K       a row of the time series every K steps, and at the last step; by default\n"
           "                  the smallest K that keeps each series within " + rows + " rows: steps /\n"
           "                  " + rows + " rounded up, steps being the duration over the time step\n"
           "                  (the smallest link delay, at most 0.05 s)\n"
           "  --set PATH=VALUE  sets a value of the scenario before it is read, as a sweep's \"set\"\n"
           "                  does (dumbbell.pairs=4, links[0].rate=10Mbps); VALUE is JSON, else a\n"
           "                  string; repeatable\n"
           "  --series LIST   the time series to write: links, apps, both (links,apps: the default)\n"
           "                  or none; flows.csv and summary.json are always written\n"
           "  --gzip          compress every CSV file with zlib (links.csv.gz, ...)\n"
           "  --plot          also draw windows.png, buffers.png, goodput.png, fct_cdf.png and\n"
           "                  slowdown.png in DIR (needs gnuplot)\n"
           "  --quiet         no summary table and no progress line\n"
           "  --version       the library's version and the build's commit\n"
           "  -h, --help      this text\n"
           "\n"
           "Exit status: 0 done, 1 the library failed (out of memory: its line on standard error, no\n"
           "output kept) or an output could not be written, 2 a bad command line or scenario, 130\n"
           "stopped by a signal. The scenario format is described in docs/scenario.md.\n"
           "\n"
           "Many runs: velk2-sim sweep SWEEP.json --out DIR [--jobs N | --emit], velk2-sim collect DIR\n"
           "(velk2-sim sweep --help).\n";
}

namespace {

// The whole text must be the number: "12x" stops early and is refused, as are a leading space or
// plus sign and a value outside int.
int parseInt(const std::string& option, const std::string& text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw UsageError(option + ": \"" + text + "\" is not an integer");
    return value;
}

// Tries a plain number of seconds first. "500ms" stops after 500, short of the end, and is then
// read as a quantity with a unit.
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
    // Written as a negated comparison so that NaN, which from_chars accepts as "nan", is refused
    // too.
    if (!(seconds > 0) || seconds > maxDuration)
        throw UsageError("--duration: must be positive and finite");
    return seconds;
}

// Starts with both series off, so the list is the complete choice. "none" counts only when it
// stands alone; "links,none" is an error.
Series parseSeries(const std::string& text) {
    Series series{false, false};
    if (text == "none") return series;
    std::size_t at = 0;
    // The bound includes the end of the text, so an empty last item is looked at and refused:
    // "links," fails on the name after the comma.
    while (at <= text.size()) {
        std::size_t end = std::min(text.find(',', at), text.size());
        std::string name = text.substr(at, end - at);
        if (name == "links") series.links = true;
        else if (name == "apps") series.apps = true;
        else throw UsageError("--series: unknown series \"" + name + "\" (expected links, apps or none)");
        at = end + 1;
    }
    return series;
}

}  // namespace

// Only the first equals sign splits, so --set=links[0].rate=10Mbps gives the name --set and the
// value links[0].rate=10Mbps. A word without the two dashes stays whole, so a file name may
// contain an equals sign.
OptionWord::OptionWord(const std::vector<std::string>& arguments, std::size_t& at)
    : arguments_(arguments), at_(at) {
    const std::string& word = arguments[at];
    std::size_t equals = word.find('=');
    if (word.starts_with("--") && equals != std::string::npos) {
        name = word.substr(0, equals);
        inline_ = word.substr(equals + 1);
    } else {
        name = word;
    }
}

// Advances the caller's index past the value, so it may be called only once per option; a second
// call would take another argument. The next word is taken whatever it looks like, which lets
// "--seed -3" work.
const std::string& OptionWord::value() {
    if (inline_) return *inline_;
    if (at_ + 1 >= arguments_.size()) throw UsageError(name + " needs a value");
    return arguments_[++at_];
}

// Refuses forms such as --quiet=1, whose value would otherwise be dropped silently.
void OptionWord::flag() const {
    if (inline_) throw UsageError(name + " takes no value");
}

// An unset variable is fine. A set one must be all digits with at least one that is not zero: "4"
// and "08" pass, while "", "0" and "-2" are refused. Nothing is converted here, so the size of the
// number is not checked.
std::string threadsProblem(const char* value) {
    if (value == nullptr) return {};
    std::string text = value;
    bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    if (digits && text.find_first_not_of('0') != std::string::npos) return {};
    return "VELK2_THREADS: \"" + text +
           "\" is not a whole number of threads of at least 1 (leave it unset for one thread)";
}

Options parseOptions(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        OptionWord word(arguments, i);
        const std::string& argument = word.name;
        auto value = [&]() -> const std::string& { return word.value(); };
        // Help and version return at once: later words are not looked at, and the missing scenario
        // file is no error.
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            return options;
        } else if (argument == "--version") {
            options.version = true;
            return options;
        } else if (argument == "--out") {
            options.outDir = value();
            if (options.outDir.empty()) throw UsageError("--out: the directory name is empty");
        } else if (argument == "--seed") {
            options.seed = parseInt(argument, value());
        } else if (argument == "--duration") {
            options.duration = parseDuration(value());
        } else if (argument == "--every") {
            options.every = parseInt(argument, value());
            if (*options.every < 1) throw UsageError("--every: must be at least 1");
        } else if (argument == "--set") {
            const std::string& assignment = value();
            // Splits at the first equals sign, so the value may hold more of them: a=b=c sets a to
            // "b=c". An empty value is allowed, an empty path is not.
            std::size_t equals = assignment.find('=');
            if (equals == std::string::npos || equals == 0)
                throw UsageError("--set: \"" + assignment + "\" is not PATH=VALUE");
            options.sets.emplace_back(assignment.substr(0, equals), assignment.substr(equals + 1));
        } else if (argument == "--series") {
            options.series = parseSeries(value());
        } else if (argument == "--gzip") {
            word.flag();
            options.gzip = true;
        } else if (argument == "--plot") {
            word.flag();
            options.plot = true;
        } else if (argument == "--quiet") {
            word.flag();
            options.quiet = true;
        } else if (argument.size() > 1 && argument[0] == '-') {
            // A lone "-" has length 1 and passes this test, so it reaches the next branch as the
            // scenario path.
            throw UsageError("unknown option " + argument);
        } else if (options.scenarioPath.empty()) {  // "-": standard input
            options.scenarioPath = argument;
        } else {
            throw UsageError("only one scenario file, got " + options.scenarioPath + " and " + argument);
        }
    }
    // Checked after the loop because options and file may come in any order.
    if (options.scenarioPath.empty()) throw UsageError("no scenario file");
    if (options.plot && options.outDir.empty()) throw UsageError("--plot needs --out DIR");
    return options;
}

}  // namespace sim
