#pragma once
// The depth-first search of Resta's algorithm for one position x1: the
// left terms and the top right terms by plain loops, then one level per
// remaining right term working on the residual R, with counts of the odd
// and prime-to-p terms taken from residues, divisions by 2^k and p^k,
// modular-root lookups for a single remaining odd or prime-to-p term,
// downward scans bounded by floor(R / r), and a binary search for the last
// term. One template serves every member of the family.
#include <array>
#include <cstdint>

#include "core/compute.h"
#include "resta/driver.h"
#include "resta/kernels.h"
#include "resta/members.h"
#include "resta/residues.h"
#include "resta/rootguide.h"
#include "resta/solution.h"
#include "resta/state.h"
#include "search/powers.h"
#include "search/state.h"
#include "core/wideint.h"

namespace isopow {

// Per power: the modulus of the parity count and its division, which flag
// byte tells a term is odd or prime to each prime, up to how many terms the
// counts of k = 10 are taken, the moduli of the residue tables, and the
// sieve a residual passes before the search for the last term.
template <int K>
struct RestaPower;

template <>
struct RestaPower<10> {
    static constexpr uint32_t TwoCount = 8, TwoDivisor = 1024;
    static constexpr int OddByte = 1, PrimeByte = 0, ThreeByte = -1;
    static constexpr int TwoUpTo = 7, PrimeUpTo = 10;
    static constexpr std::array<uint32_t, 4> Moduli{25, 31, 41, 61};
    using LastTermSieve = PowerResidueSieve<10, 11, 41, 61>;
};
template <>
struct RestaPower<8> {
    static constexpr uint32_t TwoCount = 32, TwoDivisor = 256;
    static constexpr int OddByte = 0, PrimeByte = 1, ThreeByte = -1;
    static constexpr std::array<uint32_t, 3> Moduli{17, 1681, 841};
    using LastTermSieve = PowerResidueSieve<8, 17, 41, 29, 5>;
};
template <>
struct RestaPower<6> {
    static constexpr uint32_t TwoCount = 8, TwoDivisor = 64;
    static constexpr int OddByte = 0, PrimeByte = 2, ThreeByte = 1;
    static constexpr std::array<uint32_t, 14> Moduli{13, 19, 31, 37, 43, 61, 67, 73, 79, 109, 121, 139, 223, 529};
    using LastTermSieve = PowerResidueSieve<6, 7, 13, 19, 31>;
};

// What the kernel calls at a progress check: RestaProgress, or in tests a
// wrapper that watches every check.
using RestaProgressCall = uint32_t (*)(int32_t);

template <RestaMember M, RestaProgressCall ProgressCall = RestaProgress>
class RestaSearch {
    static constexpr int W = M.words;
    static constexpr int K = M.k;
    static constexpr int Terms = M.m + M.n;
    using Int = WideInt<W>;
    using P = RestaPower<K>;
    static constexpr bool SixTwoLeft = K == 6 && M.m == 2;
    // Every residual travels with its residue modulo Carried (written rm).
    static constexpr uint32_t Carried = CarriedModulus(K);
    using Sieve = typename P::LastTermSieve;
    static constexpr uint32_t SieveModulus = Sieve::Modulus;
    static_assert(SieveModulus == LastTermSieveModulus(K) && Carried % SieveModulus == 0);

public:
    void Run() {
        Begin(static_cast<uint32_t>(Search.position));
        if (x1_ >= count_) return Fail(ErrorTermPastTable);
        const uint32_t f1 = Flags(x1_);
        if constexpr (K == 10) {
            if (x1_ == 0) return;
        }
        if constexpr (K == 8 && M.m == 1) {
            if (((f1 >> (8 * P::OddByte)) & 0xFF) == 0) return;
        }
        if constexpr (K == 6 && M.m == 1) {
            // x1 odd and prime to 3; prime to 7 too unless all seven right
            // terms of (6,1,7) can be prime to 7.
            if ((f1 & 0xFFFF) != 0x0101) return;
            if (!PrimeToP(x1_) && M.n < 7) return;
        }
        t_[0] = x1_;
        if constexpr (M.m == 1) {
            uint32_t r[W];
            Int::Copy(r, Power(x1_));
            if constexpr (K == 10)
                Level<M.n>(r, x1_ - 1, 1, 0, residues_[x1_].carried);
            else
                FirstRootLevel(r, residues_[x1_].carried);
        } else {
            resuming_ = Search.resumeFlag != 0 && M.resumeMinimum > 0;
            if (resuming_ && !PrepareResume()) return;
            uint32_t s[W];
            Int::Copy(s, Power(x1_));
            LeftLoop(1, s, f1, residues_[x1_].carried);
        }
    }

    // Continues a search below a partial combination: `prefix` holds the
    // first `fixed` terms (reduced form), `residual` what the `terms`
    // remaining right terms must add up to, `bound` the scan bound.
    void ContinueFrom(const uint32_t* prefix, int fixed, const uint32_t* residual, int terms, uint32_t bound) {
        Begin(prefix[0]);
        for (int i = 0; i < fixed; ++i) t_[i] = prefix[i];
        LevelWith<M.n>(terms, residual, bound, fixed);
    }

private:
    void Begin(uint32_t x1) {
        table_ = Search.powers;
        count_ = static_cast<uint32_t>(Resta.powerCount);
        x1_ = x1;
        // The work line's depth is unsigned: 2^31 and more are budgets too.
        depth_ = static_cast<uint32_t>(Search.depth);
        for (uint32_t& scale : scale_) scale = 1;
        LoadResidueTables();
        residues_ = Resta.powerResidues.data();
        guide_ = &Resta.rootGuide;
        // The thread's tables, looked up once (the state is thread-local).
        rootTwo_ = &Resta.rootTableTwo;
        rootPrime_ = &Resta.rootTablePrime;
        rootThree_ = &Resta.rootTableThree;
        signals_ = &Worker().workSignals;
    }

    // The carried residue of a residual from its wide value, and after the
    // power of base b is taken away or added.
    static uint32_t Carry(const uint32_t* r) { return Int::template Residue<Carried>(r); }
    uint32_t Taken(uint32_t rm, uint32_t b) const {
        const uint32_t p = residues_[b].carried;
        return rm >= p ? rm - p : rm + (Carried - p);
    }
    uint32_t Added(uint32_t rm, uint32_t b) const {
        const uint32_t sum = rm + residues_[b].carried;
        return sum >= Carried ? sum - Carried : sum;
    }
    // r's residue modulo Q: from the carried one when Q divides Carried.
    template <uint32_t Q>
    static uint32_t ResidueOf(const uint32_t* r, uint32_t rm) {
        if constexpr (Carried % Q == 0)
            return rm % Q;
        else
            return Int::template Residue<Q>(r);
    }

    // Level<R> for a term count known only at run time.
    template <int R>
    void LevelWith(int terms, const uint32_t* residual, uint32_t bound, int pos) {
        if constexpr (R >= 1) {
            if (terms == R) {
                uint32_t r[W];
                Int::Copy(r, residual);
                return Level<R>(r, bound, pos, 0, Carry(r));
            }
            LevelWith<R - 1>(terms, residual, bound, pos);
        }
    }

    // --- table access --------------------------------------------------------
    const uint32_t* Power(uint32_t b) const { return table_ + static_cast<size_t>(b) * (W + 1); }
    uint32_t Flags(uint32_t b) const { return Power(b)[W]; }
    static uint32_t Byte(uint32_t w, int j) { return (w >> (8 * j)) & 0xFF; }
    bool Odd(uint32_t b) const { return Byte(Flags(b), P::OddByte) != 0; }
    bool PrimeToP(uint32_t b) const { return Byte(Flags(b), P::PrimeByte) != 0; }
    bool PrimeTo3(uint32_t b) const {
        if constexpr (K == 6) return Byte(Flags(b), P::ThreeByte) != 0;
        return true;
    }
    bool IsLeft(uint32_t y) const {
        for (int i = 0; i < M.m; ++i)
            if (t_[i] == y) return true;
        return false;
    }
    // The left terms as the candidates at position pos that stand for them:
    // after a division by p^k the candidates are the terms divided by p, and
    // a left term that p does not divide is no candidate (0).
    struct LeftCandidates {
        uint32_t value[M.m];
        bool Has(uint32_t y) const {
            bool any = false;
            for (int i = 0; i < M.m; ++i) any |= value[i] == y;
            return any;
        }
    };
    LeftCandidates LeftAt(int pos) const {
        LeftCandidates left;
        const uint32_t scale = scale_[pos];
        for (int i = 0; i < M.m; ++i) left.value[i] = scale == 1 ? t_[i] : (t_[i] % scale == 0 ? t_[i] / scale : 0);
        return left;
    }

    [[gnu::noinline, gnu::cold]] void Fail(int32_t code) {
        Worker().searchError = code;
        aborted_ = true;
    }

    // The largest base in [1, high] whose power is at most `value`, or 0.
    uint32_t LargestFitting(uint32_t high, const uint32_t* value) const {
        return GuidedRoot<W>(table_, *guide_, high, value);
    }

    // --- counts ---------------------------------------------------------------
    struct Counts {
        int two = -1, prime = -1, three = -1;  // -1: not counted at this level
    };

    // Takes 2^k out while no remaining term is odd; false when R cannot be
    // such a sum.
    // `scale` takes the prime of every division.
    template <int R>
    static bool CountTwo(uint32_t* r, int* c, uint32_t& scale, uint32_t& rm) {
        bool divided = false;
        for (;;) {
            if (Int::IsZero(r)) return false;
            *c = static_cast<int>(r[0] % P::TwoCount);
            if (*c != 0) break;
            if (r[0] % P::TwoDivisor != 0) return false;
            Int::template DivideBy<P::TwoDivisor>(r, r);
            scale *= 2;
            divided = true;
        }
        if (divided) rm = Carry(r);
        return *c <= R;
    }
    // The same for the odd prime p (and 3 for k = 6): count, divide by p^k.
    template <int R, uint32_t CountModulus, uint32_t Divisor, int Divisions>
    static bool CountPrime(uint32_t* r, int* c, uint32_t& scale, uint32_t& rm) {
        for (;;) {
            if (Int::IsZero(r)) return false;
            *c = static_cast<int>(ResidueOf<CountModulus>(r, rm));
            if (*c != 0) break;
            for (int d = 0; d < Divisions; ++d)
                if (Int::template DivideBy<Divisor>(r, r) != 0) return false;
            scale *= PrimeOf(Divisor);
            rm = Carry(r);
        }
        return *c <= R;
    }
    // The prime whose k-th power (or half of it, 11^5) a divisor is.
    static constexpr uint32_t PrimeOf(uint32_t divisor) {
        for (uint32_t p : {2u, 3u, 5u, 7u, 11u}) {
            uint32_t d = divisor;
            while (d % p == 0) d /= p;
            if (d == 1) return p;
        }
        return 1;
    }

    // The residue tables of this power, looked up once per kernel call.
    void LoadResidueTables() {
        const ResidueTables& all = RestaResidueTables(K);
        for (size_t q = 0; q < P::Moduli.size(); ++q)
            for (int r = 0; r <= Terms; ++r) tables_[q][r] = all.Table(P::Moduli[q], r);
        if constexpr (K != 6) {
            const ScreenMasks& masks = Masks();
            for (int i = 0; i < 3; ++i) screen_[i] = masks.mask[i].data();
        }
    }
    template <uint32_t Q>
    static constexpr size_t ModulusIndex() {
        for (size_t i = 0; i < P::Moduli.size(); ++i)
            if (P::Moduli[i] == Q) return i;
        throw "not a residue-table modulus";
    }
    // Whether some sum of R k-th powers leaves r's residue modulo each Q.
    // Every table is looked at and the answers combined without a branch:
    // most residuals pass some tables and fail others in no pattern a
    // branch predictor can follow, so one branch on the whole costs less
    // than one per table.
    template <int R, uint32_t... Q>
    bool Tables(const uint32_t* r, uint32_t rm) const {
        auto one = [&]<uint32_t M1>() {
            constexpr size_t index = ModulusIndex<M1>();
            const uint8_t* t = tables_[index][R];
            return t == nullptr || t[ResidueOf<M1>(r, rm)] != 0;
        };
        // Every table is looked at: no branch between them.
        return (static_cast<unsigned>(one.template operator()<Q>()) & ...) != 0;
    }

    static constexpr OddPartRule OddRule(int r) {
        if constexpr (K == 8) {
            if (r == 4) return {29, 7, {1, 3}, 2};
            if (r == 3) return {28, 15, {1, 3}, 2};
            if (r == 2) return {28, 15, {1, 0}, 1};
            return {27, 31, {1, 0}, 1};
        } else {
            if (r == 2) return {30, 3, {1, 0}, 1};
            return {29, 7, {1, 0}, 1};
        }
    }

    // The first filters of a level for k = 8 and 10, from its residual's
    // carried residue and lowest word alone, so that a parent can run them
    // before it forms a child's residual: for k = 10 the residue tables
    // modulo 25 (up to 7 terms), 31 (up to 4), 41 and 61 (up to 3); for
    // k = 8 the odd part (up to 4) and the tables modulo 17 (up to 5),
    // 41^2 (up to 4) and 29^2 (up to 3), looked up in ScreenMasks.
    template <int R>
    bool Screen(uint32_t rm, [[maybe_unused]] uint32_t low) const {
        if constexpr (R >= 8) {
            return true;
        } else if constexpr (K == 10) {
            return ((screen_[0][rm % 775] & screen_[1][rm % 2501]) >> R) & 1;
        } else if constexpr (K == 8) {
            // The odd part first: it costs no division and turns most away.
            if constexpr (R <= 4)
                if (!PassesOddPart(low, OddRule(R))) return false;
            return ((screen_[0][rm % 17] & screen_[1][rm % 1681] & screen_[2][rm % 841]) >> R) & 1;
        } else {
            return true;
        }
    }

    // The residue tests of Screen as masks: bit R of entry v of a mask
    // tells whether a residual of R terms that leaves v modulo the mask's
    // modulus passes the tests of the moduli it stands for (25 and 31 in
    // 775, 41 and 61 in 2501). Made once per kernel from the residue tables.
    struct ScreenMasks {
        std::vector<uint8_t> mask[3];
    };
    static const ScreenMasks& Masks() {
        static const ScreenMasks masks = [] {
            const ResidueTables& all = RestaResidueTables(K);
            // Whether R terms may leave v modulo q, where q's table is
            // tested up to `upTo` terms.
            auto may = [&](uint32_t q, int upTo, int r, uint32_t v) { return r > upTo || all.Reachable(q, r, v % q); };
            auto make = [&](uint32_t modulus, auto&& passes) {
                std::vector<uint8_t> m(modulus);
                for (uint32_t v = 0; v < modulus; ++v)
                    for (int r = 1; r < 8; ++r) m[v] |= static_cast<uint8_t>(passes(r, v) ? 1u << r : 0u);
                return m;
            };
            ScreenMasks s;
            if constexpr (K == 10) {
                s.mask[0] = make(775, [&](int r, uint32_t v) { return may(25, 7, r, v) && may(31, 4, r, v); });
                s.mask[1] = make(2501, [&](int r, uint32_t v) { return may(41, 3, r, v) && may(61, 3, r, v); });
            } else if constexpr (K == 8) {
                s.mask[0] = make(17, [&](int r, uint32_t v) { return may(17, 5, r, v); });
                s.mask[1] = make(1681, [&](int r, uint32_t v) { return may(1681, 4, r, v); });
                s.mask[2] = make(841, [&](int r, uint32_t v) { return may(841, 3, r, v); });
            }
            return s;
        }();
        return masks;
    }

    // What entering a child of the term y at `pos` that fails its Screen
    // would have done: a progress check, and the step it counts. True when
    // the search must stop.
    template <int R>
    bool Skipped(uint32_t y, int pos) {
        if constexpr (R - 1 >= 2) {
            if (M.Checks(R - 1)) {
                t_[pos] = y;
                if (Progress(pos + 1)) return true;
            }
        }
        return DepthStep();
    }

    // The counts of a level (and the filters of k = 6); false when R is
    // out of reach.
    template <int R>
    bool Count(uint32_t* r, Counts* c, uint32_t flagCounts, bool fromFlags, uint32_t& scale, uint32_t& rm) const {
        if constexpr (K == 10) {
            if constexpr (R <= P::TwoUpTo)
                if (!CountTwo<R>(r, &c->two, scale, rm)) return false;
            if constexpr (R <= P::PrimeUpTo)
                if (!CountPrime<R, 11, 161051, 2>(r, &c->prime, scale, rm)) return false;
            return true;
        } else if constexpr (K == 8) {
            if (!CountTwo<R>(r, &c->two, scale, rm)) return false;
            if constexpr (R <= 4)
                if (!CountPrime<R, 5, 390625, 1>(r, &c->prime, scale, rm)) return false;
            return true;
        } else {
            if (fromFlags) {
                // The first level of the two-left-term kernels starts from
                // the flag counts of the terms chosen so far.
                c->two = static_cast<int>(Byte(flagCounts, P::OddByte));
                c->prime = static_cast<int>(Byte(flagCounts, P::PrimeByte));
                c->three = static_cast<int>(Byte(flagCounts, P::ThreeByte));
                if constexpr (R == 2)
                    if (!PassesOddPart(r[0], OddRule(2))) return false;
                if (c->two == 0 && !CountTwo<R>(r, &c->two, scale, rm)) return false;
                if (c->prime == 0 && !CountPrime<R, 7, 117649, 1>(r, &c->prime, scale, rm)) return false;
                if (c->three == 0 && !CountPrime<R, 9, 729, 1>(r, &c->three, scale, rm)) return false;
                return c->two <= R && c->prime <= R && c->three <= R;
            }
            for (bool again = true; again;) {
                again = false;
                if (Int::IsZero(r)) return false;
                if constexpr (R == 2)
                    if (!PassesOddPart(r[0], OddRule(2))) return false;
                c->two = static_cast<int>(r[0] % 8);
                if (c->two == 0) {
                    if (r[0] % 64 != 0) return false;
                    Int::template DivideBy<64>(r, r);
                    scale *= 2;
                    rm = Carry(r);
                    again = true;
                    continue;
                }
                c->prime = static_cast<int>(ResidueOf<7>(r, rm));
                if (c->prime == 0) {
                    if (Int::template DivideBy<117649>(r, r) != 0) return false;
                    scale *= 7;
                    rm = Carry(r);
                    again = true;
                    continue;
                }
                c->three = static_cast<int>(ResidueOf<9>(r, rm));
                if (c->three == 0) {
                    if (Int::template DivideBy<729>(r, r) != 0) return false;
                    scale *= 3;
                    rm = Carry(r);
                    again = true;
                    continue;
                }
            }
            if (c->two > R || c->prime > R || c->three > R) return false;
            if constexpr (R <= 3)
                if (!Tables<R, 13, 19, 31>(r, rm)) return false;
            if constexpr (R == 2)
                if (!Tables<2, 37, 43, 61, 67, 73, 79, 109, 121, 139, 223, 529>(r, rm)) return false;
            return true;
        }
    }

    // The flag bits a term must have when all remaining terms must be odd,
    // prime to p or prime to 3 (each flag byte of a base is 0 or 1).
    static uint32_t Needed(const Counts& c, int terms) {
        uint32_t need = 0;
        if (c.two == terms) need |= 1u << (8 * P::OddByte);
        if (c.prime == terms) need |= 1u << (8 * P::PrimeByte);
        if constexpr (P::ThreeByte >= 0)
            if (c.three == terms) need |= 1u << (8 * P::ThreeByte);
        return need;
    }
    // Whether y has every property that all remaining terms must have.
    bool Fits(uint32_t y, uint32_t need) const { return (Flags(y) & need) == need; }

    // --- left side and top right terms -----------------------------------
    // Left terms run upward from 1 to the previous one.
    void LeftLoop(int i, const uint32_t* sum, uint32_t flags, uint32_t sm) {
        if (i == M.m) return TopLoop(0, sum, flags, sm);
        uint32_t s[W];
        uint32_t x = resuming_ ? resume_[i] : 1;
        for (; x <= t_[i - 1] && !aborted_; ++x) {
            t_[i] = x;
            Int::Copy(s, sum);
            if (Int::Add(s, Power(x))) return Fail(resuming_ ? ResumeError() : ErrorSumOverflow);
            const uint32_t f = flags + Flags(x);
            const uint32_t m = Added(sm, x);
            // A complete left side must pass the member's filter (a resumed
            // one was checked before it was saved).
            if (i + 1 == M.m && !resuming_ && !LeftPasses(s, f, m)) continue;
            LeftLoop(i + 1, s, f, m);
            resuming_ = false;
        }
    }

    bool LeftPasses([[maybe_unused]] const uint32_t* s, uint32_t f, [[maybe_unused]] uint32_t sm) const {
        if constexpr (M.filter == TopFilter::SixTwoLeft) return Byte(f, 0) != 0 && Byte(f, 1) != 0 && Byte(f, 2) != 0;
        if constexpr (M.filter == TopFilter::EightOdd) return Byte(f, P::OddByte) != 0;
        if constexpr (M.filter == TopFilter::EightThreeLeft) return Byte(f, P::OddByte) != 0 && Tables<5, 17>(s, sm);
        return true;
    }

    // Top right term t runs upward from 1 (y1 over the whole table), each
    // no larger than the one before, until the residual turns negative.
    void TopLoop(int t, const uint32_t* residual, uint32_t flags, uint32_t rm) {
        if (t == M.top) return FirstLevel(residual, flags, rm);
        const uint32_t high = t == 0 ? count_ - 1 : t_[M.m + t - 1];
        uint32_t r[W];
        uint32_t y = resuming_ ? resume_[M.m + t] : 1;
        for (; y <= high && !aborted_; ++y) {
            if (IsLeft(y) && !resuming_) continue;
            if (Int::Subtract(r, residual, Power(y))) {
                if (resuming_) return Fail(ResumeError());
                break;
            }
            t_[M.m + t] = y;
            const uint32_t g = flags - Flags(y);
            const uint32_t m = Taken(rm, y);
            if (!resuming_ && !TopPasses(t, r, g, m)) continue;
            TopLoop(t + 1, r, g, m);
            resuming_ = false;
        }
    }

    bool TopPasses([[maybe_unused]] int t, [[maybe_unused]] const uint32_t* r, [[maybe_unused]] uint32_t g,
                   [[maybe_unused]] uint32_t rm) const {
        if constexpr (M.filter == TopFilter::SixTwoLeft) return (g & 0x80FE8080u) == 0;
        if constexpr (M.filter == TopFilter::EightOdd) return (g & (0x80u << (8 * P::OddByte))) == 0;
        if constexpr (M.filter == TopFilter::EightThreeLeft) {
            if ((g & (0x80u << (8 * P::OddByte))) != 0) return false;
            if (t == 0) return PassesOddPart(r[0], OddRule(4)) && Tables<4, 17, 1681>(r, rm);
            return true;
        }
        if constexpr (M.filter == TopFilter::TenFiveLeft8) {
            if (t == 0) return Tables<7, 25>(r, rm);
            if (t == 1 || t == 2) return Tables<5, 25>(r, rm);
            return true;
        }
        if constexpr (M.filter == TopFilter::TenFiveLeft9) {
            if (t == 1) return Tables<7, 25>(r, rm);
            if (t == 2) return Tables<5, 25>(r, rm);
            return true;
        }
        return true;
    }

    void FirstLevel(const uint32_t* residual, uint32_t flags, uint32_t rm) {
        const uint32_t bound = M.top > 0 ? t_[M.m + M.top - 1] : x1_ - 1;
        scale_[M.m + M.top] = 1;
        uint32_t r[W];
        Int::Copy(r, residual);
        Level<M.R0()>(r, bound, M.m + M.top, flags, rm);
    }

    // The first level of the one-left-term kernels of k = 6 and 8: x1 is
    // prime to 7 (odd), so exactly one right term is, and it comes from the
    // root table. When 7 divides x1 (type 0), the count of right terms prime
    // to 7 is 0 or 7: all seven are (else every term would share 7), and the
    // single term prime to 3 comes from the 3^6 table instead.
    void FirstRootLevel(const uint32_t* r, uint32_t rm) {
        Counts none;
        if constexpr (K == 6) {
            if (!PrimeToP(x1_)) {
                Counts all;
                all.prime = M.n;
                return RootStep<M.n, 729, 1>(r, rm, *rootThree_, x1_ - 1, x1_, 1, all, 1112, 1104);
            }
            RootStep<M.n, 117649, 1>(r, rm, *rootPrime_, x1_ - 1, x1_, 1, none, 1111, 1109);
        } else
            RootStep<M.n, 256, 1>(r, rm, *rootTwo_, x1_ - 1, x1_, 1, none, 1111, 1110);
    }

    // --- levels -------------------------------------------------------------
    // Level with R right terms still to choose; `pos` is the index of the
    // next term, `bound` the scan bound, rm the residue of the residual r
    // modulo Carried. r is the caller's scratch: the level divides it in
    // place. A caller that has run the level's Screen says so (Screened).
    template <int R, bool Screened = false>
    void Level(uint32_t* r, uint32_t bound, int pos, uint32_t flags, uint32_t rm) {
        if constexpr (R == 1) {
            LastTerm(r, pos, rm);
        } else {
            if (M.Checks(R) && Progress(pos)) return;
            if (!Screened && !Screen<R>(rm, r[0])) return;
            Counts c;
            if (!Count<R>(r, &c, flags, SixTwoLeft && pos == M.m + M.top, scale_[pos], rm)) return;
            const uint32_t below = CandidateBound(pos, bound);
            if constexpr (K == 6) {
                if (c.prime == 1) return RootStep<R, 117649, 1>(r, rm, *rootPrime_, bound, below, pos, c, 1111, 1109);
                if (c.three == 1) return RootStep<R, 729, 1>(r, rm, *rootThree_, bound, below, pos, c, 1112, 1104);
            } else if constexpr (K == 8) {
                if (c.prime == 1) return RootStep<R, 390625, 1>(r, rm, *rootPrime_, bound, below, pos, c, 1112, 1104);
            } else {
                if (c.prime == 1) return RootStep<R, 161051, 2>(r, rm, *rootPrime_, bound, below, pos, c, 1112, 1104);
            }
            if (c.two == 1) {
                constexpr int32_t zero = K == 6 ? 1113 : 1111;
                return RootStep<R, P::TwoDivisor, 1>(r, rm, *rootTwo_, bound, below, pos, c, zero, 1110);
            }
            if constexpr (SixTwoLeft)
                ScanUp<R>(r, pos, c, rm);
            else
                ScanDown<R>(r, bound, pos, c, rm);
        }
    }

    uint32_t CandidateBound(int pos, uint32_t bound) const {
        const bool first = pos == M.m + M.top;
        switch (M.rootBound) {
            // A term from a root table is not ordered with the others, and
            // what follows it is divided: then the scan bound limits them.
            case RootBound::TermAbove: return fromRoot_[pos - 1] ? bound : t_[pos - 1];
            case RootBound::X1: return x1_;
            case RootBound::Y1: return t_[M.m];
            case RootBound::Y1ThenEnd: return first ? t_[M.m] : count_;
            case RootBound::End: return count_;
        }
        return count_;
    }

    // True when the search must stop: the depth budget ran out.
    bool DepthStep() {
        if (depth_ == 0) return false;
        if (depth_ == 1) return true;
        --depth_;
        return false;
    }

    // The one remaining odd (prime-to-p) term, found from R modulo the
    // table's modulus (Modulus); the rest is divided by 2^k (p^k, or 11^5
    // twice).
    template <int R, uint32_t Modulus, int Divisions>
    void RootStep(const uint32_t* r, uint32_t rm, const RootTable& table, uint32_t bound, uint32_t below, int pos,
                  const Counts& c, int32_t zeroError, int32_t divisionError) {
        const uint32_t t = Int::template Residue<Modulus>(r);
        if (t == 0) return Fail(zeroError);
        // Dividing by a power of two keeps the carried residue: times the
        // inverse of the divisor. Then a last term is sieved before the
        // wide subtraction and division.
        constexpr bool carries = Divisions == 1 && (Modulus & (Modulus - 1)) == 0;
        const uint32_t sieved = rm % SieveModulus;
        uint32_t e[W];
        const LeftCandidates left = LeftAt(pos);
        const uint32_t need = Needed(c, R);
        for (const uint32_t first : table.Find(t)) {
            if (first >= below) return;
            for (uint32_t y = first; y < below; y += Modulus) {
                if (M.rootSkipsLeft && left.Has(y)) continue;
                if (!Fits(y, need)) continue;
                uint32_t em = 0;
                if constexpr (carries) {
                    if (Int::Below(r, Power(y))) break;
                    if constexpr (R == 2) {
                        // 2^k is a k-th power: a value is a k-th power
                        // residue exactly when its quotient by 2^k is, so the
                        // sieve looks at the residual before the division.
                        if (!MayLeavePower(sieved, y)) {
                            if (DepthStep()) return;
                            continue;
                        }
                    }
                    em = Divided<Modulus>(Taken(rm, y));
                }
                if (Int::Subtract(e, r, Power(y))) break;
                t_[pos] = y;
                fromRoot_[pos] = true;
                if (Int::template DivideBy<Modulus>(e, e) != 0) return Fail(divisionError);
                if (Divisions == 2 && Int::template DivideBy<Modulus>(e, e) != 0) continue;
                if constexpr (!carries) em = Carry(e);
                scale_[pos + 1] = scale_[pos] * PrimeOf(Modulus);
                Level<R - 1>(e, bound, pos + 1, 0, em);
                if (aborted_ || DepthStep()) return;
            }
        }
    }

    // The carried residue of a residual divided by D (prime to Carried).
    template <uint32_t D>
    static uint32_t Divided(uint32_t rm) {
        static constexpr uint64_t inverse = [] {
            // D^(-1) modulo Carried by the extended Euclidean algorithm.
            int64_t a = D, m = Carried, x = 1, u = 0;
            while (m != 0) {
                const int64_t q = a / m;
                int64_t t = a - q * m;
                a = m;
                m = t;
                t = x - q * u;
                x = u;
                u = t;
            }
            return static_cast<uint64_t>((x % static_cast<int64_t>(Carried) + Carried) % Carried);
        }();
        static_assert(inverse * D % Carried == 1);
        return static_cast<uint32_t>(rm * inverse % Carried);
    }

    // Whether a residual with this carried residue can be a last term.
    static bool MayBeLastTerm(uint32_t rm) { return Sieve::MayBePower(rm % SieveModulus); }
    // The same for a residual less the power of y, from the residual's
    // residue modulo the sieve's modulus (`sieved`) and y's own.
    bool MayLeavePower(uint32_t sieved, uint32_t y) const {
        const uint32_t d = sieved + SieveModulus - residues_[y].sieve;
        return Sieve::MayBePower(d >= SieveModulus ? d - SieveModulus : d);
    }

    // The next term downward from the scan bound, no lower than the k-th
    // root of R / terms.
    template <int R>
    void ScanDown(const uint32_t* r, uint32_t bound, int pos, const Counts& c, uint32_t rm) {
        uint32_t q[W], e[W];
        Int::template DivideBy<R>(q, r);
        const LeftCandidates left = LeftAt(pos);
        const uint32_t need = Needed(c, R);
        // Two terms left: what remains after y must be a k-th power, which
        // its residue modulo the sieve's modulus tells first, from each
        // base's own. The tests are combined so that the loop has a single
        // branch, rarely taken.
        const uint32_t sieved = R == 2 ? rm % SieveModulus : 0;
        for (uint32_t y = LargestFitting(bound, r); y > 0; --y) {
            if (Int::Below(Power(y), q)) break;
            const bool fits = (static_cast<unsigned>(!left.Has(y)) & static_cast<unsigned>(Fits(y, need))) != 0;
            if constexpr (R == 2) {
                if (!(fits & MayLeavePower(sieved, y))) {
                    if (depth_ != 0 && fits && DepthStep()) return;
                    continue;
                }
            } else {
                if (!fits) continue;
                // Most children fail their first filters: they are run
                // here, and such a child is only counted, not entered.
                if (!Screen<R - 1>(Taken(rm, y), r[0] - Power(y)[0])) {
                    if (Skipped<R>(y, pos)) return;
                    continue;
                }
            }
            Int::Subtract(e, r, Power(y));
            t_[pos] = y;
            fromRoot_[pos] = false;
            scale_[pos + 1] = scale_[pos];
            Level<R - 1, true>(e, y, pos + 1, 0, Taken(rm, y));
            if (aborted_ || DepthStep()) return;
        }
    }

    // The two-left-term kernels of k = 6 scan upward: below y1 at the first
    // level, over the whole table deeper.
    template <int R>
    void ScanUp(const uint32_t* r, int pos, const Counts& c, uint32_t rm) {
        const uint32_t end = pos == M.m + M.top ? t_[M.m] : count_;
        uint32_t e[W];
        const LeftCandidates left = LeftAt(pos);
        const uint32_t need = Needed(c, R);
        for (uint32_t y = 1; y < end; ++y) {
            if (left.Has(y) || !Fits(y, need)) continue;
            if (Int::Subtract(e, r, Power(y))) return;
            const uint32_t em = Taken(rm, y);
            if constexpr (R == 2) {
                if (!MayBeLastTerm(em)) {
                    if (DepthStep()) return;
                    continue;
                }
            }
            t_[pos] = y;
            fromRoot_[pos] = false;
            scale_[pos + 1] = scale_[pos];
            Level<R - 1>(e, y, pos + 1, 0, em);
            if (aborted_ || DepthStep()) return;
        }
    }

    // The last term: one exact power.
    void LastTerm(uint32_t* r, int pos, uint32_t rm) {
        if constexpr (K == 8 || K == 6) {
            if (!PassesOddPart(r[0], OddRule(1))) return;
        }
        const uint32_t high = M.lastBelowX1 ? x1_ - 1 : count_ - 1;
        uint32_t y = 0;
        if (!Int::IsZero(r)) {
            if (!MayBeLastTerm(rm)) return;
            y = LargestFitting(high, r);
            if (y == 0 || !Int::Equal(Power(y), r)) return;
        }
        t_[pos] = y;
        Report();
    }

    // --- hand-offs ------------------------------------------------------------
    // Out of line and cold, as are Report, the progress call and Fail: they
    // reach the thread's search state, which the levels then need not look
    // up on their way.
    [[gnu::noinline, gnu::cold]] bool WriteTerms(int count) {
        if (Search.termList.size() < static_cast<size_t>(Terms)) Search.termList.resize(Terms);
        for (int i = 0; i < count; ++i) {
            if (t_[i] >= count_) {
                Fail(ErrorTermPastTable);
                return false;
            }
            Search.termList[static_cast<size_t>(i)] = static_cast<int32_t>(t_[i]);
        }
        return true;
    }

    [[gnu::noinline, gnu::cold]] void Report() {
        if (!WriteTerms(Terms)) return;
        ReportRestaSolution();
    }

    // True when the kernel must stop.
    bool Progress(int fixed) {
        if ((signals_->load(std::memory_order_relaxed) & (StopRequested | DisplayDue | SaveDue)) == 0) return false;
        return ProgressDue(fixed);
    }
    [[gnu::noinline, gnu::cold]] bool ProgressDue(int fixed) {
        if (!WriteTerms(fixed)) return true;
        if (ProgressCall(fixed) & StopRequested) aborted_ = true;
        return aborted_;
    }

    // --- resuming -------------------------------------------------------------
    static constexpr int32_t ResumeError() { return K == 6 ? 1401 : 1400; }

    bool PrepareResume() {
        if (Resta.resumeCount < M.resumeMinimum) {
            Fail(ResumeError());
            return false;
        }
        // Left terms fall from x1, top right terms from the end of the
        // table, each no larger than the one before.
        resume_[0] = x1_;
        for (int i = 1; i < M.m + M.top; ++i) {
            const int32_t b = Search.termList[static_cast<size_t>(i)];
            const uint32_t limit = i == M.m ? count_ - 1 : resume_[i - 1];
            if (b < 1 || static_cast<uint32_t>(b) > limit) {
                Fail(ResumeError());
                return false;
            }
            resume_[i] = static_cast<uint32_t>(b);
        }
        return true;
    }

    uint32_t* table_ = nullptr;
    const RestaResidue* residues_ = nullptr;          // Resta.powerResidues
    const uint8_t* screen_[3] = {};                   // ScreenMasks
    const RootGuide* guide_ = nullptr;                // Resta.rootGuide
    const RootTable* rootTwo_ = nullptr;              // Resta.rootTableTwo
    const RootTable* rootPrime_ = nullptr;            // Resta.rootTablePrime
    const RootTable* rootThree_ = nullptr;            // Resta.rootTableThree
    const std::atomic<uint32_t>* signals_ = nullptr;  // the thread's request word
    uint32_t count_ = 0;
    uint32_t x1_ = 0;
    uint32_t depth_ = 0;
    bool aborted_ = false;
    bool resuming_ = false;
    const uint8_t* tables_[P::Moduli.size()][Terms + 1] = {};  // by modulus and term count
    uint32_t t_[Terms] = {};
    uint32_t resume_[Terms] = {};
    bool fromRoot_[Terms] = {};  // the term at each position came from a root table
    // The product of the primes divided out of the residual before the term
    // at each position: the term is its candidate times this.
    uint32_t scale_[Terms + 1] = {};
};

template <RestaMember M, RestaProgressCall ProgressCall = RestaProgress>
void RunRestaMember() {
    RestaSearch<M, ProgressCall> search;
    search.Run();
}

}  // namespace isopow
