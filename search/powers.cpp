/*
 * Sizes, allocates and frees the memory a search works in: one block for the power table and the
 * right and left arrays of level records, all held through Search. Both table allocators pass a
 * shape rule to one shared routine, which bounds the bases, turns the widest sum into a word count
 * and asks the rule for the layout. The level arrays are assigned without releasing earlier ones,
 * so FreeSearchTables has to run between two allocations.
 */
#include "search/powers.h"

#include <cmath>
#include <new>

#include "core/compute.h"
#include "core/format.h"
#include "core/output.h"
#include "core/workqueue.h"
#include "search/precision.h"
#include "search/state.h"

namespace isopow {

// Rounds up to whole words, so 10 bytes take 3. The words stay uninitialised; powersFilled at the
// start marks the table as empty.
bool AllocPowers(size_t bytes) {
    if (Search.powers) {
        PrintAndLog("PtrPowers not Null\n");
        FreePowers();
    }
    const size_t words = (bytes + 3) / 4;
    Search.powers = new (std::nothrow) uint32_t[words];
    if (!Search.powers) return false;
    Search.powersEnd = Search.powers + words;
    Search.powersFilled = Search.powers;
    return true;
}

void FreePowers() {
    delete[] Search.powers;
    Search.powers = Search.powersEnd = Search.powersFilled = nullptr;
}

// The m left terms, each at most to, sum to at most m * to^k, so no right term exceeds to *
// m^(1/k): to = 10, m = 2, k = 2 gives 14.14, rounded up to 15.
double MaximumRightBase(int32_t to, int32_t m, int32_t k) {
    return std::ceil(static_cast<double>(static_cast<uint32_t>(to)) * std::pow(static_cast<double>(m), 1.0 / k));
}

namespace {

// Words per entry and per level record, and the record counts, of one
// search's tables.
struct TableShape {
    size_t entryWords, recordWords, rightRecords, leftRecords;
};

// Allocates a table of x entries and the level arrays; 0, or 1 on a
// precision overflow and 2 without memory, both reported with the work line
// removed.
int AllocTables(int32_t to, int32_t m, int32_t n, TableShape (*shape)(int words, size_t x, int32_t m, int32_t n)) {
    const int32_t k = Search.shape.k;
    const double x = MaximumRightBase(to, m, k);
    const int words = ClassWords(PrecisionClass(SumBits(k, x, m)));
    if (words == 0) {
        PrintAndLog(Format("Overflow maximum precision on %d,%d,%d,%d\n", k, Search.position, m, n));
        Worker().searchError = ErrorPrecisionOverflow;
        DropWorkItem(0);
        return 1;
    }
    const size_t entries = static_cast<size_t>(x);
    const TableShape t = shape(words, entries, m, n);
    bool ok = AllocPowers(4 * entries * t.entryWords);
    if (ok) {
        Search.rightLevels = new (std::nothrow) uint32_t[t.rightRecords * t.recordWords];
        Search.leftLevels = t.leftRecords ? new (std::nothrow) uint32_t[t.leftRecords * t.recordWords] : nullptr;
        // A null left array is a failure only when the shape asked for left records.
        ok = Search.rightLevels && (Search.leftLevels || t.leftRecords == 0);
    }
    if (!ok) {
        PrintAndLog(
            Format("Not enough memory for a table of %zu powers on %d,%d,%d,%d\n", entries, k, Search.position, m, n));
        FreePowers();
        FreeSearchTables();
        DropWorkItem(0);
        return 2;
    }
    Search.allocatedWords = words;
    return 0;
}

}  // namespace

int AllocSearchTables(int32_t to, int32_t m, int32_t n, bool withLeft) {
    // The unary plus turns each lambda into a plain function pointer, so that both arms have one
    // type.
    auto shape = withLeft ? +[](int words, size_t, int32_t m, int32_t n) {
        // Room for the prime table's base and in-use counter, also for m = 1.
        return TableShape{static_cast<size_t>(words) + 3, static_cast<size_t>(RecordWords(words)),
                          static_cast<size_t>(n) + 1, static_cast<size_t>(m)};
    } : +[](int words, size_t, int32_t m, int32_t n) {
        return TableShape{static_cast<size_t>(words) + (m == 1 ? 1 : 3), static_cast<size_t>(RecordWords(words)),
                          static_cast<size_t>(n) + 1, m > 1 ? static_cast<size_t>(m) : 0};
    };
    return AllocTables(to, m, n, shape);
}

int AllocMacLeanTables(int32_t to, int32_t m, int32_t n) {
    // For x = 15 the values 15 to 3 take at most 13 records and the closing 2s and 1s two more;
    // repeats need none, so n does not matter.
    return AllocTables(to, m, n, [](int words, size_t x, int32_t m, int32_t) {
        // One right record per distinct value at most, and record 0.
        return TableShape{static_cast<size_t>(words) + 2, static_cast<size_t>(MacLeanRecordWords(words)), x + 1,
                          static_cast<size_t>(m)};
    });
}

void FreeSearchTables() {
    delete[] Search.rightLevels;
    delete[] Search.leftLevels;
    Search.rightLevels = Search.leftLevels = nullptr;
    Search.allocatedWords = 0;
}

void FreeMacLeanTables() {
    FreePowers();
    FreeSearchTables();
}

}  // namespace isopow
