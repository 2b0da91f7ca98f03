#pragma once
// flows.csv: one row per connection, what flow-completion studies read.

#include <string>

#include "outputfile.h"
#include "summary.h"

namespace sim {

extern const char* const flowsFileName;  // "flows.csv"
extern const char* const flowsHeader;

// Writes the header and one row per connection, in scenario order.
void writeFlows(OutputFile& file, const Summary& summary);

}  // namespace sim
