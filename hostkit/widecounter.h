#pragma once
// The library's int getters report a cumulative counter modulo 2^32, as a
// signed 32-bit number; read every step, the differences give the 64-bit total.

#include <cstdint>

namespace sim {

// One counter rebuilt from its wrapped readings. Exact as long as it moves by
// less than 2^31 between two readings, which one step of any link cannot do.
class UnwrappedCounter {
public:
    // Takes the next reading and returns the total.
    std::int64_t update(int reading) {
        // The difference modulo 2^32 as a signed amount; unsigned arithmetic
        // wraps without undefined behaviour, and a counter may step back a little.
        auto change = static_cast<std::int32_t>(static_cast<std::uint32_t>(reading) -
                                                static_cast<std::uint32_t>(last_));
        total_ += change;
        last_ = reading;
        return total_;
    }

    std::int64_t total() const { return total_; }

private:
    int last_ = 0;  // every counter starts at 0
    std::int64_t total_ = 0;
};

}  // namespace sim
