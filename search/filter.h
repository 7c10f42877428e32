#pragma once
// The residue filter: up to four moduli A = p^e for which every k-th power is
// 0 or 1, chosen from k and the numbers of terms.
#include <array>
#include <cstdint>

namespace isopow {

extern std::array<uint32_t, 4> FilterModulus;
extern std::array<uint32_t, 4> FilterPrime;
extern std::array<uint32_t, 4> FilterPower;
extern std::array<uint32_t, 4> FilterExponent;
extern int FilterCount;
extern uint32_t FilterMask;

void SetupResidueFilter(int32_t k, int32_t m, int32_t n);

}  // namespace isopow
