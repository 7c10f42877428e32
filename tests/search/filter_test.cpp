#include "search/filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace isopow {
namespace {

std::vector<uint32_t> UsedModuli() {
    return std::vector<uint32_t>(Search.filter.modulus.begin(), Search.filter.modulus.begin() + Search.filter.count);
}

TEST(ResidueFilter, ModuliTakenForTheNumbersOfTerms) {
    struct Case {
        int32_t k, m, n;
        std::vector<uint32_t> moduli;
        std::vector<uint32_t> primes;
        uint32_t mask;
    };
    // In order, so that each call also has to clear what the one before set.
    const std::vector<Case> cases = {
        {12, 6, 6, {13, 7, 9, 16}, {13, 7, 3, 2}, 0},
        {3, 1, 2, {}, {}, 0xFFFFFFFF},  // odd powers have no such modulus
        {12, 7, 6, {13, 9, 16}, {13, 3, 2}, 0xFF000000},
        {12, 6, 7, {13, 9, 16}, {13, 3, 2}, 0xFF000000},  // the larger side counts
        {2, 1, 2, {3, 4}, {3, 2}, 0xFFFF0000},
        {2, 3, 1, {4}, {2}, 0xFFFFFF00},  // 3 terms can sum to 0 modulo 3
        {2, 4, 4, {}, {}, 0xFFFFFFFF},
        {4, 2, 2, {5, 16}, {5, 2}, 0xFFFF0000},
        {6, 8, 8, {9}, {3}, 0xFFFFFF00},
        {14, 7, 7, {8}, {2}, 0xFFFFFF00},
        {14, 8, 8, {}, {}, 0xFFFFFFFF},
        {20, 12, 3, {25, 16}, {5, 2}, 0xFFFF0000},
        {26, 1, 1, {}, {}, 0xFFFFFFFF},  // no modulus known for 26
        {32, 100, 20, {128}, {2}, 0xFFFFFF00},
        {5, 1, 1, {}, {}, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.k << "," << c.m << "," << c.n << ")");
        SetupResidueFilter(c.k, c.m, c.n);
        EXPECT_EQ(Search.filter.count, static_cast<int>(c.moduli.size()));
        EXPECT_EQ(UsedModuli(), c.moduli);
        EXPECT_EQ(std::vector<uint32_t>(Search.filter.prime.begin(), Search.filter.prime.begin() + Search.filter.count),
                  c.primes);
        EXPECT_EQ(Search.filter.mask, c.mask);
        for (int j = Search.filter.count; j < 4; ++j) {
            EXPECT_EQ(Search.filter.modulus[j], 1u);
            EXPECT_EQ(Search.filter.prime[j], 1u);
            EXPECT_EQ(Search.filter.power[j], 1u);
            EXPECT_EQ(Search.filter.exponent[j], 1u);
        }
    }
}

TEST(ResidueFilter, PowerOfThePrimeBelow2To32ThatDividesIntoTheKthPower) {
    struct Case {
        int32_t k;
        uint32_t power0, exponent0, power1, exponent1;
    };
    const std::vector<Case> cases = {
        {4, 625, 1, 16, 1},        // 5^4 and 2^4 whole
        {32, 83521, 8, 65536, 2},  // 17^4 (17^8 is too large), 2^16
        {12, 13 * 13 * 13 * 13 * 13 * 13, 2, 7 * 7 * 7 * 7 * 7 * 7, 2},
        {24, 13 * 13 * 13 * 13 * 13 * 13 * 13 * 13, 3, 1u << 24, 1},
    };
    for (const Case& c : cases) {
        SetupResidueFilter(c.k, 1, 1);
        EXPECT_EQ(Search.filter.power[0], c.power0) << c.k;
        EXPECT_EQ(Search.filter.exponent[0], c.exponent0) << c.k;
        EXPECT_EQ(Search.filter.power[1], c.power1) << c.k;
        EXPECT_EQ(Search.filter.exponent[1], c.exponent1) << c.k;
    }
}

// What the searches rely on: modulo each chosen A every k-th power is 1 for
// a base prime to p and 0 otherwise, so the number of terms prime to p is
// the power sum modulo A as long as fewer than A terms are summed.
TEST(ResidueFilter, EveryChosenModulusSplitsThePowersIntoZeroAndOne) {
    for (int32_t k = 1; k <= 40; ++k) {
        SetupResidueFilter(k, 1, 1);
        for (int j = 0; j < Search.filter.count; ++j) {
            const uint32_t a = Search.filter.modulus[j], p = Search.filter.prime[j];
            SCOPED_TRACE(testing::Message() << "k=" << k << " A=" << a << " p=" << p);
            uint64_t q = 1;
            while (q < a) q *= p;
            EXPECT_EQ(q, a) << "not a power of p";
            for (uint32_t x = 0; x < a; ++x) {
                uint64_t r = 1;
                for (int32_t i = 0; i < k; ++i) r = r * x % a;
                EXPECT_EQ(r, x % p == 0 ? 0u : 1u) << "x=" << x;
            }
            // Search.filter.power^Search.filter.exponent = p^k with Search.filter.power below 2^32.
            ASSERT_EQ(k % Search.filter.exponent[j], 0u);
            uint64_t power = 1;
            for (uint32_t i = 0; i < k / Search.filter.exponent[j]; ++i) power *= p;
            EXPECT_EQ(power, Search.filter.power[j]);
        }
    }
}

}  // namespace
}  // namespace isopow
