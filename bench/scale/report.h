// The figures of a run: a JSON object per scenario and a table row.
#ifndef SCALE_REPORT_H
#define SCALE_REPORT_H

#include <ostream>
#include <vector>

#include "measure.h"

namespace scale {

// A JSON array, one object per result, each object on a line of its own.
void writeJson(std::ostream& out, const std::vector<Result>& results);
void writeTableHeader(std::ostream& out);
void writeTableRow(std::ostream& out, const Result& r);

}  // namespace scale

#endif
