#include "search/positionloop.h"

#include "core/arith.h"
#include "core/compute.h"
#include "core/format.h"
#include "core/output.h"

namespace isopow {

namespace {

class Loop {
public:
    Loop(WorkItem& item, PositionSearch& search, const PositionRules& rules)
        : item_(item), search_(search), rules_(rules), blocks_(rules.blockPrefix) {}

    PositionsEnd Run() {
        block_ = FinishedBlock{item_.start, item_.start, 0, 0, {}};
        if (Kept()) {
            if (const auto kept = blocks_.Load(item_.start, item_.end)) {
                block_ = *kept;
                PrintText(Format("Positions %d to %d of %s were finished before: their done line comes later\n",
                                 block_.first, block_.next - 1, rules_.name.c_str()));
            }
        }
        while (U(block_.next) < U(item_.end)) {
            const int32_t p = block_.next;
            switch (search_.SearchAt(p)) {
                case PositionOutcome::Retry: continue;
                case PositionOutcome::Failed:
                    if (rules_.failureDropsLine && !RecordFailureLatched()) DropWorkItem(0);
                    return PositionsEnd::Failed;
                case PositionOutcome::WholeRange: {
                    // The range is answered all the same: its done line tells
                    // the work server, which would otherwise keep it reserved.
                    // A line that could not be recorded keeps the range queued.
                    if (search_.SendDoneLine(FinishedBlock{p, p, 0, 0, {}}, item_.end - 1)) RemoveWorkItem(0);
                    return PositionsEnd::WholeRange;
                }
                case PositionOutcome::Interrupted:
                    // Position p is searched again next time; the positions
                    // before it get their done line now.
                    if (Open()) Report(p - 1, rules_.interruptedSecondsCount ? Worker().elapsedSeconds.load() : 0);
                    return PositionsEnd::Stopped;
                case PositionOutcome::Finished: Finish(p); break;
            }
        }
        if (Open()) {
            Report(block_.next - 1);
        } else {
            item_.start = block_.next;
            Store();
        }
        return PositionsEnd::RangeDone;
    }

private:
    bool Kept() const { return !rules_.blockPrefix.empty(); }
    bool Open() const { return block_.next != block_.first; }

    // The line's start as it stands in memory, into the file.
    void Store() {
        UpdateWorkItem(item_);
        if (rules_.flushOnReport) FlushWorkQueue();
    }

    // The done line of the block up to `last` (with `extra` seconds of an
    // interrupted position); the line moves past it only once it is
    // recorded.
    bool Report(int32_t last, int32_t extra = 0) {
        FinishedBlock done = block_;
        done.seconds += extra;
        if (!search_.SendDoneLine(done, last)) return false;
        item_.start = last + 1;
        Store();
        if (Kept()) blocks_.Forget(block_.first);
        block_ = FinishedBlock{last + 1, last + 1, 0, 0, {}};
        return true;
    }

    void Finish(int32_t p) {
        search_.PositionDone(p);
        block_.next = p + 1;
        block_.seconds += Worker().elapsedSeconds;
        block_.results += Worker().solutionCount;
        if (rules_.reportMark == 0) {
            Report(p);
            return;
        }
        if ((Worker().workSignals.load() & rules_.reportMark) != 0) {
            // A save tick has passed: the block so far is reported. A stop
            // that came since the position's end is kept.
            Worker().workSignals.fetch_and(StopRequested);
            if (Report(p)) return;
        }
        if (rules_.startFollowsPositions) {
            item_.start = p + 1;
            UpdateWorkItem(item_);
        } else if (Kept() && !RecordFailureLatched()) {
            // A position with results is kept at once: a restart must not
            // report them again. After a lost result nothing moves on, so
            // that the positions since are searched again.
            blocks_.Keep(block_, Worker().solutionCount != 0);
        }
    }

    WorkItem& item_;
    PositionSearch& search_;
    const PositionRules& rules_;
    BlockFile blocks_;
    FinishedBlock block_;
};

}  // namespace

PositionsEnd SearchPositions(WorkItem& item, PositionSearch& search, const PositionRules& rules) {
    return Loop(item, search, rules).Run();
}

}  // namespace isopow
