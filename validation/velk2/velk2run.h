#pragma once
// Runs a validation scenario in velk2 and measures it.

#include "results.h"
#include "scenario.h"

namespace validation {

// Steps until the scenario's run time, or until every finite transfer is
// done; throws std::runtime_error when the network cannot be built or an
// unlimited transfer ran out of data.
Results runVelk2(const Options& options);

}  // namespace validation
