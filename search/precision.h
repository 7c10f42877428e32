#pragma once
// How many bits a search's sums need, and the integer width that holds them.
#include <cstdint>

#include "core/arith.h"

namespace isopow {

// SumBits (core/arith.h): bits of m * v^k, unrounded.

// The precision class of a sum needing ceil(bits) bits: 2 (3 words, below 96
// bits), 3 (4 words, below 128), 4 (8, below 256), 5 (16, below 512), 6 (32,
// below 1024); 0 at 1024 bits or more (precision overflow).
int PrecisionClass(double bits);

// Words of a precision class (0 for classes 0 and 1).
int ClassWords(int precisionClass);

// The largest base count for which m times the k-th power still fits in W
// words, clamped to 2147483647.
int32_t PowerLimit(int words, int32_t m, int32_t k);

}  // namespace isopow
