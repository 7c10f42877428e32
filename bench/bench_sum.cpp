// Whole SUM work items: the wall time of the driver (with its queue updates
// and result files), and the kernels alone with the number of candidates
// they examine, at the width the driver picks and wider ones.
#include <benchmark/benchmark.h>

#include "bench/benchfolder.h"
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/compute.h"
#include "core/format.h"
#include "core/linefile.h"
#include "core/settings.h"
#include "core/workqueue.h"
#include "search/filter.h"
#include "search/general.h"
#include "search/kernels.h"
#include "search/kinds.h"
#include "search/powers.h"
#include "search/precision.h"
#include "search/state.h"

namespace {

using namespace isopow;

struct Item {
    int k, from, to, m, n;
};

const Item Items[] = {{4, 2, 300, 2, 2}, {5, 2, 250, 1, 4}, {3, 2, 1000, 2, 2}};

using bench::Folder;

std::string Line(const Item& it) {
    return Format("SUM=%d,%d,%d,%d,%d,2,%d,0", it.k, it.from, it.to, it.m, it.n, it.from);
}

// The driver on the whole item, as the computation thread runs it.
void WholeItem(benchmark::State& state) {
    const Item& it = Items[state.range(0)];
    Folder folder;
    RegisterSearchKinds();
    uint64_t candidates = 0;
    for (auto _ : state) {
        AppendWorkLine(Line(it));
        WorkItem item;
        ParseWorkItem(0, item);
        const uint64_t before = Search.candidates;
        RunGeneralComputation(item);
        candidates += Search.candidates - before;
    }
    state.SetLabel(Line(it));
    state.counters["candidates"] =
        benchmark::Counter(static_cast<double>(candidates), benchmark::Counter::kAvgIterations);
    state.counters["candidates/s"] = benchmark::Counter(static_cast<double>(candidates), benchmark::Counter::kIsRate);
}
BENCHMARK(WholeItem)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The kernels alone over the item's range, at the driver's kernel class
// plus `state.range(1)` classes: the items' sums are below 2^64, so 0 is
// the class of 2 words and 1 the one of 3.
void KernelsOnly(benchmark::State& state) {
    const Item& it = Items[state.range(0)];
    const int wider = static_cast<int>(state.range(1));
    Folder folder;
    Search.shape = {it.k, it.m, it.n, it.n + 1, ModeExact};
    const int32_t maxRight = static_cast<int32_t>(MaximumRightBase(it.to, it.m, it.k));
    const int words = 32;
    AllocPowers(4u * static_cast<size_t>(maxRight) * (words + 3));
    Search.rightLevels = new uint32_t[static_cast<size_t>(it.n + 1) * RecordWords(words)];
    Search.leftLevels = new uint32_t[static_cast<size_t>(it.m) * RecordWords(words)];
    PrepareSearchPath(it.m, it.n);
    SetupResidueFilter(it.k, it.m, it.n);
    const int kernelClass = KernelClass(it.k, static_cast<uint32_t>(it.to), it.m) + wider;
    const int index = KernelIndex(GeneralRow(it.m), kernelClass);
    // The driver's table: the bases of the precision class, those with
    // powers below 2^64 for class 1.
    Search.tableLimit =
        std::min(PowerLimit(ClassWords(PrecisionClass(SumBits(it.k, it.to, it.m))), it.m, it.k), maxRight);
    if (kernelClass == 1) Search.tableLimit = std::min(Search.tableLimit, NativePowerLimit(it.k));
    SearchBuilders[static_cast<size_t>(index)]();
    uint64_t candidates = 0;
    for (auto _ : state) {
        const uint64_t before = Search.candidates;
        for (int c = it.from; c < it.to; ++c) {
            Search.position = c;
            Search.resumeFlag = 0;
            SearchKernels[static_cast<size_t>(index)]();
        }
        candidates += Search.candidates - before;
    }
    FreePowers();
    FreeSearchTables();
    state.SetLabel(Format("%s, %d words", Line(it).c_str(), KernelWords(kernelClass)));
    state.counters["candidates"] =
        benchmark::Counter(static_cast<double>(candidates), benchmark::Counter::kAvgIterations);
    state.counters["candidates/s"] = benchmark::Counter(static_cast<double>(candidates), benchmark::Counter::kIsRate);
}
BENCHMARK(KernelsOnly)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
