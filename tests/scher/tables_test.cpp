/*
 * Builds the search tables for chosen types and compares every entry with values computed directly
 * from fifth powers. Each test calls InitScher with a work item whose variant is the type, then
 * reads the global Scher, which all tests share and the fixture frees after each one. The types
 * fall into groups that differ in table length, in the number of primes and in whether the modulo
 * 3125 tables exist, so several tests use a few representatives. The rest check that releasing,
 * resetting and rebuilding leave no stale pointers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <cstdint>
#include <set>
#include <vector>

#include "core/workqueue.h"
#include "scher/tables.h"

namespace isopow::test {
namespace {

using u128 = unsigned __int128;

uint32_t FifthMod(uint32_t b, uint32_t m) {
    // The first cast makes the whole product 128 bits wide. For terms below 200000 it stays under
    // 3.2e26, too large for 64 bits.
    const u128 v = static_cast<u128>(b) * b * b * b * b;
    return static_cast<uint32_t>(v % m);
}

// The variant selects the type. A power other than 5 is passed to check that InitScher and
// FreeScher then do nothing.
WorkItem ScherItem(int32_t type, int32_t power = 5) {
    WorkItem item;
    item.type = WorkScher;
    item.power = power;
    item.start = 1001;
    item.end = 1002;
    item.variant = type;
    return item;
}

// Residues v < p for which some terms t1..tn < p have t1^5 + ... + tn^5 = v.
std::set<int> SumsOfPowers(int p, int n) {
    std::set<int> sums;
    // The terms start at 0, so the result also contains the sums of fewer than n powers.
    std::vector<int> terms(static_cast<size_t>(n), 0);
    for (;;) {
        uint64_t s = 0;
        for (int t : terms) s += FifthMod(static_cast<uint32_t>(t), static_cast<uint32_t>(p));
        sums.insert(static_cast<int>(s % static_cast<uint64_t>(p)));
        // Counts like an odometer: a term that reaches p goes back to 0 and carries into the next.
        // With p = 11 and n = 2, (10, 0) is followed by (0, 1). When the carry leaves the last
        // term, all p^n choices have been seen.
        int i = 0;
        while (i < n && ++terms[static_cast<size_t>(i)] == p) terms[static_cast<size_t>(i++)] = 0;
        if (i == n) return sums;
    }
}

class ScherTablesTest : public ::testing::Test {
protected:
    void TearDown() override { FreeScher(ScherItem(0)); }
};

TEST_F(ScherTablesTest, ResidueTablesHoldTheFifthPowersOfEveryTerm) {
    // One type from each group: 16 primes with 100000 entries, 16 with 200000, and 18 with 100000.
    for (int32_t type : {0, 21, 31}) {
        SCOPED_TRACE(type);
        InitScher(ScherItem(type));
        ASSERT_TRUE(ScherTablesReady(type));
        const int32_t n = type == 21 ? 200000 : 100000;
        EXPECT_EQ(ScherTableLength(type), n);
        const int primes = type == 31 ? 18 : 16;
        for (int i = 0; i < ScherPrimeCount; ++i) {
            const int p = ScherPrimes[i];
            EXPECT_EQ(ScherPrimeIndex(p), i);
            if (i >= primes) {
                EXPECT_EQ(Scher.powerResidues[i], nullptr) << p;
                continue;
            }
            ASSERT_NE(Scher.powerResidues[i], nullptr) << p;
            // Mismatches are counted and checked once per table, so a broken table gives one
            // failure instead of thousands.
            int wrong = 0;
            for (int32_t b = 0; b < n; ++b)
                if (Scher.powerResidues[i][b] !=
                    static_cast<int32_t>(FifthMod(static_cast<uint32_t>(b), static_cast<uint32_t>(p))))
                    ++wrong;
            EXPECT_EQ(wrong, 0) << p;
        }
        if (type == 0) continue;  // no 3125 table: see the test below
        ASSERT_NE(Scher.powerResidues3125, nullptr);
        int wrong = 0;
        for (int32_t b = 0; b < n; ++b)
            if (Scher.powerResidues3125[b] != static_cast<int32_t>(FifthMod(static_cast<uint32_t>(b), 3125))) ++wrong;
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(ScherTablesTest, OnlyTheTypesThatReadThemGetThe3125AndLargePrimeTables) {
    // A modulus outside the prime list yields -1, which must not be used as an index.
    EXPECT_EQ(ScherPrimeIndex(7), -1);
    EXPECT_EQ(ScherPrimeIndex(3125), -1);
    for (int32_t type = 0; type <= 38; ++type) {
        SCOPED_TRACE(type);
        InitScher(ScherItem(type));
        EXPECT_EQ(ScherTableLength(type), type >= 21 && type <= 30 ? 200000 : 100000);
        // The modulo 3125 tables start at type 21, and the primes 331 and 401, at indexes 16 and
        // 17, at type 31. The loop frees nothing between types, so it also shows that tables of
        // the previous type are dropped or replaced.
        const bool root = type >= 21;
        const bool large = type >= 31;
        EXPECT_EQ(Scher.powerResidues3125 != nullptr, root);
        EXPECT_EQ(Scher.fifthRoot3125 != nullptr, root);
        EXPECT_EQ(Scher.powerResidues[ScherPrimeIndex(331)] != nullptr, large);
        EXPECT_EQ(Scher.powerResidues[ScherPrimeIndex(401)] != nullptr, large);
        for (int i = 0; i < 16; ++i) EXPECT_NE(Scher.powerResidues[i], nullptr) << ScherPrimes[i];
        EXPECT_TRUE(ScherTablesReady(type));
    }
    // Nothing at all for another power.
    FreeScher(ScherItem(0));
    InitScher(ScherItem(31, 4));
    EXPECT_EQ(Scher.powerResidues[0], nullptr);
    EXPECT_EQ(Scher.powerResidues3125, nullptr);
    EXPECT_FALSE(ScherTablesReady(0));
}

TEST_F(ScherTablesTest, ResetReleasesEveryTableAndFilter) {
    // Type 31 has the full set of tables, so the checks after Reset cover every pointer.
    InitScher(ScherItem(31));
    ASSERT_TRUE(ScherTablesReady(31));
    Scher.Reset();
    EXPECT_FALSE(ScherTablesReady(31));
    for (const int32_t* table : Scher.powerResidues) EXPECT_EQ(table, nullptr);
    EXPECT_EQ(Scher.powerResidues3125, nullptr);
    EXPECT_EQ(Scher.fifthRoot3125, nullptr);
    for (const uint8_t* filter : Scher.fourTermFilter) EXPECT_EQ(filter, nullptr);
    // Dropping the pointers is not enough: the bytes of the block must be zero again as well.
    EXPECT_TRUE(
        std::all_of(std::begin(Scher.fourTermBlock), std::end(Scher.fourTermBlock), [](uint8_t b) { return b == 0; }));
    // The tables are built again afterwards.
    InitScher(ScherItem(31));
    EXPECT_TRUE(ScherTablesReady(31));
}

TEST_F(ScherTablesTest, FifthRootsAreTheSmallestRootsInThreeCopies) {
    InitScher(ScherItem(36));
    ASSERT_NE(Scher.fifthRoot3125, nullptr);
    std::vector<int32_t> smallest(3125, NoFifthRoot);
    // Goes downwards so that a smaller root overwrites a larger one: 626 and 1 both have fifth
    // power 1, and 1 remains. b is unsigned, so after 0 it wraps to its maximum, where b + 1 is 0
    // and the loop ends.
    for (uint32_t b = 3124; b + 1 > 0; --b) smallest[FifthMod(b, 3125)] = static_cast<int32_t>(b);
    int roots = 0;
    for (int32_t i = 0; i < FifthRoot3125Length; ++i) {
        ASSERT_EQ(Scher.fifthRoot3125[i], smallest[static_cast<size_t>(i % 3125)]) << i;
        if (i < 3125 && Scher.fifthRoot3125[i] != NoFifthRoot) ++roots;
    }
    // The mark for no root is the largest int32_t, above any table length. Adding a step to it
    // would overflow, so it has to be tested first.
    EXPECT_EQ(NoFifthRoot, 2147483647);
    // 0 and the 2500 residues prime to 5 that are fifth powers modulo 3125
    // (one in five of them), and the residue 0 of the multiples of 5.
    EXPECT_EQ(roots, 1 + 2500 / 5);
}

TEST_F(ScherTablesTest, ThreeTermFilterForbidsExactlyTheSumsNoCompletionReaches) {
    struct Count {
        int p, low, high;
    };
    // Sizes of the forbidden sets of the two type groups.
    const Count counts[] = {{11, 2, 2}, {31, 12, 12}, {41, 16, 8}, {61, 12, 12}, {71, 14, 14}, {101, 20, 20}};
    // The first and last type of each group, so a boundary that moved away from 21 would show.
    for (int32_t type : {0, 20, 21, 38}) {
        InitScher(ScherItem(type));
        const bool low = type < 21;
        for (int j = 0; j < 6; ++j) {
            const int p = ThreeTermPrimes[j];
            SCOPED_TRACE(testing::Message() << "type " << type << " p " << p);
            const std::set<int> two = SumsOfPowers(p, 2), three = SumsOfPowers(p, 3), one = SumsOfPowers(p, 1);
            std::set<int> forbidden;
            if (p <= 61)
                for (int v : three)
                    if (!two.count(v)) forbidden.insert(v);
            // For 41 in the low group this adds to the set above. The two parts cannot overlap,
            // since a single power is also a sum of two, so the 8 residues grow by (41 - 1) / 5 =
            // 8 to 16.
            if (p >= 71 || (p == 41 && low))
                for (int v : one)
                    if (v != 0) forbidden.insert(v);
            const Count& c = counts[j];
            EXPECT_EQ(static_cast<int>(forbidden.size()), low ? c.low : c.high);
            if (p == 11) {
                EXPECT_EQ(forbidden, (std::set<int>{3, 8}));
            }
            ASSERT_NE(Scher.threeTermFilter[j], nullptr);
            // The filter repeats three times, so a sum of three residues, at most 3p - 3, can be
            // looked up without reducing it first.
            for (int off = 0; off < 3 * p; ++off)
                ASSERT_EQ(Scher.threeTermFilter[j][off], forbidden.count(off % p) ? 1 : 0) << off;
        }
    }
}

TEST_F(ScherTablesTest, FourTermFilterAdmitsExactlyTheFifthPowersInFourCopies) {
    // Type 0 has residue tables for only 16 primes, yet the four-term filters must exist for all
    // of them.
    for (int32_t type : {0, 31}) {
        InitScher(ScherItem(type));
        for (int i = 0; i < ScherPrimeCount; ++i) {
            const int p = ScherPrimes[i];
            SCOPED_TRACE(testing::Message() << "type " << type << " p " << p);
            const std::set<int> powers = SumsOfPowers(p, 1);
            // 0 and the (p - 1) / 5 nonzero fifth powers of a prime p = 1 (mod 5).
            EXPECT_EQ(static_cast<int>(powers.size()), 1 + (p - 1) / 5);
            ASSERT_NE(Scher.fourTermFilter[i], nullptr);
            // Four copies cover a sum of four residues, at most 4p - 4. For p = 11 the admitted
            // residues are 0, 1 and 10, repeated at 11, 12, 21 and so on.
            for (int off = 0; off < 4 * p; ++off)
                ASSERT_EQ(Scher.fourTermFilter[i][off], powers.count(off % p) ? 1 : 0) << off;
        }
    }
}

TEST_F(ScherTablesTest, FreeReleasesEveryTableOnceWhateverTypeRanBefore) {
    InitScher(ScherItem(31));
    FreeScher(ScherItem(31));
    for (int32_t* t : Scher.powerResidues) EXPECT_EQ(t, nullptr);
    EXPECT_EQ(Scher.powerResidues3125, nullptr);
    EXPECT_EQ(Scher.fifthRoot3125, nullptr);
    // Another power leaves the tables alone.
    InitScher(ScherItem(36));
    FreeScher(ScherItem(36, 4));
    EXPECT_NE(Scher.powerResidues3125, nullptr);
    // A new run replaces the tables of the one before; after it a second
    // FreeScher finds nothing (ASan reports a double release).
    InitScher(ScherItem(0));
    // Type 0 has neither the modulo 3125 tables nor the two large primes, so those left by type 36
    // must be gone and not merely unused.
    EXPECT_EQ(Scher.powerResidues3125, nullptr);
    EXPECT_EQ(Scher.powerResidues[ScherPrimeIndex(401)], nullptr);
    FreeScher(ScherItem(0));
    FreeScher(ScherItem(0));
    for (int32_t* t : Scher.powerResidues) EXPECT_EQ(t, nullptr);
    EXPECT_EQ(Scher.fifthRoot3125, nullptr);
}

}  // namespace
}  // namespace isopow::test
