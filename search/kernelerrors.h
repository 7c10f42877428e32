#pragma once
// Worker().searchError codes of the sorted-table kernels (general, fast, prime and
// MacLean): each names the check of the search's own bookkeeping that
// failed. The codes are what "Internal error %d" lines show, so they keep
// their values.
#include <cstdint>

namespace isopow {

inline constexpr int32_t ErrorPathNotCollected = 1;       // a level's terms could not be read back (one past the table)
inline constexpr int32_t ErrorSaveAtOtherDepth = 3;       // a path was saved at a level not being searched
inline constexpr int32_t ErrorReportAtOtherDepth = 4;     // a result was reported at a level not being searched
inline constexpr int32_t ErrorCheckBorrowed = 5;          // checking a result: a right term is larger than what is left
inline constexpr int32_t ErrorCheckRemainder = 6;         // checking a result: the right side leaves a remainder
inline constexpr int32_t ErrorFirstRightTooLarge = 7;     // the first right term's power is above the left sum
inline constexpr int32_t ErrorFirstLevelLeft = 8;         // level 1 ended at another depth
inline constexpr int32_t ErrorLeftSumOverflow = 9;        // a left sum does not fit the precision
inline constexpr int32_t ErrorResumedSumOverflow = 20;    // the same for the sum of a resumed path
inline constexpr int32_t ErrorFilteredLevelBytes = 48;    // a filtered level past the four count bytes
inline constexpr int32_t ErrorQuotientLevelBytes = 49;    // a quotient level past the four count bytes
inline constexpr int32_t ErrorTermsStillInUse = 57;       // a term's in-use count is not back at 0 at the end
inline constexpr int32_t ErrorReportPowerOverflow = 301;  // a reported term's power does not fit
inline constexpr int32_t ErrorResumedValueInUse = 410;    // a resumed MacLean value is in use already
inline constexpr int32_t ErrorResumedRecordBorrowed = 411;  // a resumed MacLean record takes more than is left
inline constexpr int32_t ErrorPrimeLevelBytes = 901;        // the prime search past its four count bytes
inline constexpr int32_t ErrorPositionPastTable = 1167;     // the value to search lies past the power table

}  // namespace isopow
