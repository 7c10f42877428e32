// One call returns a search family to the state of a fresh process: its
// tables released, every field back at its start.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/compute.h"
#include "search/avl.h"
#include "search/filter.h"
#include "search/powers.h"
#include "search/state.h"

namespace isopow::test {
namespace {

TEST(SearchStateReset, ReleasesTheTablesAndRestoresEveryField) {
    // Tables, filter and path are set up before the fields are written directly, so that the setup
    // calls cannot overwrite those values.
    Search.shape = {4, 2, 3, 4, ModeSame};
    ASSERT_EQ(AllocSearchTables(300, 2, 3, true), 0);
    SetupResidueFilter(4, 2, 3);
    PrepareSearchPath(2, 3);
    Search.position = 77;
    Search.depth = 5;
    Search.termList[0] = 9;
    Search.resumePath[3] = 4;
    Search.pathLength = 3;
    Search.resumeFlag = 1;
    Search.candidates = 1000;
    // Without these two checks, the null and zero tests after the reset could pass on a state that
    // never held anything.
    ASSERT_NE(Search.powers, nullptr);
    ASSERT_NE(Search.filter.count, 0);

    Search.Reset();
    EXPECT_EQ(Search.shape.k, 0);
    EXPECT_EQ(Search.shape.n, 0);
    // The stored n + 1 has to follow n, so it starts at 1 and not at 0.
    EXPECT_EQ(Search.shape.nPlus1, 1);
    EXPECT_EQ(Search.position, 0);
    EXPECT_EQ(Search.depth, 0);
    EXPECT_TRUE(Search.termList.empty());
    // The resume path keeps its full length with -1 in each slot, while the term list is emptied.
    // The size is asserted first because all_of also passes on an empty vector.
    ASSERT_EQ(Search.resumePath.size(), static_cast<size_t>(ResumePathSize));
    EXPECT_TRUE(std::all_of(Search.resumePath.begin(), Search.resumePath.end(), [](int32_t v) { return v == -1; }));
    EXPECT_EQ(Search.pathLength, 0);
    EXPECT_EQ(Search.resumeFlag, 0);
    EXPECT_EQ(Search.candidates, 0u);
    EXPECT_EQ(Search.powers, nullptr);
    EXPECT_EQ(Search.powersEnd, nullptr);
    EXPECT_EQ(Search.rightLevels, nullptr);
    EXPECT_EQ(Search.leftLevels, nullptr);
    EXPECT_EQ(Search.allocatedWords, 0);
    EXPECT_EQ(Search.tableLimit, 0);
    EXPECT_EQ(Search.filter.count, 0);
    // An idle filter is not all zeros: the mask has its 32 bits set and the first modulus is 1, so
    // clearing the memory alone would not restore it.
    EXPECT_EQ(Search.filter.mask, 0xFFFFFFFFu);
    EXPECT_EQ(Search.filter.modulus[0], 1u);
    // A second reset of a released state is harmless.
    Search.Reset();
    EXPECT_EQ(Search.powers, nullptr);
}

TEST(AvlStateReset, ReleasesTheTreeAndTheMeasurementSwitches) {
    // The allocation must succeed, or the null check after the reset would prove nothing.
    ASSERT_TRUE(AvlAllocate(Avl.tree, 64));
    Avl.capacityLimit = 5;
    Avl.steppedDeepest = true;
    Avl.tree.repeats.push_back({});
    Avl.Reset();
    EXPECT_EQ(Avl.tree.nodes, nullptr);
    EXPECT_EQ(Avl.tree.capacity, 0u);
    EXPECT_TRUE(Avl.tree.repeats.empty());
    EXPECT_EQ(Avl.capacityLimit, 0u);
    EXPECT_FALSE(Avl.steppedDeepest);
}

}  // namespace
}  // namespace isopow::test
