// Time from StopComputation until the computation thread has ended, with a
// search that polls Computation.workSignals the way a kernel does (every few thousand
// candidates) and stores its position in the queue line when it stops.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/compute.h"
#include "core/linefile.h"
#include "core/settings.h"
#include "core/workqueue.h"
#include "search/kinds.h"

namespace {

using namespace isopow;

// Set when the search is entered and cleared only after its position is stored, so the benchmark
// can wait for a running search before it asks for a stop.
std::atomic<bool> g_searching{false};

int KernelLikeSearch(WorkItem& item) {
    g_searching = true;
    // The seed must not be zero: the shifts and xors below would then yield zero forever.
    uint64_t x = 88172645463325252ull;
    for (uint32_t value = static_cast<uint32_t>(item.current);; ++value) {
        for (int candidate = 0; candidate < 4096; ++candidate) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
        }
        benchmark::DoNotOptimize(x);
        // One poll per 4096 candidates, so the measured latency includes up to one such block.
        if (Computation.workSignals.load(std::memory_order_relaxed) & StopRequested) {
            item.start = item.current = static_cast<int32_t>(value);
            UpdateWorkItem(item);
            g_searching = false;
            return 0;
        }
    }
}

void StopLatency(benchmark::State& state) {
    char pattern[] = "/tmp/isopow-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    if (chdir(dir.c_str()) != 0) state.SkipWithError("chdir");
    ResetLineFiles();
    LoadSettings();
    RegisterSearchKinds();
    RegisterSearch(WorkSum, KernelLikeSearch);
    for (auto _ : state) {
        state.PauseTiming();
        {
            // The inner scope releases the queue lock before the computation starts.
            LockHolder hold(WorkQueueLock);
            // Overwrites the position stored by the previous stop, so each iteration starts from
            // the same item.
            GetLineFile(WorkFileName)->Replace(0, "SUM=5,2,2000000000,2,2");
        }
        StartComputation();
        while (!g_searching) std::this_thread::yield();
        // Lets the search get well into its loop, past its first polls.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state.ResumeTiming();
        StopComputation();
        while (Computation.computeActive) std::this_thread::yield();
        // The wait for the timer and the join stay untimed, but must finish before the next start.
        state.PauseTiming();
        while (Computation.timerActive) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        JoinComputationThreads();
        state.ResumeTiming();
    }
    ResetLineFiles();
    std::filesystem::remove_all(dir);
}
BENCHMARK(StopLatency)->Unit(benchmark::kMicrosecond)->Iterations(200)->UseRealTime();

}  // namespace
