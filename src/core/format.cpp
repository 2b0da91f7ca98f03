/*
 * Each call uses a fresh stream, so no formatting state carries over.
 */
#include "core/format.h"

#include <sstream>

std::string intToString(int v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

std::string doubleToString(double v) {
    std::ostringstream os;
    os << v;
    return os.str();
}
