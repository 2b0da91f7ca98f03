#pragma once
// The two failures that travel from inside the library to the exported
// functions, which print them as one line and return a negative value.

#include <string>

// An invalid argument or a request that does not fit the current state.
class VelkApiException {
public:
    std::string msg;
    explicit VelkApiException(const std::string& m) : msg(m) {}
};

// Creating or registering an object failed for lack of memory.
class VelkMallocException {
public:
    std::string msg;
    explicit VelkMallocException(const std::string& m) : msg(m) {}
};

inline const char* const MALLOC_FAILED = "memory alloc failed";
