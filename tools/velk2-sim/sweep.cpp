/*
 * Expands the text of a sweep file into a list of runs, each holding a complete scenario as JSON
 * text. expandSweep loads the base scenario, turns the grid or the list into points that map
 * parameter paths to values, and writes them into copies of the base through apply and setAt.
 * Later layers win: the base, then "set", then the point, then the seed. File names are made
 * absolute along the way, as each run reads its scenario from its own folder. Names are made
 * unique last, since that needs all the runs.
 */
#include "sweep.h"

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "hostkit/fnv1a.h"
#include "hostkit/scenario.h"
#include "hostkit/textfile.h"

namespace sim {
namespace {

// One step of a parameter path: a key, or an index into an array.
struct PathStep {
    // Meaningful only when isIndex is false; otherwise index holds the step.
    std::string key;
    bool isIndex = false;
    std::size_t index = 0;
};

// Splits a path into steps: "links[2].rate" becomes the key links, the index 2 and the key rate. A
// path starts with a key, so the first step is not an index.
std::vector<PathStep> pathSteps(const std::string& path) {
    std::vector<PathStep> steps;
    std::size_t at = 0;
    auto bad = [&] { return std::invalid_argument("\"" + path + "\" is not a path such as dumbbell.bottleneck.buffer or links[2].rate"); };
    while (at < path.size()) {
        std::size_t end = path.find_first_of(".[", at);
        // An empty key is refused, which covers "a..b", a leading dot and a leading bracket.
        if (end == at) throw bad();
        steps.push_back(PathStep{path.substr(at, end - at)});
        at = end;
        // Indices may follow each other directly, as in "a[1][2]".
        while (at < path.size() && path[at] == '[') {
            std::size_t close = path.find(']', at);
            std::string digits = path.substr(at + 1, close == std::string::npos ? 0 : close - at - 1);
            // At most nine digits are accepted, so that stoul cannot overflow, even where unsigned
            // long has 32 bits. A missing bracket leaves digits empty and is refused as well.
            if (close == std::string::npos || digits.empty() ||
                digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9)
                throw bad();
            steps.push_back(PathStep{{}, true, std::stoul(digits)});
            at = close + 1;
        }
        if (at < path.size()) {
            // After a key and its indices only a dot with something behind it may follow: "a[0]b"
            // and "a." are both refused.
            if (path[at] != '.' || at + 1 == path.size()) throw bad();
            ++at;
        }
    }
    if (steps.empty()) throw bad();
    return steps;
}

// Rebuilds the path walked so far for error messages, for example "links", then "links[2]", then
// "links[2].rate".
std::string stepText(const std::string& before, const PathStep& step) {
    if (step.isIndex) return before + "[" + std::to_string(step.index) + "]";
    return before.empty() ? step.key : before + "." + step.key;
}

// The parameter's label in run names: its last key.
std::string lastKey(const std::string& path) {
    // Searched from the back and past indices, so "links[2].rate" gives "rate" and "a.b[0]" gives
    // "b".
    std::vector<PathStep> steps = pathSteps(path);
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        if (!step->isIndex) return step->key;
    return path;
}

// A value as it reads in a folder name: characters a shell or a file system
// might take amiss become "_"; a compound value is named by its hash.
std::string valueLabel(const Json& value) {
    if (value.is_object() || value.is_array()) {
        std::string label = "h";
        label += fnv1a64Hex(value.dump()).substr(0, 8);
        return label;
    }
    // Strings are taken as they are, because dump would add quotes that then turn into "_". The
    // text "a/b c" becomes "a_b_c".
    std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    for (char& c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-')) c = '_';
    return text;
}

// Folder names longer than this are cut and told apart by a hash.
constexpr std::size_t longestName = 120;

// A number N stands for the seeds 1 to N, so 3 gives 1, 2 and 3; an array lists the seeds
// themselves. Repeats are refused, since they would produce the same run twice.
std::vector<int> readSeeds(const Json& value) {
    std::vector<int> seeds;
    if (value.is_number()) {
        int count = asInt(value, "seeds");
        if (count < 1) throw ScenarioError("seeds", "must be at least 1");
        for (int seed = 1; seed <= count; ++seed) seeds.push_back(seed);
        return seeds;
    }
    if (!value.is_array()) throw ScenarioError("seeds", "expected a count or an array of seeds");
    seeds = asIntArray(value, "seeds");
    if (seeds.empty()) throw ScenarioError("seeds", "is empty");
    std::set<int> seen;
    for (std::size_t i = 0; i < seeds.size(); ++i)
        if (!seen.insert(seeds[i]).second)
            throw ScenarioError(indexed("seeds", i), std::to_string(seeds[i]) + " is given twice");
    return seeds;
}

// Every combination of the grid's values, the first path varying slowest.
std::vector<Json> gridPoints(const Json& grid) {
    requireObject(grid, "grid");
    // Starts from one empty point, which each path then multiplies by its number of values. An
    // empty grid thus still gives one run of the plain base. Two paths with values 1, 2 and x, y
    // give (1,x), (1,y), (2,x), (2,y).
    std::vector<Json> points{Json::object()};
    for (const auto& [path, values] : grid.items()) {
        const Json& list = asArray(values, "grid." + path);
        if (list.empty()) throw ScenarioError("grid." + path, "has no values");
        std::vector<Json> next;
        for (const Json& point : points)
            for (const Json& value : list) {
                Json extended = point;
                // The whole path is used as one flat key here; setAt takes it apart later.
                extended[path] = value;
                next.push_back(std::move(extended));
            }
        points = std::move(next);
    }
    return points;
}

std::vector<Json> listPoints(const Json& list) {
    std::vector<Json> points;
    for (std::size_t i = 0; i < asArray(list, "list").size(); ++i) {
        // Entries have to be objects because apply reads them as pairs of path and value. Unlike
        // grid points, they may name different paths.
        requireObject(list[i], indexed("list", i));
        points.push_back(list[i]);
    }
    if (points.empty()) throw ScenarioError("list", "is empty");
    return points;
}

// Each run reads its scenario in its own folder: the files the scenario names
// relative to its own folder are named by their absolute path instead.
void anchorFiles(Json& scenario, const std::filesystem::path& folder) {
    // Changes the name in place and leaves absolute ones alone. That makes repeated calls
    // harmless, which expandSweep relies on when it anchors after each layer.
    auto anchor = [&](Json& name) {
        if (!name.is_string()) return;  // the run's parse says what is wrong
        std::filesystem::path path = name.get<std::string>();
        if (path.is_relative()) name = std::filesystem::absolute(folder / path).lexically_normal().string();
    };
    auto field = [&](const char* block, const char* key) {
        // The contains checks come first because operator[] on a non-const object would insert the
        // missing key as null.
        if (!scenario.contains(block) || !scenario[block].is_object() || !scenario[block].contains(key)) return;
        anchor(scenario[block][key]);
    };
    field("workload", "cdf");
    field("workload", "matrix");
    field("edge_list", "file");
    field("flows", "file");
    // "flows" may be a file name itself or an object with a "file" key; whichever form it does not
    // have is skipped.
    if (scenario.contains("flows")) anchor(scenario["flows"]);
}

// Accepts a scenario written inline or the name of a file. Names inside an inline scenario are
// relative to the sweep's folder, those inside a file to that file's own folder.
Json baseScenario(const Json& given, const std::filesystem::path& folder) {
    if (given.is_object()) {
        Json scenario = given;
        anchorFiles(scenario, folder);
        return scenario;
    }
    if (!given.is_string()) throw ScenarioError("scenario", "expected a file name or a scenario object");
    std::filesystem::path path = given.get<std::string>();
    if (path.is_relative()) path = folder / path;
    std::string text;
    if (int error = readTextFile(path.string(), text); error != 0)
        throw ScenarioError("scenario", "cannot read " + path.string() + ": " + std::strerror(error));
    Json scenario;
    try {
        scenario = parseJson(text);
    } catch (const ScenarioError& error) {
        throw ScenarioError("scenario", path.string() + ": " + error.what());
    }
    // Has to happen here, while the file's folder is known: expandSweep later anchors against the
    // sweep's folder, which by then changes only names added since.
    if (scenario.is_object()) anchorFiles(scenario, path.parent_path());
    return scenario;
}

void apply(Json& scenario, const Json& values, const std::string& owner) {
    for (const auto& [path, value] : values.items()) {
        try {
            setAt(scenario, path, value);
        } catch (const std::invalid_argument& problem) {
            // Adds where the path was given, so a bad grid path is reported under "grid." followed
            // by that path.
            throw ScenarioError(owner + "." + path, problem.what());
        }
    }
}

// Names that two runs would share get the hash of their parameters and seed.
void makeNamesUnique(std::vector<SweepRun>& runs) {
    std::map<std::string, int> uses;
    for (const SweepRun& run : runs) ++uses[run.name];
    for (SweepRun& run : runs)
        if (uses[run.name] > 1 || run.name.size() > longestName) {
            std::string hash = fnv1a64Hex(run.parameters.dump() + "/" + std::to_string(run.seed));
            run.name = run.name.substr(0, longestName) + "-" + hash.substr(0, 8);
        }
    // A second pass over the final names: runs that still collide were hashed from the same
    // parameters and seed. They are reported by position, counted from 1.
    std::map<std::string, std::size_t> first;
    for (const SweepRun& run : runs)
        if (auto [it, added] = first.emplace(run.name, run.index); !added)
            throw ScenarioError("", "runs " + std::to_string(it->second + 1) + " and " +
                                        std::to_string(run.index + 1) +
                                        " have the same parameters and seed");
}

}  // namespace

// Walks the steps from the root and overwrites what the path leads to. The checks come before
// anything is changed, so a refused path leaves the document as it was.
void setAt(Json& document, const std::string& path, const Json& value) {
    std::vector<PathStep> steps = pathSteps(path);
    Json* at = &document;
    std::string place;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const PathStep& step = steps[i];
        bool last = i + 1 == steps.size();
        std::string where = place.empty() ? "the scenario" : place;
        if (step.isIndex) {
            if (!at->is_array()) throw std::invalid_argument(where + " is not an array");
            if (step.index >= at->size())
                throw std::invalid_argument(where + " has " + std::to_string(at->size()) + " entries");
            at = &(*at)[step.index];
        } else {
            if (!at->is_object()) throw std::invalid_argument(where + " is not an object");
            // Only the last key may be new, in which case operator[] creates it. A missing key
            // further up is an error, so a misspelt block is not silently added. Arrays are not
            // extended either.
            if (!last && !at->contains(step.key))
                throw std::invalid_argument(where + " has no key \"" + step.key + "\"");
            at = &(*at)[step.key];
        }
        place = stepText(place, step);
    }
    *at = value;
}

std::string runName(const std::vector<std::string>& parameters, const Json& values, int seed) {
    // Counted over all parameters of the sweep, not just those of this run, so that a parameter
    // has the same label in each run's name.
    std::map<std::string, int> labels;
    for (const std::string& path : parameters) ++labels[lastKey(path)];
    std::string name;
    for (const std::string& path : parameters) {
        // Points from a list need not set each parameter; those left out do not appear in the
        // name.
        if (!values.contains(path)) continue;
        // The last key is enough if it is unique: dumbbell.bottleneck.buffer at 64000 with seed 1
        // gives "buffer=64000_seed=1". If two paths end in the same key, both are written in full.
        std::string label = labels[lastKey(path)] > 1 ? path : lastKey(path);
        name += valueLabel(Json(label)) + "=" + valueLabel(values[path]) + "_";
    }
    return name + "seed=" + std::to_string(seed);
}

Sweep expandSweep(const std::string& text, const std::filesystem::path& folder) {
    Json root = parseJson(text);
    ObjectReader fields(root, "", {"scenario", "grid", "list", "seeds", "set", "every"});
    Json base = baseScenario(fields.need("scenario"), folder);
    requireObject(base, "scenario");
    const Json* grid = fields.find("grid");
    const Json* list = fields.find("list");
    if (grid && list) throw ScenarioError("list", "give a grid or a list, not both");
    // With neither grid nor list there is one empty point, so the base is run once per seed.
    std::vector<Json> points = grid ? gridPoints(*grid) : list ? listPoints(*list)
                                                               : std::vector<Json>{Json::object()};
    const Json* seedList = fields.find("seeds");
    std::vector<int> seeds;
    if (seedList) seeds = readSeeds(*seedList);

    Sweep sweep;
    // The union of the paths of all points, as list entries may differ. The set also puts the
    // parameters into sorted order.
    std::set<std::string> paths;
    for (const Json& point : points)
        for (const auto& item : point.items()) paths.insert(item.key());
    if (seedList && paths.count("seed"))
        throw ScenarioError(grid ? "grid.seed" : "list", "the seed is swept by seeds already");
    // The seed has its own field and its own place in the run name, so it is not listed as a
    // parameter too.
    paths.erase("seed");
    sweep.parameters.assign(paths.begin(), paths.end());
    if (const Json* every = fields.find("every")) {
        int steps = asInt(*every, "every");
        if (steps < 1) throw ScenarioError("every", "must be at least 1");
        sweep.runArguments = {"--every", std::to_string(steps)};
    }
    // Applied to the base before any point is, so a grid or list value for the same path overrides
    // it.
    if (const Json* set = fields.find("set")) {
        requireObject(*set, "set");
        apply(base, *set, "set");
        anchorFiles(base, folder);  // file names set by the sweep file are relative to it
    }
    if (seeds.empty()) seeds.push_back(0);  // placeholder: the scenario's own seed
    for (const Json& point : points) {
        // A fresh copy for each point keeps the values of one point from leaking into the next.
        Json scenario = base;
        apply(scenario, point, grid ? "grid" : "list");
        anchorFiles(scenario, folder);
        for (int seed : seeds) {
            Json expanded = scenario;
            // Without "seeds" the placeholder is not written, and the seed set by the point, "set"
            // or the scenario stands; if there is none, 1 is used.
            if (seedList) expanded["seed"] = seed;
            // Written out, so that every run's file says which seed it is.
            int chosen = expanded.contains("seed") ? asInt(expanded["seed"], "seed") : 1;
            expanded["seed"] = chosen;
            SweepRun run;
            // Taken before the push, so it equals the run's position in sweep.runs, which
            // makeNamesUnique uses in its message.
            run.index = sweep.runs.size();
            run.parameters = point;
            run.parameters.erase("seed");
            run.seed = chosen;
            run.name = runName(sweep.parameters, run.parameters, chosen);
            run.scenarioText = expanded.dump(2) + "\n";
            sweep.runs.push_back(std::move(run));
        }
    }
    makeNamesUnique(sweep.runs);
    return sweep;
}

}  // namespace sim
