#pragma once
// A search that works like a kernel without computing anything: it walks
// the values of its item, spends a fixed time on each, polls Computation.workSignals
// every millisecond and, when asked to stop, stores its position in the
// queue line and returns.
#include <atomic>

#include "core/workqueue.h"

namespace isopow::test {

extern std::atomic<int> TestSearchMsPerValue;
extern std::atomic<int> TestSearchRuns;    // calls so far
extern std::atomic<int> TestSearchValues;  // values finished so far
// Called when the search sees a stop, before it stores its position
// (nullptr: nothing).
extern std::atomic<void (*)()> TestSearchOnStop;

int PollingTestSearch(WorkItem& item);

}  // namespace isopow::test
