#include "scher/driver.h"

#include <string>

#include "core/arith.h"
#include "core/compute.h"
#include "core/format.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/workqueue.h"
#include "scher/tables.h"

namespace isopow {

namespace {

constexpr int32_t ScherTypeCount = 39;

ScherRoutineSet g_routines;

bool KnownType(int32_t type) { return type >= 0 && type < ScherTypeCount && g_routines.run != nullptr; }

// Reports the finished positions first..last; false when the line could
// not be recorded.
bool SendDoneLine(int32_t k, int32_t type, int32_t first, int32_t last) {
    return ReportResult(Format("(%d,%d) %d-%d done in %d seconds (%d candidates)", k, type, first, last,
                               ElapsedSeconds.load(), SolutionCount));
}

// Stores the item's Start in its line, at once in the file: a restart then
// does not report the positions of a done line again.
void StoreProgress(const WorkItem& item) {
    UpdateWorkItem(item);
    FlushWorkQueue();
}

// Ends the item after an error: the line goes, unless a result of it was
// lost (then it stays, to be searched again).
int Abandon(const WorkItem& item) {
    if (!RecordFailureLatched()) DropWorkItem(0);
    FreeScher(item);
    return 1;
}

// Runs the routine of `type` on position p, or reports the type as
// unimplemented.
void SearchPosition(int32_t type, int32_t p) {
    if (!KnownType(type)) {
        SearchError = ErrorUnimplementedScher;
        PrintAndLog("Unimplemented Scher routine\n");
        return;
    }
    g_routines.run(type, p);
}

}  // namespace

void SetScherRoutines(const ScherRoutineSet& routines) { g_routines = routines; }

int RunScher(WorkItem& item) {
    TimeLimit = 0;
    SearchPower = item.power;
    const int32_t k = item.power;
    const int32_t type = item.variant;
    if (k != 5) {
        SearchError = ErrorUnimplementedScher;
        PrintAndLog("Unimplemented Scher routine\n");
        return 1;
    }
    // The routines index the residue tables with the position and with
    // terms bounded by it: a range past the type's last position is
    // refused whole before anything is searched, and the line dropped.
    if (KnownType(type) && U(item.start) < U(item.end) && g_routines.positionLimit) {
        const int32_t limit = g_routines.positionLimit(type);
        if (limit < 0 || U(item.end) - 1 > U(limit)) {
            PrintAndLog(Format("Scher%d searches positions 0 to %d only: SCHER=%d,%d,%d,%d refused\n", type, limit,
                               k, item.start, item.end, type));
            if (!RecordFailureLatched()) DropWorkItem(0);
            return 1;
        }
    }
    InitScher(item);
    if (KnownType(type) && !ScherTablesReady(type)) {
        // The line stays for a run with more memory; the queue halts here.
        PrintAndLog("Not enough memory for the Scher tables\n");
        FreeScher(item);
        WorkSignals.fetch_or(StopRequested);
        return 1;
    }
    ElapsedSeconds = 0;
    SolutionCount = 0;
    int32_t first = item.start;  // the block start
    bool finished = false;       // a finished position since the last tick
    int32_t last = 0;            // ...and the latest one

    while (U(item.start) < U(item.end)) {
        const int32_t p = item.start;
        SetStatusTitle(Format("k=%d, from %d to %d", k, p, item.end));
        PrintText(Format("Searching %d %d's on %d Scher%d\n", k, k, p, type));

        SearchError = 0;
        SearchPosition(type, p);
        if (const int32_t error = SearchError; error != 0) {
            PrintAndLog(Format("Internal error %d on %d,%d,%d,%d\n", error, k, p, item.end, type));
            return Abandon(item);
        }
        if ((WorkSignals.load() & StopRequested) != 0 || ForceDisplay != 0) {
            // Position p is searched again from its beginning next time.
            if (finished && SendDoneLine(k, type, first, last)) StoreProgress(item);
            FreeScher(item);
            return 1;
        }
        finished = true;
        last = p;
        item.start = p + 1;
        if ((WorkSignals.load() & SaveDue) != 0) {
            // A stop that came since the check above is kept for the next
            // position.
            WorkSignals.fetch_and(StopRequested);
            if (SendDoneLine(k, type, first, last)) StoreProgress(item);
            ElapsedSeconds = 0;
            SolutionCount = 0;
            first = p + 1;
            finished = false;
        }
    }

    if (!finished || SendDoneLine(k, type, first, last)) StoreProgress(item);
    FreeScher(item);
    return 0;
}

}  // namespace isopow
