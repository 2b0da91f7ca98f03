#pragma once
// The integer type of sequence numbers and byte counts.

#include <cstdint>

// 64 bits: one connection on a fast link carries more than 2^31 bytes within
// seconds.
using Seq = std::int64_t;
