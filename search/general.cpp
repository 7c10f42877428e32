#include "search/general.h"

#include <cmath>
#include <algorithm>

#include "core/arith.h"
#include "core/compute.h"
#include "core/contact.h"
#include "core/format.h"
#include "core/output.h"
#include "core/settings.h"
#include "search/checkpoint.h"
#include "search/filter.h"
#include "search/kernels.h"
#include "search/powers.h"
#include "search/precision.h"
#include "search/state.h"

namespace isopow {

namespace {


void ReleaseTables() {
    FreePowers();
    FreeSearchTables();
}

void StoreProgress(WorkItem& item, int32_t current) {
    item.power = Shape.k;
    item.left = Shape.m;
    item.right = Shape.n;
    item.variant = Shape.mode;
    item.current = current;
    UpdateWorkItem(item);
}

}  // namespace

int GeneralRow(int32_t m) {
    if (FilterCount == 0) return m == 1 ? RowOneLeft : RowSeveralLeft;
    return m == 1 ? RowOneLeftFiltered : RowSeveralLeftFiltered;
}

int RunGeneralComputation(WorkItem& item) {
    Shape.k = item.power;
    Shape.m = item.left;
    Shape.n = item.right;
    Shape.nPlus1 = item.right + 1;
    Shape.mode = item.variant;
    int32_t current = item.current;
    SearchPosition = current;
    SearchPower = Shape.k;
    SearchLeftTerms = Shape.m;
    TimeLimit = item.duration;
    PrepareSearchPath(Shape.m, Shape.n);

    if (AllocSearchTables(item.end, Shape.m, Shape.n, false) != 0) return 1;
    const double maxRight = MaximumRightBase(item.end, Shape.m, Shape.k);
    TableLimit = 0;
    int lastIndex = -1;
    int32_t lastN = 0;

    // Set when the checkpoint of `current` made its search fail: the value
    // is searched again from its start.
    bool fresh = false;
    while (U(item.start) < U(item.end)) {
        SearchPosition = current;
        TimeLimitCounter = 0;
        const int32_t n = Shape.n;
        if (fresh) {
            ElapsedSeconds = 0;
            ResumeFlag = 0;
        } else {
            LoadCheckpoint('S');
        }
        const bool resumed = ResumeFlag != 0;

        const double bits = SumBits(Shape.k, static_cast<double>(U(current)), Shape.m);
        const int precisionClass = PrecisionClass(bits);
        const int words = ClassWords(precisionClass);
        SearchError = 0;
        if (words == 0) {
            PrintAndLog(Format("Overflow maximum precision on %d,%d,%d,%d\n", Shape.k, current, Shape.m, Shape.n));
            SearchError = ErrorPrecisionOverflow;
        }
        const int32_t limit =
            words == 0 ? 0 : static_cast<int32_t>(std::min<double>(PowerLimit(words, Shape.m, Shape.k), maxRight));
        SetStatusTitle(Format("k=%d, on %d from %d to %d, m=%d, n=%d", Shape.k, current, item.start, item.end,
                              Shape.m, Shape.n));
        PrintText(Format("Searching (%d,%d,%d) at %d (%f bits, max %d)\n", Shape.k, Shape.m, Shape.n, current, bits,
                         limit));

        if (SearchError == 0) {
            SetupResidueFilter(Shape.k, Shape.m, Shape.n);
            if (Shape.n != lastN) {
                lastN = Shape.n;
                lastIndex = -1;
            }
            const int index = KernelIndex(GeneralRow(Shape.m), precisionClass);
            if (index != lastIndex || limit < TableLimit) {
                TableLimit = limit;
                lastIndex = index;
                SearchBuilders[static_cast<size_t>(index)]();
            }
            // After a stop the table may be unfinished; the value is
            // searched at the next start.
            if (SearchError == 0 && (WorkSignals.load() & StopRequested) == 0)
                SearchKernels[static_cast<size_t>(index)]();
        }

        if (SearchError != 0 && resumed && words != 0) {
            SetAsideCheckpoint(CheckpointName('S', Shape.m, current, Shape.k), SearchError.load());
            SearchError = 0;
            Shape.n = n;  // not lowered by the checkpoint set aside
            Shape.nPlus1 = n + 1;
            fresh = true;
            continue;
        }
        fresh = false;
        if (SearchError != 0) {
            PrintAndLog(Format("Internal error %d on %d,%d,%d,%d,%d,%d,%d,%d\n", SearchError.load(), Shape.k,
                               item.start, item.end, Shape.m, Shape.n, Shape.mode, current, item.duration));
            PrintAndLog(Format("Please send file S%d-%d.%d to %s\n", Shape.m, current, Shape.k, ContactAddress));
            // A line whose result was lost stays, to be searched again.
            if (!RecordFailureLatched()) DropWorkItem(0);
            ReleaseTables();
            return 1;
        }
        const uint32_t signals = WorkSignals.load();
        if (signals & StopRequested) {
            StoreProgress(item, current);
            ReleaseTables();
            return 1;
        }
        if (signals & TimeUp) {
            WorkSignals.fetch_and(StopRequested);  // a stop that came meanwhile stays
            PrintText(Format("(%d,%d,%d) %d tested %d seconds (total: %d seconds)\n", Shape.k, Shape.m, Shape.n,
                             current, item.duration, ElapsedSeconds.load()));
        } else {
            ReportResult(Format("(%d,%d,%d) %d done in %d seconds", Shape.k, Shape.m, Shape.n, current,
                                ElapsedSeconds.load()));
            DeleteCheckpoints('S', Shape.m, current, Shape.k);
            if (current == item.start) ++item.start;
        }
        ++current;
        if (!NoSave) {
            if (U(current) >= U(item.end)) current = item.start;
        } else {
            item.start = current;
        }
        StoreProgress(item, current);
    }
    ReleaseTables();
    return 0;
}

}  // namespace isopow
