// Seconds per position of the Scher routines, values of c tested per second
// and candidates per hour, on one position per benchmark. A position that
// would take longer than the budget is stopped (as a stop request would) and
// its time scaled by the share of its pairs (a, b) searched.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "core/compute.h"
#include "core/workqueue.h"
#include "scher/routine.h"
#include "scher/routines.h"
#include "scher/tables.h"

namespace {

using namespace isopow;

// Counts what the routine does; candidate lines are counted, not recorded.
struct Count {
    static inline uint64_t tested = 0, candidates = 0;
    static inline int32_t lastA = 0;
    static constexpr int32_t Limit(int32_t n) { return n; }
    static void Tested(int, int32_t a, int32_t, int32_t) {
        ++tested;
        lastA = a;
    }
    static constexpr int KeptPrimes(int count) { return count; }
    static void Report(const std::string&) { ++candidates; }
};

template <size_t... T>
constexpr std::array<void (*)(int32_t), sizeof...(T)> Counted(std::index_sequence<T...>) {
    return {&RunScherMember<static_cast<int>(T), Count>...};
}
constexpr auto CountedRoutines = Counted(std::make_index_sequence<ScherTypes>{});

// The share of a position's pairs (a, b) below a: b runs up to a for the
// members whose b is bounded by a, over the whole table for the others.
double ShareDone(const ScherMember& m, int32_t x, int32_t a) {
    const double end = m.aBound == ABound::BelowN ? m.n : x;
    const double f = std::min(1.0, static_cast<double>(a) / end);
    return m.bBound == BBound::AnyB ? f : f * f;
}

void Position(benchmark::State& state) {
    const auto type = static_cast<int32_t>(state.range(0));
    const auto x = static_cast<int32_t>(state.range(1));
    const double budget = std::getenv("SCHER_BENCH_BUDGET") ? std::atof(std::getenv("SCHER_BENCH_BUDGET")) : 30.0;
    WorkItem item{};
    item.type = 3;
    item.power = 5;
    item.variant = type;
    InitScher(item);
    double seconds = 0, share = 1;
    for (auto _ : state) {
        Count::tested = Count::candidates = 0;
        Count::lastA = 0;
        Computation.workSignals = 0;
        std::atomic<bool> done{false};
        std::thread timer([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(budget);
            while (!done && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done) Computation.workSignals |= StopRequested;
        });
        const auto start = std::chrono::steady_clock::now();
        CountedRoutines[static_cast<size_t>(type)](x);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        done = true;
        timer.join();
        share = (Computation.workSignals.load() & StopRequested) ? ShareDone(ScherMembers[type], x, Count::lastA) : 1.0;
        Computation.workSignals = 0;
    }
    FreeScher(item);
    state.counters["s_per_position"] = seconds / share;
    state.counters["share_timed"] = share;
    state.counters["c_per_s"] = static_cast<double>(Count::tested) / seconds;
    state.counters["candidates_per_h"] = static_cast<double>(Count::candidates) / seconds * 3600.0;
    state.counters["candidates"] = static_cast<double>(Count::candidates);
}

BENCHMARK(Position)
    ->Apply([](benchmark::internal::Benchmark* b) {
        // Near 1000 and near 50000, each of the member's class.
        for (auto [t, lo, hi] : {std::tuple{0, 1002, 50002}, std::tuple{13, 1004, 50004}, std::tuple{21, 1002, 50002},
                                 std::tuple{30, 1001, 50001}, std::tuple{36, 1001, 50001}}) {
            b->Args({t, lo});
            b->Args({t, hi});
        }
    })
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
