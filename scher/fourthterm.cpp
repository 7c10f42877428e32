/*
 * Turns a triple (x, a, b) and one sign pattern into the arithmetic progression that c must
 * follow. The two root rules take a class modulo 625 from ScherRho, by table or by lifting, and
 * then fix c modulo a power of two; the other rules solve a congruence in plain b and c with
 * MultipleOfFive. Bounds and skips from the member's row are added last.
 */
#include "scher/fourthterm.h"

#include <algorithm>

namespace isopow {
namespace {

// The % operator keeps the sign of v, so negative remainders are moved up: Mod(-3, 32) is 29.
int64_t Mod(int64_t v, int64_t m) {
    const int64_t r = v % m;
    return r < 0 ? r + m : r;
}

int64_t FifthMod(int64_t b, int64_t m) {
    const int64_t r = Mod(b, m);
    const int64_t r2 = r * r % m;
    return r2 * r2 % m * r % m;
}

// The fifth root of t modulo 3125 as a class modulo 625, digit by digit:
// c^5 mod 5^(k+1) depends only on c mod 5^k, so the digit of 5^(k-1) is
// found from t modulo 5^(k+1).
int32_t LiftRoot(int64_t t) {
    // The fifth powers of 0..4 are 0, 1, 7, 18, 24 modulo 25, so at most one digit fits. For t =
    // 1182 the root starts as 2, becomes 7 modulo 125 and stays 7.
    int64_t root = -1;
    for (int64_t d = 0; d < 5; ++d)
        if (FifthMod(d, 25) == Mod(t, 25)) root = d;
    if (root < 0) return -1;
    int64_t digit = 5;
    for (int64_t modulus : {125, 625, 3125}) {
        int64_t next = -1;
        for (int64_t d = 0; d < 5 && next < 0; ++d)
            if (FifthMod(root + d * digit, modulus) == Mod(t, modulus)) next = root + d * digit;
        if (next < 0) return -1;
        root = next;
        digit *= 5;
    }
    return static_cast<int32_t>(root);
}

// The smallest positive c = 0 (mod 5) with sb b + sc c = cls (mod modulus).
int32_t MultipleOfFive(int sb, int sc, int32_t b, int64_t cls, int64_t modulus) {
    // sc is 1 or -1 and so its own inverse, which isolates c. With b = 1, both signs plus, cls 32
    // and modulus 64, r is 31 and the loop stops at 95.
    const int64_t r = Mod(sc * (cls - sb * static_cast<int64_t>(b)), modulus);
    for (int64_t c = r; c < 5 * modulus + r; c += modulus)
        if (c > 0 && c % 5 == 0) return static_cast<int32_t>(c);
    return -1;
}

}  // namespace

int32_t ScherThreeTermResidue3125(int32_t x, int32_t a, int32_t b, int sa, int sb) {
    return static_cast<int32_t>(Mod(FifthMod(x, 3125) + sa * FifthMod(a, 3125) + sb * FifthMod(b, 3125), 3125));
}

int32_t ScherRho(const ScherLeg& leg, int32_t x, int32_t a, int32_t b, const ScherRootTables& tables) {
    if (tables.residues3125 != nullptr && tables.fifthRoot3125 != nullptr) {
        const int32_t* r = tables.residues3125;
        // -sc times the three-term sum, moved into 0..9374 by multiples of
        // 3125: the sum lies in -2 x 3124 .. 3 x 3124.
        int32_t t = -leg.sc * (r[x] + leg.sa * r[a] + leg.sb * r[b]);
        t += 3 * 3125;
        while (t >= 9375) t -= 3125;
        // An entry above 3124 marks a residue without a fifth root.
        const int32_t root = tables.fifthRoot3125[t];
        return root > 3124 ? -1 : root;
    }
    return LiftRoot(-leg.sc * static_cast<int64_t>(ScherThreeTermResidue3125(x, a, b, leg.sa, leg.sb)));
}

bool ScherFourthTerm(int type, int pattern, int32_t x, int32_t a, int32_t b, const ScherRootTables& tables,
                     ScherProgression* out) {
    if (type < 0 || type >= 39) return false;
    const ScherMember& m = ScherMembers[type];
    if (pattern < 0 || pattern >= m.legs) return false;
    const ScherLeg& leg = m.leg[pattern];
    ScherProgression p;
    switch (leg.rule) {
        case CRule::R1250:
        case CRule::R20000: {
            const int32_t rho = ScherRho(leg, x, a, b, tables);
            if (rho < 0) return false;
            if (leg.rule == CRule::R1250) {
                // 625 is odd, so adding it flips the parity and keeps the class: rho 3 gives 628.
                p.start = rho % 2 == 0 ? rho : rho + 625;
                p.step = 1250;
            } else {
                // The plain four-term sum is 0 modulo 32.
                const int64_t sigma =
                    Mod(-leg.sc * (static_cast<int64_t>(x) + leg.sa * static_cast<int64_t>(a) + leg.sb * b), 32);
                // 9375 is 0 modulo 625 and -1 modulo 32, so the sum is rho modulo 625 and sigma
                // modulo 32. For rho 3 and sigma 5 it is 281253, which reduces to 1253.
                p.start = static_cast<int32_t>((9375 * Mod(rho - sigma, 32) + rho) % 20000);
                p.step = 20000;
            }
            break;
        }
        case CRule::F160:
            p.start = MultipleOfFive(leg.sb, leg.sc, b, leg.s0, 64);
            p.step = 160;
            break;
        case CRule::F320:
            p.start = MultipleOfFive(leg.sb, leg.sc, b, 32, 64);
            p.step = 320;
            break;
        case CRule::F5120:
            p.start = MultipleOfFive(leg.sb, leg.sc, b, 0, 1024);
            p.step = 5120;
            break;
    }
    // Catches the -1 of MultipleOfFive and a start of 0; *out is left untouched on every false
    // return.
    if (p.start <= 0) return false;
    p.end = m.n;
    // The end is exclusive, so b + 1 still admits c = b.
    if (leg.skips & AtMostB) p.end = std::min(p.end, b + 1);
    if (leg.skips & BelowB) p.end = std::min(p.end, b);
    if (leg.skips & SkipX) p.skip[p.skips++] = x;
    if (leg.skips & SkipA) p.skip[p.skips++] = a;
    if (leg.skips & SkipB) p.skip[p.skips++] = b;
    *out = p;
    return true;
}

}  // namespace isopow
