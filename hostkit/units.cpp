#include "hostkit/units.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

namespace sim {
namespace {

// A unit scales the written number by 10^decimalExponent * 2^binaryExponent.
// Both factors are applied without rounding error of their own: the decimal
// one by parsing "<digits>e<exp>", the binary one by ldexp.
struct Unit {
    std::string_view suffix;
    int decimalExponent;
    int binaryExponent;
};

// Bit rates are decimal and divided by 8 (2^-3); binary prefixes say 1024.
constexpr std::array rateUnits{
    Unit{"bps", 0, -3},  Unit{"kbps", 3, -3}, Unit{"Mbps", 6, -3}, Unit{"Gbps", 9, -3},
    Unit{"B/s", 0, 0},   Unit{"kB/s", 3, 0},  Unit{"MB/s", 6, 0},  Unit{"GB/s", 9, 0},
    Unit{"KiB/s", 0, 10}, Unit{"MiB/s", 0, 20}, Unit{"GiB/s", 0, 30},
};
constexpr std::array sizeUnits{
    Unit{"B", 0, 0},    Unit{"kB", 3, 0},   Unit{"MB", 6, 0},   Unit{"GB", 9, 0},
    Unit{"KiB", 0, 10}, Unit{"MiB", 0, 20}, Unit{"GiB", 0, 30},
};
constexpr std::array timeUnits{Unit{"s", 0, 0}, Unit{"ms", -3, 0}, Unit{"us", -6, 0}};

template <std::size_t N>
const Unit* findUnit(const std::array<Unit, N>& units, std::string_view suffix) {
    for (const Unit& unit : units)
        if (unit.suffix == suffix) return &unit;
    return nullptr;
}

template <std::size_t N>
std::string unitList(const std::array<Unit, N>& units) {
    std::string list;
    for (const Unit& unit : units) {
        if (!list.empty()) list += ", ";
        list += unit.suffix;
    }
    return list;
}

const Unit* lookUp(Quantity quantity, std::string_view suffix) {
    switch (quantity) {
        case Quantity::rate: return findUnit(rateUnits, suffix);
        case Quantity::size: return findUnit(sizeUnits, suffix);
        case Quantity::time: return findUnit(timeUnits, suffix);
    }
    return nullptr;
}

std::string knownUnits(Quantity quantity) {
    switch (quantity) {
        case Quantity::rate: return unitList(rateUnits);
        case Quantity::size: return unitList(sizeUnits);
        case Quantity::time: return unitList(timeUnits);
    }
    return {};
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::size_t digitsFrom(std::string_view text, std::size_t i) {
    std::size_t end = i;
    while (end < text.size() && isDigit(text[end])) ++end;
    return end - i;
}

// The number at the start of a quantity: "digits[.digits]" or ".digits",
// then an optional exponent "e[+-]digits". An "e" without digits after it
// belongs to the unit.
struct NumberText {
    std::string_view mantissa;  // empty if the text does not start with a number
    long long exponent = 0;
    std::size_t length = 0;     // of the mantissa and the exponent together
    bool exponentInRange = true;
};

NumberText leadingNumber(std::string_view text) {
    NumberText number;
    std::size_t whole = digitsFrom(text, 0);
    std::size_t i = whole, fraction = 0;
    if (i < text.size() && text[i] == '.') fraction = digitsFrom(text, i + 1), i += 1 + fraction;
    if (whole + fraction == 0) return number;
    number.mantissa = text.substr(0, i);
    number.length = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t sign = i + 1 < text.size() && (text[i + 1] == '+' || text[i + 1] == '-') ? 1 : 0;
        std::size_t digits = digitsFrom(text, i + 1 + sign);
        if (digits > 0) {
            // from_chars takes no '+'.
            const char* first = text.data() + i + 1 + (text[i + 1] == '+' ? 1 : 0);
            const char* last = text.data() + i + 1 + sign + digits;
            number.exponentInRange = std::from_chars(first, last, number.exponent).ec == std::errc();
            number.length = i + 1 + sign + digits;
        }
    }
    return number;
}

std::string unknownUnitMessage(std::string_view text, std::string_view suffix,
                               Quantity quantity) {
    std::string message = quoted(text) + " has an unknown " + quantityName(quantity) +
                          " unit " + quoted(suffix);
    // "KB" and "KB/s" are written for both 1000 and 1024; make the writer say which.
    if (suffix == "KB" || suffix == "KB/s") {
        std::string tail = suffix == "KB" ? "" : "/s";
        return message + " (write \"kB" + tail + "\" for 1000 or \"KiB" + tail +
               "\" for 1024 bytes)";
    }
    return message + " (use " + knownUnits(quantity) + ")";
}

}  // namespace

const char* quantityName(Quantity quantity) {
    switch (quantity) {
        case Quantity::rate: return "rate";
        case Quantity::size: return "size";
        case Quantity::time: return "time";
    }
    return "quantity";
}

double parseQuantity(std::string_view text, Quantity quantity) {
    NumberText number = leadingNumber(text);
    if (number.mantissa.empty())
        throw std::invalid_argument(quoted(text) + " does not start with a number");
    std::string_view suffix = text.substr(number.length);
    while (!suffix.empty() && suffix.front() == ' ') suffix.remove_prefix(1);
    if (suffix.empty())
        throw std::invalid_argument(quoted(text) + " has no unit (write a plain number for " +
                                    "the library's unit, or add one of " +
                                    knownUnits(quantity) + ")");
    const Unit* unit = lookUp(quantity, suffix);
    if (unit == nullptr) throw std::invalid_argument(unknownUnitMessage(text, suffix, quantity));

    // The unit's decimal exponent joins the written one, so "1e3Mbps" is
    // parsed as the single exact decimal 1e9 bits per second.
    constexpr long long exponentLimit = 100000;  // far past any double, and no overflow below
    if (!number.exponentInRange || number.exponent > exponentLimit || number.exponent < -exponentLimit)
        throw std::invalid_argument(quoted(text) + " is out of range");
    std::string scaled = std::string(number.mantissa) + "e" +
                         std::to_string(number.exponent + unit->decimalExponent);
    double value = 0.0;
    auto [end, error] = std::from_chars(scaled.data(), scaled.data() + scaled.size(), value);
    double result = std::ldexp(value, unit->binaryExponent);
    if (error != std::errc() || end != scaled.data() + scaled.size() || !std::isfinite(result))
        throw std::invalid_argument(quoted(text) + " is out of range");
    return result;
}

}  // namespace sim
