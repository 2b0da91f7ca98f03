// Heap allocations of the whole process, counted by the replaced global
// operator new of this program.
#ifndef SCALE_ALLOCCOUNT_H
#define SCALE_ALLOCCOUNT_H

#include <cstdint>

namespace scale {

// Calls of any form of operator new since the program started.
std::uint64_t allocationCount();

}  // namespace scale

#endif
