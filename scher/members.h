#pragma once
// What distinguishes the 39 Scher routines: the class of the position, the
// progressions of the second and third terms, the sign patterns, the rule
// that builds the fourth term, its bounds and skips, and the primes of the
// four-term test. One row per type; the routine template reads nothing else.
#include <cstdint>

namespace isopow {

// The position x: even, odd, or (types 12..20) 0 or 2 modulo 4.
enum class XClass : uint8_t { EvenX, OddX, Zero4, Two4 };

// Start of a, with its step: a = -x or x (mod 5) of a parity (step 10),
// 160 - (x mod 160) or x mod 160 (step 160), 10 - x or -x (mod 20) (step 20).
enum class AStart : uint8_t { MinusX5, X5, MinusX160, X160, TenMinusX20, MinusX20 };
enum class ABound : uint8_t { BelowN, AtMostX, BelowX };
// Start of b: 2 or 1 (step 2), 32 - (a mod 32) or a mod 32 (step 32).
enum class BStart : uint8_t { EvenB, OddB, MinusA32, A32 };
enum class BBound : uint8_t { AnyB, AtMostA, BelowA };
enum class BSkip : uint8_t { None, A, X };

// How the progression of c is built (see scher/fourthterm.h).
enum class CRule : uint8_t {
    R1250,   // the class rho of the pattern, c even, step 1250
    R20000,  // rho and the class of the plain sum modulo 32, step 20000
    F160,    // c = 0 (mod 5), signed sum with b = s0 (mod 64), step 160
    F320,    // ... = 32 (mod 64), step 320
    F5120,   // ... = 0 (mod 1024), step 5120
};

// Skips and bounds of c (bits).
enum : uint8_t { SkipX = 1, SkipA = 2, SkipB = 4, AtMostB = 8, BelowB = 16 };

// Prime lists of the four-term test, largest first.
enum class Primes : uint8_t { P13, P15, P16, P18 };

// One pattern (or one progression of c) searched for each pair (a, b).
struct ScherLeg {
    int8_t sa, sb, sc;  // signs of a, b and c
    CRule rule;
    uint8_t skips;
    Primes primes;
    int8_t s0 = 0;  // F160: the class of the signed sum of b and c modulo 64
};

struct ScherMember {
    int type;
    int32_t n;  // length of the residue tables; every term is below it
    XClass x;
    AStart aStart;
    int8_t aParity;  // for the steps of 10: 0 even, 1 odd
    ABound aBound;
    bool aSkipsX;  // types 35..38
    BStart bStart;
    BBound bBound;
    BSkip bSkip;
    bool minusProgress;  // progress line "%ld+%ld-%ld\n"
    int legs;
    ScherLeg leg[2];
    // Type 28: the second pattern only while a < x.
    bool secondBelowX;
};

namespace scher_rows {
inline constexpr int8_t P = 1, M = -1;
constexpr ScherLeg L(int8_t sa, int8_t sb, int8_t sc, CRule r, uint8_t skips, Primes p, int8_t s0 = 0) {
    return ScherLeg{sa, sb, sc, r, skips, p, s0};
}
constexpr ScherMember Row(int type, int32_t n, XClass x, AStart as, int8_t ap, ABound ab, bool ax, BStart bs, BBound bb,
                          BSkip bk, bool minus, ScherLeg first, ScherLeg second = {}, int legs = 1,
                          bool secondBelowX = false) {
    return ScherMember{type, n, x, as, ap, ab, ax, bs, bb, bk, minus, legs, {first, second}, secondBelowX};
}
constexpr ScherMember Row2(int type, int32_t n, XClass x, AStart as, int8_t ap, ABound ab, bool ax, BStart bs,
                           BBound bb, BSkip bk, ScherLeg first, ScherLeg second, bool secondBelowX = false) {
    return Row(type, n, x, as, ap, ab, ax, bs, bb, bk, false, first, second, 2, secondBelowX);
}
using enum XClass;
using enum AStart;
using enum ABound;
using enum BStart;
using enum BBound;
using enum BSkip;
using enum CRule;
using enum Primes;
inline constexpr int32_t N1 = 100000, N2 = 200000;

inline constexpr ScherMember Table[] = {
    Row2(0, N1, EvenX, MinusX5, 1, BelowN, false, MinusA32, AtMostA, None, L(P, P, M, R1250, SkipX, P16),
         L(P, P, P, R1250, 0, P16)),
    Row(1, N1, EvenX, MinusX5, 1, BelowN, false, A32, AnyB, A, true, L(P, M, P, R1250, 0, P16),
        L(P, M, M, R1250, 0, P16), 2),
    Row2(2, N1, OddX, MinusX160, 1, AtMostX, false, EvenB, AnyB, None, L(P, P, M, R1250, SkipB, P16),
         L(P, P, P, R1250, AtMostB, P16)),
    Row(3, N1, OddX, MinusX160, 1, AtMostX, false, EvenB, AnyB, None, true, L(P, M, M, R1250, AtMostB, P16)),
    Row(4, N1, OddX, MinusX5, 1, AtMostX, false, OddB, BelowA, None, true, L(P, P, P, R20000, AtMostB, P15)),
    Row(5, N1, OddX, MinusX5, 1, AtMostX, false, OddB, AnyB, None, true, L(P, M, M, R20000, AtMostB, P16)),
    Row(6, N1, EvenX, X5, 1, BelowN, false, A32, BelowA, None, false, L(M, P, M, R1250, 0, P16)),
    Row(7, N1, OddX, MinusX5, 1, AtMostX, false, OddB, AnyB, None, false,
        L(P, P, M, R20000, SkipX | SkipA | SkipB, P15)),
    Row(8, N1, EvenX, X5, 1, BelowN, false, MinusA32, AtMostA, None, false, L(M, M, P, R1250, 0, P16)),
    Row(9, N1, OddX, X160, 1, BelowX, false, EvenB, AnyB, None, false, L(M, P, M, R1250, 0, P16)),
    Row(10, N1, OddX, X5, 1, BelowX, false, OddB, AnyB, None, false, L(M, P, M, R20000, 0, P15)),
    Row(11, N1, OddX, X160, 1, BelowN, false, EvenB, AnyB, None, false, L(M, P, P, R1250, BelowB, P16)),
    Row(12, N1, Zero4, TenMinusX20, 0, BelowN, false, OddB, AnyB, None, false, L(P, P, P, F160, 0, P16, 32)),
    Row2(13, N1, Zero4, MinusX20, 0, BelowX, false, OddB, AnyB, None, L(P, P, P, F320, 0, P16),
         L(P, P, P, F5120, 0, P16)),
    Row(14, N1, Two4, MinusX20, 0, BelowX, false, OddB, AnyB, None, false, L(P, P, P, F160, 0, P16, 32)),
    Row(15, N1, Zero4, TenMinusX20, 0, BelowN, false, OddB, AnyB, None, false, L(P, P, M, F160, 0, P16, 0)),
    Row2(16, N1, Zero4, MinusX20, 0, BelowX, false, OddB, AnyB, None, L(P, P, M, F320, 0, P16),
         L(P, P, M, F5120, 0, P13)),
    Row(17, N1, Two4, MinusX20, 0, BelowX, false, OddB, AnyB, None, false, L(P, P, M, F160, 0, P16, 32)),
    Row(18, N1, Zero4, TenMinusX20, 0, BelowN, false, OddB, AnyB, None, false, L(P, M, P, F160, 0, P16, 0)),
    Row2(19, N1, Zero4, MinusX20, 0, BelowX, false, OddB, AnyB, None, L(P, M, P, F320, 0, P16),
         L(P, M, P, F5120, 0, P13)),
    Row(20, N1, Two4, MinusX20, 0, BelowX, false, OddB, AnyB, None, false, L(P, M, P, F160, 0, P16, 32)),
    Row2(21, N2, EvenX, MinusX5, 1, BelowN, false, MinusA32, AtMostA, None, L(P, P, M, R1250, 0, P16),
         L(P, P, P, R1250, 0, P16)),
    Row2(22, N2, EvenX, MinusX5, 1, BelowN, false, A32, AnyB, A, L(P, M, P, R1250, 0, P16),
         L(P, M, M, R1250, BelowB, P16)),
    Row2(23, N2, OddX, MinusX160, 1, AtMostX, false, EvenB, AnyB, None, L(P, P, M, R1250, SkipB, P16),
         L(P, P, P, R1250, AtMostB, P16)),
    Row(24, N2, OddX, MinusX160, 1, AtMostX, false, EvenB, AnyB, None, false, L(P, M, M, R1250, AtMostB, P16)),
    Row2(25, N2, OddX, MinusX5, 1, AtMostX, false, OddB, AnyB, None, L(P, P, M, R20000, SkipX | SkipA | SkipB, P16),
         L(P, P, P, R20000, AtMostB, P16)),
    Row(26, N2, OddX, MinusX5, 1, AtMostX, false, OddB, AnyB, None, false, L(P, M, M, R20000, AtMostB, P16)),
    Row(27, N2, EvenX, X5, 1, BelowN, false, A32, BelowA, None, false, L(M, P, M, R1250, 0, P16)),
    Row2(28, N2, OddX, X160, 1, BelowN, false, EvenB, AnyB, None, L(M, P, P, R1250, AtMostB, P16),
         L(M, P, M, R1250, SkipB, P16), true),
    Row(29, N2, EvenX, X5, 1, BelowN, false, MinusA32, AtMostA, None, false, L(M, M, P, R1250, 0, P16)),
    Row(30, N2, OddX, X5, 1, BelowX, false, OddB, AnyB, A, false, L(M, P, M, R20000, SkipX | SkipB, P15)),
    Row2(31, N1, EvenX, MinusX5, 0, AtMostX, false, OddB, AnyB, None, L(P, P, M, R1250, SkipX, P18),
         L(P, P, P, R1250, 0, P18)),
    Row2(32, N1, OddX, MinusX5, 1, AtMostX, false, OddB, AnyB, None, L(P, P, M, R1250, 0, P18),
         L(P, P, P, R1250, SkipX | SkipA, P18)),
    Row2(33, N1, EvenX, MinusX5, 0, AtMostX, false, OddB, AnyB, None, L(P, M, M, R1250, SkipX | SkipA, P18),
         L(P, M, P, R1250, 0, P18)),
    Row(34, N1, OddX, MinusX160, 1, AtMostX, false, EvenB, AnyB, None, false, L(P, M, M, R1250, AtMostB, P18)),
    Row2(35, N1, EvenX, X5, 0, BelowN, true, OddB, AnyB, None, L(M, P, M, R1250, SkipX, P18),
         L(M, P, P, R1250, SkipA, P18)),
    Row2(36, N1, OddX, X5, 1, BelowN, true, OddB, AnyB, A, L(M, P, M, R1250, SkipX, P18), L(M, P, P, R1250, 0, P18)),
    Row(37, N1, EvenX, X5, 0, BelowN, true, OddB, AnyB, None, false, L(M, M, P, R1250, SkipA, P18)),
    Row(38, N1, OddX, X5, 1, BelowN, true, OddB, AnyB, X, false, L(M, M, P, R1250, 0, P18)),
};
constexpr bool InOrder() {
    for (int t = 0; t < 39; ++t)
        if (Table[t].type != t) return false;
    // The patterns of a member differ only in the sign of c: the pair (a, b)
    // is filtered once for both.
    for (const ScherMember& m : Table)
        if (m.legs == 2 && (m.leg[1].sa != m.leg[0].sa || m.leg[1].sb != m.leg[0].sb)) return false;
    return sizeof(Table) / sizeof(Table[0]) == 39;
}
static_assert(InOrder(), "one row per type, in order, each with one pair of signs of a and b");
}  // namespace scher_rows

inline constexpr const ScherMember* ScherMembers = scher_rows::Table;

// The four-term primes of a list, largest first, and their number.
inline constexpr int ScherP18[] = {401, 331, 311, 281, 271, 251, 241, 211, 191, 181, 151, 131, 101, 71, 61, 41, 31, 11};
constexpr const int* PrimeList(Primes p) {
    switch (p) {
        case Primes::P18: return ScherP18;
        case Primes::P16: return ScherP18 + 2;
        case Primes::P15: return ScherP18 + 3;
        case Primes::P13: return ScherP18 + 5;
    }
    return ScherP18;
}
constexpr int PrimeListLength(Primes p) {
    switch (p) {
        case Primes::P18: return 18;
        case Primes::P16: return 16;
        case Primes::P15: return 15;
        case Primes::P13: return 13;
    }
    return 0;
}

}  // namespace isopow
