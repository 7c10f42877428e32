#include "check/verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <ostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/compute.h"
#include "core/contact.h"
#include "core/crc32.h"
#include "core/format.h"
#include "core/output.h"
#include "core/settings.h"
#include "resta/restatypes.h"
#include "resta/solution.h"
#include "resta/state.h"
#include "search/state.h"
#include "tests/support/corefixture.h"

namespace isopow::test {
namespace {

using Terms = std::vector<int32_t>;

// The parts one after the other.
Terms Join(std::initializer_list<Terms> parts) {
    Terms all;
    for (const Terms& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
Terms Repeat(int32_t value, int times) { return Terms(static_cast<size_t>(times), value); }
std::string Repeat(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

class VerifyTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        Computation.searchError = 0;
    }
    void TearDown() override {
        Resta.Reset();
        CoreTest::TearDown();
    }
    // Verifies `terms` (in place) for the power k.
    static const char* Verify(int k, Terms& terms) {
        Computation.searchPower = k;
        return VerifyIdentity(static_cast<int>(terms.size()), terms.data());
    }
    // SOLUTION.TXT ends with these lines.
    void ExpectResultsEndWith(const std::vector<std::string>& lines) {
        std::string tail;
        for (const std::string& l : lines) tail += l + "\r\n";
        const std::string results = Read("SOLUTION.TXT");
        ASSERT_GE(results.size(), tail.size()) << results;
        EXPECT_EQ(results.substr(results.size() - tail.size()), tail);
    }
};

// --- lists that verify ------------------------------------------------------

struct VerifiedCase {
    const char* name;
    int k;
    Terms terms;
    std::string text;
    int32_t last;       // the recomputed last term
    int32_t error = 0;  // Computation.searchError afterwards
};

void PrintTo(const VerifiedCase& c, std::ostream* os) { *os << c.name; }

class VerifiedList : public VerifyTest, public ::testing::WithParamInterface<VerifiedCase> {};

TEST_P(VerifiedList, GivesTheTrueIdentityAndRecomputesTheLastTerm) {
    const VerifiedCase& c = GetParam();
    Terms terms = c.terms;
    const char* text = Verify(c.k, terms);
    ASSERT_NE(text, nullptr) << frontend.Lines().front();
    EXPECT_EQ(std::string(text), c.text);

    Terms expected = c.terms;
    expected.back() = c.last;
    EXPECT_EQ(terms, expected);
    EXPECT_EQ(Computation.searchError, c.error);
    EXPECT_TRUE(frontend.Lines().empty());
}

const VerifiedCase VerifiedCases[] = {
    // The partial sum before the third term holds 2^8 once: every later
    // term is doubled, and the root 45 of what is left becomes 90.
    {"ReducedEightOneEight",
     8,
     {1409, -223, -662, -595, -544, -374, -262, -239, -9},
     "1409=1324+1190+1088+748+524+478+223+90",
     -45},
    // 7 divides 1141, but all seven right terms are prime to 7: no 7^6 is
    // taken out with seven terms to come; 3^6 and then 2^6 are.
    {"SevenTermsToComeKeepTheSeven",
     6,
     {1141, -74, -359, -149, -117, -79, -67, -13},
     "1141=1077+894+702+474+402+234+74",
     -39},
    {"LastTermIsNotRead", 6, {3, 19, 22, -10, -15, -99}, "22+19+3=23+15+10", -23},
    {"LastTermOneTooLarge", 6, {3, 19, 22, -10, -15, -24}, "22+19+3=23+15+10", -23},
    {"CommonDivisor", 6, {6, 38, 44, -20, -30, -46}, "44+38+6=46+30+20 (divisible by 2)", -46},
    {"NoNegativeTerm", 6, {1077, 894, 702, 474, 402, 234, 74, 0}, "1077+894+702+474+402+234+74=1141", -1141},
    // Power 6, one left term: 2^6 is taken out before the first right term.
    {"SixReducesAtTheFirstRightTerm", 6, {2, -1, 5}, "2=2+0 (divisible by 2)", 0},
    // Two left terms: 2^6 + 2^6 is left alone before the first right term
    // and 2^6 is taken out before the second.
    {"SixReducesAtTheSecondRightTermAfterTwoLeft", 6, {2, 2, -2, -1, 9}, "2+2=2+2+0 (divisible by 2)", 0},
    {"SixTakesOutTwoThreeAndSeven", 6, {42, -1, 7}, "42=42+0 (divisible by 42)", 0},
    {"SixTakesOutAFactorRepeatedly", 6, {4, -1, 3}, "4=4+0 (divisible by 4)", 0},
    {"EightTakesOutTwoWith15Left", 8, Join({{2, -1}, Repeat(0, 13), {1}}),
     "2=2" + Repeat("+0", 14) + " (divisible by 2)", 0},
    {"EightTakesOutFiveWith4Left", 8, {5, -1, 0, 0, 1}, "5=5+0+0+0 (divisible by 5)", 0},
    {"TenTakesOutTwoWith7Left", 10, Join({{2, -1}, Repeat(0, 5), {1}}), "2=2" + Repeat("+0", 6) + " (divisible by 2)",
     0},
    {"TenTakesOutElevenWith10Left", 10, Join({{11, -1}, Repeat(0, 8), {1}}),
     "11=11" + Repeat("+0", 9) + " (divisible by 11)", 0},
    // Power 7 is not reduced, which is only refused when a reduction is due.
    {"OddPowerWithoutReduction", 7, {5, 3, -5, -1}, "5+3=5+3", -3},
    // 5^6 - 5^6 leaves a zero accumulator where a reduction is due.
    {"ZeroAccumulatorAtReduction", 6, {5, -5, -3, 3, 9}, "5=5+3+3+0", 0},
    // (2^26)^10 overflows to zero at the last multiplication; the check
    // goes on with that.
    {"PowerOverflowGoesOn", 10, {67108864, 3, -1}, "67108864+3=3", -3, 300},
    {"HundredTerms", 6, Join({Repeat(1, 64), Repeat(0, 35), {7}}), "1" + Repeat("+1", 63) + Repeat("+0", 35) + "=2",
     -2},
};

INSTANTIATE_TEST_SUITE_P(Cases, VerifiedList, ::testing::ValuesIn(VerifiedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- lists that are refused -------------------------------------------------

struct RefusedCase {
    const char* name;
    int k;
    Terms terms;
    std::string message;
    int32_t error = 0;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedList : public VerifyTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedList, PrintsAndLogsWhy) {
    const RefusedCase& c = GetParam();
    Terms terms = c.terms;
    EXPECT_EQ(Verify(c.k, terms), nullptr);
    EXPECT_EQ(frontend.Lines(), std::vector<std::string>{c.message});
    ExpectResultsEndWith({c.message});
    EXPECT_EQ(Computation.searchError, c.error);
    // Only the root step writes into the list.
    if (c.message != "Doesn't sum to zero") {
        EXPECT_EQ(terms, c.terms);
    }
}

const RefusedCase RefusedCases[] = {
    {"NotAnExactPower", 6, {3, 19, 22, -10, -14, -23}, "Doesn't sum to zero"},
    // 1 + 2^6 - 3^6 is negative.
    {"NegativePartialSum", 6, {1, 2, -3, -4}, "Out of precision"},
    {"SumOf2To224", 8, {268435456, 0, -1}, "Out of precision"},
    // One term more and the factor that made the verified cases work stays.
    {"EightKeepsTwoWith16Left", 8, Join({{2, -1}, Repeat(0, 14), {1}}), "Doesn't sum to zero"},
    {"EightKeepsFiveWith5Left", 8, {5, -1, 0, 0, 0, 1}, "Doesn't sum to zero"},
    {"TenKeepsTwoWith8Left", 10, Join({{2, -1}, Repeat(0, 6), {1}}), "Doesn't sum to zero"},
    {"TenKeepsElevenWith11Left", 10, Join({{11, -1}, Repeat(0, 9), {1}}), "Doesn't sum to zero"},
    {"SevenWithReductionDue", 7, {5, 3, -5, -3, -1}, "Odd power"},
    {"FourWithReductionDue", 4, {1, -1, 1}, "Odd power"},
    // Past the zero accumulator the sum turns negative.
    {"ZeroAccumulatorThenNegative", 6, {5, -5, -1, -1}, "Out of precision"},
    // (3 * 2^22)^12 overflows at the 11th power, whose truncated value stays
    // (it still has its top word; carrying on would have made it zero).
    {"TruncatedPowerIsKept", 12, {12582912, 3, -1}, "Out of precision", 300},
    {"NoTerms", 6, {}, "Out of precision"},
    {"MoreThan100Terms", 6, Join({Repeat(1, 64), Repeat(0, 36), {7}}), "Out of precision"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusedList, ::testing::ValuesIn(RefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VerifyTest, TextIsCutAt1023Characters) {
    // 49 * N^6 + 5^6 - 49 * N^6 = 5^6, written with 98 ten-digit terms.
    const int32_t big = 1000000007;
    Terms terms = Join({Repeat(big, 49), {5}, Repeat(-big, 49), {-1}});
    const char* text = Verify(6, terms);
    ASSERT_NE(text, nullptr);
    const std::string n = std::to_string(big);
    const std::string full = n + Repeat("+" + n, 48) + "+5=" + n + Repeat("+" + n, 48) + "+5";
    ASSERT_GT(full.size(), 1023u);
    EXPECT_EQ(std::string(text), full.substr(0, 1023));
}

// --- the kernels' reduced form of known identities --------------------------

using Wide = unsigned __int128;

Wide Power(int64_t x, int k) {
    Wide p = 1;
    for (int i = 0; i < k; ++i) p *= static_cast<Wide>(x);
    return p;
}

struct Identity {
    int k;
    std::vector<int64_t> left, right;
};

// The list a kernel reports for `id`, its right terms taken in their order:
// from the m-th right term on (m left terms), before each right term but the
// last, every p^k that the kernels take out and that divides the residual
// (in its reduced form) is taken out, and this term and every later one is
// stored divided by p. The last entry is left for the verifier. Empty when
// a term is not divisible: no kernel reaches the identity in this order.
std::optional<Terms> KernelForm(const Identity& id, int64_t& divisor) {
    struct Rule {
        int k;
        int64_t prime;
        int belowRemaining;
    };
    static const Rule rules[] = {{6, 2, 1000}, {6, 3, 1000}, {6, 7, 7},   {8, 2, 16},
                                 {8, 5, 5},    {10, 2, 8},   {10, 11, 11}};
    const int m = static_cast<int>(id.left.size());
    const int count = m + static_cast<int>(id.right.size());
    Terms list;
    Wide residual = 0;
    for (int64_t x : id.left) {
        list.push_back(static_cast<int32_t>(x));
        residual += Power(x, id.k);
    }
    divisor = 1;
    for (int j = 0; j < static_cast<int>(id.right.size()); ++j) {
        const int i = m + j;
        if (j >= m - 1 && i < count - 1) {
            for (const Rule& r : rules) {
                if (r.k != id.k || count - i >= r.belowRemaining) continue;
                while (residual != 0 && residual / Power(divisor, id.k) % Power(r.prime, id.k) == 0) divisor *= r.prime;
            }
        }
        const int64_t y = id.right[static_cast<size_t>(j)];
        if (y % divisor != 0) return std::nullopt;
        list.push_back(static_cast<int32_t>(-(y / divisor)));
        residual -= Power(y, id.k);
    }
    if (residual != 0) ADD_FAILURE() << "not an identity";
    return list;
}

// The identity as the verifier writes it.
std::string IdentityText(const Identity& id) {
    std::vector<int64_t> left = id.left, right = id.right;
    std::sort(left.rbegin(), left.rend());
    std::sort(right.rbegin(), right.rend());
    std::string text;
    int64_t g = 0;
    for (int64_t x : left) {
        text += std::string(text.empty() ? "" : "+") + std::to_string(x);
        g = std::gcd(g, x);
    }
    for (size_t j = 0; j < right.size(); ++j) {
        text += std::string(j == 0 ? "=" : "+") + std::to_string(right[j]);
        g = std::gcd(g, right[j]);
    }
    return g == 1 ? text : text + Format(" (divisible by %lld)", static_cast<long long>(g));
}

std::vector<int64_t> Scaled(std::vector<int64_t> terms, int64_t factor) {
    for (int64_t& x : terms) x *= factor;
    return terms;
}

int64_t RandomProduct(std::mt19937& rng, std::initializer_list<std::pair<int64_t, int>> primes) {
    int64_t product = 1;
    for (const auto& [prime, most] : primes)
        for (int e = std::uniform_int_distribution<int>(0, most)(rng); e > 0; --e) product *= prime;
    return product;
}

// Power 8: the (8,1,8) identity scaled by 2^a 5^b. Power 6: the (6,1,7)
// identity 1141 = 1077 + ... + 74 scaled by s, and beside it the (6,3,3)
// identity 22 + 19 + 3 = 23 + 15 + 10 scaled by s and t. The terms come in a
// random order.
Identity RandomIdentity(std::mt19937& rng, int k) {
    Identity id{k, {}, {}};
    if (k == 8) {
        const int64_t s = RandomProduct(rng, {{2, 3}, {5, 1}});
        id.left = Scaled({1409}, s);
        id.right = Scaled({1324, 1190, 1088, 748, 524, 478, 223, 90}, s);
    } else {
        const int64_t s = RandomProduct(rng, {{2, 1}, {3, 1}});
        const int64_t t = RandomProduct(rng, {{2, 2}, {3, 2}, {7, 1}});
        id.left = Scaled({1141}, s);
        id.right = Scaled({1077, 894, 702, 474, 402, 234, 74}, s);
        for (int64_t x : Scaled({22, 19, 3}, s * t)) id.left.push_back(x);
        for (int64_t x : Scaled({23, 15, 10}, s * t)) id.right.push_back(x);
    }
    std::shuffle(id.left.begin(), id.left.end(), rng);
    std::shuffle(id.right.begin(), id.right.end(), rng);
    return id;
}

TEST_F(VerifyTest, RestoresTheTrueTermsOfReducedIdentities) {
    std::mt19937 rng(20240611);
    int verified = 0, reduced = 0;
    for (int round = 0; round < 60; ++round) {
        const int k = round % 2 == 0 ? 8 : 6;
        const Identity id = RandomIdentity(rng, k);
        int64_t divisor = 1;
        const std::optional<Terms> form = KernelForm(id, divisor);
        if (!form) continue;
        Terms terms = *form;
        const int32_t last = terms.back();
        terms.back() = -1;
        const char* text = Verify(k, terms);
        ASSERT_NE(text, nullptr) << "round " << round;
        EXPECT_EQ(std::string(text), IdentityText(id)) << "round " << round;
        EXPECT_EQ(terms.back(), last) << "round " << round;
        ++verified;
        if (divisor > 1) ++reduced;
    }
    EXPECT_GE(verified, 45);
    EXPECT_GE(reduced, 30);
    EXPECT_TRUE(frontend.Lines().empty());
    EXPECT_EQ(Computation.searchError, 0);
}

// --- the kernels' report ----------------------------------------------------

struct ReportCase {
    const char* name;
    int32_t type;
    Terms termList;
    std::string raw;                   // the reported identity
    std::vector<std::string> verdict;  // the lines after the result line
    Terms termListAfter;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class RestaReport : public VerifyTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(RestaReport, ReportsTheRawIdentityThenTheVerdict) {
    const ReportCase& c = GetParam();
    UserName.Set("user");
    Resta.type = c.type;
    Computation.searchPower = RestaShapeOf(c.type).k;
    Search.termList = c.termList;
    Computation.solutionCount = 4;

    ReportRestaSolution();

    std::vector<std::string> lines = {c.raw + " S3:" + Format("%08X", Crc32(c.raw)) + " user"};
    lines.insert(lines.end(), c.verdict.begin(), c.verdict.end());
    EXPECT_EQ(frontend.Lines(), lines);
    ExpectResultsEndWith(lines);
    EXPECT_EQ(Search.termList, c.termListAfter);
    EXPECT_EQ(Computation.solutionCount, 5);
}

const ReportCase ReportCases[] = {
    {"Verified",
     23,
     {1409, 223, 662, 595, 544, 374, 262, 239, 9, 77, 88},
     "(8,1,8) 1409-223-662-595-544-374-262-239-9",
     {"Verified solution: 1409=1324+1190+1088+748+524+478+223+90"},
     {1409, -223, -662, -595, -544, -374, -262, -239, -45, 77, 88}},
    // A residual 0 before the last term: the identity has a term fewer.
    {"LastTermZero", 20, {5, 1, 5, 1, 0}, "(6,2,2) 5+1-5-1", {"Verified solution: 5+1=5+1"}, {5, 1, -5, -1, 0}},
    {"Invalid",
     20,
     {22, 19, 23, 15, 11},
     "(6,2,3) 22+19-23-15-11",
     {"Doesn't sum to zero", std::string("Invalid solution, please mail it to ") + ContactAddress},
     {22, 19, -23, -15, -10}},
};

INSTANTIATE_TEST_SUITE_P(Cases, RestaReport, ::testing::ValuesIn(ReportCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace isopow::test
