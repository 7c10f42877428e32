// Random Morpion games from the cross on one core: one game per iteration,
// with the mean number of lines of the games played.
#include <benchmark/benchmark.h>

#include "morpion/game.h"

namespace {

using namespace isopow::morpion;

void RandomGame(benchmark::State& state) {
    Game game;
    Random random(1);
    double lines = 0;
    int best = 0;
    for (auto _ : state) {
        game.ResetBoard();
        game.PlayRandomGame(random);
        lines += game.MoveCount();
        if (game.MoveCount() > best) best = game.MoveCount();
        benchmark::DoNotOptimize(game);
    }
    state.counters["games/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["mean_lines"] = lines / static_cast<double>(state.iterations());
    state.counters["best_lines"] = best;
}
BENCHMARK(RandomGame);

// The figures of `isopow --morpion-random 100000 1`, to set beside a random
// player run for 100000 games from seed 1: the games of one seed played one
// after the other, the rate in games per second of CPU time. The argument:
// the RandomGameWay (0, the fastest, is the program's; the others for
// comparison, skipped where the build or the processor lacks them).
void RandomGamesOfOneSeed(benchmark::State& state) {
    const auto way = static_cast<RandomGameWay>(state.range(0));
    if (!RandomGameWayAvailable(way)) {
        state.SkipWithError("this way is not available here");
        return;
    }
    SetRandomGameWay(way);
    constexpr int games = 100000;
    Game game;
    long lines = 0;
    int best = 0;
    for (auto _ : state) {
        Random random(1);
        lines = 0;
        best = 0;
        for (int i = 0; i < games; ++i) {
            game.ResetBoard();
            game.PlayRandomGame(random);
            lines += game.MoveCount();
            if (game.MoveCount() > best) best = game.MoveCount();
        }
        benchmark::DoNotOptimize(game);
    }
    SetRandomGameWay(RandomGameWay::Fastest);
    state.counters["games/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * games, benchmark::Counter::kIsRate);
    state.counters["mean_lines"] = static_cast<double>(lines) / games;
    state.counters["best_lines"] = best;
}
BENCHMARK(RandomGamesOfOneSeed)
    ->ArgName("way")
    ->Arg(static_cast<int>(RandomGameWay::Fastest))
    ->Arg(static_cast<int>(RandomGameWay::List))
    ->Arg(static_cast<int>(RandomGameWay::Bits))
    ->Unit(benchmark::kMillisecond);

// One line drawn and the legal lines around it brought up to date: the
// first legal line from the cross, then the board put back.
void PlayLineFromTheCross(benchmark::State& state) {
    Game game;
    for (auto _ : state) {
        game.ResetBoard();
        game.PlayLine(7, 11, 4, true);
        benchmark::DoNotOptimize(game);
    }
}
BENCHMARK(PlayLineFromTheCross);

}  // namespace
