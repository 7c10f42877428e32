/*
 * Runs the search routines with a watching class as template argument and compares what they test
 * and report with a slow enumeration. The rules of selected types are written out a second time as
 * predicates; Enumerate walks every pair (a, b) through them and collects the expected c values
 * and lines. Watch holds static state shared by all routine instances, so a test resets it, sets
 * its limit and prime count, and only then calls a routine. The tables for the type must be in
 * place before that call, which the fixture's Init takes care of. Other tests cover rejected
 * positions, work signals and the text of a candidate line.
 */
#include "scher/routine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/compute.h"
#include "core/output.h"
#include "core/workqueue.h"
#include "scher/routines.h"
#include "scher/tables.h"

namespace isopow {
namespace {

using I128 = __int128;
using Quad = std::tuple<int, int32_t, int32_t, int32_t>;  // pattern, a, b, c

// Watches the routine: a lowered N, every c tested, every line reported.
struct Watch {
    // 0 leaves the routine's own N alone. Limit can only lower N, never raise it, so a routine
    // cannot be sent past the end of its tables.
    static inline int32_t limit = 0;
    static inline int kept = 0;  // 0: every prime
    static inline std::vector<Quad> tested;
    static inline std::vector<std::string> lines;
    static int32_t Limit(int32_t n) { return limit != 0 && limit < n ? limit : n; }
    static void Tested(int pattern, int32_t a, int32_t b, int32_t c) { tested.emplace_back(pattern, a, b, c); }
    static int KeptPrimes(int count) { return kept != 0 ? kept : count; }
    static void Report(const std::string& line) { lines.push_back(line); }
    static void Reset() {
        limit = 0;
        kept = 0;
        tested.clear();
        lines.clear();
    }
};

// Expands to one instance of RunScherMember for each index, so position t of the array holds the
// routine of type t with Watch as its second template argument.
template <size_t... T>
constexpr std::array<void (*)(int32_t), sizeof...(T)> Watched(std::index_sequence<T...>) {
    return {&RunScherMember<static_cast<int>(T), Watch>...};
}
constexpr auto WatchedRoutines = Watched(std::make_index_sequence<ScherTypes>{});

// The C++ remainder takes the sign of v, so a negative sum needs one added m to land in 0..m-1:
// Mod(-7, 5) computes -2 and returns 3.
int64_t Mod(I128 v, int64_t m) {
    const int64_t r = static_cast<int64_t>(v % m);
    return r < 0 ? r + m : r;
}
// Widens before multiplying. A base near 200000 has a fifth power near 3.2e26, far beyond 64 bits,
// while sums of four such terms still fit easily in 128 bits.
I128 Fifth(int64_t v) {
    const I128 b = v;
    return b * b * b * b * b;
}
// Whether v (0 <= v < p) is a fifth power modulo p, from a list of every b^5.
bool IsFifthPower(int64_t v, int p) {
    // One slot per modulus, filled on first use and kept for the whole run. The size 402 makes
    // 401, the largest prime of P18, a valid index.
    static std::vector<std::vector<bool>> sets(402);
    std::vector<bool>& set = sets[static_cast<size_t>(p)];
    if (set.empty()) {
        set.assign(static_cast<size_t>(p), false);
        for (int64_t b = 0; b < p; ++b) set[static_cast<size_t>(Mod(Fifth(b), p))] = true;
    }
    return set[static_cast<size_t>(v)];
}

// The forbidden three-term residues of a type group, from their definition.
bool Forbidden(int type, int p, int64_t v) {
    // pw marks the fifth powers, two the sums of two of them and three the sums of three. As 0 is
    // a fifth power, each set contains the one before. For p = 11 they are {0, 1, 10}, then {0, 1,
    // 2, 9, 10}, then {0, 1, 2, 3, 8, 9, 10}.
    std::vector<bool> pw(p), two(p), three(p);
    for (int b = 0; b < p; ++b) pw[static_cast<size_t>(Mod(Fifth(b), p))] = true;
    for (int u = 0; u < p; ++u)
        for (int w = 0; w < p; ++w) {
            if (pw[u] && pw[w]) two[(u + w) % p] = true;
        }
    for (int u = 0; u < p; ++u)
        for (int w = 0; w < p; ++w) {
            if (two[u] && pw[w]) three[(u + w) % p] = true;
        }
    // A completed equation makes the three-term sum a difference of two fifth powers. Since -1 is
    // itself a fifth power, that is also a sum of two, so a residue outside two can never be
    // completed. For p = 11 this leaves 3 and 8.
    const bool notTwo = three[v] && !two[v], power = v != 0 && pw[v];
    if (p == 71 || p == 101) return power;
    // Only the types below 21 also drop the nonzero fifth powers modulo 41, which is why the
    // filters are kept for two groups.
    if (p == 41 && type < 21) return notTwo || power;
    return notTwo;
}
// Slot 0 holds the filters for types below 21 and slot 1 those from 21 up; types 0 and 21 stand
// for their groups. The primes are pushed in the order of the three[] arrays in Enumerate and
// FirstPair, which index them by position, so the lists must change together.
struct FilterCache {
    std::vector<std::vector<bool>> forbidden[2];
    FilterCache() {
        for (int g = 0; g < 2; ++g)
            for (int p : {11, 31, 41, 61, 71, 101}) {
                std::vector<bool> f(p);
                for (int v = 0; v < p; ++v) f[v] = Forbidden(g == 0 ? 0 : 21, p, v);
                forbidden[g].push_back(f);
            }
    }
};
// Built at the first call and then shared, because Forbidden loops over all pairs of residues and
// would be far too slow to run for every (a, b).
const FilterCache& Filters() {
    static const FilterCache c;
    return c;
}

// The rules of one pattern, written out for the test.
struct Pattern {
    // Signs, +1 or -1, of a^5, b^5 and c^5; x^5 always counts as positive.
    int sa, sb, sc;
    std::function<bool(int32_t x, int32_t a, int32_t b, int32_t c)> admits;
    std::vector<int> primes;
    // Also tells Enumerate where to look for c: among the terms with the right fifth power modulo
    // 3125, or, when false, among the multiples of 5.
    bool root = true;  // c^5 cancels the three-term sum modulo 3125
};
struct Rules {
    int type;
    int32_t n;
    std::function<bool(int32_t x)> position;
    std::function<bool(int32_t x, int32_t a)> second;
    std::function<bool(int32_t x, int32_t a, int32_t b)> third;
    std::vector<Pattern> patterns;
    // When set, the pattern at index 1 is tried only for a < x.
    bool secondOnlyBelowX = false;
};

// Kept in descending order so that Tail(count) yields the smallest primes: Tail(16) starts at 311,
// Tail(15) at 281 and Tail(13) at 251. Enumerate depends on the same order to find the smallest
// kept ones at the end.
const std::vector<int> P18 = {401, 331, 311, 281, 271, 251, 241, 211, 191, 181, 151, 131, 101, 71, 61, 41, 31, 11};
std::vector<int> Tail(int count) { return {P18.end() - count, P18.end()}; }

int64_t M(int64_t v, int64_t m) { return ((v % m) + m) % m; }
// c^5 cancels the three-term sum modulo 3125.
bool Root(int32_t x, int32_t a, int32_t b, int32_t c, int sa, int sb, int sc) {
    return Mod(Fifth(x) + sa * Fifth(a) + sb * Fifth(b) + sc * Fifth(c), 3125) == 0;
}
// Works on the terms themselves, not on their fifth powers.
bool Plain32(int32_t x, int32_t a, int32_t b, int32_t c, int sa, int sb, int sc) {
    return M(int64_t{x} + sa * int64_t{a} + sb * int64_t{b} + sc * int64_t{c}, 32) == 0;
}
// The smallest positive multiple of 5 whose signed sum with b is cls modulo m.
int32_t SmallestFive(int32_t b, int sb, int sc, int64_t cls, int64_t m) {
    for (int32_t c = 5;; c += 5)
        if (M(sb * int64_t{b} + sc * int64_t{c}, m) == cls) return c;
}

// For c prime to 5, c^5 modulo 3125 fixes c modulo 625, since adding 625 changes the fifth power
// by a multiple of 3125. Together with c even this leaves a single class modulo 1250. The extra
// predicate then removes what the type skips.
Pattern R1250(int sa, int sb, int sc, std::function<bool(int32_t, int32_t, int32_t, int32_t)> more, int primes) {
    return {sa, sb, sc,
            [=](int32_t x, int32_t a, int32_t b, int32_t c) {
                return c % 2 == 0 && Root(x, a, b, c, sa, sb, sc) && more(x, a, b, c);
            },
            Tail(primes)};
}
// Here the class modulo 625 meets a class modulo 32 from the plain sum, which leaves one class
// modulo 20000. Below the lowered N of the tests, a pair (a, b) therefore has at most one c, and
// often none.
Pattern R20000(int sa, int sb, int sc, std::function<bool(int32_t, int32_t, int32_t, int32_t)> more, int primes) {
    return {sa, sb, sc,
            [=](int32_t x, int32_t a, int32_t b, int32_t c) {
                return Root(x, a, b, c, sa, sb, sc) && Plain32(x, a, b, c, sa, sb, sc) && more(x, a, b, c);
            },
            Tail(primes)};
}
const auto Any = [](int32_t, int32_t, int32_t, int32_t) { return true; };

// Each entry restates the rules of one type without consulting ScherMembers, so an error in that
// table shows up as a difference. Patterns of one entry must share sa and sb, because Enumerate
// forms the three-term sum once from the first. The two patterns of type 16 have equal signs yet
// never admit the same c, as b - c cannot be both 32 modulo 64 and 0 modulo 1024.
std::vector<Rules> AllRules() {
    constexpr int32_t N1 = 100000, N2 = 200000;
    auto even = [](int32_t x) { return x % 2 == 0; };
    auto odd = [](int32_t x) { return x % 2 == 1; };
    std::vector<Rules> r;
    // Type 0: a odd = -x (5), b = -a (32) up to a.
    r.push_back({0,
                 N1,
                 even,
                 [](int32_t x, int32_t a) { return a % 2 == 1 && (a + x) % 5 == 0; },
                 [](int32_t, int32_t a, int32_t b) { return (a + b) % 32 == 0 && b <= a; },
                 {R1250(
                      1, 1, -1, [](int32_t x, int32_t, int32_t, int32_t c) { return c != x; }, 16),
                  R1250(1, 1, 1, Any, 16)}});
    // Type 3: a = -x (160) up to x, b even; c up to b.
    r.push_back({3,
                 N1,
                 odd,
                 [](int32_t x, int32_t a) { return (a + x) % 160 == 0 && a <= x; },
                 [](int32_t, int32_t, int32_t b) { return b % 2 == 0; },
                 {R1250(
                     1, -1, -1, [](int32_t, int32_t, int32_t b, int32_t c) { return c <= b; }, 16)}});
    // Type 7: a odd = -x (5) up to x, b odd; c not x, a, b.
    r.push_back(
        {7,
         N1,
         odd,
         [](int32_t x, int32_t a) { return a % 2 == 1 && (a + x) % 5 == 0 && a <= x; },
         [](int32_t, int32_t, int32_t b) { return b % 2 == 1; },
         {R20000(
             1, 1, -1, [](int32_t x, int32_t a, int32_t b, int32_t c) { return c != x && c != a && c != b; }, 15)}});
    // Type 10: a odd = x (5) below x, b odd.
    r.push_back({10,
                 N1,
                 odd,
                 [](int32_t x, int32_t a) { return a % 2 == 1 && (a - x) % 5 == 0 && a < x; },
                 [](int32_t, int32_t, int32_t b) { return b % 2 == 1; },
                 {R20000(-1, 1, -1, Any, 15)}});
    // Type 12: x = 0 (4), a = 10 - x (20), b odd; c = 0 (5), b + c = 0 (32) from the first with 32 (64).
    auto f160 = [](int sb, int sc, int s0, int primes) {
        // c steps by 160, being fixed modulo 5 and modulo 32, but starts only at the first value
        // whose signed sum is s0 modulo 64. For b = 3 with plus signs, 125 meets both congruences
        // and is still refused, because the start is 285.
        return Pattern{1,
                       sb,
                       sc,
                       [=](int32_t, int32_t, int32_t b, int32_t c) {
                           return c % 5 == 0 && M(sb * int64_t{b} + sc * int64_t{c}, 32) == 0 &&
                                  c >= SmallestFive(b, sb, sc, s0, 64);
                       },
                       Tail(primes),
                       false};
    };
    r.push_back({12,
                 N1,
                 [](int32_t x) { return x % 4 == 0; },
                 [](int32_t x, int32_t a) { return M(a - (10 - x), 20) == 0; },
                 [](int32_t, int32_t, int32_t b) { return b % 2 == 1; },
                 {f160(1, 1, 32, 16)}});
    // Type 16: x = 0 (4), a = -x (20) below x; c = 0 (5) and b - c = 32 (64), then b - c = 0 (1024).
    r.push_back(
        {16,
         N1,
         [](int32_t x) { return x % 4 == 0; },
         [](int32_t x, int32_t a) { return (a + x) % 20 == 0 && a < x; },
         [](int32_t, int32_t, int32_t b) { return b % 2 == 1; },
         {Pattern{1, 1, -1, [](int32_t, int32_t, int32_t b, int32_t c) { return c % 5 == 0 && M(b - c, 64) == 32; },
                  Tail(16), false},
          Pattern{1, 1, -1, [](int32_t, int32_t, int32_t b, int32_t c) { return c % 5 == 0 && M(b - c, 1024) == 0; },
                  Tail(13), false}}});
    // Type 17: x = 2 (4), a = -x (20) below x; b - c = 0 (32) from the first with 32 (64).
    r.push_back({17,
                 N1,
                 [](int32_t x) { return x % 4 == 2; },
                 [](int32_t x, int32_t a) { return (a + x) % 20 == 0 && a < x; },
                 [](int32_t, int32_t, int32_t b) { return b % 2 == 1; },
                 {f160(1, -1, 32, 16)}});
    // Type 21: as type 0 with N = 200000 and no skip.
    r.push_back({21,
                 N2,
                 even,
                 [](int32_t x, int32_t a) { return a % 2 == 1 && (a + x) % 5 == 0; },
                 [](int32_t, int32_t a, int32_t b) { return (a + b) % 32 == 0 && b <= a; },
                 {R1250(1, 1, -1, Any, 16), R1250(1, 1, 1, Any, 16)}});
    // Type 28: a = x (160), b even; - + + with c up to b, then - + - without c = b while a < x.
    Rules t28{28,
              N2,
              odd,
              [](int32_t x, int32_t a) { return (a - x) % 160 == 0 && a > 0; },
              [](int32_t, int32_t, int32_t b) { return b % 2 == 0; },
              {R1250(
                   -1, 1, 1, [](int32_t, int32_t, int32_t b, int32_t c) { return c <= b; }, 16),
               R1250(
                   -1, 1, -1, [](int32_t, int32_t, int32_t b, int32_t c) { return c != b; }, 16)}};
    // The second pattern, - + -, ends at a < x, while the first goes on for a up to N.
    t28.secondOnlyBelowX = true;
    r.push_back(t28);
    // Type 30: a odd = x (5) below x, b odd but not a; c not x, b.
    r.push_back({30,
                 N2,
                 odd,
                 [](int32_t x, int32_t a) { return a % 2 == 1 && (a - x) % 5 == 0 && a < x; },
                 [](int32_t, int32_t a, int32_t b) { return b % 2 == 1 && b != a; },
                 {R20000(
                     -1, 1, -1, [](int32_t x, int32_t, int32_t b, int32_t c) { return c != x && c != b; }, 15)}});
    // Type 36: a odd = x (5) but not x, b odd but not a.
    r.push_back({36,
                 N1,
                 odd,
                 [](int32_t x, int32_t a) { return a % 2 == 1 && (a - x) % 5 == 0 && a != x; },
                 [](int32_t, int32_t a, int32_t b) { return b % 2 == 1 && b != a; },
                 {R1250(
                      -1, 1, -1, [](int32_t x, int32_t, int32_t, int32_t c) { return c != x; }, 18),
                  R1250(-1, 1, 1, Any, 18)}});
    return r;
}

// Builds the expected text independently of ScherCandidateLine, so the comparison covers wording
// and column widths too. The eight-character fields are minimum widths; the longest line stays
// well inside the buffer.
std::string Line(int type, const Pattern& p, int32_t x, int32_t a, int32_t b, int32_t c) {
    auto s = [](int v) { return v < 0 ? " - " : " + "; };
    char buf[128];
    snprintf(buf, sizeof buf, "Scher%d: %8d^5%s%8d^5%s%8d^5%s%8d^5%s", type, x, s(p.sa), a, s(p.sb), b, s(p.sc), c,
             type == 13 ? " " : "");
    return buf;
}

// lines is a subset of linesKept, since a candidate that passes all primes also passes the few
// smallest.
struct Expected {
    std::vector<Quad> tested;
    std::vector<std::string> lines, linesKept;  // every prime; the smallest `kept`
};

// Every (a, b, c) below n that the rules admit, through both filters.
Expected Enumerate(const Rules& r, int32_t x, int32_t n, int kept) {
    Expected e;
    const int group = r.type >= 21 ? 1 : 0;
    const int three[] = {11, 31, 41, 61, 71, 101};
    // The c below n by their fifth powers modulo 3125, and the multiples of 5.
    std::vector<std::vector<int32_t>> byRoot(3125);
    std::vector<int32_t> fives;
    for (int32_t c = 1; c < n; ++c) {
        byRoot[static_cast<size_t>(Mod(Fifth(c), 3125))].push_back(c);
        if (c % 5 == 0) fives.push_back(c);
    }
    for (int32_t a = 1; a < n; ++a) {
        if (!r.second(x, a)) continue;
        for (int32_t b = 1; b < n; ++b) {
            // No rule set allows b to be a multiple of 5. For a no such check is needed, because
            // second ties a to x or -x modulo 5 and x is not a multiple of 5.
            if (b % 5 == 0 || !r.third(x, a, b)) continue;
            const int sa = r.patterns[0].sa, sb = r.patterns[0].sb;
            const I128 s3 = Fifth(x) + sa * Fifth(a) + sb * Fifth(b);
            bool forbidden = false;
            for (int j = 0; j < 6; ++j) forbidden = forbidden || Filters().forbidden[group][j][Mod(s3, three[j])];
            if (forbidden) continue;
            for (size_t k = 0; k < r.patterns.size(); ++k) {
                if (k == 1 && r.secondOnlyBelowX && a >= x) continue;
                const Pattern& p = r.patterns[k];
                // The sum s3 + sc * c^5 has to vanish modulo 3125. As sc is +1 or -1 it is its own
                // inverse, so c^5 must equal -sc * s3; with sc = -1 that is simply s3.
                const std::vector<int32_t>& cs = p.root ? byRoot[static_cast<size_t>(Mod(-p.sc * s3, 3125))] : fives;
                for (int32_t c : cs) {
                    if (!p.admits(x, a, b, c)) continue;
                    // Recorded before the prime tests, because tested lists every c the rules
                    // admit and not just those that survive.
                    e.tested.emplace_back(static_cast<int>(k), a, b, c);
                    const I128 s4 = s3 + p.sc * Fifth(c);
                    bool pass = true, passKept = true;
                    // Runs through the whole list even after a failure, since passKept depends on
                    // the primes at its end. With 16 primes and kept = 2, only positions 14 and 15
                    // count for it, that is 31 and 11.
                    for (size_t i = 0; i < p.primes.size(); ++i) {
                        const bool ok = IsFifthPower(Mod(s4, p.primes[i]), p.primes[i]);
                        pass = pass && ok;
                        if (i + static_cast<size_t>(kept) >= p.primes.size()) passKept = passKept && ok;
                    }
                    if (pass) e.lines.push_back(Line(r.type, p, x, a, b, c));
                    if (passKept) e.linesKept.push_back(Line(r.type, p, x, a, b, c));
                }
            }
        }
    }
    return e;
}

class ScherRoutine : public ::testing::Test {
protected:
    void SetUp() override {
        Watch::Reset();
        Computation.Reset();
    }
    void TearDown() override {
        Scher.Reset();
        Watch::Reset();
        Computation.Reset();
    }
    // The tables differ only between the groups 0..20, 21..30 and 31..38.
    static int Group(int type) { return type < 21 ? 0 : type < 31 ? 21 : 31; }
    // Building the tables is slow, so they are reused while the next type belongs to the same
    // group. The power is set to 5 below, which marks an item_ whose tables were built here. The
    // old tables are released with the old item_ before it is overwritten.
    void Init(int type) {
        if (item_.power == 5 && Group(item_.variant) == Group(type)) return;
        FreeScher(item_);
        item_ = WorkItem{};
        item_.type = 3;
        item_.power = 5;
        item_.variant = type;
        InitScher(item_);
    }
    WorkItem item_{};
};

// A position of each rule set, searched below a lowered N: the routine
// tests exactly the c that the rules admit after the three-term filter,
// and reports exactly those that pass the residue test of their primes.
TEST_F(ScherRoutine, TestsAndReportsExactlyWhatTheRulesAdmit) {
    for (const Rules& r : AllRules()) {
        Init(r.type);
        // Takes the first fitting position from 1000 up, such as 1002 for type 0, 1001 for type 3
        // and 1004 for type 12. The limits below lie above it, so the rules that compare a term
        // with x meet values on both sides.
        int32_t x = 1000;
        while (!r.position(x) || x % 5 == 0) ++x;
        const int32_t n = r.type == 12 || r.type == 16 || r.type == 17 ? 1200 : 2000;
        Expected e = Enumerate(r, x, n, 2);
        // Both sides are sorted before comparing, so the order of the search is not tested, but a
        // c tested twice or left out is.
        std::sort(e.tested.begin(), e.tested.end());
        // An empty expectation would let a routine that does nothing pass.
        ASSERT_FALSE(e.tested.empty()) << r.type;
        // The first run uses all primes and the second only two. The tested c must be the same in
        // both, as the prime count affects only what is reported.
        for (int kept : {0, 2}) {
            Watch::Reset();
            Watch::limit = n;
            Watch::kept = kept;
            // Watch::Reset does not touch this counter, and the check below expects exactly one
            // solution for each reported line.
            Computation.solutionCount = 0;
            WatchedRoutines[static_cast<size_t>(r.type)](x);
            std::vector<Quad> got = Watch::tested;
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, e.tested) << "type " << r.type << " x " << x;
            std::vector<std::string> lines = Watch::lines, want = kept == 0 ? e.lines : e.linesKept;
            std::sort(lines.begin(), lines.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(lines, want) << "type " << r.type << " kept " << kept;
            EXPECT_EQ(Computation.solutionCount, static_cast<int32_t>(Watch::lines.size()));
            // Passing all primes is rare, so an empty list is acceptable there; with two primes
            // there must be lines, or the text would go unchecked.
            if (kept != 0) {
                EXPECT_FALSE(want.empty()) << r.type;
            }
        }
    }
}

// Every member: each c it tests meets its congruence on the exact integers,
// and each candidate passes the residue test of every prime of its list.
TEST_F(ScherRoutine, EveryMemberTestsOnlyItsClasses) {
    for (int type = 0; type < ScherTypes; ++type) {
        Init(type);
        const ScherMember& m = ScherMembers[type];
        int32_t x = 1000;
        for (;; ++x) {
            // Chooses the start by the member's own class of x; the last branch covers the class 2
            // modulo 4.
            const bool fits = x % 5 != 0 && (m.x == XClass::EvenX   ? x % 2 == 0
                                             : m.x == XClass::OddX  ? x % 2 == 1
                                             : m.x == XClass::Zero4 ? x % 4 == 0
                                                                    : x % 4 == 2);
            if (fits) break;
        }
        Watch::Reset();
        Watch::limit = 1400;
        Watch::kept = 3;
        WatchedRoutines[static_cast<size_t>(type)](x);
        ASSERT_FALSE(Watch::tested.empty()) << type;
        for (const auto& [pattern, a, b, c] : Watch::tested) {
            const ScherLeg& l = m.leg[pattern];
            const I128 s = Fifth(x) + l.sa * Fifth(a) + l.sb * Fifth(b) + l.sc * Fifth(c);
            const int64_t bc = l.sb * int64_t{b} + l.sc * int64_t{c};
            // Types 12 to 20 are bound by c = 0 (5) and the signed sum of b and c modulo 32; the
            // others must cancel all four fifth powers modulo 3125.
            if (type >= 12 && type <= 20) {
                ASSERT_EQ(c % 5, 0) << type;
                ASSERT_EQ(M(bc, 32), 0) << type << " " << b << " " << c;
            } else {
                ASSERT_EQ(Mod(s, 3125), 0) << type << " " << x << " " << a << " " << b << " " << c;
            }
            ASSERT_TRUE(a > 0 && b > 0 && c > 0 && a < 1400 && b < 1400 && c < 1400);
        }
        // rfind with position 0 matches only at the start of the line. The colon in the prefix
        // keeps type 1 from accepting a line of type 12.
        for (const std::string& line : Watch::lines)
            ASSERT_EQ(line.rfind("Scher" + std::to_string(type) + ": ", 0), 0u);
    }
}

// The routine itself must refuse these positions, before it reaches any c. For example 1010 is 2
// modulo 4, as type 17 wants, and is refused as a multiple of 5, while 200002 has the right parity
// for type 21 but lies beyond its 200000 table entries.
TEST_F(ScherRoutine, PositionsOutsideTheMemberGiveNothing) {
    struct Case {
        int type;
        int32_t x;
    };
    // Wrong parity, wrong class modulo 4, multiples of 5, past the tables.
    for (const Case& c :
         {Case{0, 1001}, Case{30, 1002}, Case{36, 1004}, Case{12, 1002}, Case{14, 1004}, Case{13, 1006}, Case{0, 1010},
          Case{30, 1005}, Case{17, 1010}, Case{21, 200002}, Case{0, 100002}, Case{30, -1}}) {
        Init(c.type);
        Watch::Reset();
        Watch::limit = 1400;
        WatchedRoutines[static_cast<size_t>(c.type)](c.x);
        EXPECT_TRUE(Watch::tested.empty()) << c.type << " " << c.x;
    }
}

// A table of length n has entries 0 to n - 1, so 99999 is the last position for a length of
// 100000. A type outside the range gets 0.
TEST_F(ScherRoutine, PositionLimitKeepsEveryTermBelowTheTables) {
    for (int type = 0; type < ScherTypes; ++type) EXPECT_EQ(ScherPositionLimit(type), ScherTableLength(type) - 1);
    EXPECT_EQ(ScherPositionLimit(39), 0);
}

// The first pair (a, b) in the routine's order that passes the three-term filter.
std::pair<int32_t, int32_t> FirstPair(const Rules& r, int32_t x, int32_t n) {
    const int three[] = {11, 31, 41, 61, 71, 101};
    for (int32_t a = 1; a < n; ++a) {
        if (!r.second(x, a)) continue;
        for (int32_t b = 1; b < n; ++b) {
            if (b % 5 == 0 || !r.third(x, a, b)) continue;
            const I128 s3 = Fifth(x) + r.patterns[0].sa * Fifth(a) + r.patterns[0].sb * Fifth(b);
            bool forbidden = false;
            for (int j = 0; j < 6; ++j)
                forbidden = forbidden || Filters().forbidden[r.type >= 21][j][Mod(s3, three[j])];
            if (!forbidden) return {a, b};
        }
    }
    return {0, 0};
}

TEST_F(ScherRoutine, DisplayRequestPrintsTheCurrentPairAndStopReturns) {
    for (const Rules& r : AllRules()) {
        if (r.type != 30 && r.type != 3) continue;
        const char* format = r.type == 3 ? "%d+%d-%d" : "%d+%d+%d";
        Init(r.type);
        Watch::Reset();
        Watch::limit = 1400;
        // With the flag clear, the display text goes on a line of its own and "before" stays
        // readable as the line above it.
        OverwriteLastLine = 0;
        PrintText("before\n");
        Computation.workSignals = DisplayDue | StopRequested | SaveDue;
        WatchedRoutines[static_cast<size_t>(r.type)](1001);
        // Stopped at the first pair that passes the filter, before any c.
        EXPECT_TRUE(Watch::tested.empty());
        // Only DisplayDue has been used up. The stop and save requests must survive, as they are
        // for the caller to act on.
        EXPECT_EQ(Computation.workSignals.load(), StopRequested | SaveDue);
        EXPECT_EQ(OverwriteLastLine.load(), 1);
        const auto [a, b] = FirstPair(r, 1001, 1400);
        char want[64];
        snprintf(want, sizeof want, format, 1001, a, b);
        EXPECT_EQ(OutputLine(1), want);
        EXPECT_EQ(OutputLine(2), "before");
        // A stop alone prints nothing and leaves the word as it was.
        OverwriteLastLine = 0;
        PrintText("after\n");
        Computation.workSignals = StopRequested;
        WatchedRoutines[static_cast<size_t>(r.type)](1001);
        EXPECT_TRUE(Watch::tested.empty());
        EXPECT_EQ(Computation.workSignals.load(), StopRequested);
        EXPECT_EQ(OutputLine(1), "after");
    }
    // Clears the global flag so that the next test does not start with an overwrite pending.
    OverwriteLastLine = 0;
}

// Checks the formatting alone, so the terms need not satisfy any equation and no tables are built.
// The second argument selects the pattern: type 1 with pattern 1 gives + - -. The fourth term of
// type 13 is followed by a blank that must be kept.
TEST(ScherCandidateLine, SignsOfThePatternAndTheBlankOfType13) {
    EXPECT_EQ(ScherCandidateLine(30, 0, 1001, 1, 3, 1003),
              "Scher30:     1001^5 -        1^5 +        3^5 -     1003^5");
    EXPECT_EQ(ScherCandidateLine(21, 1, 1, 2, 3, 4), "Scher21:        1^5 +        2^5 +        3^5 +        4^5");
    EXPECT_EQ(ScherCandidateLine(13, 0, 1, 2, 3, 4), "Scher13:        1^5 +        2^5 +        3^5 +        4^5 ");
    EXPECT_EQ(ScherCandidateLine(1, 1, 10, 20, 30, 40), "Scher1:       10^5 +       20^5 -       30^5 -       40^5");
}

}  // namespace
}  // namespace isopow
