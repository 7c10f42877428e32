#include "scher/driver.h"

#include <memory>
#include <string>

#include "core/arith.h"
#include "core/compute.h"
#include "core/format.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/workqueue.h"
#include "search/positionloop.h"
#include "scher/tables.h"

namespace isopow {

namespace {

constexpr int32_t ScherTypeCount = 39;

ScherRoutineSet g_routines;

bool KnownType(int32_t type) { return type >= 0 && type < ScherTypeCount && g_routines.run != nullptr; }

// Runs the routine of `type` on position p, or reports the type as
// unimplemented.
void SearchScherPosition(int32_t type, int32_t p) {
    if (!KnownType(type)) {
        Worker().searchError = ErrorUnimplementedScher;
        PrintAndLog("Unimplemented Scher routine\n");
        return;
    }
    g_routines.run(type, p);
}

// One Scher position after the other.
class ScherPositions : public PositionSearch {
public:
    explicit ScherPositions(const WorkItem& item) : item_(item) {}

    PositionOutcome SearchAt(int32_t p) override {
        const int32_t k = item_.power, type = item_.variant;
        SetStatusTitle(Format("k=%d, from %d to %d", k, p, item_.end));
        PrintText(Format("Searching %d %d's on %d Scher%d\n", k, k, p, type));

        Worker().elapsedSeconds = 0;
        Worker().solutionCount = 0;
        Worker().searchError = 0;
        SearchScherPosition(type, p);
        if (const int32_t error = Worker().searchError; error != 0) {
            PrintAndLog(Format("Internal error %d on %d,%d,%d,%d\n", error, k, p, item_.end, type));
            return PositionOutcome::Failed;
        }
        // Position p is searched again from its beginning next time, and its
        // candidates are counted then.
        if ((Worker().workSignals.load() & StopRequested) != 0 || ForceDisplay != 0)
            return PositionOutcome::Interrupted;
        return PositionOutcome::Finished;
    }
    bool SendDoneLine(const FinishedBlock& block, int32_t last) override {
        return ReportResult(Format("(%d,%d) %d-%d done in %d seconds (%d candidates)", item_.power, item_.variant,
                                   block.first, last, block.seconds, block.results));
    }

private:
    const WorkItem& item_;
};

}  // namespace

void SetScherRoutines(const ScherRoutineSet& routines) { g_routines = routines; }

int RunScher(WorkItem& item) {
    Worker().timeLimit = 0;
    Computation.searchPower = item.power;
    const int32_t k = item.power;
    const int32_t type = item.variant;
    if (k != 5) {
        Worker().searchError = ErrorUnimplementedScher;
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
        Worker().workSignals.fetch_or(StopRequested);
        return 1;
    }
    PositionRules rules;
    rules.name = Format("Scher%d", type);
    // The positions finished since the last done line, with their seconds
    // and candidates, are kept on disk, so that a run after a kill goes on
    // after them.
    rules.blockPrefix = Format("SC%d", type);
    rules.reportMark = SaveDue;
    // A position is searched again from its beginning after a stop: its
    // seconds so far count with the block the stop closes.
    rules.interruptedSecondsCount = true;
    // The tables are read only: every search thread shares them. A run that
    // shows one position only takes one thread.
    const int threads = ForceDisplay != 0 ? 1 : Threads.load();
    PositionsEnd end;
    if (threads <= 1) {
        ScherPositions positions(item);
        end = SearchPositions(item, positions, rules);
    } else {
        end = SearchPositionsOnThreads(
            item, threads, [&item](int) { return std::make_unique<ScherPositions>(item); }, rules);
    }
    FreeScher(item);
    return end == PositionsEnd::RangeDone ? 0 : 1;
}

}  // namespace isopow
