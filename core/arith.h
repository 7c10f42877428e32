#pragma once
// Small arithmetic on the work lines' 32-bit fields, shared by the work
// queue and the searches.
#include <cmath>
#include <cstdint>

namespace isopow {

// A signed 32-bit field read as the unsigned value the ranges compare.
inline uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }

// Bits of m * v^k: (k ln v + ln m) / ln 2, unrounded.
inline double SumBits(int32_t k, double v, int32_t m) {
    return (k * std::log(v) + std::log(static_cast<double>(m))) / std::log(2.0);
}

}  // namespace isopow
