// Quantities with units: the suffix alone decides bits or bytes and 1000 or 1024.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "hostkit/units.h"

namespace {

using sim::Quantity;

// EXPECT_EQ on doubles is exact, so a result one bit away from the expected value fails its row.
// That is what tells one correctly rounded parse from a parse followed by a rounded
// multiplication.
TEST(Units, ConvertsToTheLibraryUnits) {
    struct Row {
        const char* text;
        Quantity quantity;
        double expected;
        // Printed with the text when the row fails.
        const char* why;
    };
    // The expected values follow from the unit's two exponents. "1e3Mbps" is read as 1e9 and
    // scaled by 2^-3 to 125e6; in "3e-1ms" the exponents -1 and -3 add up to -4, which gives 3e-4.
    const Row rows[] = {
        {"100Mbps", Quantity::rate, 12.5e6, "bits per second, decimal mega, divided by 8"},
        {"1Gbps", Quantity::rate, 1.25e8, "decimal giga"},
        {"10kbps", Quantity::rate, 1250.0, "lower-case decimal kilo"},
        {"8bps", Quantity::rate, 1.0, "no prefix"},
        {"12.5MB/s", Quantity::rate, 12.5e6, "bytes per second, decimal"},
        {"2KiB/s", Quantity::rate, 2048.0, "bytes per second, binary"},
        {"1.5MiB/s", Quantity::rate, 1572864.0, "fraction of a binary prefix"},
        {"20ms", Quantity::time, 0.02, "the double nearest 0.02, not 20 * 0.001"},
        {"0.3s", Quantity::time, 0.3, "plain seconds"},
        {"30000us", Quantity::time, 0.03, "microseconds"},
        {"64KiB", Quantity::size, 65536.0, "binary kilo"},
        {"1.5MB", Quantity::size, 1.5e6, "decimal mega"},
        {"1.5MiB", Quantity::size, 1572864.0, "binary mega"},
        {"2GB", Quantity::size, 2e9, "decimal giga"},
        {"500B", Quantity::size, 500.0, "bytes"},
        {"64 kB", Quantity::size, 64000.0, "a blank between number and unit"},
        {".5MB", Quantity::size, 500000.0, "no leading digit"},
        {"0.1Gbps", Quantity::rate, 12.5e6, "scaled exactly: 0.1e9 / 8, no rounding of 0.1"},
        {"1e3Mbps", Quantity::rate, 125e6, "an exponent: 1000 Mb/s"},
        {"2.5E-3s", Quantity::time, 0.0025, "a capital E and a negative exponent"},
        {"1e+2kB", Quantity::size, 1e5, "an exponent with a plus sign"},
        {"3e-1ms", Quantity::time, 3e-4, "exponent and prefix make one exact decimal: 3e-4"},
        {"1e0MiB", Quantity::size, 1048576.0, "an exponent with a binary prefix"},
    };
    // A mismatch does not end the loop, so one run reports each wrong row up to the end. An
    // exception from parseQuantity does end the test, as a failure.
    for (const Row& row : rows)
        EXPECT_EQ(sim::parseQuantity(row.text, row.quantity), row.expected)
            << row.text << " (" << row.why << ")";
}

// The whole message is compared, including the list of units, so adding or reordering an entry in
// a unit table of units.cpp changes the text expected here.
TEST(Units, RejectsTextWithAOneLineReason) {
    struct Row {
        // A std::string, because the last row builds its 400 zeros at run time.
        std::string text;
        Quantity quantity;
        // Null where the message would have to repeat that long text; then only its ending is
        // looked for.
        const char* message;
    };
    // The unit is checked before the range, so the out-of-range rows need a valid unit. They fail
    // at different steps: 1e99999999999999999999 does not fit the exponent's integer, while 1e400
    // passes the exponent limit and fails only as a double.
    const Row rows[] = {
        {"100", Quantity::rate,
         "\"100\" has no unit (write a plain number for the library's unit, or add one of bps, "
         "kbps, Mbps, Gbps, B/s, kB/s, MB/s, GB/s, KiB/s, MiB/s, GiB/s)"},
        {"100MBps", Quantity::rate,
         "\"100MBps\" has an unknown rate unit \"MBps\" (use bps, kbps, Mbps, Gbps, B/s, kB/s, "
         "MB/s, GB/s, KiB/s, MiB/s, GiB/s)"},
        {"64KB", Quantity::size,
         "\"64KB\" has an unknown size unit \"KB\" (write \"kB\" for 1000 or \"KiB\" for 1024 bytes)"},
        {"10KB/s", Quantity::rate,
         "\"10KB/s\" has an unknown rate unit \"KB/s\" (write \"kB/s\" for 1000 or \"KiB/s\" for "
         "1024 bytes)"},
        {"20ms", Quantity::size,
         "\"20ms\" has an unknown size unit \"ms\" (use B, kB, MB, GB, KiB, MiB, GiB)"},
        {"5Mbps", Quantity::time, "\"5Mbps\" has an unknown time unit \"Mbps\" (use s, ms, us)"},
        {"fast", Quantity::rate, "\"fast\" does not start with a number"},
        {"-5ms", Quantity::time, "\"-5ms\" does not start with a number"},
        {"", Quantity::size, "\"\" does not start with a number"},
        {"1eMB", Quantity::size,
         "\"1eMB\" has an unknown size unit \"eMB\" (use B, kB, MB, GB, KiB, MiB, GiB)"},
        {"1e+MB", Quantity::size,
         "\"1e+MB\" has an unknown size unit \"e+MB\" (use B, kB, MB, GB, KiB, MiB, GiB)"},
        {"1e99999999999999999999s", Quantity::time, "\"1e99999999999999999999s\" is out of range"},
        {"1e400Gbps", Quantity::rate, "\"1e400Gbps\" is out of range"},
        {"1" + std::string(400, '0') + "GB", Quantity::size, nullptr},  // message checked below
    };
    // Each row has its own try block, so a rejection, the expected outcome, does not keep later
    // rows from running.
    for (const Row& row : rows) {
        try {
            sim::parseQuantity(row.text, row.quantity);
            // Reached only if nothing was thrown; it records a failure and lets the loop go on.
            ADD_FAILURE() << row.text << " was accepted";
        } catch (const std::invalid_argument& error) {
            // Made a std::string so that the characters are compared, not two pointers.
            if (row.message != nullptr) EXPECT_EQ(std::string(error.what()), row.message) << row.text;
            else EXPECT_NE(std::string(error.what()).find("is out of range"), std::string::npos);
        }
    }
}

}  // namespace
