/*
 * Maps a power k, a base v and a multiplier m to the integer width that their product m * v^k
 * needs. Exact 64-bit multiplication decides first; only products that pass 2^64 go on to the bit
 * estimate, whose class then gives the words. The two limit functions work the other way, from a
 * width to a number of bases.
 */
#include "search/precision.h"

#include <cmath>

namespace isopow {

int PrecisionClass(double bits) {
    const double b = std::ceil(bits);
    if (b < 96) return 2;
    if (b < 128) return 3;
    if (b < 256) return 4;
    if (b < 512) return 5;
    if (b < 1024) return 6;
    return 0;  // 1024 bits or more, or not a number
}

int ClassWords(int precisionClass) {
    switch (precisionClass) {
        case 2: return 3;
        case 3: return 4;
        case 4: return 8;
        case 5: return 16;
        case 6: return 32;
        default: return 0;
    }
}

bool SumsBelow2To64(int32_t k, uint32_t v, int32_t m) {
    if (m < 1 || k < 0) return false;
    if (v <= 1) return true;  // m itself
    // From v = 2 on a product passes 2^64 within 64 factors.
    uint64_t sum = static_cast<uint64_t>(m);
    for (int32_t i = 0; i < k; ++i)
        if (__builtin_mul_overflow(sum, uint64_t{v}, &sum)) return false;
    return true;
}

int KernelClass(int32_t k, uint32_t v, int32_t m) {
    return SumsBelow2To64(k, v, m) ? 1 : PrecisionClass(SumBits(k, static_cast<double>(v), m));
}

int KernelWords(int kernelClass) { return kernelClass == 1 ? 2 : ClassWords(kernelClass); }

// Bisects for the first base whose power reaches 2^64, which is also the count of bases from 0
// below it: k = 32 gives 4, since 4^32 is 2^64.
int32_t NativePowerLimit(int32_t k) {
    constexpr int32_t Clamp = 2147483647;
    if (SumsBelow2To64(k, static_cast<uint32_t>(Clamp) - 1, 1)) return Clamp;
    // The first base whose power reaches 2^64 lies in (lo, hi].
    uint32_t lo = 1, hi = static_cast<uint32_t>(Clamp) - 1;
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (SumsBelow2To64(k, mid, 1))
            lo = mid;
        else
            hi = mid;
    }
    return static_cast<int32_t>(hi);
}

int32_t PowerLimit(int words, int32_t m, int32_t k) {
    const double log2m = std::log(static_cast<double>(m)) / std::log(2.0);
    const double limit = std::ceil(std::pow(2.0, (32.0 * words - log2m) / k));
    // Negated so that a NaN also ends at the clamp instead of the cast.
    if (!(limit <= 2147483647.0)) return 2147483647;
    return static_cast<int32_t>(limit);
}

}  // namespace isopow
