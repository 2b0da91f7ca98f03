#pragma once
// A fingerprint of the scenario file, so a result names the input it came from.

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// 64-bit FNV-1a of the bytes: small and stable, not meant to resist forgery.
std::uint64_t fnv1a64(std::string_view bytes);

// The hash as 16 lower-case hex digits.
std::string fnv1a64Hex(std::string_view bytes);

}  // namespace sim
