/*
 * Stands in for a real search with a controllable duration: it counts its runs and finished values
 * in atomics that the test thread can read, and saves its position through UpdateWorkItem whether
 * it stops or finishes.
 */
#include "tests/support/testsearch.h"

#include <chrono>
#include <thread>

#include "core/compute.h"
#include "core/format.h"
#include "core/output.h"

namespace isopow::test {

std::atomic<int> TestSearchMsPerValue{5};
std::atomic<int> TestSearchRuns{0};
std::atomic<int> TestSearchValues{0};
std::atomic<void (*)()> TestSearchOnStop{nullptr};

int PollingTestSearch(WorkItem& item) {
    ++TestSearchRuns;
    PrintText(Format("Test search from %d to %d\n", item.current, item.end));
    // The values are compared as unsigned, so a range beyond 2147483647 still counts upward.
    for (uint32_t v = static_cast<uint32_t>(item.current); v < static_cast<uint32_t>(item.end); ++v) {
        for (int ms = 0; ms < TestSearchMsPerValue; ++ms) {
            if (Computation.workSignals.load() & StopRequested) {
                if (void (*onStop)() = TestSearchOnStop.load()) onStop();
                // The interrupted value is stored as the new start, so a later run repeats it from
                // the beginning.
                item.start = item.current = static_cast<int32_t>(v);
                UpdateWorkItem(item);
                PrintText(Format("Test search stopped at %u\n", v));
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ++TestSearchValues;
    }
    item.start = item.current = item.end;
    UpdateWorkItem(item);
    PrintText("Test search done\n");
    return 0;
}

}  // namespace isopow::test
