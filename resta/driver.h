#pragma once
// Resta's algorithm (RESTA work lines): the tables, the loop over positions,
// done lines, checkpoints and the progress callback of the kernels.
#include <cstdint>

#include "core/workqueue.h"

namespace isopow {

// Worker().searchError codes of the initialisation (the power overflow, 62, is the
// sorted-table searches' ErrorPowerOverflow of search/powers.h).
inline constexpr int32_t ErrorTableEnd = 1106;
inline constexpr int32_t ErrorNoMemory = 1107;
inline constexpr int32_t ErrorPrimeBucketFull = 1201;
inline constexpr int32_t ErrorThreeBucketFull = 1202;
inline constexpr int32_t ErrorTwoBucketFull = 1203;
inline constexpr int32_t ErrorUnknownType = 10123;
// Worker().searchError codes of the kernels: a term past the table of powers, a sum
// past the precision (a resumed one gives 1400, 1401 for sixth powers).
inline constexpr int32_t ErrorTermPastTable = 1;
inline constexpr int32_t ErrorSumOverflow = 1001;
// Not an error: the type's identity is known and was printed.
inline constexpr int32_t KnownIdentityPrinted = 9999;

// 0 when the range is finished or a known identity was printed, 1 after an
// error or a stop.
int RunResta(WorkItem& item);
void InitResta(const WorkItem& item);
void FreeResta();

// Called by a kernel after writing the first c entries of Search.termList: saves,
// shows progress; returns Worker().workSignals as it was on entry.
uint32_t RestaProgress(int32_t c);
void SaveRestaCheckpoint(int32_t c);
void LoadRestaCheckpoint();
void DeleteRestaCheckpoint();

}  // namespace isopow
