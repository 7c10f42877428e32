#pragma once
// The residue filter: up to four moduli A = p^e for which every k-th power is
// 0 or 1, chosen from k and the numbers of terms.
#include <array>
#include <cstdint>

#include "search/state.h"

namespace isopow {

// Sets Search.filter for the power k and m left, n right terms.
void SetupResidueFilter(int32_t k, int32_t m, int32_t n);

}  // namespace isopow
