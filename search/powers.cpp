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

uint32_t* PtrPowers = nullptr;
uint32_t* PowersEnd = nullptr;
uint32_t* PowersFilled = nullptr;
int32_t TableLimit = 0;
uint32_t* RightLevels = nullptr;
uint32_t* LeftLevels = nullptr;
int AllocatedWords = 0;

bool AllocPowers(size_t bytes) {
    if (PtrPowers) {
        PrintAndLog("PtrPowers not Null\n");
        FreePowers();
    }
    const size_t words = (bytes + 3) / 4;
    PtrPowers = new (std::nothrow) uint32_t[words];
    if (!PtrPowers) return false;
    PowersEnd = PtrPowers + words;
    PowersFilled = PtrPowers;
    return true;
}

void FreePowers() {
    delete[] PtrPowers;
    PtrPowers = PowersEnd = PowersFilled = nullptr;
}

double MaximumRightBase(int32_t to, int32_t m, int32_t k) {
    return std::ceil(static_cast<double>(static_cast<uint32_t>(to)) * std::pow(static_cast<double>(m), 1.0 / k));
}

int AllocSearchTables(int32_t to, int32_t m, int32_t n, bool withLeft) {
    const int32_t k = Shape.k;
    const double x = MaximumRightBase(to, m, k);
    const int words = ClassWords(PrecisionClass(SumBits(k, x, m)));
    if (words == 0) {
        PrintAndLog(Format("Overflow maximum precision on %d,%d,%d,%d\n", k, SearchPosition, m, n));
        SearchError = ErrorPrecisionOverflow;
        DropWorkItem(0);
        return 1;
    }
    const size_t entries = static_cast<size_t>(x);
    const size_t stride = static_cast<size_t>(words) + (m == 1 ? 1 : 3);
    const size_t record = static_cast<size_t>(RecordWords(words));
    const bool left = m > 1 || withLeft;
    bool ok = AllocPowers(4 * entries * stride);
    if (ok) {
        RightLevels = new (std::nothrow) uint32_t[static_cast<size_t>(n + 1) * record];
        LeftLevels = left ? new (std::nothrow) uint32_t[static_cast<size_t>(m) * record] : nullptr;
        ok = RightLevels && (LeftLevels || !left);
    }
    if (!ok) {
        PrintAndLog(Format("Not enough memory for a table of %zu powers on %d,%d,%d,%d\n", entries, k,
                           SearchPosition, m, n));
        FreePowers();
        FreeSearchTables();
        DropWorkItem(0);
        return 2;
    }
    AllocatedWords = words;
    return 0;
}

void FreeSearchTables() {
    delete[] RightLevels;
    delete[] LeftLevels;
    RightLevels = LeftLevels = nullptr;
    AllocatedWords = 0;
}

}  // namespace isopow
