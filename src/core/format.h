#pragma once
// Number-to-text helpers used by every message and printout.

#include <string>

// Decimal text of an int, as a default string stream writes it.
std::string intToString(int v);
// Default string stream text of a double: six significant digits, fixed or
// exponent notation, whichever the stream picks ("0.03", "2", "1e-05").
std::string doubleToString(double v);
