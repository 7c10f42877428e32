// Whole FAST, PRIME and MACLEAN work items as the computation thread runs
// them, next to the SUM item of the same shape: wall time, the candidates
// the kernels examine, and the identities recorded. The FAST item is also
// run with the depth budgets 1, 2 and 4, which trade identities for time.
#include <benchmark/benchmark.h>

#include "bench/benchfolder.h"
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/linefile.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/workqueue.h"
#include "search/driver.h"
#include "search/general.h"
#include "search/kinds.h"
#include "search/state.h"

namespace {

using namespace isopow;

// MACLEAN=4,2,200,1,20,2,2,0 finds identities by the million from the
// twenties on and runs for hours in Exact mode; its first values stand in
// for it.
const char* const Lines[] = {
    "SUM=5,2,250,1,4,2,2,0",     "FAST=5,2,250,1,4,2,2,0", "PRIME=4,2,300,2,2,2,2,0", "MACLEAN=4,2,26,1,20,2,2,0",
    "MACLEAN=4,2,30,1,20,2,2,0", "FAST=5,2,250,1,4,2,2,1", "FAST=5,2,250,1,4,2,2,2",  "FAST=5,2,250,1,4,2,2,4",
};

using bench::Folder;

// Identity lines in the results file ("(k,m,n) left=right"), which is then
// removed.
int TakeIdentities() {
    int count = 0;
    {
        std::ifstream results(ResultsFileName);
        for (std::string line; std::getline(results, line);)
            if (line.rfind("(", 0) == 0 && line.find('=') != std::string::npos) ++count;
    }
    std::filesystem::remove(ResultsFileName);
    return count;
}

int Run(int32_t type, WorkItem& item) {
    switch (type) {
        case WorkSum: return RunGeneralComputation(item);
        case WorkFast: return RunFastComputation(item);
        case WorkPrime: return RunPrimeSearch(item);
        case WorkMacLean: return RunMacLean(item);
        default: std::abort();
    }
}

void WholeItem(benchmark::State& state) {
    const std::string line = Lines[state.range(0)];
    Folder folder;
    RegisterSearchKinds();
    uint64_t candidates = 0;
    int identities = 0;
    for (auto _ : state) {
        AppendWorkLine(line);
        WorkItem item;
        const int32_t type = ParseWorkItem(0, item);
        const uint64_t before = Search.candidates;
        if (Run(type, item) != 0) state.SkipWithError("the item did not run to its end");
        candidates += Search.candidates - before;
        state.PauseTiming();
        identities += TakeIdentities();
        state.ResumeTiming();
    }
    state.SetLabel(line);
    state.counters["candidates"] =
        benchmark::Counter(static_cast<double>(candidates), benchmark::Counter::kAvgIterations);
    state.counters["candidates/s"] = benchmark::Counter(static_cast<double>(candidates), benchmark::Counter::kIsRate);
    state.counters["identities"] =
        benchmark::Counter(static_cast<double>(identities), benchmark::Counter::kAvgIterations);
}
BENCHMARK(WholeItem)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
