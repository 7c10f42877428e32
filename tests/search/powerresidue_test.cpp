#include "search/powerresidue.h"

#include <gtest/gtest.h>

#include <random>

#include "core/wideint.h"

namespace isopow {
namespace {

constexpr int32_t Powers[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// The residue agrees with the plain wide remainder on values that fill every
// word, where the weighted sum is largest.
template <int W>
void CheckResidues(const PowerResidueTest& test, std::mt19937_64& rng) {
    for (int round = 0; round < 300; ++round) {
        uint32_t a[W];
        for (int i = 0; i < W; ++i) a[i] = round % 3 == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
        ASSERT_EQ(test.Residue<W>(a), WideInt<W>::RemainderSmall(a, test.Modulus())) << "W " << W;
    }
}

// b^k passes at the width that holds it and at the widest one.
template <int W>
void CheckPower(const PowerResidueTest& test, uint32_t base, int32_t k) {
    uint32_t a[W];
    if (WideInt<W>::Power(a, base, k)) return;  // does not fit this width
    EXPECT_TRUE(test.MayBePower<W>(a)) << base << "^" << k << " in " << W << " words";
}

TEST(PowerResidueTest, EveryPowerPassesAndResiduesAreExact) {
    std::mt19937_64 rng(9);
    for (const int32_t k : Powers) {
        PowerResidueTest test;
        test.Setup(k);
        ASSERT_EQ(test.Power(), k);
        ASSERT_GT(test.Modulus(), 1u);
        CheckResidues<2>(test, rng);
        CheckResidues<3>(test, rng);
        CheckResidues<32>(test, rng);
        std::vector<uint32_t> bases;
        for (uint32_t b = 0; b < test.Modulus() + 100; ++b) bases.push_back(b);
        for (int i = 0; i < 2000; ++i) bases.push_back(static_cast<uint32_t>(rng()));
        bases.push_back(0xFFFFFFFFu);
        for (const uint32_t b : bases) {
            CheckPower<2>(test, b, k);
            CheckPower<3>(test, b, k);
            CheckPower<4>(test, b, k);
            CheckPower<8>(test, b, k);
            CheckPower<16>(test, b, k);
            CheckPower<32>(test, b, k);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(PowerResidueTest, MostNonPowersAreRejected) {
    for (const int32_t k : Powers) {
        PowerResidueTest test;
        test.Setup(k);
        uint32_t a[4] = {0, 0, 0, 0};
        a[0] = 2;
        EXPECT_FALSE(test.MayBePower<4>(a)) << "2 for k = " << k;
        // Consecutive values, far above one word.
        int accepted = 0;
        const int count = 100000;
        for (int i = 0; i < count; ++i) {
            // The low word counts up beneath a fixed word 2, giving 12345 * 2^64 + i.
            a[0] = static_cast<uint32_t>(i);
            a[2] = 12345;
            accepted += test.MayBePower<4>(a) ? 1 : 0;
        }
        EXPECT_LT(accepted, count / 20) << "k = " << k;
    }
}

// The residue of a difference from the residues of its terms, as the
// entries of 2 words give the last level's remainders, decides as the
// residue of the difference itself.
TEST(PowerResidueTest, DifferencesOfResidues) {
    std::mt19937_64 rng(5);
    for (const int32_t k : Powers) {
        PowerResidueTest test;
        test.Setup(k);
        const uint64_t m = test.Modulus();
        for (int round = 0; round < 2000; ++round) {
            const uint64_t b = rng() >> 1, a = b + (rng() >> 1);  // a >= b
            const uint32_t words[2] = {static_cast<uint32_t>(a - b), static_cast<uint32_t>((a - b) >> 32)};
            const uint32_t difference = test.Difference(static_cast<uint32_t>(a % m), static_cast<uint32_t>(b % m));
            ASSERT_EQ(difference, (a - b) % m) << a << " - " << b << " mod " << m;
            ASSERT_EQ(test.Admits(difference), test.MayBePower<2>(words)) << a << " - " << b;
        }
        EXPECT_EQ(test.Difference(0, 0), 0u);
        EXPECT_EQ(test.Difference(0, static_cast<uint32_t>(m - 1)), 1u);
        EXPECT_EQ(test.Difference(static_cast<uint32_t>(m - 1), 0), m - 1);
    }
}

TEST(PowerResidueTest, PowersWithoutAModulusAreNotTested) {
    PowerResidueTest test;
    test.Setup(13);
    EXPECT_EQ(test.Power(), 0);
    // Reusing one object shows that each Setup replaces the last: 3 works after 13, and Setup(3,
    // 0) clears it again.
    test.Setup(3);
    EXPECT_EQ(test.Power(), 3);
    test.Setup(3, 0);
    EXPECT_EQ(test.Power(), 0);
}

}  // namespace
}  // namespace isopow
