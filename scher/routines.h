#pragma once
#include <cstdint>
namespace isopow {
inline constexpr int ScherTypes = 39;
// Runs the routine of `type` (0..38) for position x: progress lines, candidate lines through ReportResult,
// Worker().solutionCount; returns when done, at once when x does not fit the member, or on StopRequested.
void RunScherRoutine(int32_t type, int32_t x);
// The largest position the routine of `type` can take with every term below N (the driver refuses or bounds
// items past it).
int32_t ScherPositionLimit(int32_t type);
}  // namespace isopow
