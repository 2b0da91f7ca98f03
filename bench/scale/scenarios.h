// The scenarios of the suite, by name.
#ifndef SCALE_SCENARIOS_H
#define SCALE_SCENARIOS_H

#include <functional>
#include <string>
#include <vector>

#include "builder.h"

namespace scale {

struct Scenario {
    std::string name;
    std::string summary;
    int warmup;  // most steps run before the measured ones (fewer once steady)
    int steps;   // steps measured; 0 for a scenario that times its build only
    std::function<void(Builder&)> build;
    // Steps before the automatic warm-up looks for a steady state: the
    // activity of the first windows says little of the losses to come.
    int leastWarmup = 0;
};

const std::vector<Scenario>& suite();
// The scenario of that name, or nullptr.
const Scenario* findScenario(const std::string& name);

}  // namespace scale

#endif
