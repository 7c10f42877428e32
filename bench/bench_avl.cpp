// Whole ADD work items through the AVL computation's driver, with the
// collisions they report; the deepest depth found by a binary search and,
// side by side, stepped up to from 1; and how the time grows with the end
// of the range.
#include <benchmark/benchmark.h>

#include "bench/benchfolder.h"
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/format.h"
#include "core/linefile.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/workqueue.h"
#include "search/avl.h"
#include "search/kinds.h"

namespace {

using namespace isopow;

struct Item {
    int k, start, end, terms, megabytes;
};

const Item Items[] = {
    {3, 1, 1189, 2, 64},  // every taxicab number below 1189^3
    {3, 2, 1000, 2, 64},
    {4, 2, 200, 2, 64},
    {4, 2, 200, 2, 1},
    {3, 2, 500, 2, 64},
    {3, 2, 2000, 2, 64},
    {3, 2, 100, 3, 64},
    {3, 2, 200, 3, 64},
    // Hardly any collisions: the search alone, without the sum counting.
    {4, 2, 500, 2, 64},
    {4, 2, 1000, 2, 64},
    {4, 2, 2000, 2, 64},
};

using bench::Folder;

std::string Line(const Item& it) {
    return Format("ADD=%d,%d,%d,%d,%d", it.k, it.start, it.end, it.terms, it.megabytes);
}

struct Reports {
    int lines = 0;  // collisions reported
    int sums = 0;   // distinct sums among them
};

// The collision lines in the results file, which is then emptied.
Reports TakeReports() {
    Reports r;
    std::set<std::string> sums;
    {
        std::ifstream in(ResultsFileName);
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(") at ");
            if (at == std::string::npos) continue;
            ++r.lines;
            sums.insert(line.substr(at + 5));
        }
    }
    r.sums = static_cast<int>(sums.size());
    ::unlink(ResultsFileName);
    return r;
}

// Runs the line of `it` once per iteration in a folder of its own; what
// the last run reported.
Reports RunEachIteration(benchmark::State& state, const Item& it) {
    Folder folder;
    RegisterSearchKinds();
    Reports reports;
    for (auto _ : state) {
        AppendWorkLine(Line(it));
        WorkItem item;
        ParseWorkItem(0, item);
        RunAvlComputation(item);
        state.PauseTiming();
        reports = TakeReports();
        ResetOutput();
        state.ResumeTiming();
    }
    return reports;
}

void WholeItem(benchmark::State& state) {
    const Item& it = Items[state.range(0)];
    Avl.steppedDeepest = state.range(1) != 0;
    const Reports reports = RunEachIteration(state, it);
    Avl.steppedDeepest = false;
    state.SetLabel(Line(it) + (state.range(1) ? " stepped" : ""));
    state.counters["reports"] = reports.lines;
    state.counters["sums"] = reports.sums;
}
BENCHMARK(WholeItem)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 10, 1), {0}})
    ->ArgsProduct({{0, 1, 4, 5, 8, 9, 10}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The jobs measured against the binary-heap taxicab programs (side by side,
// CPU time): the 2006 taxicab numbers below 1189^3, up to the 100,000th,
// and the sums of two fourth powers in two ways below 10^15.
const Item PeerJobs[] = {{3, 2, 1189, 2, 64}, {3, 2, 19510, 2, 64}, {4, 2, 5624, 2, 64}};

void PeerJob(benchmark::State& state) {
    const Item& it = PeerJobs[state.range(0)];
    const Reports reports = RunEachIteration(state, it);
    state.SetLabel(Line(it));
    state.counters["reports"] = reports.lines;
    state.counters["sums"] = reports.sums;
}
BENCHMARK(PeerJob)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);

}  // namespace
