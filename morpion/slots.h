#pragma once
// The layout of Game's slots, one byte per line of directions 0..3, and the
// word-wide byte tests that keep them up to date.
#include <array>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "morpion/game.h"

namespace isopow::morpion::slots {

// The slots of orientation o lie in plane o, one 32-byte row per line of
// the board in that orientation: byte 4 + t of a row is the slot that
// starts at the point t steps along it, so that the slots through a point,
// those that start 0..4 steps before it, are the five bytes ending at its
// own; bytes 0..3 of a row stand for starts off the board. Rows: y for
// orientation 0 (t = 25 - x), x + y for 1, x for 2 and x - y + 25 for 3
// (t = y for 1..3). Every start off the board has a byte of its own.
inline constexpr int RowBytes = 32;
inline constexpr int PlaneStart[4] = {0, 26 * RowBytes, 77 * RowBytes, 103 * RowBytes};
static_assert(154 * RowBytes + 16 == SlotBytes);

// The byte of the slot that starts at (x, y) in orientation o, any point
// whose slots are on the board: a linear form of x and y for each plane.
inline constexpr int SlotBase[4] = {PlaneStart[0] + 4 + 25, PlaneStart[1] + 4, PlaneStart[2] + 4,
                                    PlaneStart[3] + 25 * RowBytes + 4};
inline constexpr int SlotX[4] = {-1, RowBytes, RowBytes, RowBytes};
inline constexpr int SlotY[4] = {RowBytes, RowBytes + 1, 1, 1 - RowBytes};
constexpr int SlotAt(int x, int y, int o) { return SlotBase[o] + SlotX[o] * x + SlotY[o] * y; }
// The rows and places as laid out above.
static_assert(SlotAt(3, 5, 0) == PlaneStart[0] + 5 * RowBytes + 4 + 25 - 3);
static_assert(SlotAt(3, 5, 1) == PlaneStart[1] + (3 + 5) * RowBytes + 4 + 5);
static_assert(SlotAt(3, 5, 2) == PlaneStart[2] + 3 * RowBytes + 4 + 5);
static_assert(SlotAt(3, 5, 3) == PlaneStart[3] + (3 - 5 + 25) * RowBytes + 4 + 5);
// One step back along the orientation is one byte back.
static_assert(SlotAt(3 - StepX[0], 5 - StepY[0], 0) == SlotAt(3, 5, 0) - 1 &&
              SlotAt(3 - StepX[1], 5 - StepY[1], 1) == SlotAt(3, 5, 1) - 1 &&
              SlotAt(3 - StepX[2], 5 - StepY[2], 2) == SlotAt(3, 5, 2) - 1 &&
              SlotAt(3 - StepX[3], 5 - StepY[3], 3) == SlotAt(3, 5, 3) - 1);
// A word read from any byte of the last row stays inside.
static_assert(SlotAt(25, 0, 0) == 4 && PlaneStart[3] + 51 * RowBytes + 8 <= SlotBytes);

// LineIndex(x, y, o) - LineIndex(x - StepX[o], y - StepY[o], o): one step
// back along the orientation.
inline constexpr int IndexStep[4] = {-BoardSize * 4, (-BoardSize + 1) * 4, 4, (BoardSize + 1) * 4};

constexpr uint64_t Bytes(uint8_t b) { return 0x0101010101010101ull * b; }

// Sixteen bytes of slots, as the tables below give them.
struct alignas(16) Row16 {
    uint8_t b[16];
};

// What drawing a line does to its orientation's slots from four steps
// before its start to four steps after it (bytes 0..8 of a Row16 read from
// four bytes before the start's): one more in the five through each point
// it puts on the board (bit k of the index: k steps from the start).
inline constexpr auto AlongAdd = [] {
    std::array<Row16, 32> add{};
    for (unsigned m = 0; m < 32; ++m)
        for (int k = 0; k < 5; ++k)
            if (m & (1u << k))
                for (int j = 0; j < 5; ++j) ++add[m].b[k + j];
    return add;
}();
// And the slots through its inner points, and through an end that another
// line of the orientation continues (bit 0: the start, bit 1: the far end),
// are dead.
inline constexpr auto AlongDead = [] {
    std::array<Row16, 4> dead{};
    for (unsigned m = 0; m < 4; ++m)
        for (int b = 0; b < 9; ++b)
            if ((b > 0 && b < 8) || (b == 0 && (m & 1)) || (b == 8 && (m & 2))) dead[m].b[b] = SlotDead;
    return dead;
}();

inline uint64_t Load(const uint8_t* at) {
    uint64_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
}
inline void Store(uint8_t* at, uint64_t w) { std::memcpy(at, &w, sizeof w); }

// For each point x * BoardSize + y, the slots of each orientation o
// through it: the eight bytes from SlotAt(x, y, o) - 4 on, bytes 0..4 the
// slots that start 4..0 steps before the point.
inline constexpr auto AroundAt = [] {
    std::array<std::array<uint16_t, 4>, BoardSize * BoardSize> at{};
    for (int x = 0; x < BoardSize; ++x)
        for (int y = 0; y < BoardSize; ++y)
            for (int o = 0; o < 4; ++o) at[x * BoardSize + y][o] = static_cast<uint16_t>(SlotAt(x, y, o) - 4);
    return at;
}();

// The two ways of changing slots below give the same bytes and the same
// bits: word-wide arithmetic on any machine, SSE2 where there is SSE2.
namespace words {

// The high bit of each byte of w (all bytes below 0x80) that equals v.
constexpr uint64_t Equal(uint64_t w, uint8_t v) { return (w + Bytes(0x80 - v)) & ~(w + Bytes(0x7f - v)) & Bytes(0x80); }
static_assert(Equal(0x4544040305000400ull, 4) == 0x0000800000008000ull);
// The high bits of the bytes of m (no other bit set) as eight bits, byte b
// at bit b.
constexpr uint64_t HighBits(uint64_t m) { return ((m >> 7) * 0x0102040810204080ull) >> 56; }
static_assert(HighBits(0x8000800000000080ull) == 0xa1);

// Draws along the line in orientation o from the start whose slots are at
// Around(slots, x, y, o): AlongAdd[fresh] and AlongDead[inside] applied.
// Bit b of the result: slot byte b became 4 or stopped being 4, b = 0..8.
inline uint32_t DrawAlong(uint8_t* at, unsigned fresh, unsigned inside) {
    const uint64_t before = Load(at), after = (before + Load(AlongAdd[fresh].b)) | Load(AlongDead[inside].b);
    Store(at, after);
    uint32_t flips = static_cast<uint32_t>(HighBits(Equal(before, 4) ^ Equal(after, 4)));
    const uint8_t last = at[8];
    const uint8_t now = static_cast<uint8_t>((last + AlongAdd[fresh].b[8]) | AlongDead[inside].b[8]);
    at[8] = now;
    return flips | static_cast<uint32_t>((last == 4) != (now == 4)) << 8;
}

// One more in the five slots through a point in each orientation other
// than `along`, `around` its AroundAt. Bit 8 * o + b of the result: slot
// byte b of orientation o became 4 or stopped being 4.
inline uint32_t AddPoint(uint8_t* slots, const std::array<uint16_t, 4>& around, int along) {
    uint32_t flips = 0;
    for (int o = 0; o < 4; ++o) {
        if (o == along) continue;
        uint8_t* at = slots + around[o];
        const uint64_t before = Load(at);
        Store(at, before + Load(AlongAdd[1].b));
        flips |=
            static_cast<uint32_t>(HighBits((Equal(before, 3) | Equal(before, 4)) & Bytes(0x80) & 0x000000ffffffffffull))
            << (8 * o);
    }
    return flips;
}

}  // namespace words

#if defined(__SSE2__)
namespace sse2 {

inline __m128i Get(const Row16& row) { return _mm_load_si128(reinterpret_cast<const __m128i*>(row.b)); }

// The slots of a drawing that became legal and those that stopped being:
// bits as in words::DrawAlong and words::AddPoint.
struct Turns {
    uint32_t rise, fall;
};

// As words::DrawAlong, the two kinds apart: sixteen bytes read and
// written, nine of them changed.
inline Turns DrawAlongTurns(uint8_t* at, unsigned fresh, unsigned inside) {
    __m128i* row = reinterpret_cast<__m128i*>(at);
    const __m128i before = _mm_loadu_si128(row);
    const __m128i after = _mm_or_si128(_mm_add_epi8(before, Get(AlongAdd[fresh])), Get(AlongDead[inside]));
    _mm_storeu_si128(row, after);
    const __m128i four = _mm_set1_epi8(4);
    const __m128i was = _mm_cmpeq_epi8(before, four), is = _mm_cmpeq_epi8(after, four);
    return {static_cast<uint32_t>(_mm_movemask_epi8(_mm_andnot_si128(was, is))),
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_andnot_si128(is, was)))};
}
inline uint32_t DrawAlong(uint8_t* at, unsigned fresh, unsigned inside) {
    const Turns turns = DrawAlongTurns(at, fresh, inside);
    return turns.rise | turns.fall;
}

// The additions of AddPoint for the orientations in pairs, 0 and 1 then 2
// and 3, the drawn one's left out: one in bytes 0..4 of each half.
inline constexpr auto PairAdd = [] {
    std::array<std::array<Row16, 2>, 4> add{};
    for (int along = 0; along < 4; ++along)
        for (int o = 0; o < 4; ++o)
            for (int b = 0; b < 5 && o != along; ++b) add[along][o / 2].b[8 * (o % 2) + b] = 1;
    return add;
}();

// Two windows of eight bytes, anywhere, as the two halves of a register.
inline __m128i LoadPair(const uint8_t* low, const uint8_t* high) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(low)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(high)));
}
inline void StorePair(uint8_t* low, uint8_t* high, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(low), v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(high), _mm_unpackhi_epi64(v, v));
}

// As words::AddPoint, the two kinds apart: a slot that gets one more
// becomes legal at 3 and stops being at 4. The drawn orientation's bytes
// are read and written back as they were.
inline Turns AddPointTurns(uint8_t* slots, const std::array<uint16_t, 4>& around, int along) {
    uint8_t *a0 = slots + around[0], *a1 = slots + around[1], *a2 = slots + around[2], *a3 = slots + around[3];
    const __m128i v01 = LoadPair(a0, a1), v23 = LoadPair(a2, a3);
    const __m128i add01 = Get(PairAdd[along][0]), add23 = Get(PairAdd[along][1]);
    StorePair(a0, a1, _mm_add_epi8(v01, add01));
    StorePair(a2, a3, _mm_add_epi8(v23, add23));
    const __m128i three = _mm_set1_epi8(3), four = _mm_set1_epi8(4);
    const auto bits = [](__m128i low, __m128i high) {
        return static_cast<uint32_t>(_mm_movemask_epi8(low)) | static_cast<uint32_t>(_mm_movemask_epi8(high)) << 16;
    };
    const uint32_t keep = 0x1f1f1f1fu & ~(0xffu << (8 * along));
    return {bits(_mm_cmpeq_epi8(v01, three), _mm_cmpeq_epi8(v23, three)) & keep,
            bits(_mm_cmpeq_epi8(v01, four), _mm_cmpeq_epi8(v23, four)) & keep};
}
inline uint32_t AddPoint(uint8_t* slots, const std::array<uint16_t, 4>& around, int along) {
    const Turns turns = AddPointTurns(slots, around, along);
    return turns.rise | turns.fall;
}

}  // namespace sse2
#endif

}  // namespace isopow::morpion::slots
