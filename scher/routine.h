/*
 * Enumerates signed sums of the fifth powers of x, a, b and c, and reports those that could
 * themselves be a fifth power modulo each prime tested. Run checks x and calls Load, which copies
 * pointers out of the global Scher, so InitScher must have built the type's tables first. Control
 * then narrows from Run to Pairs to Fourth, and a false from Pairs ends the whole search. Terms
 * index the residue tables directly, which is why each loop is bounded by n.
 */
#pragma once
// The search of one Scher routine for one position x: a and b by their
// progressions, the three-term filter, the progress check once per pair
// that passes it, then for each pattern the progression of c and the
// four-term test from the largest prime down. One template serves every
// member of the family; the member tables say what differs.
#include <cstdint>
#include <string>

#include "core/compute.h"
#include "core/format.h"
#include "core/output.h"
#include "scher/fourthterm.h"
#include "scher/members.h"
#include "scher/tables.h"

namespace isopow {

// The candidate line of pattern `pattern` of member `type` for (x, a, b, c).
std::string ScherCandidateLine(int type, int pattern, int32_t x, int32_t a, int32_t b, int32_t c);

// What the production routines do at the points tests watch.
struct ScherPlainHooks {
    // Terms are kept below this (the tables' length in production).
    static constexpr int32_t Limit(int32_t n) { return n; }
    // Each c that reaches the four-term test.
    static void Tested(int /*pattern*/, int32_t /*a*/, int32_t /*b*/, int32_t /*c*/) {}
    // How many of the smallest primes of a list of `count` the four-term
    // test uses.
    static constexpr int KeptPrimes(int count) { return count; }
    static void Report(const std::string& line) { ReportResult(line); }
};

template <int Type, class Hooks = ScherPlainHooks>
class ScherSearch {
    static constexpr ScherMember M = ScherMembers[Type];
    // three_, threeRes_ and xa all follow this order, not that of ThreeTermPrimes; FilterIndex
    // translates between the two.
    static constexpr int ThreeOrder[6] = {101, 71, 61, 41, 31, 11};

public:
    void Run(int32_t x) {
        const int32_t n = Hooks::Limit(M.n);
        // With multiples of 5 refused here, the progressions of a, which start from plus or minus
        // x modulo 5, hold no multiple of 5 either.
        if (x <= 0 || x >= n || x % 5 == 0) return;
        switch (M.x) {
            case XClass::EvenX:
                if (x % 2 != 0) return;
                break;
            case XClass::OddX:
                if (x % 2 == 0) return;
                break;
            case XClass::Zero4:
                if (x % 4 != 0) return;
                break;
            case XClass::Two4:
                if (x % 4 != 2) return;
                break;
        }
        Load();
        int32_t step = 0;
        const int32_t first = FirstA(x, &step);
        for (int32_t a = first; ABelow(a, x, n); a += step) {
            if (M.aSkipsX && a == x) continue;
            if (!Pairs(x, a, n)) return;
        }
    }

private:
    void Load() {
        for (int j = 0; j < 6; ++j) {
            const int i = ScherPrimeIndex(ThreeOrder[j]);
            three_[j] = Scher.threeTermFilter[FilterIndex(ThreeOrder[j])];
            threeRes_[j] = Scher.powerResidues[i];
        }
        roots_ = Type >= 21 ? ScherRootTables{Scher.powerResidues3125, Scher.fifthRoot3125} : ScherRootTables{};
        for (int leg = 0; leg < M.legs; ++leg) {
            const ScherLeg& l = M.leg[leg];
            const int* list = PrimeList(l.primes);
            const int length = PrimeListLength(l.primes);
            count_[leg] = Hooks::KeptPrimes(length);
            // Primes are dropped from the front of the list: with 18 listed and 16 kept, reading
            // starts at list[2].
            const int skipped = length - count_[leg];
            for (int k = 0; k < count_[leg]; ++k) {
                const int p = list[k + skipped];
                const int i = ScherPrimeIndex(p);
                prime_[leg][k] = p;
                res_[leg][k] = Scher.powerResidues[i];
                four_[leg][k] = Scher.fourTermFilter[i];
            }
        }
    }
    static int FilterIndex(int p) {
        for (int j = 0; j < 6; ++j)
            if (ThreeTermPrimes[j] == p) return j;
        return 0;
    }

    // The smallest positive a congruent to cls. A parity of 0 or 1 is reached by adding mod once,
    // which needs an odd mod; -1 leaves parity free. For x = 7 under MinusX5 with parity 0, -7
    // gives 3, which is odd, so a starts at 8.
    static int32_t Smallest(int32_t cls, int32_t mod, int parity) {
        int32_t a = ((cls % mod) + mod) % mod;
        if (a == 0) a = mod;
        if (parity >= 0 && a % 2 != parity) a += mod;
        return a;
    }
    // x % 160 and x % 20 cannot be 0, because Run has refused multiples of 5, so the first a is at
    // least 1.
    static int32_t FirstA(int32_t x, int32_t* step) {
        switch (M.aStart) {
            case AStart::MinusX5: *step = 10; return Smallest(-x, 5, M.aParity);
            case AStart::X5: *step = 10; return Smallest(x, 5, M.aParity);
            case AStart::MinusX160: *step = 160; return 160 - x % 160;
            case AStart::X160: *step = 160; return x % 160;
            case AStart::TenMinusX20: *step = 20; return Smallest(10 - x, 20, -1);
            case AStart::MinusX20: *step = 20; return 20 - x % 20;
        }
        return 0;
    }
    static bool ABelow(int32_t a, int32_t x, int32_t n) {
        if (a >= n) return false;
        switch (M.aBound) {
            case ABound::BelowN: return true;
            case ABound::AtMostX: return a <= x;
            case ABound::BelowX: return a < x;
        }
        return false;
    }

    static constexpr int Minus(int s) { return s < 0 ? 1 : 0; }

    // The pairs (a, b) of one a; false on a stop.
    bool Pairs(int32_t x, int32_t a, int32_t n) {
        constexpr int sa = M.leg[0].sa, sb = M.leg[0].sb;
        constexpr int minus3 = Minus(sa) + Minus(sb);
        int32_t xa[6];
        // Adding p for each minus sign keeps the index within the 3p bytes of the filter without a
        // division. For p = 11, two minus signs and residues 1, 10, 10 it is 22 + 1 - 10 - 10 = 3,
        // and -19 is 3 modulo 11.
        for (int j = 0; j < 6; ++j) xa[j] = ThreeOrder[j] * minus3 + threeRes_[j][x] + sa * threeRes_[j][a];
        int32_t b = 0, bStep = 2, bEnd = n;
        switch (M.bStart) {
            case BStart::EvenB: b = 2; break;
            case BStart::OddB: b = 1; break;
            case BStart::MinusA32:
                b = 32 - a % 32;
                bStep = 32;
                break;
            case BStart::A32:
                // When a is a multiple of 32 this starts at 0, which the b % 5 test drops, so 32
                // is the first b used.
                b = a % 32;
                bStep = 32;
                break;
        }
        // bEnd is exclusive, so a + 1 still admits b = a.
        if (M.bBound == BBound::AtMostA && a + 1 < bEnd) bEnd = a + 1;
        if (M.bBound == BBound::BelowA && a < bEnd) bEnd = a;
        for (; b < bEnd; b += bStep) {
            if (b % 5 == 0) continue;
            if (M.bSkip == BSkip::A && b == a) continue;
            if (M.bSkip == BSkip::X && b == x) continue;
            bool forbidden = false;
            for (int j = 0; j < 6 && !forbidden; ++j) forbidden = three_[j][xa[j] + sb * threeRes_[j][b]] != 0;
            if (forbidden) continue;
            // A stop is noticed only at a pair that passed the filter, never inside the loop over
            // c. The display bit is handled first, so its line still appears when both bits are
            // set.
            if (const uint32_t s = Worker().workSignals.load(std::memory_order_relaxed); s != 0) {
                if (s & DisplayDue) {
                    ClearSignals(DisplayDue);
                    PrintText(Format(M.minusProgress ? "%ld+%ld-%ld\n" : "%ld+%ld+%ld\n", static_cast<long>(x),
                                     static_cast<long>(a), static_cast<long>(b)));
                    OverwriteLastLine = 1;
                }
                if (s & StopRequested) return false;
            }
            for (int leg = 0; leg < M.legs; ++leg) {
                if (M.secondBelowX && leg == 1 && a >= x) continue;
                Fourth(leg, x, a, b, n);
            }
        }
        return true;
    }

    void Fourth(int leg, int32_t x, int32_t a, int32_t b, int32_t n) {
        ScherProgression p;
        if (!ScherFourthTerm(Type, leg, x, a, b, roots_, &p)) return;
        // c indexes the residue tables, so the progression must not run past n.
        if (p.end > n) p.end = n;
        const ScherLeg& l = M.leg[leg];
        const int minus4 = Minus(l.sa) + Minus(l.sb) + Minus(l.sc);
        const int count = count_[leg];
        int32_t base[18];
        for (int k = 0; k < count; ++k) {
            const int32_t* r = res_[leg][k];
            // The part of the index that does not depend on c is summed once per pair. It already
            // includes p for a minus sign on c, so adding c's residue stays within the filter's 4p
            // bytes.
            base[k] = prime_[leg][k] * minus4 + r[x] + l.sa * r[a] + l.sb * r[b];
        }
        const int sc = l.sc;
        for (int32_t c = p.start; c < p.end; c += p.step) {
            bool skipped = false;
            for (int i = 0; i < p.skips; ++i) skipped = skipped || p.skip[i] == c;
            if (skipped) continue;
            Hooks::Tested(leg, a, b, c);
            bool pass = true;
            // One clear byte proves that the sum is no fifth power. Passing every prime does not
            // prove that it is one, so the line reports a candidate.
            for (int k = 0; k < count && pass; ++k) pass = four_[leg][k][base[k] + sc * res_[leg][k][c]] != 0;
            if (!pass) continue;
            Hooks::Report(ScherCandidateLine(Type, leg, x, a, b, c));
            ++Worker().solutionCount;
        }
    }

    // Scher owns what these pointers reach; the residue pointers are invalid once FreeScher has
    // run.
    const uint8_t* three_[6] = {};
    const int32_t* threeRes_[6] = {};
    ScherRootTables roots_;
    int count_[2] = {};
    int prime_[2][18] = {};
    // Indexed by pattern, then by place among the kept primes; only the first count_[leg] places
    // are filled.
    const int32_t* res_[2][18] = {};
    const uint8_t* four_[2][18] = {};
};

// Each call makes a new search, so it picks up tables that InitScher has rebuilt since the last
// one.
template <int Type, class Hooks = ScherPlainHooks>
void RunScherMember(int32_t x) {
    ScherSearch<Type, Hooks> search;
    search.Run(x);
}

}  // namespace isopow
