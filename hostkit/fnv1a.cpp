/*
 * Folds bytes into a 64-bit FNV-1a hash, which the hex form prints zero-padded.
 */
#include "hostkit/fnv1a.h"

#include <cstdio>

namespace sim {

std::uint64_t fnv1a64(std::string_view bytes) {
    // The published 64-bit offset basis and prime of FNV-1a.
    constexpr std::uint64_t offsetBasis = 0xcbf29ce484222325ULL;
    constexpr std::uint64_t prime = 0x100000001b3ULL;
    std::uint64_t hash = offsetBasis;
    // Unsigned, so a byte of 0x80 or more is not sign-extended into the hash's upper bits.
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= prime;
    }
    return hash;
}

std::string fnv1a64Hex(std::string_view bytes) {
    // 16 digits and the terminating null.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(fnv1a64(bytes)));
    return text;
}

}  // namespace sim
