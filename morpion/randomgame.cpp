// The random games: PlayRandomGame in its ways (RandomGameWay), the legal
// lines as a sorted list while they are few.
#include <cpuid.h>

#include <array>
#include <cstdint>

#include "morpion/board.h"
#include "morpion/choice.h"
#include "morpion/game.h"
#include "morpion/slots.h"

namespace isopow::morpion {

int Random::Choose(int n) { return choice::Choose(state_, n); }

#if defined(__SSE2__)
template <class Chooser>
[[gnu::always_inline]] inline void Game::PlayListed(uint32_t& state, Chooser& chooser) {
    SortedLines list;
    if (atCross_) {
        list = TheStart().list;
    } else {
        ForEachLegalMove(
            [&](int x, int y, int d) { list.at[list.count++] = static_cast<int16_t>(LineIndex(x, y, d)); });
    }
    atCross_ = false;
    chooser.Start(state, list.count);
    uint64_t rises = 0;  // those that find the list full
    int q = 0, start = 0, o = 0;
    int moves = moveCount_;  // kept here, the moves' bytes aside
    while (list.count > 0 && moves < MaxMoves) {
        const unsigned chosen = static_cast<unsigned>(list.at[chooser.Next(state, list.count) - 1]);
        moves_[moves++] = MoveFrom[chosen];
        // As DrawLegal, the lines' changes applied to the list.
        start = static_cast<int>(chosen / 4), o = static_cast<int>(chosen % 4);
        unsigned inside;
        const int fifth = MarkLegal(start, o, inside);
        const slots::sse2::Turns along =
            slots::sse2::DrawAlongTurns(slots_ + slots::AroundAt[start][o], 1u << fifth, inside);
        q = start + fifth * PointStep[o];
        const slots::sse2::Turns around = slots::sse2::AddPointTurns(slots_, slots::AroundAt[q], o);
        const std::array<int16_t, 41>& offset = FlipOffset[o];
        for (uint64_t falls = around.fall | static_cast<uint64_t>(along.fall) << 32; falls != 0; falls &= falls - 1) {
            const int i = __builtin_ctzll(falls);
            list.Remove((i < 32 ? 4 * q : 4 * start) + offset[i]);
        }
        for (rises = around.rise | static_cast<uint64_t>(along.rise) << 32; rises != 0; rises &= rises - 1) {
            if (list.count == SortedLines::Capacity) break;
            const int i = __builtin_ctzll(rises);
            list.Insert((i < 32 ? 4 * q : 4 * start) + offset[i]);
        }
        if (rises != 0) break;
    }
    moveCount_ = moves;
    // The bits again, with the lines that did not fit in the list; the
    // game goes on with them.
    legal_ = LegalLines{};
    for (int i = 0; i < list.count; ++i) legal_.Flip(static_cast<unsigned>(list.at[i]));
    const std::array<int16_t, 41>& offset = FlipOffset[o];
    for (; rises != 0; rises &= rises - 1) {
        const int i = __builtin_ctzll(rises);
        legal_.Flip(static_cast<unsigned>((i < 32 ? 4 * q : 4 * start) + offset[i]));
    }
}

#if defined(ISOPOW_MORPION_AVX2)
__attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt"))) void Game::PlayListedAvx2(uint32_t& state) {
    choice::Avx2Hits chooser;
    PlayListed(state, chooser);
}
#endif
#endif

namespace {

RandomGameWay theWay = RandomGameWay::Fastest;

#if defined(__SSE2__) && defined(ISOPOW_MORPION_AVX2)
// LZCNT is bit 5 of ECX in the extended leaf (not every compiler's
// __builtin_cpu_supports knows it).
bool HasLzcnt() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & (1u << 5)) != 0;
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                            __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") && HasLzcnt();
    return has;
}
#endif

}  // namespace

void SetRandomGameWay(RandomGameWay way) { theWay = way; }

bool RandomGameWayAvailable(RandomGameWay way) {
    switch (way) {
        case RandomGameWay::Fastest:
        case RandomGameWay::Bits: return true;
#if defined(__SSE2__)
        case RandomGameWay::List: return true;
#if defined(ISOPOW_MORPION_AVX2)
        case RandomGameWay::ListAvx2: return HasAvx2();
#endif
#endif
        default: return false;
    }
}

void Game::PlayRandomGame(Random& random) {
    // The numbers' state stays in a register for the whole game.
    uint32_t state = random.State();
#if defined(__SSE2__)
    // While the legal lines are few, as a sorted list.
    if (theWay != RandomGameWay::Bits && legal_.count <= SortedLines::Capacity - 8 && legal_.count > 0 &&
        moveCount_ < MaxMoves) {
#if defined(ISOPOW_MORPION_AVX2)
        if (theWay != RandomGameWay::List && HasAvx2()) {
            PlayListedAvx2(state);
        } else
#endif
        {
            choice::Walk chooser;
            PlayListed(state, chooser);
        }
    }
#endif
    while (legal_.count > 0 && moveCount_ < MaxMoves) {
        const int chosen = legal_.Kth(choice::Choose(state, legal_.count));
        moves_[moveCount_++] = MoveFrom[chosen];
        DrawLegal(chosen / 4, chosen % 4);
    }
    random.Seed(state);
}

}  // namespace isopow::morpion
