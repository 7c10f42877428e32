#include "search/avl.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "check/sumcount.h"
#include "core/arith.h"
#include "core/compute.h"
#include "core/format.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/wideint.h"
#include "platform/files.h"
#include "platform/littleendian.h"
#include "platform/system.h"
#include "search/avlindex.h"
#include "search/filter.h"
#include "search/positionloop.h"
#include "search/powers.h"

namespace isopow {

AvlState Avl;

namespace {

using Wide = WideInt<4>;

constexpr int32_t AvlFileVersion = 5;

bool Stopped() { return (Worker().workSignals.load(std::memory_order_relaxed) & StopRequested) != 0; }

// True when a byte of x is zero.
inline bool HasZeroByte(uint32_t x) { return ((x - 0x01010101u) & ~x & 0x80808080u) != 0; }

bool Fits(uint64_t bytes) {
    const uint64_t memory = platform::PhysicalMemoryBytes();
    return memory == 0 || bytes <= memory;
}

// The values a pass works on.
struct Window {
    uint32_t low[4];        // the pass's first sum
    uint32_t windowEnd[4];  // the pass's end (exclusive)
    uint32_t high[4];       // (c+1)^k
};

void WriteAvlFile(int32_t k, int32_t t, uint32_t c, const uint32_t* low) {
    if (NoSave != 0) return;
    std::string data;
    for (int32_t field : {AvlFileVersion, k, t, static_cast<int32_t>(c), Worker().elapsedSeconds.load()})
        platform::PutLittleEndian32(&data, field);
    for (int i = 0; i < 4; ++i) platform::PutLittleEndian32(&data, static_cast<int32_t>(low[i]));
    if (!platform::ReplaceKeepingBackup(AvlFileName(k, t), AvlBackupName(k, t), data))
        PrintAndLog("Cannot save data\n");
}

void DeleteAvlFiles(int32_t k, int32_t t) {
    ::unlink(AvlFileName(k, t).c_str());
    ::unlink(AvlBackupName(k, t).c_str());
}

// The entries 0 .. end - 1: the power, then with the filter its residue
// bytes. False on an error (in Worker().searchError).
bool BuildTable(int32_t k, uint32_t end, int stride, bool filtered) {
    uint32_t* at = Search.powers;
    for (uint32_t i = 0; i < end; ++i, at += stride) {
        if (at + stride > Search.powersEnd) {
            Worker().searchError = ErrorAvlTableOverrun;
            return false;
        }
        if (Wide::Power(at, i, k)) {
            Worker().searchError = ErrorAvlOverflow;
            return false;
        }
        if (!filtered) continue;
        uint32_t residues = 0;
        for (int j = 0; j < 4; ++j) {
            if (Search.filter.prime[j] == 1) continue;
            const uint32_t r = Wide::RemainderSmall(at, Search.filter.prime[j]);
            if (r >= 2) {
                Worker().searchError = ErrorResidueRange;
                return false;
            }
            residues |= r << (8 * j);
        }
        at[4] = residues;
    }
    return true;
}

// One pass over [low, windowEnd) of the value whose end is high. The sums
// are worked on as native 128-bit numbers; a sum leaves them in words only
// for the tree and the lines.
template <bool Filtered>
class Pass {
public:
    static constexpr int Stride = Filtered ? 5 : 4;

    Pass(int32_t k, int t, uint32_t end, Window& w)
        : k_(k), t_(t), end_(end), w_(w), low_(ToUint128(w.low)), windowEnd_(ToUint128(w.windowEnd)) {}

    void Run() {
        // Every sum from low on has a largest term whose power is at least
        // low / t: start at the largest base at or below that, at least 1.
        const AvlKey q = low_ / static_cast<uint32_t>(t_);
        uint32_t lo = 1, hi = end_;
        while (lo + 1 < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (q < P(mid))
                hi = mid;
            else
                lo = mid;
        }
        AvlTree& tree = Avl.tree;
        for (uint32_t v = lo; v < end_ && !Stopped(); ++v) {
            const AvlKey pv = P(v);
            if (pv >= windowEnd_) {
                // Every key is below v^k and can meet no later sum: all are
                // taken out, and the pass ends here.
                AvlClear(tree);
                break;
            }
            // Nothing below v^k can meet a later sum. Every key is at least
            // low: only a v^k above it can have keys below it.
            if (pv > low_ && tree.count != 0) {
                AvlOrder(tree);
                for (uint32_t m = tree.minimum; m != AvlNull && ToUint128(tree.nodes[m].key) < pv; m = tree.minimum)
                    AvlDelete(tree, m);
            }
            sum_ = pv;
            const uint32_t count = Filtered ? Residues(v) : 0;
            if (sum_ >= low_) {
                if (sum_ >= windowEnd_) break;
                Offer(1, count);
            }
            if (t_ > 1) AddTerms(2, v, count);
            if (Worker().searchError != 0) return;
            if (sum_ != pv || sum_ >= windowEnd_) {
                Worker().searchError = ErrorAvlSumLost;
                return;
            }
        }
    }

private:
    const uint32_t* Entry(uint32_t i) const { return Search.powers + static_cast<size_t>(i) * Stride; }
    AvlKey P(uint32_t i) const { return ToUint128(Entry(i)); }
    uint32_t Residues(uint32_t i) const { return Entry(i)[4]; }

    // The first term y in 1 .. top whose power brings the sum to low; top + 1
    // when none does.
    uint32_t FirstReaching(uint32_t top) const {
        if (sum_ >= low_) return 1;
        return FirstAtLeast(low_ - sum_, top + 1);
    }

    // The first base in 1 .. end - 1 whose power is at least `need`; end
    // when none is.
    uint32_t FirstAtLeast(AvlKey need, uint32_t end) const {
        uint32_t lo = 1, hi = end;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (P(mid) < need)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    // FirstReaching for the second of two terms, the sum being v^k alone:
    // the need low - v^k only shrinks as v grows, so the first term that
    // reaches it only moves down, a few steps from where the last v left it
    // (second_: the first base in 1 .. end - 1 reaching it, end when none).
    uint32_t FirstSecond(uint32_t top) {
        if (sum_ >= low_) return 1;
        const AvlKey need = low_ - sum_;
        if (second_ == 0) second_ = FirstAtLeast(need, end_);
        while (second_ > 1 && P(second_ - 1) >= need) --second_;
        return std::min(second_, top + 1);
    }

    // Adds terms y = 1 .. top at depth d; the sum is as before on return.
    void AddTerms(int d, uint32_t top, uint32_t count) {
        const bool deepest = d >= t_;
        // At the deepest depth a sum below low leads nowhere.
        uint32_t y = 1;
        if (deepest && !Avl.steppedDeepest) y = d == 2 ? FirstSecond(top) : FirstReaching(top);
        for (; y <= top; ++y) {
            if (Stopped()) return;
            const AvlKey py = P(y);
            sum_ += py;
            if (sum_ < py) {
                // Past 128 bits: every larger term is too.
                sum_ -= py;
                return;
            }
            const uint32_t more = Filtered ? count + Residues(y) : 0;
            if (sum_ < low_) {
                if (!deepest) AddTerms(d + 1, y, more);
            } else if (sum_ < windowEnd_) {
                Offer(d, more);
                if (Worker().searchError != 0) return;
                if (!deepest) AddTerms(d + 1, y, more);
            } else {
                sum_ -= py;
                return;
            }
            if (sum_ < py) {
                Worker().searchError = ErrorAvlBorrow;
                return;
            }
            sum_ -= py;
            if (Worker().searchError != 0) return;
        }
    }

    void Offer(int d, uint32_t count) {
        // With the filter, a sum whose terms all share a filter prime is left
        // out: its partner's terms would all share it too.
        if (Filtered && HasZeroByte(count | Search.filter.mask)) return;
        int stored = 0;
        AvlOutcome outcome;
        if (!AvlIndexInsert(Avl.tree, sum_, d, &stored, &outcome)) {
            StoreUint128(words_, sum_);
            outcome = AvlInsert(Avl.tree, words_, d, w_.windowEnd, &stored);
        }
        if (outcome == AvlOutcome::Collision) {
            Report(stored, d);
        } else if (Avl.tree.cut) {
            windowEnd_ = ToUint128(w_.windowEnd);
        }
    }

    void Report(int a, int b) {
        if (ForceAVL == 0 && !AvlCollisionReported(k_, a, b)) return;
        StoreUint128(words_, sum_);
        AvlNode& node = Avl.tree.nodes[Avl.tree.lastNode];
        const uint32_t before = node.reports;
        if (node.reports < 255) ++node.reports;
        // Reported already, in a pass that later gave the sum up.
        for (const AvlRepeat& r : Avl.tree.repeats)
            if (ToUint128(r.key) == sum_ && before < r.reported) return;
        // A collision that SOLUTION.TXT did not take stops the search inside
        // this value, which a later start searches again.
        if (!RecordLine(Format("(%d,%d,%d) at ", k_, a, b) + DecimalText<4>(words_) + "\n")) return;
        SumCount.power = k_;
        SumCount.terms = std::max(a, b);
        std::memcpy(SumCount.value, words_, sizeof SumCount.value);
        // The ways of the sum come from this pass's own table, which holds
        // every base up to the end of the line.
        PowerTableView table;
        table.entries = Search.powers;
        table.stride = Stride;
        table.bases = end_;
        CountSumsFrom(table);
    }

    int32_t k_;
    int t_;
    uint32_t end_;
    Window& w_;
    AvlKey low_, windowEnd_;
    AvlKey sum_ = 0;
    uint32_t second_ = 0;
    uint32_t words_[4] = {};
};

// Allocates the pool of `asked` nodes as far as this machine can give it:
// at most half its memory, halved until the allocation succeeds, and never
// less than a megabyte's worth. Returns the nodes had, 0 when none.
uint64_t AllocatePool(uint64_t asked) {
    uint64_t capacity = std::min<uint64_t>(asked, AvlNull - 1);
    const uint64_t memory = platform::PhysicalMemoryBytes();
    if (memory != 0) capacity = std::min<uint64_t>(capacity, memory / 2 / sizeof(AvlNode));
    const uint64_t least = std::min<uint64_t>(asked, AvlNodesPerMegabyte);
    for (capacity = std::max(capacity, least); capacity >= least && capacity > 0; capacity /= 2)
        if (AvlAllocate(Avl.tree, static_cast<size_t>(capacity))) return capacity;
    return 0;
}

}  // namespace

bool AvlCollisionReported(int32_t k, int a, int b) {
    const int s = a + b;
    switch (k) {
        case 2: return s <= 3;
        case 3:
        case 4: return s <= 4;
        case 5: return s <= 5;
        case 6: return s <= 6 || (s <= 8 && (a < 3 || b < 3));
        case 7: return s <= 8;
        case 8: return s <= 10;
        case 9: return s <= 12;
        case 10: return s <= 14;
        default: return true;
    }
}

std::string AvlFileName(int32_t k, int32_t t) { return Format("A%d-%d", k, t); }
std::string AvlBackupName(int32_t k, int32_t t) { return Format("A%d-%d.BAK", k, t); }

namespace {

// One value c after the other: the sums in [c^k, (c+1)^k), in passes as
// wide as the pool allows.
class AvlValues : public PositionSearch {
public:
    AvlValues(const WorkItem& item, uint32_t end, bool filtered)
        : k_(item.power), t_(item.terms), end_(end), filtered_(filtered), item_(item) {}

    PositionOutcome SearchAt(int32_t value) override {
        // A stop that came with the last value's end is not the start of
        // this one.
        if (Stopped()) return PositionOutcome::Interrupted;
        const uint32_t c = U(value);
        Window w;
        Worker().elapsedSeconds = 0;
        if (Wide::Power(w.low, c, k_) || Wide::Power(w.high, c + 1, k_)) {
            Worker().searchError = ErrorAvlOverflow;
            return PositionOutcome::Failed;
        }
        Wide::Copy(w.windowEnd, w.high);
        Avl.tree.repeats.clear();
        for (;;) {
            std::string line = "Range: " + DecimalText<4>(w.low) + "-" + DecimalText<4>(w.windowEnd);
            if (Verbose != 0)
                line += Format(" (%d seconds on %d, %d/%d deletions)\n", Worker().elapsedSeconds.load(), value,
                               static_cast<int>(Avl.tree.evictions), static_cast<int>(Avl.tree.deletions));
            else
                line += Format(" (%d seconds on %d)\n", Worker().elapsedSeconds.load(), value);
            PrintText(line);
            SetStatusTitle(Format("Sum %d,%d: %d-%d", k_, t_, value, item_.end));
            if (Worker().workSignals.load() & SaveDue) {
                ClearSignals(SaveDue);
                SaveFile(c, w.low);
            }
            AvlReset(Avl.tree);
            if (filtered_)
                Pass<true>(k_, t_, end_, w).Run();
            else
                Pass<false>(k_, t_, end_, w).Run();
            if (Worker().searchError != 0 || Stopped()) {
                // A value cut short leaves its file, for a report after an
                // error.
                SaveFile(c, w.low);
                return Worker().searchError != 0 ? PositionOutcome::Failed : PositionOutcome::Interrupted;
            }
            if (!Wide::Less(w.windowEnd, w.high)) return PositionOutcome::Finished;
            uint32_t next[4];
            if (Avl.tree.cut) {
                // The pool filled up: the next pass is twice as wide.
                uint32_t width[4];
                Wide::Subtract(width, w.windowEnd, w.low);
                Wide::Copy(w.low, w.windowEnd);
                Wide::Copy(next, w.windowEnd);
                const bool over = Wide::Add(next, width) || Wide::Add(next, width);
                Wide::Copy(w.windowEnd, over || !Wide::Less(next, w.high) ? w.high : next);
            } else {
                Wide::Copy(w.low, w.windowEnd);
                Wide::Copy(w.windowEnd, w.high);
            }
        }
    }
    bool SendDoneLine(const FinishedBlock& block, int32_t last) override {
        return ReportResult(Format("(%d,%d) %d done in %d seconds", k_, t_, last + 1, block.seconds));
    }
    // A finished value leaves no file behind: one of an earlier start, or
    // one this line wrote since the last value that removed them.
    void PositionDone(int32_t) override {
        if (!filesMayExist_) return;
        DeleteAvlFiles(k_, t_);
        filesMayExist_ = false;
    }

private:
    void SaveFile(uint32_t c, const uint32_t* low) {
        filesMayExist_ = true;
        WriteAvlFile(k_, t_, c, low);
    }

    const int32_t k_;
    const int t_;
    const uint32_t end_;
    const bool filtered_;
    const WorkItem& item_;
    bool filesMayExist_ = true;
};

}  // namespace

void AvlState::Reset() {
    AvlRelease(tree);
    *this = AvlState{};
}

int RunAvlComputation(WorkItem& item) {
    const int32_t k = item.power;
    const int t = item.terms;
    Worker().searchError = 0;
    Worker().timeLimit = 0;
    Computation.searchPower = k;
    Computation.searchLeftTerms = t;
    // The filter's moduli must exceed the number of terms of either sum,
    // else a sum whose terms all share a prime could meet one whose do not.
    SetupResidueFilter(k, t, t);
    const bool filtered = Search.filter.count > 0;
    if (filtered) PrintText("Using faster AVL...\n");

    const uint32_t end = U(item.end);
    const int stride = filtered ? 5 : 4;
    const uint64_t tableBytes = uint64_t{end} * static_cast<uint64_t>(stride) * 4;
    if (!Fits(tableBytes) || !AllocPowers(static_cast<size_t>(tableBytes))) {
        FreePowers();
        PrintAndLog(
            Format("Not enough memory for a table of %u powers on %d,%d,%d,%d\n", end, k, item.start, item.end, t));
        DropWorkItem(0);
        return 0;
    }
    if (!BuildTable(k, end, stride, filtered)) {
        FreePowers();
        return 0;
    }
    // A pool larger than the machine runs smaller (the passes get narrower,
    // the results stay the same); one that cannot be had at all ends the
    // line, not the queue.
    const uint32_t megabytes = U(item.megabytes);
    uint64_t capacity = uint64_t{megabytes} * AvlNodesPerMegabyte;
    if (Avl.capacityLimit != 0) capacity = std::min<uint64_t>(capacity, Avl.capacityLimit);
    const uint64_t had = AllocatePool(capacity);
    // A pass links its sums into the tree only once its pool is full.
    Avl.tree.deferOrder = true;
    if (had == 0) {
        FreePowers();
        PrintAndLog(Format("Not enough memory for the AVL pool of %u megabytes on %d,%d,%d,%d\n", megabytes, k,
                           item.start, item.end, t));
        DropWorkItem(0);
        return 0;
    }
    if (had < capacity)
        PrintAndLog(Format("The AVL computation asked for %u megabytes; it runs with %llu.\n", megabytes,
                           static_cast<unsigned long long>(std::max<uint64_t>(had / AvlNodesPerMegabyte, 1))));

    AvlValues values(item, end, filtered);
    PositionRules rules;
    // Every value has its done line, and the line follows it within the
    // queue's second.
    rules.reportMark = 0;
    rules.flushOnReport = false;
    // The kind's failure step reports an error and ends the line.
    rules.failureDropsLine = false;
    SearchPositions(item, values, rules);
    AvlRelease(Avl.tree);
    FreePowers();
    return 0;
}

}  // namespace isopow
