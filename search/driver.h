#pragma once
// The driver that the sorted-table searches share: for each current value of
// a work item's range, load the checkpoint, pick the width, rebuild the table
// when needed, run the kernel and turn its outcome into messages, work-line
// updates and reports. What sets the searches apart is a SortedTableSearch.
#include "core/workqueue.h"

namespace isopow {

enum class TableSearch {
    General,  // SUM: the kernel row from the filter and m, time slices
    Fast,     // FAST, PRIME: a fixed row, the item's depth as budget, no
    Prime,    //   time slices, the done line printed only
    MacLean,  // MACLEAN: its own tables and kernels, no cycling
};

// 0 when the range is exhausted, 1 when the computation thread must stop
// (stop request, internal error, precision overflow).
int RunSortedTableSearch(WorkItem& item, TableSearch search);

// The work types FAST, PRIME and MACLEAN (SUM: RunGeneralComputation).
int RunFastComputation(WorkItem& item);
int RunPrimeSearch(WorkItem& item);
int RunMacLean(WorkItem& item);

}  // namespace isopow
