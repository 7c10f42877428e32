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

// Whether m * v^k is below 2^64, in exact arithmetic (m >= 1).
bool SumsBelow2To64(int32_t k, uint32_t v, int32_t m);

// The kernel class of a search at v: 1 when its sums are below 2^64, which
// its kernels hold in 2 words and compute as native 64-bit integers, else
// the precision class of its bits. The precision class still sets the
// table limit, and with it the bases that the search takes.
int KernelClass(int32_t k, uint32_t v, int32_t m);

// Words of a kernel class: 2 for class 1, else those of the precision class.
int KernelWords(int kernelClass);

// The number of bases whose k-th powers are below 2^64, clamped to
// 2147483647: the largest table of class 1.
int32_t NativePowerLimit(int32_t k);

// The largest base count for which m times the k-th power still fits in W
// words, clamped to 2147483647.
int32_t PowerLimit(int words, int32_t m, int32_t k);

}  // namespace isopow
