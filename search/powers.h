#pragma once
// The table of k-th powers and the level arrays of the sorted-table searches.
#include <cstddef>
#include <cstdint>

#include "search/state.h"

namespace isopow {

// Worker().searchError codes of the table building and sizing.
inline constexpr int32_t ErrorTableOverrun = 61;          // an entry would pass Search.powersEnd
inline constexpr int32_t ErrorPowerOverflow = 62;         // a power does not fit its words
inline constexpr int32_t ErrorFilteredTableOverrun = 67;  // the filtered table passed Search.powersEnd
inline constexpr int32_t ErrorResidueRange = 68;          // a residue byte out of range
inline constexpr int32_t ErrorPrecisionOverflow = 100;    // sums need 1024 bits or more
inline constexpr int32_t ErrorPowerResidueRange = 921;    // a power residue out of range

// Words of one level record for integers of W words.
constexpr int RecordWords(int words) { return 2 * words + 3; }
// Words of one of MacLean's level records: entry, multiplicity, remainder.
constexpr int MacLeanRecordWords(int words) { return words + 2; }

// Allocates the table block (releasing, with a message, one still there).
// False when the memory cannot be had.
bool AllocPowers(size_t bytes);
void FreePowers();

// Sizes the table and the level arrays for a search up to `to`; 0 on
// success, 1 on a precision overflow (reported, the work line removed), 2
// when the memory cannot be had (reported, the work line removed). With
// `withLeft` (the fast and prime searches) there is a left array even for
// m = 1, and the entries have room for the prime table's base.
int AllocSearchTables(int32_t to, int32_t m, int32_t n, bool withLeft);
void FreeSearchTables();
// The same for MacLean's algorithm: entries of W + 2 words, one right record
// per distinct right value and m left records, of MacLeanRecordWords(W).
int AllocMacLeanTables(int32_t to, int32_t m, int32_t n);
void FreeMacLeanTables();

// ceil(to * m^(1/k)): the largest base a right term can need.
double MaximumRightBase(int32_t to, int32_t m, int32_t k);

}  // namespace isopow
