#pragma once
// Lookups in a table of increasing powers: entry b holds b^k in W words at
// b * stride.
#include <cstddef>
#include <cstdint>

#include "search/nativeint.h"

namespace isopow {

// The largest base in [low, high] whose power is at most `value`, or
// low - 1 when there is none (low >= 1).
template <int W>
uint32_t LargestFittingBase(const uint32_t* table, size_t stride, uint32_t low, uint32_t high, const uint32_t* value) {
    using Int = TableInt<W>;
    auto power = [&](uint32_t b) { return table + static_cast<size_t>(b) * stride; };
    if (high < low) return low - 1;
    if (!Int::Less(value, power(high))) return high;
    uint32_t lo = low, hi = high;  // the answer lies in [lo - 1, hi - 1]
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (Int::Less(value, power(mid)))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo - 1;
}

}  // namespace isopow
