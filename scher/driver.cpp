#include "scher/driver.h"

#include <string>

#include "core/arith.h"
#include "core/compute.h"
#include "core/format.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/workqueue.h"
#include "search/block.h"
#include "scher/tables.h"

namespace isopow {

namespace {

constexpr int32_t ScherTypeCount = 39;

ScherRoutineSet g_routines;

bool KnownType(int32_t type) { return type >= 0 && type < ScherTypeCount && g_routines.run != nullptr; }

// Reports the finished positions of `block` up to `last`; false when the
// line could not be recorded.
bool SendDoneLine(int32_t k, int32_t type, const FinishedBlock& block, int32_t last) {
    return ReportResult(Format("(%d,%d) %d-%d done in %d seconds (%d candidates)", k, type, block.first, last,
                               block.seconds, block.results));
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
void SearchScherPosition(int32_t type, int32_t p) {
    if (!KnownType(type)) {
        Computation.searchError = ErrorUnimplementedScher;
        PrintAndLog("Unimplemented Scher routine\n");
        return;
    }
    g_routines.run(type, p);
}

}  // namespace

void SetScherRoutines(const ScherRoutineSet& routines) { g_routines = routines; }

int RunScher(WorkItem& item) {
    Computation.timeLimit = 0;
    Computation.searchPower = item.power;
    const int32_t k = item.power;
    const int32_t type = item.variant;
    if (k != 5) {
        Computation.searchError = ErrorUnimplementedScher;
        PrintAndLog("Unimplemented Scher routine\n");
        return 1;
    }
    // The routines index the residue tables with the position and with
    // terms bounded by it: a range past the type's last position is
    // refused whole before anything is searched, and the line dropped.
    if (KnownType(type) && U(item.start) < U(item.end) && g_routines.positionLimit) {
        const int32_t limit = g_routines.positionLimit(type);
        if (limit < 0 || U(item.end) - 1 > U(limit)) {
            PrintAndLog(Format("Scher%d searches positions 0 to %d only: SCHER=%d,%d,%d,%d refused\n", type, limit, k,
                               item.start, item.end, type));
            if (!RecordFailureLatched()) DropWorkItem(0);
            return 1;
        }
    }
    InitScher(item);
    if (KnownType(type) && !ScherTablesReady(type)) {
        // The line stays for a run with more memory; the queue halts here.
        PrintAndLog("Not enough memory for the Scher tables\n");
        FreeScher(item);
        Computation.workSignals.fetch_or(StopRequested);
        return 1;
    }
    // The positions finished since the last done line, with their seconds
    // and candidates; kept on disk (the line's start moves only with a done
    // line), so that a run after a kill goes on after them.
    BlockFile blocks(Format("SC%d", type));
    FinishedBlock block{item.start, item.start, 0, 0};
    if (const auto kept = blocks.Load(item.start, item.end)) {
        block = *kept;
        PrintText(Format("Positions %d to %d of Scher%d were finished before: their done line comes later\n",
                         block.first, block.next - 1, type));
    }
    // Only the file's start changes with a done line; the run goes on at
    // the first unfinished position.
    const auto finished = [&] { return block.next != block.first; };
    // `extra`: the seconds of an interrupted position, which count with the
    // block they stop.
    const auto report = [&](int32_t last, int32_t extra = 0) {
        FinishedBlock done = block;
        done.seconds += extra;
        if (!SendDoneLine(k, type, done, last)) return;
        item.start = last + 1;
        StoreProgress(item);
        blocks.Forget(block.first);
        block = FinishedBlock{last + 1, last + 1, 0, 0};
    };

    while (U(block.next) < U(item.end)) {
        const int32_t p = block.next;
        SetStatusTitle(Format("k=%d, from %d to %d", k, p, item.end));
        PrintText(Format("Searching %d %d's on %d Scher%d\n", k, k, p, type));

        Computation.elapsedSeconds = 0;
        Computation.solutionCount = 0;
        Computation.searchError = 0;
        SearchScherPosition(type, p);
        if (const int32_t error = Computation.searchError; error != 0) {
            PrintAndLog(Format("Internal error %d on %d,%d,%d,%d\n", error, k, p, item.end, type));
            return Abandon(item);
        }
        if ((Computation.workSignals.load() & StopRequested) != 0 || ForceDisplay != 0) {
            // Position p is searched again from its beginning next time, and
            // its candidates are counted then.
            if (finished()) report(p - 1, Computation.elapsedSeconds);
            FreeScher(item);
            return 1;
        }
        block.next = p + 1;
        block.seconds += Computation.elapsedSeconds;
        block.results += Computation.solutionCount;
        if ((Computation.workSignals.load() & SaveDue) != 0) {
            // A stop that came since the check above is kept for the next
            // position.
            Computation.workSignals.fetch_and(StopRequested);
            report(p);
        } else if (!RecordFailureLatched()) {
            // A position with candidates is kept at once: a restart must not
            // report them again.
            blocks.Keep(block, Computation.solutionCount != 0);
        }
    }

    if (finished()) {
        report(block.next - 1);
    } else {
        item.start = block.next;
        StoreProgress(item);
    }
    FreeScher(item);
    return 0;
}

}  // namespace isopow
