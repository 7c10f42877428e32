#include "search/driver.h"

#include <algorithm>
#include <cmath>

#include "core/arith.h"
#include "core/compute.h"
#include "core/contact.h"
#include "core/format.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/workkind.h"
#include "search/checkpoint.h"
#include "search/filter.h"
#include "search/general.h"
#include "search/kernels.h"
#include "search/powers.h"
#include "search/precision.h"
#include "search/state.h"
#include "search/valuethreads.h"

namespace isopow {

namespace {

// Above this many bases MacLean's right side takes too long.
constexpr int32_t MacLeanTableLimit = 20000;
constexpr int32_t ErrorMacLeanLimit = 631;

struct Rules {
    char letter;            // the checkpoint letter of the item's kind
    const char* title;      // the status title
    const char* searching;  // the line that opens each turn
};

Rules RulesOf(TableSearch search, int32_t type) {
    const WorkKind* kind = FindWorkKind(type);
    const char letter = kind ? kind->checkpointLetter : '\0';
    switch (search) {
        case TableSearch::Fast:
        case TableSearch::Prime:
            return {letter, "k=%d, on %d from %d to %d, m=%d, n=%d", "Searching (%d,%d,%d) at %d (%f bits, %d max)\n"};
        case TableSearch::MacLean:
            return {letter, "MacLean k=%d, on %d from %d to %d, m=%d, n=%d",
                    "Searching MacLean (%d,%d,%d) at %d (%f bits, max %d)\n"};
        case TableSearch::General:
        default:
            return {letter, "k=%d, on %d from %d to %d, m=%d, n=%d", "Searching (%d,%d,%d) at %d (%f bits, max %d)\n"};
    }
}

void ReleaseTables() {
    FreePowers();
    FreeSearchTables();
}

void StoreProgress(WorkItem& item, int32_t current) {
    item.right = Search.shape.n;
    item.current = current;
    UpdateWorkItem(item);
}

// The table and kernel for the turn, rebuilding the table when the kernel,
// n or the limit asks for it; false when the kernel must not run.
class TableChoice {
public:
    explicit TableChoice(TableSearch search) : search_(search) {}

    const SearchRoutine* Prepare(int kernelClass, int32_t limit) {
        int index;
        const SearchRoutine* builder;
        const SearchRoutine* kernel;
        if (search_ == TableSearch::MacLean) {
            index = kernelClass - 2;
            builder = &MacLeanBuilders[static_cast<size_t>(index)];
            kernel = &MacLeanKernels[static_cast<size_t>(index)];
        } else {
            if (search_ == TableSearch::General) SetupResidueFilter(Search.shape.k, Search.shape.m, Search.shape.n);
            if (Search.shape.n != lastN_) {
                lastN_ = Search.shape.n;
                lastIndex_ = -1;
            }
            const int row = search_ == TableSearch::Fast    ? RowFast
                            : search_ == TableSearch::Prime ? RowPrime
                                                            : GeneralRow(Search.shape.m);
            index = KernelIndex(row, kernelClass);
            builder = &SearchBuilders[static_cast<size_t>(index)];
            kernel = &SearchKernels[static_cast<size_t>(index)];
        }
        if (search_ == TableSearch::MacLean && limit >= MacLeanTableLimit) {
            PrintAndLog("Cannot compute above with MacLean's method\n");
            Worker().searchError = ErrorMacLeanLimit;
            return nullptr;
        }
        if (index != lastIndex_ || limit < Search.tableLimit) {
            Search.tableLimit = limit;
            lastIndex_ = index;
            (*builder)();
        }
        // After a stop the table may be unfinished; the value is searched at
        // the next start.
        if (Worker().searchError != 0 || (Worker().workSignals.load() & StopRequested) != 0) return nullptr;
        return kernel;
    }

private:
    TableSearch search_;
    int lastIndex_ = -1;
    int32_t lastN_ = 0;
};

// One thread's search of a line's values: its search state's shape, its
// tables and its kernel choice.
class ValueSearch {
public:
    ValueSearch(const WorkItem& item, TableSearch search)
        : item_(item),
          rules_(RulesOf(search, item.type)),
          options_(search == TableSearch::Fast || search == TableSearch::Prime),
          maclean_(search == TableSearch::MacLean),
          tables_(search) {}
    ~ValueSearch() { ReleaseTables(); }
    ValueSearch(const ValueSearch&) = delete;
    ValueSearch& operator=(const ValueSearch&) = delete;

    char Letter() const { return rules_.letter; }

    // Sets the thread's search state up for the line; false when its tables
    // cannot be had.
    bool Prepare() {
        Search.shape.k = item_.power;
        Search.shape.m = item_.left;
        Search.shape.n = item_.right;
        Search.shape.nPlus1 = item_.right + 1;
        Search.shape.mode = item_.variant;
        Search.position = item_.current;
        Computation.searchPower = Search.shape.k;
        Computation.searchLeftTerms = Search.shape.m;
        // The fast and prime searches have no time slices; their item's
        // depth is the kernels' budget.
        Worker().timeLimit = options_ ? 0 : item_.duration;
        Search.depth = options_ ? item_.depth : 0;
        maxRight_ = MaximumRightBase(item_.end, Search.shape.m, Search.shape.k);
        // MacLean's right side holds at most one pair per distinct value.
        PrepareSearchPath(Search.shape.m, maclean_
                                              ? static_cast<int32_t>(std::min<double>(Search.shape.n, maxRight_ + 2))
                                              : Search.shape.n);
        if ((maclean_ ? AllocMacLeanTables(item_.end, Search.shape.m, Search.shape.n)
                      : AllocSearchTables(item_.end, Search.shape.m, Search.shape.n, options_)) != 0)
            return false;
        Search.tableLimit = 0;
        return true;
    }

    // Lowers the right terms to n (a result of another thread in Best
    // mode).
    void LowerRightTerms(int32_t n) {
        if (n >= Search.shape.n) return;
        Search.shape.n = n;
        Search.shape.nPlus1 = n + 1;
    }

    // Searches `current` whole or until it is interrupted; `start` is the
    // line's start for the internal-error line.
    ValueEnd SearchValue(int32_t current, int32_t start) {
        Search.position = current;
        // A MacLean value's time slice is what is left of the timer's
        // current period.
        if (!maclean_) Worker().timeLimitCounter = 0;
        Worker().solutionCount = 0;
        const int32_t n = Search.shape.n;
        if (fresh_) {
            Worker().elapsedSeconds = 0;
            Search.resumeFlag = 0;
        } else {
            LoadCheckpoint(rules_.letter);
        }
        const bool resumed = Search.resumeFlag != 0;

        const double bits = SumBits(Search.shape.k, static_cast<double>(U(current)), Search.shape.m);
        const int precisionClass = PrecisionClass(bits);
        const int words = ClassWords(precisionClass);
        Worker().searchError = 0;
        if (words == 0) {
            PrintAndLog(Format("Overflow maximum precision on %d,%d,%d,%d\n", Search.shape.k, current, Search.shape.m,
                               Search.shape.n));
            Worker().searchError = ErrorPrecisionOverflow;
        }
        const int32_t limit =
            words == 0
                ? 0
                : static_cast<int32_t>(std::min<double>(PowerLimit(words, Search.shape.m, Search.shape.k), maxRight_));
        SetStatusTitle(Format(rules_.title, Search.shape.k, current, start, item_.end, Search.shape.m, Search.shape.n));
        PrintText(Format(rules_.searching, Search.shape.k, Search.shape.m, Search.shape.n, current, bits, limit));

        // Sums below 2^64 take the kernels of class 1 (MacLean's algorithm
        // has none), on the bases whose powers are below 2^64: no remainder
        // reaches the power of any other, so the search is the one that the
        // precision class's table gives.
        const int kernelClass =
            maclean_ || words == 0 ? precisionClass : KernelClass(Search.shape.k, U(current), Search.shape.m);
        const int32_t tableLimit = kernelClass == 1 ? std::min(limit, NativePowerLimit(Search.shape.k)) : limit;
        if (Worker().searchError == 0)
            if (const SearchRoutine* kernel = tables_.Prepare(kernelClass, tableLimit)) (*kernel)();

        if (Worker().searchError != 0 && resumed && words != 0 && Worker().searchError != ErrorMacLeanLimit) {
            SetAsideCheckpoint(CheckpointName(rules_.letter, Search.shape.m, current, Search.shape.k),
                               Worker().searchError.load());
            Worker().searchError = 0;
            Search.shape.n = n;  // not lowered by the checkpoint set aside
            Search.shape.nPlus1 = n + 1;
            fresh_ = true;
            return ValueEnd::Retry;
        }
        fresh_ = false;
        if (Worker().searchError != 0) {
            // The last field of the internal-error line.
            const int32_t lastField = options_ ? item_.depth : item_.duration;
            PrintAndLog(Format("Internal error %d on %d,%d,%d,%d,%d,%d,%d,%d\n", Worker().searchError.load(),
                               Search.shape.k, start, item_.end, Search.shape.m, Search.shape.n, Search.shape.mode,
                               current, lastField));
            PrintAndLog(Format("Please send file %s to %s\n",
                               CheckpointName(rules_.letter, Search.shape.m, current, Search.shape.k).c_str(),
                               ContactAddress));
            return ValueEnd::Failed;
        }
        const uint32_t signals = Worker().workSignals.load();
        if (signals & StopRequested) return ValueEnd::Stopped;
        if (signals & TimeUp) {
            Worker().workSignals.fetch_and(StopRequested);  // a stop that came meanwhile stays
            PrintText(Format("(%d,%d,%d) %d tested %d seconds (total: %d seconds)\n", Search.shape.k, Search.shape.m,
                             Search.shape.n, current, item_.duration, Worker().elapsedSeconds.load()));
            // MacLean abandons the value, its checkpoint staying on disk.
            return ValueEnd::TimeUp;
        }
        const std::string done = Format("(%d,%d,%d) %d done in %d seconds", Search.shape.k, Search.shape.m,
                                        Search.shape.n, current, Worker().elapsedSeconds.load());
        if (options_ || (maclean_ && item_.duration != 0))
            PrintText(done + "\n");
        else
            ReportResult(done);
        DeleteCheckpoints(rules_.letter, Search.shape.m, current, Search.shape.k);
        return ValueEnd::Done;
    }

private:
    const WorkItem& item_;
    const Rules rules_;
    const bool options_, maclean_;
    double maxRight_ = 0;
    TableChoice tables_;
    // Set when the checkpoint of a value made its search fail: the value is
    // searched again from its start.
    bool fresh_ = false;
};

// The values of a line one after the other on the computation thread.
int SearchValuesInTurn(WorkItem& item, TableSearch search) {
    const bool maclean = search == TableSearch::MacLean;
    ValueSearch values(item, search);
    if (!values.Prepare()) return 1;
    int32_t current = item.current;
    while (U(item.start) < U(item.end)) {
        switch (values.SearchValue(current, item.start)) {
            case ValueEnd::Retry: continue;
            case ValueEnd::Failed:
                // A line whose result was lost stays, to be searched again.
                if (!RecordFailureLatched()) DropWorkItem(0);
                return 1;
            case ValueEnd::Stopped: StoreProgress(item, current); return 1;
            case ValueEnd::TimeUp: break;
            case ValueEnd::Done:
                if (current == item.start) ++item.start;
                break;
        }
        ++current;
        if (maclean || NoSave) {
            item.start = current;
        } else if (U(current) >= U(item.end)) {
            current = item.start;
        }
        StoreProgress(item, current);
    }
    return 0;
}

}  // namespace

int RunSortedTableSearch(WorkItem& item, TableSearch search) {
    // MacLean's values take what is left of the timer's period each, and a
    // line without saving moves its start with every value: one thread.
    const int threads = search == TableSearch::MacLean || NoSave ? 1 : Threads.load();
    const char letter = RulesOf(search, item.type).letter;
    if (threads <= 1 && (search == TableSearch::MacLean || NoSave || !SharedValues::KeptFor(item, letter)))
        return SearchValuesInTurn(item, search);
    // Each thread reads the line as it stood at the start (SharedValues
    // alone changes it, under its lock).
    return SearchValuesOnThreads(item, threads, letter, [line = item, search](SharedValues& shared) {
        ValueSearch values(line, search);
        if (!values.Prepare()) return;
        while (const auto v = shared.Take()) {
            values.LowerRightTerms(shared.RightTerms());
            ValueEnd end;
            do {
                end = values.SearchValue(*v, shared.Start());
            } while (end == ValueEnd::Retry);
            shared.Ended(*v, end, Search.shape.n, Worker().solutionCount != 0);
            if (end == ValueEnd::Failed || end == ValueEnd::Stopped) return;
        }
    });
}

int RunFastComputation(WorkItem& item) { return RunSortedTableSearch(item, TableSearch::Fast); }
int RunPrimeSearch(WorkItem& item) { return RunSortedTableSearch(item, TableSearch::Prime); }
int RunMacLean(WorkItem& item) { return RunSortedTableSearch(item, TableSearch::MacLean); }

}  // namespace isopow
