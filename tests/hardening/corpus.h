#pragma once
// A corpus of seeded scenarios built through the C interface, each run for a
// fixed number of steps while every counter the interface reports is hashed
// after every step. Recorded hashes pin the simulator's results bit for
// bit: work on speed must leave every hash as it is.

#include <cstdint>
#include <string>
#include <vector>

namespace corpus {

enum class Family { Dumbbell, ParkingLot, FatTree, RandomMesh };

struct Case {
    std::string name;  // unique, e.g. "dumbbell-07"
    Family family;
    unsigned seed;     // drives the scenario's shape and the library's generator
};

// Every case, in a fixed order.
std::vector<Case> cases();

// Builds and runs one case; returns the hash chained over every step's
// counters. With perStep, also each step's chained value.
std::uint64_t run(const Case& c, std::vector<std::uint64_t>* perStep = nullptr);

}  // namespace corpus
