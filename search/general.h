#pragma once
// The general computation (SUM work lines): for each current value of its
// range, a depth-first search of the sorted power table.
#include "core/workqueue.h"

namespace isopow {

// 0 when the range is exhausted, 1 when the computation thread must stop
// (stop request, internal error, precision overflow).
int RunGeneralComputation(WorkItem& item);

// The kernel row for a search with m left terms under the current filter.
int GeneralRow(int32_t m);

}  // namespace isopow
