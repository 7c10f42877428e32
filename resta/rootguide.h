#pragma once
// The k-th root of a wide value in the power table, started from the root
// guide (resta/state.h) instead of a search of the whole table.
#include <algorithm>
#include <cstdint>

#include "core/wideint.h"
#include "resta/state.h"

namespace isopow {

// The largest base in [0, high] whose power is at most `value`, in a table
// of entries of W words plus one flag word (entry 0 holds 0): a binary
// search between the two bases the guide gives for the value, whose steps
// choose by a conditional move, not a branch (which would fail to predict
// half of them); then made exact, should the guide's doubles have rounded
// the other way. Any guide gives the right answer; a good one, fast.
template <int W>
uint32_t GuidedRoot(const uint32_t* table, const RootGuide& guide, uint32_t high, const uint32_t* value) {
    using Int = WideInt<W>;
    auto power = [table](uint32_t b) { return table + static_cast<size_t>(b) * (W + 1); };
    if (!Int::Below(value, power(high))) return high;
    // The answer lies in [0, high - 1].
    const size_t i = guide.Entry(RootGuide::AsDouble(value, W));
    uint32_t base = std::min(guide.below[i], high - 1);
    uint32_t count = std::min(guide.below[i + 1] + 1, high - 1) - base + 1;
    while (count > 1) {
        const uint32_t half = count / 2;
        base = Int::Below(value, power(base + half)) ? base : base + half;
        count -= half;
    }
    while (base > 0 && Int::Below(value, power(base))) --base;
    while (base + 1 < high && !Int::Below(value, power(base + 1))) ++base;
    return base;
}

}  // namespace isopow
