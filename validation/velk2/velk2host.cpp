// The flow-level side of the validation: builds a scenario of
// validation/common in velk2 and writes the same results as the ns-3 host.
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "velk2run.h"

int main(int argc, char** argv) {
    try {
        const validation::Options options =
            validation::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (!options.sack)
            throw std::invalid_argument("--sack off: velk2's TCP has no SACK to turn off");
        validation::writeResults(validation::runVelk2(options));
    } catch (const std::exception& e) {
        std::cerr << "validation-velk2: " << e.what() << "\nusage: validation-velk2 "
                  << validation::optionsUsage << "\n";
        return 2;
    }
    return 0;
}
