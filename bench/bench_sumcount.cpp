// Compute Sum on whole requests, as isopow --sum runs them: the enumeration
// of every representation and the pair comparison, lines recorded in
// SOLUTION.TXT of a temporary folder.
#include <benchmark/benchmark.h>

#include "bench/benchfolder.h"
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "check/sumcount.h"
#include "core/compute.h"
#include "core/linefile.h"
#include "core/settings.h"

namespace {

using namespace isopow;

struct Request {
    int k, m;
    const char* sum;
};

// 144^5 = 61917364224.
const Request Requests[] = {{3, 2, "87539319"}, {4, 3, "2056364173794800"}, {5, 4, "61917364224"}};

void CountWholeSum(benchmark::State& state) {
    const Request& r = Requests[state.range(0)];
    bench::Folder folder;
    const auto sum = ReadSum(r.sum);
    for (auto _ : state) {
        SumCount.power = r.k;
        SumCount.terms = r.m;
        std::copy(sum->begin(), sum->end(), SumCount.value);
        CountSums();
    }
    state.SetLabel(std::to_string(r.k) + " " + std::to_string(r.m) + " " + r.sum);
}

BENCHMARK(CountWholeSum)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
