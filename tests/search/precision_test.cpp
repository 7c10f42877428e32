/*
 * Checks how the width of a sum m * base^k is chosen: the first base that no longer fits, the
 * precision class of a bit count, and the words of a kernel. Tables of worked cases fix the clamps
 * and the class bounds, while two helpers recompute the product exactly in 128 bits to confirm
 * both sides of a limit. A sum leads to a class through its bit count or its comparison with 2^64,
 * and the class leads to a number of 32-bit words. The tests share no state and can run in any
 * order.
 */
#include "search/precision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace isopow {
namespace {

using u128 = unsigned __int128;

// True when m * base^k is below 2^(32 words), for 3 or 4 words.
bool SumFits(int words, int32_t m, int32_t k, uint64_t base) {
    // An overflow of the 128-bit product already means that 4 words are too few, so only 3 words
    // need the extra look at the bits from 96 up. Another word count would be judged as if it were
    // 3.
    u128 value = static_cast<u128>(m);
    for (int i = 0; i < k; ++i)
        if (__builtin_mul_overflow(value, static_cast<u128>(base), &value)) return false;
    return words == 4 || (value >> 96) == 0;
}

TEST(PowerLimit, GivenCases) {
    struct Case {
        int words;
        int32_t m, k, limit;
    };
    // A clamped limit is the largest int32_t, not the first base that fails. For m = 3 and k = 5
    // the bound is 2^((96 - 1.585) / 5), about 2^18.88, which gives 483451.
    const std::vector<Case> cases = {
        {3, 1, 2, 2147483647},                   // 2^48 bases, clamped
        {3, 1, 3, 2147483647},                   // 2^32, clamped
        {4, 1, 4, 2147483647},                   // 2^32, clamped
        {3, 1, 5, 602249},                       // 2^19.2 rounded up
        {3, 3, 5, 483451},       {3, 1, 32, 8},  // 7^32 fits in 96 bits, 8^32 = 2^96 does not
        {32, 1, 32, 2147483647},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PowerLimit(c.words, c.m, c.k), c.limit) << c.words << " words, m=" << c.m << ", k=" << c.k;
}

TEST(PowerLimit, IsTheFirstBaseWhoseSumNoLongerFits) {
    for (int words : {3, 4}) {
        for (int32_t m : {1, 2, 3, 5, 7, 100, 255}) {
            // From k = 5 on no limit reaches the clamp: even 4 words with m = 1 stop near 2^(128 /
            // 5) = 2^25.6. With k = 4 that limit would be clamped to a base that still fits, and
            // the second check below would fail.
            for (int32_t k = 5; k <= 32; ++k) {
                const int32_t limit = PowerLimit(words, m, k);
                ASSERT_LT(limit, 2147483647);
                SCOPED_TRACE(testing::Message() << words << " words, m=" << m << ", k=" << k << ", limit " << limit);
                EXPECT_TRUE(SumFits(words, m, k, static_cast<uint64_t>(limit) - 1));
                EXPECT_FALSE(SumFits(words, m, k, static_cast<uint64_t>(limit)));
            }
        }
    }
}

TEST(PrecisionClass, BoundsOfEachClass) {
    struct Case {
        double bits;
        int precisionClass, words;
    };
    // Classes 2 to 6 stand for 3, 4, 8, 16 and 32 words and take sums up to one bit less than
    // those words hold: 95 of 96, 127 of 128. More than 1023 bits, or NaN, gives class 0 and no
    // words.
    const std::vector<Case> cases = {
        {1, 2, 3},    {95, 2, 3},    {95.0001, 3, 4},  // 95.0001 needs 96 bits
        {96, 3, 4},   {127, 3, 4},   {127.5, 4, 8},   {128, 4, 8},  {255, 4, 8},  {255.2, 5, 16},       {511, 5, 16},
        {512, 6, 32}, {1023, 6, 32}, {1023.01, 0, 0}, {1024, 0, 0}, {5000, 0, 0}, {std::nan(""), 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PrecisionClass(c.bits), c.precisionClass) << c.bits;
        EXPECT_EQ(ClassWords(PrecisionClass(c.bits)), c.words) << c.bits;
    }
    EXPECT_EQ(ClassWords(1), 0);
    EXPECT_EQ(ClassWords(7), 0);
}

// m * base^k below 2^64, in 128-bit arithmetic.
bool BelowTwoTo64(int32_t m, int32_t k, uint64_t base) {
    // For a base of 1 or more the product never shrinks, so overflowing 128 bits also means
    // passing 2^64. Base 0 gives 0 and counts as below.
    u128 value = static_cast<u128>(m);
    for (int i = 0; i < k; ++i)
        if (__builtin_mul_overflow(value, static_cast<u128>(base), &value)) return false;
    return (value >> 64) == 0;
}

TEST(KernelClass, SumsBelow2To64TakeTwoWordsAndTheOthersTheirPrecisionClass) {
    struct Case {
        int32_t k;
        uint32_t v;
        int32_t m;
        int kernelClass, words;
    };
    // Class 1 uses all 64 bits, without the spare bit of the wider classes. Past it the bit count
    // decides: 600000^5 has about 95.97 bits, over the 95 of class 2, and so takes class 3 with 4
    // words.
    const std::vector<Case> cases = {
        {5, 7131, 1, 1, 2},  // 7131^5 < 2^64
        {5, 7132, 1, 2, 3},  // the first fifth power past it
        {5, 6208, 1, 1, 2},  // 63 bits and a little more: still below 2^64
        {5, 1000, 1, 1, 2},          {16, 15, 1, 1, 2},         {16, 16, 1, 2, 3},  // 16^16 = 2^64 itself
        {16, 15, 3, 2, 3},                                                          // 3 * 15^16 passes 2^64
        {4, 55108, 3, 2, 3},                                                        // 3 * 55108^4 needs 64 bits
        {4, 46000, 3, 1, 2},         {2, 4294967295u, 1, 1, 2}, {2, 4294967295u, 2, 2, 3},
        {3, 2642245, 1, 1, 2},       {3, 2642246, 1, 2, 3},     {5, 600000, 1, 3, 4},  // past 96 bits
        {1, 4294967295u, 255, 1, 2}, {7, 0, 1, 1, 2},           {7, 1, 2000000, 1, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SumsBelow2To64(c.k, c.v, c.m), BelowTwoTo64(c.m, c.k, c.v)) << c.k << " " << c.v << " " << c.m;
        EXPECT_EQ(KernelClass(c.k, c.v, c.m), c.kernelClass) << c.k << " " << c.v << " " << c.m;
        EXPECT_EQ(KernelWords(KernelClass(c.k, c.v, c.m)), c.words) << c.k << " " << c.v << " " << c.m;
    }
    // The two mappings agree from class 2 on and part at class 1, which has 2 words for the
    // kernels and 0 in ClassWords.
    for (int precisionClass = 2; precisionClass <= 6; ++precisionClass)
        EXPECT_EQ(KernelWords(precisionClass), ClassWords(precisionClass));
    EXPECT_EQ(KernelWords(0), 0);
}

TEST(NativePowerLimit, IsTheFirstBaseWhosePowerReaches2To64) {
    EXPECT_EQ(NativePowerLimit(5), 7132);
    EXPECT_EQ(NativePowerLimit(4), 65536);
    EXPECT_EQ(NativePowerLimit(3), 2642246);
    EXPECT_EQ(NativePowerLimit(2), 2147483647);  // 2^32 bases, clamped
    EXPECT_EQ(NativePowerLimit(1), 2147483647);
    // k = 3 is the first power whose limit lies under the clamp. At k = 64 the limit is 2, and the
    // base below it is 1, whose power always fits.
    for (int32_t k = 3; k <= 64; ++k) {
        const int32_t limit = NativePowerLimit(k);
        SCOPED_TRACE(testing::Message() << "k=" << k << ", limit " << limit);
        EXPECT_TRUE(BelowTwoTo64(1, k, static_cast<uint64_t>(limit) - 1));
        EXPECT_FALSE(BelowTwoTo64(1, k, static_cast<uint64_t>(limit)));
        // Every sum of class 1 is made of bases below the limit.
        EXPECT_FALSE(SumsBelow2To64(k, static_cast<uint32_t>(limit), 1));
    }
}

TEST(SumBits, ChoosesTheWidthOfTheSums) {
    struct Case {
        int32_t k;
        double v;
        int32_t m;
        double bits;
        int words;
    };
    const std::vector<Case> cases = {
        {5, 1e6, 1, 99.66, 4},                                   // fifth powers at a million need 4 words
        {5, 1e5, 1, 83.05, 3},                                   // and at a hundred thousand 3
        {3, 4294967296.0, 1, 96.0, 4},                           // exactly 96 bits: 4 words, not 3
        {3, 2147483648.0, 1, 93.0, 3},  {4, 1000, 2, 40.86, 3},  // the terms count: one bit for m = 2
        {32, 4294967296.0, 1, 1024, 0},                          // beyond the widest integers
    };
    for (const Case& c : cases) {
        // The expected bits are k * log2(v) + log2(m): for 2 * 1000^4 that is 4 * 9.966 + 1 =
        // 40.86.
        const double bits = SumBits(c.k, c.v, c.m);
        EXPECT_NEAR(bits, c.bits, 0.01) << c.k << " " << c.v << " " << c.m;
        EXPECT_EQ(ClassWords(PrecisionClass(bits)), c.words) << c.k << " " << c.v << " " << c.m;
    }
}

}  // namespace
}  // namespace isopow
