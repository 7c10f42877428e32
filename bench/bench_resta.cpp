// Seconds per position of the Resta kernels, through the driver as the
// computation thread runs them (one position per iteration).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/format.h"
#include "core/linefile.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/workqueue.h"
#include "resta/driver.h"
#include "resta/kernels.h"
#include "resta/kind.h"
#include "platform/files.h"

namespace {

using namespace isopow;

void Position(benchmark::State& state) {
    const auto type = static_cast<int32_t>(state.range(0));
    const auto position = static_cast<int32_t>(state.range(1));
    char pattern[] = "/tmp/isopow-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    if (chdir(dir.c_str()) != 0) std::abort();
    ResetLineFiles();
    LoadSettings();
    RegisterRestaKind();
    RegisterRestaKernels();
    for (auto _ : state) {
        AppendWorkLine(Format("RESTA=%d,%d,%d,0", type, position, position + 1));
        WorkItem item;
        ParseWorkItem(0, item);
        RunResta(item);
    }
    // The identities found and verified, as the results file has them.
    const std::string results = platform::ReadWholeFile(ResultsFileName).value_or("");
    int verified = 0;
    for (size_t at = results.find("Verified solution: "); at != std::string::npos;
         at = results.find("Verified solution: ", at + 1))
        ++verified;
    state.SetLabel(Format("type %d at %d, %d verified", type, position, verified));
    ResetLineFiles();
    std::filesystem::remove_all(dir);
}
BENCHMARK(Position)
    ->Args({20, 1000})
    ->Args({20, 2000})
    ->Args({20, 5000})
    ->Args({24, 201})
    ->Args({24, 401})
    ->Args({23, 101})
    ->Args({23, 201})
    ->Args({23, 401})
    ->Args({23, 701})
    ->Args({23, 901})
    ->Args({25, 60})
    ->Args({25, 120})
    ->Args({16, 40})
    ->Args({16, 80})
    ->Args({17, 60})
    ->Args({17, 80})
    ->Args({29, 20})
    ->Args({29, 25})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Positions where a known identity lies: each must be found and verified
// ("Verified solution" in SOLUTION.TXT of the run). From a hundredth of a
// second to about three minutes each.
BENCHMARK(Position)
    ->Name("KnownIdentityPosition")
    ->Args({0, 1141})
    ->Args({4, 129})
    ->Args({16, 112})
    ->Args({17, 120})
    ->Args({23, 1409})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// Known identities of the tenth powers whose positions take the better part
// of an hour each and more: apart, so that the filter above stays short.
BENCHMARK(Position)
    ->Name("HourLongIdentityPosition")
    ->Args({15, 228})
    ->Args({18, 264})
    ->Args({29, 139})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
