#pragma once
// The 64-bit counters behind the library's int getters of applications
// (get_sentsize, get_rcvdsize, get_sentsn, get_ackdsn, get_rcvdsn). The
// library counts in 64 bits and a getter returns the low 32 bits as a signed
// int: past 2^31 a reading turns negative, past 2^32 it comes round through
// 0. A negative reading is a value, not an error; the error is -1 with the
// library's printed line, which the host checks at the call.
//
// The rebuild: a counter is 0 when its application is added; the change from
// the previous reading (0 before the first) is taken modulo 2^32 as a signed
// 32-bit amount and added to the total. So the total is exact as long as,
// between two readings, the counter moves forward by less than 2^31 or back
// by at most 2^31. Hosts read once a step, and no connection carries 2 GiB in
// one step. A move back stays a move back (the UDP sink's highest sequence
// number may step back a little), never a jump forward by nearly 2^32, so
// that a host checking that a counter only grows sees the fault.

#include <cstdint>

namespace hostkit {

class WideCounter {
public:
    // Takes the next reading and returns the total.
    std::int64_t update(int reading) {
        // Unsigned arithmetic wraps without undefined behaviour.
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

}  // namespace hostkit
