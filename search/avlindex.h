#pragma once
// The hash index of a tree that puts off its order (search/avltree.h): the
// nodes of the pass are found by their keys alone, in an open-addressed
// table of slots that hold a node and a stamp (part of the key's hash, and
// the pass it was written in). Most lookups are of new keys and end at the
// first slot without reading a node. A slot of an earlier pass counts as
// empty, so that a reset needs no clearing of the table.
#include <cstdint>

#include "search/avltree.h"

namespace isopow {

// Both halves of the key mixed into 64 bits: the sums of a pass differ
// mostly in their low bits.
inline uint64_t AvlIndexHash(AvlKey key) {
    return (static_cast<uint64_t>(key) ^ static_cast<uint64_t>(key >> 64) * 0x9E3779B97F4A7C15ull) *
           0xD6E8FEB86659FD93ull;
}

// The top bits of the hash choose the first slot (the table has
// 2^slotBits), 24 lower ones go into the stamp beside the pass.
inline uint32_t AvlIndexFirstSlot(const AvlTree& tree, uint64_t hash) {
    return static_cast<uint32_t>(hash >> (64 - tree.slotBits));
}

// A slot is live when it carries the number of this pass.
inline uint32_t AvlIndexStamp(const AvlTree& tree, uint64_t hash) {
    return (static_cast<uint32_t>(hash >> 8) & 0xFFFFFF00u) | tree.pass;
}
inline bool AvlIndexLive(const AvlTree& tree, const AvlSlot& slot) { return (slot.stamp & 0xFFu) == tree.pass; }

// Grows the table for one more node while it stays within a quarter of the
// pool's memory; false when it may not: the tree must then be ordered.
bool AvlIndexGrow(AvlTree& tree);

// A collision with the node `found`, as AvlInsert tells it.
inline AvlOutcome AvlCollide(AvlTree& tree, uint32_t found, int terms, int* storedTerms) {
    AvlNode& n = tree.nodes[found];
    *storedTerms = n.terms;
    tree.lastNode = found;
    if (terms < n.terms) n.terms = static_cast<uint8_t>(terms);
    return AvlOutcome::Collision;
}

// Node `i` handed out for `key`, not linked yet.
inline AvlNode& AvlTake(AvlTree& tree, uint32_t i, AvlKey key, int terms) {
    AvlNode& n = tree.nodes[i];
    StoreUint128(n.key, key);
    n.left = n.right = n.parent = AvlNull;
    n.balance = 0;
    n.terms = static_cast<uint8_t>(terms);
    n.inUse = 1;
    n.reports = 0;
    ++tree.count;
    return n;
}

// AvlInsert of a tree that waits with its order, while the pool and the
// index have room: true with the outcome (Inserted, or Collision with
// *storedTerms); false, nothing done, when the tree is ordered or full.
// Inline, for the passes' many sums.
inline bool AvlIndexInsert(AvlTree& tree, AvlKey key, int terms, int* storedTerms, AvlOutcome* outcome) {
    if (tree.ordered || tree.count >= tree.capacity) return false;
    // At most half of the slots are taken.
    if (2 * (size_t{tree.count} + 1) > tree.slots.size() && !AvlIndexGrow(tree)) return false;
    const uint64_t hash = AvlIndexHash(key);
    const uint32_t stamp = AvlIndexStamp(tree, hash), mask = static_cast<uint32_t>(tree.slots.size() - 1);
    uint32_t at = AvlIndexFirstSlot(tree, hash);
    for (; AvlIndexLive(tree, tree.slots[at]); at = (at + 1) & mask) {
        const AvlSlot& s = tree.slots[at];
        if (s.stamp == stamp && ToUint128(tree.nodes[s.node].key) == key) {
            *outcome = AvlCollide(tree, s.node, terms, storedTerms);
            return true;
        }
    }
    // Nothing is freed while the order waits: the next node is new.
    const uint32_t i = tree.untouched++;
    AvlTake(tree, i, key, terms);
    tree.slots[at] = AvlSlot{i, stamp};
    *outcome = AvlOutcome::Inserted;
    return true;
}

// Starts a new pass: every slot counts as empty.
void AvlIndexReset(AvlTree& tree);

}  // namespace isopow
