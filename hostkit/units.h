#pragma once
// Quantities written the way people write them ("100Mbps", "20ms", "64KiB"),
// turned into the library's units: bytes per second, bytes and seconds.

#include <string_view>

namespace sim {

enum class Quantity { rate, size, time };

// Parses a number followed by a unit of the given quantity, e.g. "12.5MB/s" or
// "1e3Mbps" (the number may have an exponent, as in JSON).
// The suffix decides bits versus bytes and 1000 versus 1024; the result is
// the correctly rounded value of the exact decimal. Throws
// std::invalid_argument with a one-line explanation on bad text.
double parseQuantity(std::string_view text, Quantity quantity);

// "rate", "size" or "time", for messages.
const char* quantityName(Quantity quantity);

}  // namespace sim
