// Counting the representations of a sum against plain enumeration, the
// lines of the known cases, and the sum-counting thread.
#include "check/sumcount.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/compute.h"
#include "core/format.h"
#include "core/output.h"
#include "tests/support/corefixture.h"

namespace isopow::test {
namespace {

using U128 = unsigned __int128;

// Collects the digits from the lowest up and returns them reversed. The loop tests at its end, so
// 0 gives "0" and not an empty string.
std::string Decimal(U128 v) {
    std::string s;
    do {
        s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return std::string(s.rbegin(), s.rend());
}

// x^k, or nothing past 128 bits.
std::optional<U128> Pow(uint32_t x, int k) {
    U128 p = 1;
    for (int i = 0; i < k; ++i) {
        // Tested before the multiplication, since an unsigned product would wrap unnoticed; x = 0
        // is left out because it would be the divisor.
        if (x != 0 && p > ~U128{0} / x) return std::nullopt;
        p *= x;
    }
    return p;
}

// A plain non-negative big number for the pair comparison.
struct Big {
    // Words of 32 bits, lowest first, without zero words at the top; zero is the empty vector. The
    // comparison below is a plain vector comparison, so it holds only between trimmed numbers.
    std::vector<uint32_t> w;
    void Add(const Big& o) {
        // One word more than the longer operand takes the last carry; Trim removes it again when
        // it stays zero.
        w.resize(std::max(w.size(), o.w.size()) + 1, 0);
        uint64_t carry = 0;
        for (size_t i = 0; i < w.size(); ++i) {
            const uint64_t s = uint64_t{w[i]} + (i < o.w.size() ? o.w[i] : 0) + carry;
            w[i] = static_cast<uint32_t>(s);
            carry = s >> 32;
        }
        Trim();
    }
    void Trim() {
        while (!w.empty() && w.back() == 0) w.pop_back();
    }
    size_t Bits() const {
        if (w.empty()) return 0;
        return 32 * (w.size() - 1) + (32 - static_cast<size_t>(__builtin_clz(w.back())));
    }
    bool operator==(const Big& o) const { return w == o.w; }
};

// x^t, or nothing at 2^256 and above.
std::optional<Big> BigPow(uint32_t x, int t) {
    Big p{{1}};
    for (int i = 0; i < t; ++i) {
        uint64_t carry = 0;
        for (uint32_t& word : p.w) {
            const uint64_t v = uint64_t{word} * x + carry;
            word = static_cast<uint32_t>(v);
            carry = v >> 32;
        }
        if (carry) p.w.push_back(static_cast<uint32_t>(carry));
        p.Trim();
        // Tested after every factor, so p never grows more than one word past the limit.
        if (p.Bits() > 256) return std::nullopt;
    }
    return p;
}

// Every non-increasing list of at most m positive bases whose k-th powers
// add up to s, in decreasing order of the first base, then the second, ...
void Representations(U128 s, int k, int m, uint32_t top, std::vector<uint32_t>& path,
                     std::vector<std::vector<uint32_t>>& out) {
    // Tries each base as the next term and recurses for the rest with that base as the new top,
    // which keeps the lists non-increasing and free of permutations. For 1729 with k = 3 and m =
    // 2, base 12 leaves 1 and finds 12+1, base 10 leaves 729 and finds 10+9, and base 9 ends the
    // loop because 729 is below 865, half the sum rounded up.
    for (uint32_t x = top; x >= 1; --x) {
        const auto p = Pow(x, k);
        if (!p || *p > s) continue;
        // The terms left, none above x, cannot reach s.
        const U128 left = static_cast<U128>(m - static_cast<int>(path.size()));
        // The quotient is rounded up: the largest of the remaining terms must have at least the
        // average power. Smaller bases only fall further short, hence break, whereas a power above
        // s is merely skipped. The divisor is at least 1, as the recursion below happens only
        // while the path has fewer than m terms.
        if (*p < s / left + (s % left != 0)) break;
        path.push_back(x);
        if (*p == s)
            out.push_back(path);
        else if (static_cast<int>(path.size()) < m)
            Representations(s - *p, k, m, x, path, out);
        path.pop_back();
    }
}

// Writes equal neighbours as one base with its count, so 5, 5 becomes "5*2" and 7, 1 becomes
// "7+1". The bases must already be sorted for equal ones to meet.
std::string Runs(const std::vector<uint32_t>& bases) {
    std::string out;
    for (size_t i = 0; i < bases.size();) {
        size_t end = i + 1;
        while (end < bases.size() && bases[end] == bases[i]) ++end;
        if (i) out += '+';
        out += std::to_string(bases[i]);
        if (end - i > 1) out += Format("*%zu", end - i);
        i = end;
    }
    return out;
}

// The lines a count prints, from the enumeration above.
std::vector<std::string> Expected(U128 s, int k, int m) {
    // Ends as the largest base whose power is at most s, or 1 for s = 0; a power past 128 bits
    // ends the search too.
    uint32_t top = 1;
    while (Pow(top + 1, k) && *Pow(top + 1, k) <= s) ++top;
    std::vector<std::vector<uint32_t>> reps;
    std::vector<uint32_t> path;
    if (s != 0) Representations(s, k, m, top, path, reps);
    std::vector<std::string> lines;
    std::vector<std::vector<uint32_t>> kept;
    for (const auto& r : reps) {
        lines.push_back(Decimal(s) + '=' + Runs(r));
        // From the eleventh way on, each one adds its own line and then the notice, but stays out
        // of kept. The "Found" line and the pairs below therefore cover ten ways at most.
        if (kept.size() == 10)
            lines.push_back("Unable to verify: more than 10 sums found !!!");
        else
            kept.push_back(r);
    }
    lines.push_back(Format("Found %zu sums of %s with %d terms", kept.size(), Decimal(s).c_str(), m));
    // Pairs are compared at all exponents from 1 to k^2 - 1, not at k alone. The exponent is the
    // outermost loop and so sets the order of the lines: first by t, then by the two indexes.
    for (int t = 1; t <= k * k - 1; ++t) {
        for (size_t i = 0; i < kept.size(); ++i) {
            for (size_t j = i + 1; j < kept.size(); ++j) {
                Big left, right;
                bool fits = true;
                for (uint32_t x : kept[i])
                    if (auto p = BigPow(x, t))
                        left.Add(*p);
                    else
                        fits = false;
                for (uint32_t y : kept[j])
                    if (auto p = BigPow(y, t))
                        right.Add(*p);
                    else
                        fits = false;
                // Leaving the whole inner loop loses no pair. The ways come in decreasing order of
                // their first base, so if the powers of way i fit, those of each later way j fit
                // as well; a misfit thus comes from way i, which no other j can mend.
                if (!fits) break;
                if (!(left == right)) continue;
                // Starts at 0 because gcd(0, x) is x. It runs over the bases of both sides, so a
                // factor is reported only when the whole identity can be divided by it, as 2 in
                // 24+2=20+18.
                uint32_t g = 0;
                std::string line = Format("(%d,%zu,%zu) ", t, kept[i].size(), kept[j].size());
                for (size_t b = 0; b < kept[i].size(); ++b) {
                    line += Format(b ? "+%u" : "%u", kept[i][b]);
                    g = std::gcd(g, kept[i][b]);
                }
                line += "=";
                for (size_t b = 0; b < kept[j].size(); ++b) {
                    line += Format(b ? "+%u" : "%u", kept[j][b]);
                    g = std::gcd(g, kept[j][b]);
                }
                if (g != 1) line += Format(" (divisible by %u)", g);
                lines.push_back(line);
            }
        }
    }
    return lines;
}

const std::string NotRecorded =
    "A result could not be recorded (disk full?): the computation stops, its work line is kept.";

// Runs counts directly on the test's thread, without StartSumCount, and returns the lines that the
// frontend received for that one count.
class SumCountTest : public CoreTest {
protected:
    std::vector<std::string> Count(int k, int m, U128 s) {
        frontend.lines.clear();
        SumCount.power = k;
        SumCount.terms = m;
        // The sum is handed over as four 32-bit words, lowest first: 2^32 becomes 0, 1, 0, 0.
        for (int i = 0; i < 4; ++i) SumCount.value[i] = static_cast<uint32_t>(s >> (32 * i));
        Computation.searchError = 0;
        CountSums();
        std::vector<std::string> lines = frontend.Lines();
        return lines;
    }
    // As Count, but the powers come from the caller's table.
    std::vector<std::string> CountFrom(int k, int m, U128 s, const PowerTableView& table) {
        frontend.lines.clear();
        SumCount.power = k;
        SumCount.terms = m;
        for (int i = 0; i < 4; ++i) SumCount.value[i] = static_cast<uint32_t>(s >> (32 * i));
        Computation.searchError = 0;
        CountSumsFrom(table);
        return frontend.Lines();
    }
};

TEST_F(SumCountTest, KnownSumsPrintTheirRepresentationsThenThePairs) {
    struct Case {
        int k, m;
        U128 s;
        std::vector<std::string> lines;
    };
    // The cases for 25 and 61 pair ways of different lengths, and the one for 50 shows both
    // notations: a repeated base is "5*2" in its sum line but "5+5" in the pair line.
    const Case cases[] = {
        {3, 2, 1729, {"1729=12+1", "1729=10+9", "Found 2 sums of 1729 with 2 terms", "(3,2,2) 12+1=10+9"}},
        {2, 2, 25, {"25=5", "25=4+3", "Found 2 sums of 25 with 2 terms", "(2,1,2) 5=4+3"}},
        {2, 3, 61, {"61=6+5", "61=6+4+3", "Found 2 sums of 61 with 3 terms", "(2,2,3) 6+5=6+4+3"}},
        {2, 2, 50, {"50=7+1", "50=5*2", "Found 2 sums of 50 with 2 terms", "(2,2,2) 7+1=5+5"}},
        {2, 2, 0, {"Found 0 sums of 0 with 2 terms"}},
        {5,
         4,
         U128{61917364224},
         {"61917364224=144", "61917364224=133+110+84+27", "Found 2 sums of 61917364224 with 4 terms",
          "(5,1,4) 144=133+110+84+27"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Count(c.k, c.m, c.s), c.lines) << Decimal(c.s);
        EXPECT_EQ(Computation.searchError, 0);
        // No table may be left behind by a count, not even by one that found nothing.
        EXPECT_EQ(SumCount.powers, nullptr);
    }
    // The lines also go to the results file.
    const std::string results = Read("SOLUTION.TXT");
    // Lines in the results file end in CR LF, unlike those the frontend gets.
    EXPECT_NE(results.find("1729=10+9\r\n"), std::string::npos) << results;
    EXPECT_NE(results.find("(2,2,2) 7+1=5+5\r\n"), std::string::npos) << results;
}

TEST_F(SumCountTest, ALineTheResultsFileDoesNotTakeStopsTheComputation) {
    // On Linux /dev/full can be opened, but every write to it fails as on a full disk. Each line
    // then brings its own error message, while the notice that the computation stops comes once,
    // after the first.
    ASSERT_EQ(::symlink("/dev/full", dir.File("SOLUTION.TXT").c_str()), 0);
    // The lines are shown all the same.
    EXPECT_EQ(Count(3, 2, 1729),
              (std::vector<std::string>{"1729=12+1", "Error writing the results file.", NotRecorded, "1729=10+9",
                                        "Error writing the results file.", "Found 2 sums of 1729 with 2 terms",
                                        "Error writing the results file.", "(3,2,2) 12+1=10+9",
                                        "Error writing the results file."}));
    EXPECT_TRUE(RecordFailureLatched());
    EXPECT_NE(Computation.workSignals.load() & StopRequested, 0u);
}

TEST_F(SumCountTest, AgreesWithPlainEnumeration) {
    // A fixed seed makes every run check the same requests.
    std::mt19937_64 random(20261219);
    std::vector<std::tuple<int, int, U128>> requests;
    // Small sums of every kind, many with several representations.
    for (int k = 2; k <= 4; ++k)
        for (int m = 1; m <= 4; ++m)
            for (int i = 0; i < 12; ++i) requests.emplace_back(k, m, U128{random() % (k == 2 ? 3000u : 200000u)});
    // Sums made of random terms, up to just below 2^127 (bases up to a few
    // hundred).
    for (int k : {16, 20, 25, 32}) {
        for (int i = 0; i < 3; ++i) {
            const int m = 2 + static_cast<int>(random() % 3);
            // Keeps the sum within 2^127 by giving each of the m terms at most 2^127 / m. For k =
            // 16 and m = 2 the limit is about 234.7, so the bases drawn are 1 to 234.
            const double limit = std::pow(2.0, 127.0 / k) / std::pow(m, 1.0 / k);
            U128 s = 0;
            for (int t = 0; t < m; ++t)
                s += *Pow(1 + static_cast<uint32_t>(random() % static_cast<uint64_t>(limit)), k);
            requests.emplace_back(k, m, s);
        }
    }
    requests.emplace_back(16, 3, (U128{1} << 127) - 1);
    requests.emplace_back(4, 3, *Pow(1000, 4) + *Pow(400, 4));
    // 87539319 is the smallest number that is a sum of two positive cubes in three ways, so it has
    // several pairs to compare.
    requests.emplace_back(3, 2, U128{87539319});
    size_t representations = 0;
    for (const auto& [k, m, s] : requests) {
        const std::vector<std::string> expected = Expected(s, k, m);
        representations += expected.size();
        EXPECT_EQ(Count(k, m, s), expected) << k << " " << m << " " << Decimal(s);
    }
    // Guards against requests that hardly have any sums. The total counts all expected lines, and
    // each of the 159 requests gives at least its "Found" line, so passing 400 takes 242 others.
    EXPECT_GT(representations, 400u);
}

TEST_F(SumCountTest, ACallersTableGivesTheLinesOfTheRunsOwn) {
    struct Case {
        int k, m;
        U128 s;
    };
    const Case cases[] = {{3, 2, 1729},      {3, 2, 87539319}, {2, 3, 61},     {2, 4, 1105},
                          {4, 2, 635318657}, {3, 3, 1000},     {2, 2, 50},     {5, 4, U128{61917364224}},
                          {2, 1, 49},        {3, 2, 0},        {16, 3, 65536}, {4, 3, *Pow(1000, 4) + *Pow(400, 4)}};
    for (const Case& c : cases) {
        const std::vector<std::string> own = Count(c.k, c.m, c.s);
        // The bases the sum needs: those whose power is at most the sum.
        uint32_t needed = 1;
        while (*Pow(needed, c.k) <= c.s) ++needed;
        // Stride 4 packs the entries; stride 5 leaves a word between them.
        for (const size_t stride : {size_t{4}, size_t{5}}) {
            // Enough bases, or one short (then the run makes its own table).
            for (const uint32_t bases : {needed + 3, needed - 1}) {
                SCOPED_TRACE(testing::Message()
                             << c.k << " " << c.m << " " << Decimal(c.s) << " stride " << stride << " bases " << bases);
                // The filler stays in the gap words at stride 5, so a reader that ignored the
                // stride would take it for part of a power and lose sums.
                std::vector<uint32_t> table(stride * bases, 0xDEADBEEFu);
                for (uint32_t x = 0; x < bases; ++x)
                    for (int i = 0; i < 4; ++i) table[stride * x + i] = static_cast<uint32_t>(*Pow(x, c.k) >> (32 * i));
                EXPECT_EQ(CountFrom(c.k, c.m, c.s, {table.data(), stride, bases}), own);
                EXPECT_EQ(Computation.searchError, 0);
                EXPECT_EQ(SumCount.powers, nullptr);
            }
        }
    }
    // The caller's table is the one read: a wrong power there loses a way.
    std::vector<uint32_t> wrong(4 * 13);
    // Base 9 gets 1000 instead of 729, so 10+9 no longer adds up to 1729 while 12+1 still does.
    // The 13 bases 0 to 12 are just enough; with a table of its own the run would find both ways.
    for (uint32_t x = 0; x < 13; ++x) wrong[4 * x] = x == 9 ? 1000 : x * x * x;
    EXPECT_EQ(CountFrom(3, 2, 1729, {wrong.data(), 4, 13}),
              (std::vector<std::string>{"1729=12+1", "Found 1 sums of 1729 with 2 terms"}));
}

TEST_F(SumCountTest, AnEleventhRepresentationIsPrintedButNeitherKeptNorCompared) {
    // The first sum of at most four squares with more than ten ways.
    const std::string unable = "Unable to verify: more than 10 sums found !!!";
    U128 s = 1;
    for (;; ++s) {
        const auto lines = Expected(s, 2, 4);
        if (std::find(lines.begin(), lines.end(), unable) != lines.end()) break;
    }
    const std::vector<std::string> lines = Count(2, 4, s);
    EXPECT_EQ(lines, Expected(s, 2, 4));
    // Ten kept ways, the eleventh, the notice and the "Found" line make 13, and the indexes below
    // rely on exactly eleven ways: a twelfth would push the "Found" line two places down.
    ASSERT_GE(lines.size(), 13u);
    EXPECT_EQ(lines[10].substr(0, lines[10].find('=')), Decimal(s));  // the eleventh way, then why it is left out
    EXPECT_EQ(lines[11], unable);
    EXPECT_EQ(lines[12], "Found 10 sums of " + Decimal(s) + " with 4 terms");
}

TEST_F(SumCountTest, RequestsOutsideTheSizesAreRefusedWithTheirReason) {
    // An empty text reads as zero, and reading ends at the first character that is not a digit.
    // 2^128 - 1 fills all four words; one more is refused.
    EXPECT_EQ(ReadSum(""), (std::array<uint32_t, 4>{}));
    EXPECT_EQ(ReadSum("1729x5"), (std::array<uint32_t, 4>{1729, 0, 0, 0}));
    EXPECT_EQ(ReadSum("340282366920938463463374607431768211455"), (std::array<uint32_t, 4>{~0u, ~0u, ~0u, ~0u}));
    EXPECT_EQ(ReadSum("340282366920938463463374607431768211456"), std::nullopt);
    struct Case {
        int k, m;
        const char* sum;
        const char* reason;  // a word of the reason, or nullptr when accepted
    };
    const Case cases[] = {
        {1, 2, "5", "power"},
        {2, 0, "5", "terms"},
        {2, 256, "5", "terms"},
        {2, 255, "5", nullptr},
        {2, 2, "4294967296", nullptr},                                // 2^32: bases up to 65536
        {2, 2, "18446744065119617025", "2^32"},                       // (2^32 - 1)^2: a table of 2^32 bases
        {2, 2, "18446744073709551616", "2^32"},                       // 2^64
        {32, 3, "340282366920938463463374607431768211455", nullptr},  // 16^32 is past 128 bits: bases to 15
        {127, 2, "340282366920938463463374607431768211455", nullptr},
    };
    for (const auto& c : cases) {
        const auto why = CheckSumRequest(c.k, c.m, *ReadSum(c.sum));
        if (c.reason == nullptr) {
            EXPECT_EQ(why, std::nullopt) << c.k << " " << c.m << " " << c.sum;
        } else {
            ASSERT_TRUE(why) << c.k << " " << c.m << " " << c.sum;
            // Only a word of the reason is looked for, so the rest of its wording is free to
            // change.
            EXPECT_NE(why->find(c.reason), std::string::npos) << *why;
        }
    }
}

// Holds the timer thread at its first tick until the test lets it go (at
// most 20 s).
std::atomic<bool> g_timerHeld{false};
// Set by the timer thread to tell the test that it has arrived; g_timerHeld goes the other way and
// lets it leave.
std::atomic<bool> g_timerInTick{false};
void HoldTimer() {
    g_timerInTick = true;
    // A failing ASSERT returns from the test before g_timerHeld is cleared; the deadline frees the
    // timer thread even then.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_timerHeld && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

TEST_F(SumCountTest, TheThreadRunsBesideTheTimerAndIsRefusedWhileAnythingRuns) {
    Computation.timerActive = 1;  // as while a computation runs
    EXPECT_FALSE(StartSumCount(3, 2, "1729"));
    Computation.timerActive = 0;
    // Both flags must be set before the hook is installed and the count started, or the timer
    // could pass its first tick unheld.
    g_timerHeld = true;
    g_timerInTick = false;
    Computation.timerTickWait = HoldTimer;
    EXPECT_TRUE(StartSumCount(3, 2, "1729"));
    ASSERT_TRUE(WaitFor([] { return g_timerInTick.load(); }));
    EXPECT_EQ(Computation.timerActive, 1);
    EXPECT_FALSE(StartSumCount(2, 2, "25"));  // the first one's timer still runs
    g_timerHeld = false;
    // Both threads have to be over: the refusal above came while the timer was held, however soon
    // the short count itself ended.
    ASSERT_TRUE(WaitFor([] { return Computation.sumActive == 0 && Computation.timerActive == 0; }));
    EXPECT_EQ(Computation.workSignals.load(), StopRequested);
    EXPECT_TRUE(frontend.HasLine("(3,2,2) 12+1=10+9"));
    // The refused request must not have run later either.
    EXPECT_FALSE(frontend.HasLine("25=4+3"));
    JoinComputationThreads();
    // Bad requests print why and start nothing.
    EXPECT_FALSE(StartSumCount(1, 2, "25"));
    EXPECT_FALSE(StartSumCount(2, 2, "340282366920938463463374607431768211456"));
    EXPECT_EQ(Computation.sumActive, 0);
}

TEST_F(SumCountTest, ALongCountSaysSoFirstAndAStopEndsIt) {
    // About 4e11 candidates: hours of counting.
    ASSERT_TRUE(StartSumCount(2, 3, "1099511627776"));
    // The sum is 2^40, so its largest base, 1048576, is a way by itself and comes first. Waiting
    // for that line makes sure the stop meets a count already under way.
    ASSERT_TRUE(WaitFor([&] { return frontend.HasLine("1099511627776=1048576"); }));
    EXPECT_TRUE(
        frontend.HasLine("Counting 1099511627776: about 4.3e+11 candidates, which may take hours; a stop ends it."));
    StopComputation();
    ASSERT_TRUE(WaitFor([] { return Computation.sumActive == 0 && Computation.timerActive == 0; }));
    JoinComputationThreads();
    // The number does not depend on when the stop comes. Three squares add up to a multiple of 4
    // only if all are even, so halving leads from 2^40 down to 1, and 1048576 alone is the single
    // way.
    EXPECT_TRUE(frontend.HasLine("Counting stopped: 1 sums of 1099511627776 with 3 terms found so far"));
    EXPECT_NE(Read("SOLUTION.TXT").find("Counting stopped: 1 sums of 1099511627776"), std::string::npos);
    // A short count says nothing beforehand.
    frontend.lines.clear();
    // The comparison covers the complete output, so an opening notice would make it fail.
    EXPECT_EQ(Count(3, 2, 1729), (std::vector<std::string>{"1729=12+1", "1729=10+9",
                                                           "Found 2 sums of 1729 with 2 terms", "(3,2,2) 12+1=10+9"}));
}

}  // namespace
}  // namespace isopow::test
