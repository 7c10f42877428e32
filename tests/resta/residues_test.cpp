#include <gtest/gtest.h>

#include <set>

#include "resta/residues.h"

namespace isopow {
namespace {

// Residues of sums of `terms` k-th powers found by trying every tuple.
std::set<uint32_t> BySearch(int k, uint32_t q, int terms) {
    std::set<uint32_t> powers;
    for (uint32_t x = 0; x < q; ++x) {
        uint64_t p = 1;
        for (int i = 0; i < k; ++i) p = p * x % q;
        powers.insert(static_cast<uint32_t>(p));
    }
    std::set<uint32_t> sums = {0};
    for (int t = 0; t < terms; ++t) {
        std::set<uint32_t> next;
        for (uint32_t s : sums)
            for (uint32_t p : powers) next.insert((s + p) % q);
        sums = next;
    }
    return sums;
}

TEST(SumResidueTable, HoldsExactlyTheReachableResidues) {
    for (int k : {6, 8, 10}) {
        for (const auto& spec : ResidueTableSpecs(k)) {
            if (spec.modulus > 200) continue;  // the large ones follow the same rule
            const auto table = SumResidueTable(k, spec.modulus, spec.terms);
            const auto expected = BySearch(k, spec.modulus, spec.terms);
            for (uint32_t v = 0; v < spec.modulus; ++v)
                EXPECT_EQ(table[v] != 0, expected.count(v) != 0) << k << " " << spec.modulus << " " << spec.terms;
        }
    }
    // Tenth powers leave 0, 1 or 24 modulo 25: five of them cannot make 6
    // or 19 (that is -6), six can.
    const ResidueTables tables(10);
    EXPECT_FALSE(tables.Reachable(25, 5, 6));
    EXPECT_FALSE(tables.Reachable(25, 5, 19));
    EXPECT_TRUE(tables.Reachable(25, 6, 6));
    EXPECT_TRUE(tables.Reachable(25, 99, 6));  // no such table: nothing rejected
}

TEST(OddPart, AcceptsWhatASumOfFewPowersLeaves) {
    const OddPartRule lastEighth = {27, 31, {1, 0}, 1};
    const OddPartRule twoSixth = {30, 3, {1, 0}, 1};
    for (uint32_t y = 1; y < 200; ++y) {
        const uint64_t p8 = static_cast<uint64_t>(y) * y * y * y * y * y * y * y;
        EXPECT_TRUE(PassesOddPart(static_cast<uint32_t>(p8), lastEighth)) << y;
        for (uint32_t z = 1; z <= y; ++z) {
            const uint64_t s6 = [](uint64_t a) { return a * a * a * a * a * a; }(y) +
                                [](uint64_t a) { return a * a * a * a * a * a; }(z);
            EXPECT_TRUE(PassesOddPart(static_cast<uint32_t>(s6), twoSixth)) << y << " " << z;
        }
    }
    EXPECT_FALSE(PassesOddPart(3, lastEighth));  // 3 is no eighth power's odd part
    EXPECT_FALSE(PassesOddPart(3 << 4, lastEighth));
    EXPECT_TRUE(PassesOddPart(0, lastEighth));
    EXPECT_TRUE(PassesOddPart(1u << 31, lastEighth));  // beyond the limit
    EXPECT_FALSE(PassesOddPart(3, twoSixth));          // 3 = 1 + 1 + 1 needs three terms
}

// The last-term sieve of each power against the powers mod each prime found
// by trying every base: a value passes exactly when it is a k-th power
// residue modulo every prime; so every k-th power passes, and few others.
template <int K, uint32_t... Primes>
void ExpectSieveIsExact() {
    using Sieve = PowerResidueSieve<K, Primes...>;
    EXPECT_EQ(Sieve::Modulus, LastTermSieveModulus(K));
    EXPECT_EQ(CarriedModulus(K) % Sieve::Modulus, 0u);
    const std::set<uint32_t> powers[] = {BySearch(K, Primes, 1)...};
    constexpr uint32_t primes[] = {Primes...};
    uint32_t passing = 0;
    for (uint32_t v = 0; v < Sieve::Modulus; ++v) {
        bool all = true;
        for (size_t i = 0; i < sizeof...(Primes); ++i) all = all && powers[i].count(v % primes[i]) != 0;
        ASSERT_EQ(Sieve::MayBePower(v), all) << "k " << K << " residue " << v;
        passing += all;
    }
    EXPECT_LT(passing * 100, Sieve::Modulus) << "k " << K;
    // Every power of the bases an 8-word search reaches.
    for (uint64_t x = 0; x < 70000; ++x) {
        uint64_t p = 1;
        for (int i = 0; i < K; ++i) p = p * x % Sieve::Modulus;
        ASSERT_TRUE(Sieve::MayBePower(static_cast<uint32_t>(p))) << "k " << K << " base " << x;
    }
}

TEST(LastTermSieve, PassesExactlyThePowerResidues) {
    ExpectSieveIsExact<10, 11, 41, 61>();
    ExpectSieveIsExact<8, 17, 41, 29, 5>();
    ExpectSieveIsExact<6, 7, 13, 19, 31>();
}

}  // namespace
}  // namespace isopow
