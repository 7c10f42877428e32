#pragma once
// The height-balanced tree of the AVL computation: 128-bit sums as keys, in
// a fixed pool of 32-byte nodes allocated once. The tree is parent-linked
// (every node knows its parent), not threaded: deletion then walks back up
// without a recorded path, and the in-order neighbours are found through
// the parents when needed. Free nodes are chained through the left link.
//
// A tree may put off its order (deferOrder, as the passes ask): its nodes
// are then only found by a hash index of their keys until the order is
// first needed (the pool or the index full, a deletion);
// then they are linked into a balanced tree at once (AvlOrder), and the
// tree goes on as an ordered one until its reset. Inserts, collisions,
// evictions, window ends and counters are the same either way: as long as
// the pool has room and nothing is deleted, the order of the keys is never
// looked at.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/wideint.h"

namespace isopow {

inline constexpr uint32_t AvlNull = 0xFFFFFFFFu;
// Nodes per megabyte of pool.
inline constexpr uint32_t AvlNodesPerMegabyte = 32768;

// A key as one number, compared in two machine words (core/wideint.h).
using AvlKey = Uint128;

struct AvlNode {
    uint32_t key[4];  // the sum, least significant word first
    uint32_t left;    // left child, or the next free node
    uint32_t right;   // right child
    uint32_t parent;  // AvlNull at the root
    int8_t balance;   // height of the right subtree minus that of the left: -1, 0, +1
    uint8_t terms;    // the smallest number of terms seen for this sum
    uint8_t inUse;    // 1 in the tree, 0 in the free list
    uint8_t reports;  // collisions of this sum reported in this pass (at most 255)
};
static_assert(sizeof(AvlNode) == 32);

// What AvlInsert did with a sum.
enum class AvlOutcome {
    Inserted,   // a new node holds it
    Collision,  // its key was there: the stored terms are in *storedTerms
    Cut,        // the pool is full and the sum is above every key: the window now ends at it
};

// A sum evicted after some of its collisions were reported: the pass that
// searches it again finds the same collisions in the same order and leaves
// out the first `reported` of them.
struct AvlRepeat {
    uint32_t key[4];
    uint32_t reported;
};

// A slot of the hash index (search/avlindex.h): a node and its stamp.
struct AvlSlot {
    uint32_t node = AvlNull;
    uint32_t stamp = 0;
};

struct AvlTree {
    AvlNode* nodes = nullptr;
    uint32_t capacity = 0;
    uint32_t root = AvlNull;
    // The node with the smallest key (AvlNull when empty), kept by every
    // insert and delete of an ordered tree.
    uint32_t minimum = AvlNull;
    uint32_t count = 0;
    uint32_t freeHead = AvlNull;
    // Nodes from this one on have not been handed out since the last reset:
    // they are free without being chained, so that a reset costs nothing.
    uint32_t untouched = 0;
    // Per pass: nodes removed because the pool was full, all removals, and
    // whether the window was narrowed.
    uint32_t evictions = 0;
    uint32_t deletions = 0;
    bool cut = false;
    // The node of the last collision.
    uint32_t lastNode = AvlNull;
    // Evicted sums with reports; kept across passes, cleared by the caller.
    std::vector<AvlRepeat> repeats;
    // Whether a reset puts off the order, and whether the nodes are linked
    // into the tree now (else only the hash index finds them: its slots,
    // 2^slotBits of them, and the number of the pass, 1 .. 255, that the
    // live slots carry).
    bool deferOrder = false;
    bool ordered = true;
    std::vector<AvlSlot> slots;
    int slotBits = 0;
    uint32_t pass = 0;
};

// Takes a pool of `capacity` nodes (one block); false when it cannot be had.
bool AvlAllocate(AvlTree& tree, size_t capacity);
void AvlRelease(AvlTree& tree);

// Empties the tree, every node free, and clears the counters (not the
// repeats); the tree is ordered again unless it defers its order.
void AvlReset(AvlTree& tree);

// Links the nodes of a tree that put off its order into a balanced tree
// (nothing when it is ordered already).
void AvlOrder(AvlTree& tree);

// Takes every node out, as deleting them one by one would (each counted as
// a deletion), without the work of rebalancing; the counters stay.
void AvlClear(AvlTree& tree);

// Inserts `sum` found with `terms` terms. An equal key is a collision: the
// node keeps the smaller term count. When the pool is full and the sum is
// new: a sum below the largest key evicts that key, the window end becoming
// that key; a sum above it is not inserted and the window ends at the sum.
// Either way nothing at or above the new `windowEnd` stays in the tree. An
// evicted sum with reports is noted in `repeats`.
AvlOutcome AvlInsert(AvlTree& tree, const uint32_t* sum, int terms, uint32_t* windowEnd, int* storedTerms);

// Removes a node of an ordered tree, rebalancing on the way up; counts one
// deletion.
void AvlDelete(AvlTree& tree, uint32_t node);

// The node with the smallest or largest key of an ordered tree; AvlNull
// when empty.
inline uint32_t AvlMinimum(const AvlTree& tree) { return tree.minimum; }
uint32_t AvlMaximum(const AvlTree& tree);

}  // namespace isopow
