#pragma once
// Resta's algorithm (RESTA work lines): the tables, the loop over positions,
// done lines, checkpoints and the progress callback of the kernels.
#include <cstdint>

#include "core/workqueue.h"

namespace isopow {

// 0 when the range is finished or a known identity was printed, 1 after an
// error or a stop.
int RunResta(WorkItem& item);
void InitResta(const WorkItem& item);
void FreeResta();

// Called by a kernel after writing the first c entries of TermList: saves,
// shows progress; returns WorkSignals as it was on entry.
uint32_t RestaProgress(int32_t c);
void SaveRestaCheckpoint(int32_t c);
void LoadRestaCheckpoint();
void DeleteRestaCheckpoint();

}  // namespace isopow
