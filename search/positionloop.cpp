#include "search/positionloop.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>

#include "core/arith.h"
#include "core/compute.h"
#include "core/format.h"
#include "core/output.h"

namespace isopow {

namespace {

// What the threads of one line share: the open block with the positions
// finished past it, the positions taken, and how the line ends.
class SharedPositions {
public:
    SharedPositions(WorkItem& item, const PositionRules& rules)
        : item_(item), rules_(rules), blocks_(rules.blockPrefix) {
        block_ = FinishedBlock{item_.start, item_.start, 0, 0, {}};
        if (Kept()) {
            if (const auto kept = blocks_.Load(item_.start, item_.end)) {
                block_ = *kept;
                if (Open())
                    PrintText(Format("Positions %d to %d of %s were finished before: their done line comes later\n",
                                     block_.first, block_.next - 1, rules_.name.c_str()));
                if (!block_.ahead.empty())
                    PrintText(Format("%d positions after them were finished before as well\n",
                                     static_cast<int>(block_.ahead.size())));
            }
        }
    }

    // The next position for the calling thread; none once every position
    // is finished or taken, after a stop, a failure or a whole answer.
    std::optional<int32_t> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        // A stop is each search's to answer (at once): the position stays.
        if (end_) return std::nullopt;
        int32_t p = U(next_) < U(block_.next) ? block_.next : next_;
        while (U(p) < U(item_.end) && (taken_.count(p) != 0 || Ahead(p))) ++p;
        if (U(p) >= U(item_.end)) return std::nullopt;
        taken_.insert(p);
        next_ = p + 1;
        return p;
    }

    // Position p ended as `outcome` (Retry is the thread's own affair).
    void Ended(int32_t p, PositionOutcome outcome, PositionSearch& search) {
        std::lock_guard<std::mutex> lock(mutex_);
        taken_.erase(p);
        switch (outcome) {
            case PositionOutcome::Retry: break;
            case PositionOutcome::Failed:
                if (!end_) end_ = PositionsEnd::Failed;
                break;
            case PositionOutcome::WholeRange:
                // The range is answered all the same: its done line tells the
                // work server, which would otherwise keep it reserved. A line
                // that could not be recorded keeps the range queued.
                if (end_) break;
                end_ = PositionsEnd::WholeRange;
                if (search.SendDoneLine(FinishedBlock{p, p, 0, 0, {}}, item_.end - 1)) RemoveWorkItem(0);
                break;
            case PositionOutcome::Interrupted:
                // Searched again next time; with its seconds in the block the
                // stop closes where the search does not resume positions.
                if (rules_.interruptedSecondsCount) interruptedSeconds_ += Worker().elapsedSeconds;
                break;
            case PositionOutcome::Finished: Finish(p, search); break;
        }
    }

    // After the threads: the open block's done line and the line's start.
    PositionsEnd Close(PositionSearch* search) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (end_ == PositionsEnd::Failed) {
            if (rules_.failureDropsLine && !RecordFailureLatched()) DropWorkItem(0);
            return PositionsEnd::Failed;
        }
        if (end_ == PositionsEnd::WholeRange) return PositionsEnd::WholeRange;
        const bool done = U(block_.next) >= U(item_.end);
        if (Open() && search) {
            Report(*search, block_.next - 1, interruptedSeconds_);
        } else if (done) {
            item_.start = block_.next;
            Store();
        }
        // The positions finished past the block stay on disk for the next
        // run.
        if (!done && Kept() && !block_.ahead.empty() && !RecordFailureLatched()) blocks_.Keep(block_, true);
        return done ? PositionsEnd::RangeDone : PositionsEnd::Stopped;
    }

private:
    bool Kept() const { return !rules_.blockPrefix.empty(); }
    bool Open() const { return block_.next != block_.first; }
    bool Ahead(int32_t p) const {
        return std::any_of(block_.ahead.begin(), block_.ahead.end(),
                           [p](const FinishedAhead& a) { return a.position == p; });
    }

    void Store() {
        UpdateWorkItem(item_);
        if (rules_.flushOnReport) FlushWorkQueue();
    }

    bool Report(PositionSearch& search, int32_t last, int32_t extra = 0) {
        FinishedBlock done = block_;
        done.seconds += extra;
        done.ahead.clear();
        if (!search.SendDoneLine(done, last)) return false;
        item_.start = last + 1;
        Store();
        if (Kept()) blocks_.Forget(block_.first);
        block_ = FinishedBlock{last + 1, last + 1, 0, 0, std::move(block_.ahead)};
        return true;
    }

    void Finish(int32_t p, PositionSearch& search) {
        search.PositionDone(p);
        const FinishedAhead finished{p, Worker().elapsedSeconds, Worker().solutionCount};
        auto at = std::lower_bound(block_.ahead.begin(), block_.ahead.end(), p,
                                   [](const FinishedAhead& a, int32_t q) { return U(a.position) < U(q); });
        block_.ahead.insert(at, finished);
        // The positions that now follow the block without a gap join it.
        while (!block_.ahead.empty() && block_.ahead.front().position == block_.next) {
            block_.seconds += block_.ahead.front().seconds;
            block_.results += block_.ahead.front().results;
            block_.ahead.erase(block_.ahead.begin());
            ++block_.next;
        }
        if (!Open()) {
            if (Kept() && !RecordFailureLatched()) blocks_.Keep(block_, finished.results != 0);
            return;
        }
        if (rules_.reportMark == 0) {
            Report(search, block_.next - 1);
            return;
        }
        if ((Worker().workSignals.load() & rules_.reportMark) != 0) {
            // A save tick has passed: the block so far is reported, and the
            // other threads' marks of that tick are spent with it.
            Worker().workSignals.fetch_and(StopRequested);
            ClearSignalsOfAll(rules_.reportMark);
            if (Report(search, block_.next - 1)) {
                if (Kept() && !block_.ahead.empty() && !RecordFailureLatched()) blocks_.Keep(block_, true);
                return;
            }
        }
        if (rules_.startFollowsPositions) {
            item_.start = block_.next;
            UpdateWorkItem(item_);
        } else if (Kept() && !RecordFailureLatched()) {
            // A position with results is kept at once: a restart must not
            // report them again. After a lost result nothing moves on, so
            // that the positions since are searched again.
            blocks_.Keep(block_, finished.results != 0);
        }
    }

    std::mutex mutex_;
    WorkItem& item_;
    const PositionRules& rules_;
    BlockFile blocks_;
    FinishedBlock block_;
    int32_t next_ = 0;
    std::set<int32_t> taken_;
    int32_t interruptedSeconds_ = 0;
    std::optional<PositionsEnd> end_;
};

}  // namespace

PositionsEnd SearchPositionsOnThreads(WorkItem& item, int threads, const PositionSearchMaker& make,
                                      const PositionRules& rules) {
    SharedPositions shared(item, rules);
    // The search that sends the closing done line: the calling thread's.
    std::unique_ptr<PositionSearch> first;
    RunSearchThreads(threads, [&](int index) {
        std::unique_ptr<PositionSearch> search = make(index);
        if (!search) return;
        while (const auto p = shared.Take()) {
            PositionOutcome outcome;
            do {
                outcome = search->SearchAt(*p);
            } while (outcome == PositionOutcome::Retry);
            shared.Ended(*p, outcome, *search);
            if (outcome != PositionOutcome::Finished) break;
        }
        if (index == 0) first = std::move(search);
    });
    return shared.Close(first.get());
}

namespace {

// The caller's search, lent to the loop.
class Lent : public PositionSearch {
public:
    explicit Lent(PositionSearch& search) : search_(search) {}
    PositionOutcome SearchAt(int32_t p) override { return search_.SearchAt(p); }
    bool SendDoneLine(const FinishedBlock& block, int32_t last) override { return search_.SendDoneLine(block, last); }
    void PositionDone(int32_t p) override { search_.PositionDone(p); }

private:
    PositionSearch& search_;
};

}  // namespace

PositionsEnd SearchPositions(WorkItem& item, PositionSearch& search, const PositionRules& rules) {
    return SearchPositionsOnThreads(
        item, 1, [&search](int) { return std::make_unique<Lent>(search); }, rules);
}

}  // namespace isopow
