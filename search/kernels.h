#pragma once
// The kernel family of the sorted-table searches: two dispatch tables of
// 12 rows (search variants) by 7 columns (kernel classes, precision.h: 1 for
// sums below 2^64 in 2 words, 2 to 6 the precision classes), indexed by
// 7 * row + column. Every slot without a member holds UnimplementedKernel.
// MacLean's algorithm has a pair of tables of its own, from 3 words up.
#include <array>

namespace isopow {

using SearchRoutine = void (*)();

inline constexpr int KernelRows = 12;
inline constexpr int KernelColumns = 7;
inline constexpr int KernelSlots = KernelRows * KernelColumns;

// Rows of the general computation.
inline constexpr int RowOneLeft = 0;
inline constexpr int RowSeveralLeft = 1;
inline constexpr int RowOneLeftFiltered = 2;
inline constexpr int RowSeveralLeftFiltered = 3;
// The fast computation and the prime search.
inline constexpr int RowFast = 9;
inline constexpr int RowPrime = 11;

extern const std::array<SearchRoutine, KernelSlots> SearchBuilders;
extern const std::array<SearchRoutine, KernelSlots> SearchKernels;

// MacLean's algorithm: one builder and one kernel per width, indexed by the
// precision class - 2.
inline constexpr int MacLeanSlots = 5;
extern const std::array<SearchRoutine, MacLeanSlots> MacLeanBuilders;
extern const std::array<SearchRoutine, MacLeanSlots> MacLeanKernels;

constexpr int KernelIndex(int row, int precisionClass) { return KernelColumns * row + precisionClass; }

}  // namespace isopow
