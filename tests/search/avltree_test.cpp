// The tree of the AVL computation under random inserts and deletes, checked
// after every step against an ordered model: order, balance, parent links,
// node count, the free list, collisions and the full-pool rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "search/avltree.h"

namespace isopow::test {
namespace {

using U128 = unsigned __int128;

// Keys spread over the top and the bottom word, so that the comparison
// must look at more than one word.
void KeyOf(int r, uint32_t* key) {
    // key[0] is the lowest word and key[3] the highest. r = 47 gives key[0] = 7 and key[3] = 2, so
    // different r give different keys, in the same order as r.
    key[0] = static_cast<uint32_t>(r % 20);
    key[1] = key[2] = 0;
    key[3] = static_cast<uint32_t>(r / 20);
}
U128 ValueOf(const uint32_t* key) {
    U128 v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 32) | key[i];
    return v;
}

// Walks the subtree at n: its height, its keys in order appended.
int Walk(const AvlTree& t, uint32_t n, uint32_t parent, std::vector<U128>& keys, std::set<uint32_t>& seen) {
    // An empty subtree has height 0, so a leaf has height 1 and balance 0. The checks are EXPECT
    // because ASSERT needs a function returning void; the walk therefore goes on after a failure.
    if (n == AvlNull) return 0;
    EXPECT_LT(n, t.untouched);
    EXPECT_TRUE(seen.insert(n).second) << "node " << n << " reached twice";
    const AvlNode& node = t.nodes[n];
    EXPECT_EQ(node.inUse, 1);
    EXPECT_EQ(node.parent, parent) << "node " << n;
    const int hl = Walk(t, node.left, n, keys, seen);
    // Appending between the two recursive calls puts the keys in ascending order if the tree is
    // ordered.
    keys.push_back(ValueOf(node.key));
    const int hr = Walk(t, node.right, n, keys, seen);
    // Balance is right height minus left height: 2 on the right and 1 on the left must be stored
    // as +1.
    EXPECT_EQ(node.balance, hr - hl) << "node " << n;
    EXPECT_LE(std::abs(hr - hl), 1) << "node " << n;
    return 1 + std::max(hl, hr);
}

// Compares the whole tree with the model: keys and terms, links and balances through Walk, then
// the free list and both ends. It only reads the tree, so it can run after each step.
void ExpectMatches(const AvlTree& t, const std::map<U128, int>& model) {
    std::vector<U128> keys;
    std::set<uint32_t> inTree;
    Walk(t, t.root, AvlNull, keys, inTree);
    std::vector<U128> expected;
    for (const auto& [k, terms] : model) expected.push_back(k);
    ASSERT_EQ(keys, expected);
    EXPECT_EQ(t.count, model.size());
    for (uint32_t n : inTree) EXPECT_EQ(t.nodes[n].terms, model.at(ValueOf(t.nodes[n].key)));
    // Every node handed out is either in the tree or chained as free.
    size_t chained = 0;
    std::set<uint32_t> free;
    // Free nodes are chained through left, the same field that links a left child in the tree, so
    // inUse has to be 0 on this chain.
    for (uint32_t n = t.freeHead; n != AvlNull; n = t.nodes[n].left) {
        ASSERT_LT(n, t.untouched);
        ASSERT_TRUE(free.insert(n).second) << "free list loops at " << n;
        EXPECT_EQ(t.nodes[n].inUse, 0);
        EXPECT_EQ(inTree.count(n), 0u);
        ++chained;
    }
    // Indices below untouched have been handed out at some time. With untouched at 7 and 5 nodes
    // in the tree, exactly 2 must be on the free list; fewer means a node was lost.
    EXPECT_EQ(chained + t.count, t.untouched);
    const uint32_t min = AvlMinimum(t), max = AvlMaximum(t);
    if (model.empty()) {
        EXPECT_EQ(min, AvlNull);
        EXPECT_EQ(max, AvlNull);
    } else {
        EXPECT_EQ(ValueOf(t.nodes[min].key), model.begin()->first);
        EXPECT_EQ(ValueOf(t.nodes[max].key), model.rbegin()->first);
    }
}

// Descends with its own 128-bit comparison, independent of the one in the tree code, and gives
// AvlNull when the key is absent.
uint32_t FindNode(const AvlTree& t, U128 key) {
    uint32_t at = t.root;
    while (at != AvlNull && ValueOf(t.nodes[at].key) != key)
        at = key < ValueOf(t.nodes[at].key) ? t.nodes[at].left : t.nodes[at].right;
    return at;
}

TEST(AvlTree, RandomInsertsAndDeletesKeepItOrderedBalancedAndLinked) {
    struct Case {
        uint32_t capacity;
        int keyRange;
        int insertPercent;
        unsigned seed;
        // The tree puts off its order: a delete orders it first, a full
        // pool orders it by itself; the outcomes are the same.
        bool defer;
    };
    const Case cases[] = {{1, 10, 60, 1, false},      {7, 40, 70, 2, false},  {64, 400, 60, 3, false},
                          {300, 2000, 75, 4, false},  {64, 80, 90, 5, false}, {1, 10, 60, 1, true},
                          {7, 40, 70, 2, true},       {64, 400, 60, 3, true}, {300, 2000, 75, 4, true},
                          {3000, 2500, 100, 6, true}, {64, 80, 90, 5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " seed " << c.seed << " defer " << c.defer);
        AvlTree t;
        ASSERT_TRUE(AvlAllocate(t, c.capacity));
        t.deferOrder = c.defer;
        AvlReset(t);
        int orderedBySelf = 0;
        std::map<U128, int> model;
        std::mt19937 rng(c.seed);
        uint32_t windowEnd[4] = {0, 0, 0, 0xFFFFFFFFu};
        uint32_t evictions = 0, deletions = 0, cuts = 0, collisions = 0;
        for (int step = 0; step < 3000; ++step) {
            if (step == 1500) {
                AvlReset(t);
                model.clear();
                evictions = deletions = 0;
            }
            const bool insert = model.empty() || static_cast<int>(rng() % 100) < c.insertPercent;
            if (insert) {
                uint32_t key[4];
                KeyOf(static_cast<int>(rng() % static_cast<unsigned>(c.keyRange)), key);
                const U128 value = ValueOf(key);
                const int terms = 1 + static_cast<int>(rng() % 6);
                int stored = -1;
                const U128 endBefore = ValueOf(windowEnd);
                const bool orderedBefore = t.ordered;
                const AvlOutcome outcome = AvlInsert(t, key, terms, windowEnd, &stored);
                if (!orderedBefore && t.ordered) ++orderedBySelf;
                if (auto it = model.find(value); it != model.end()) {
                    ASSERT_EQ(outcome, AvlOutcome::Collision);
                    EXPECT_EQ(stored, it->second);
                    it->second = std::min(it->second, terms);
                    EXPECT_EQ(ValueOf(windowEnd), endBefore);
                    ++collisions;
                } else if (model.size() >= c.capacity) {
                    const U128 max = model.rbegin()->first;
                    if (value > max) {
                        ASSERT_EQ(outcome, AvlOutcome::Cut);
                        EXPECT_EQ(ValueOf(windowEnd), value);
                        ++cuts;
                    } else {
                        ASSERT_EQ(outcome, AvlOutcome::Inserted);
                        EXPECT_EQ(ValueOf(windowEnd), max);
                        model.erase(max);
                        model[value] = terms;
                        ++evictions;
                        ++deletions;
                    }
                    EXPECT_TRUE(t.cut);
                    // A full pool needs the order.
                    EXPECT_TRUE(t.ordered);
                } else {
                    ASSERT_EQ(outcome, AvlOutcome::Inserted);
                    EXPECT_EQ(ValueOf(windowEnd), endBefore);
                    model[value] = terms;
                }
            } else {
                // Mostly the smallest key, as the passes delete; sometimes any.
                auto it = model.begin();
                if (rng() % 3 == 0) std::advance(it, rng() % model.size());
                AvlOrder(t);
                const uint32_t node = FindNode(t, it->first);
                ASSERT_NE(node, AvlNull);
                AvlDelete(t, node);
                model.erase(it);
                ++deletions;
            }
            // Unordered, the nodes are in no tree yet: their count is checked.
            if (t.ordered)
                ExpectMatches(t, model);
            else
                EXPECT_EQ(t.count, model.size());
            if (!c.defer) {
                EXPECT_TRUE(t.ordered);
            }
            EXPECT_EQ(t.evictions, evictions);
            EXPECT_EQ(t.deletions, deletions);
            if (testing::Test::HasFailure()) FAIL() << "at step " << step;
        }
        EXPECT_GT(collisions, 0u);
        if (c.keyRange > static_cast<int>(c.capacity)) {
            EXPECT_GT(evictions + cuts, 0u);
        }
        // Only inserts: the index filled up before the pool, and ordered it.
        if (c.insertPercent == 100) {
            EXPECT_EQ(orderedBySelf, 2);
        }
        // Clearing takes every node out at once, each counted as a deletion.
        const uint32_t before = t.deletions, held = t.count;
        AvlClear(t);
        EXPECT_EQ(t.deletions, before + held);
        model.clear();
        ExpectMatches(t, model);
        AvlRelease(t);
        EXPECT_EQ(t.nodes, nullptr);
    }
}

TEST(AvlTree, APoolOfNothingOrOfMoreNodesThanItCanNameIsRefused) {
    AvlTree t;
    EXPECT_FALSE(AvlAllocate(t, 0));
    // AvlNull stands for "no node", so a pool of that many nodes is refused; nodes must still be
    // null after both refusals.
    EXPECT_FALSE(AvlAllocate(t, size_t{AvlNull}));
    EXPECT_EQ(t.nodes, nullptr);
}

}  // namespace
}  // namespace isopow::test
