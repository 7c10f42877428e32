// The prime search's table: its bases against plain trial division, and its
// entries (power, base, in-use counter) at every width.
#include <gtest/gtest.h>

#include <vector>

#include "core/settings.h"
#include "search/builders.h"
#include "search/kernels.h"
#include "search/powers.h"
#include "search/state.h"

namespace isopow::test {
namespace {

// 0, 1 when it counts as a prime, 2, 3, and the odd numbers from 5 that no
// odd divisor below their last quotient divides.
std::vector<uint32_t> TrialDivision(uint32_t limit, bool oneIsPrime) {
    std::vector<uint32_t> bases;
    for (uint32_t b = 0; b < limit; ++b) {
        if (b <= 3) {
            if (b != 1 || oneIsPrime) bases.push_back(b);
            continue;
        }
        if (b % 2 == 0) continue;
        bool prime = true;
        // The bound means d <= b / d, written as a division so that no square can overflow. The
        // root itself is still tried: for 49, d = 7 passes 7 < 49 / 7 + 1 = 8 and 49 is rejected,
        // while for 5 the first d = 3 fails 3 < 2 and 5 stays.
        for (uint32_t d = 3; d < b / d + 1; d += 2) {
            if (b % d == 0) {
                prime = false;
                break;
            }
        }
        if (prime) bases.push_back(b);
    }
    return bases;
}

TEST(PrimeTable, HoldsTheBasesTrialDivisionAdmits) {
    // The limit is exclusive, so 26 and 50 are the first limits here that offer 25 and 49, squares
    // with no odd divisor but their own root; 0 has to give an empty list.
    for (uint32_t limit : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 12u, 26u, 49u, 50u, 121u, 131073u, 262147u}) {
        for (bool one : {false, true}) {
            std::vector<uint32_t> bases;
            ForEachPrimeTableBase(limit, one, [&](uint32_t b) {
                bases.push_back(b);
                return true;
            });
            EXPECT_EQ(bases, TrialDivision(limit, one)) << limit << (one ? " with 1" : "");
        }
    }
    std::vector<uint32_t> first;
    ForEachPrimeTableBase(12, false, [&](uint32_t b) {
        first.push_back(b);
        return first.size() < 3;
    });
    EXPECT_EQ(first, (std::vector<uint32_t>{0, 2, 3}));  // stops when told
}

TEST(PrimeTable, EntriesHoldPowerBaseAndACounterAtEveryWidth) {
    const bool savedOne = Oneisprime != 0;
    Oneisprime = 0;
    Search.shape.k = 5;
    for (int column = 1; column < KernelColumns; ++column) {
        const int words = column == 1 ? 2 : column == 2 ? 3 : column == 3 ? 4 : 8 << (column - 4);
        // Entries of 2 words end with their power's term residue.
        const size_t stride = static_cast<size_t>(words) + (words == 2 ? 3 : 2);
        Search.tableLimit = 12;
        Computation.searchError = 0;
        ASSERT_TRUE(AllocPowers(4 * 12 * stride));
        SearchBuilders[static_cast<size_t>(KernelIndex(RowPrime, column))]();
        EXPECT_EQ(Computation.searchError, 0);
        const std::vector<uint32_t> expected = {0, 2, 3, 5, 7, 11};
        ASSERT_EQ(static_cast<size_t>(Search.powersFilled - Search.powers), expected.size() * stride) << words;
        for (size_t i = 0; i < expected.size(); ++i) {
            const uint32_t* entry = Search.powers + i * stride;
            uint64_t power = 1;
            for (int e = 0; e < 5; ++e) power *= expected[i];
            EXPECT_EQ(entry[0] | (uint64_t{entry[1]} << 32), power) << words << " at " << i;
            for (int w = 2; w < words; ++w) EXPECT_EQ(entry[w], 0u);
            EXPECT_EQ(entry[words], expected[i]);
            EXPECT_EQ(entry[words + 1], 0u);
            if (words == 2) {
                EXPECT_EQ(entry[words + 2], power % PowerResidueModulus(5)) << "at " << i;
            }
        }
        FreePowers();
        // A block too small for the admissible bases is an overrun.
        ASSERT_TRUE(AllocPowers(4 * 5 * stride));
        SearchBuilders[static_cast<size_t>(KernelIndex(RowPrime, column))]();
        EXPECT_EQ(Computation.searchError, ErrorTableOverrun);
        FreePowers();
    }
    Oneisprime = savedOne ? 1 : 0;
}

}  // namespace
}  // namespace isopow::test
