#pragma once
// What the board's code shares with the random game's (game.cpp,
// randomgame.cpp): the steps on the point arrays, the cross as ResetBoard
// lays it, and how a drawing's changed slots name their lines.
#include <array>
#include <cstdint>

#include "morpion/game.h"
#include "morpion/slots.h"
#if defined(__SSE2__)
#include "morpion/sortedlines.h"
#endif

namespace isopow::morpion {

// One step in direction d on the point arrays.
inline constexpr int PointStep[8] = {-BoardSize, -BoardSize + 1, 1,  BoardSize + 1,
                                     BoardSize,  BoardSize - 1,  -1, -BoardSize - 1};

// The move of each LineIndex.
inline constexpr auto MoveFrom = [] {
    std::array<Move, LineSlots> move{};
    for (int i = 0; i < LineSlots; ++i)
        move[i] = {static_cast<uint8_t>(i / 4 / BoardSize), static_cast<uint8_t>(i / 4 % BoardSize),
                   static_cast<uint8_t>(i % 4)};
    return move;
}();

// The cross as ResetBoard lays it: points, slots and legal lines.
struct Start {
    uint8_t occupied[BoardSize * BoardSize] = {};
    uint8_t slots[SlotBytes];
    LegalLines legal = {};
#if defined(__SSE2__)
    SortedLines list;  // the same lines
#endif
};
const Start& TheStart();

#if defined(__SSE2__)
namespace way = slots::sse2;
#else
namespace way = slots::words;
#endif

// The lines whose slots changed, by their bits in Draw's `flips`: bit
// 8 * g + b (b = 0..7) the slot b of orientation g through a point put on
// the board (AroundAt), LineIndex four times the point plus the offset;
// bit 32 + b (b = 0..8) the slot b along the line drawn in orientation o,
// four times its start plus the offset.
inline constexpr auto FlipOffset = [] {
    std::array<std::array<int16_t, 41>, 4> offset{};
    for (int o = 0; o < 4; ++o) {
        for (int i = 0; i < 32; ++i) offset[o][i] = static_cast<int16_t>(i / 8 + (i % 8 - 4) * slots::IndexStep[i / 8]);
        for (int b = 0; b < 9; ++b) offset[o][32 + b] = static_cast<int16_t>(o + (b - 4) * slots::IndexStep[o]);
    }
    return offset;
}();

// Marks the points and bits of a legal line from the point start in
// direction o (0..3): four of its five points are on the board, and the
// sum of their steps from the start leaves out the fifth's, which is
// returned. `inside` as EndsInside gives it for the line.
inline int Game::MarkLegal(int start, int o, unsigned& inside) {
    atCross_ = false;
    const int step = PointStep[o];
    uint8_t* occupied = occupied_ + start;
    const int fifth = 10 - (occupied[step] + 2 * occupied[2 * step] + 3 * occupied[3 * step] + 4 * occupied[4 * step]);
    occupied[fifth * step] = 1;
    uint8_t* dirs = lineDirs_ + start;
    const uint8_t forward = static_cast<uint8_t>(1u << o), backward = static_cast<uint8_t>(0x10u << o);
    // The ends lie inside a line of the orientation when they already had
    // the bit that this line does not give them.
    const uint8_t first = dirs[0], last = dirs[4 * step];
    inside = (first & backward ? 1u : 0u) | (last & forward ? 2u : 0u);
    dirs[0] = first | forward;
    dirs[step] |= forward | backward;
    dirs[2 * step] |= forward | backward;
    dirs[3 * step] |= forward | backward;
    dirs[4 * step] = last | backward;
    return fifth;
}

// Bit 0: the start of the line from b in direction o lies inside a line of
// its orientation (another one continues it there); bit 1: its far end.
inline unsigned Game::EndsInside(int b, int o) const {
    const uint8_t both = static_cast<uint8_t>(0x11u << o);
    return ((lineDirs_[b] & both) == both ? 1u : 0u) | ((lineDirs_[b + 4 * PointStep[o]] & both) == both ? 2u : 0u);
}

}  // namespace isopow::morpion
