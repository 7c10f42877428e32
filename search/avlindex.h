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

inline uint64_t AvlIndexHash(AvlKey key) {
    return (static_cast<uint64_t>(key) ^ static_cast<uint64_t>(key >> 64) * 0x9E3779B97F4A7C15ull) *
           0xD6E8FEB86659FD93ull;
}

// The top bits of the hash choose the first slot (the table has
// 2^slotBits), 24 lower ones go into the stamp beside the pass.
inline uint32_t AvlIndexFirstSlot(const AvlTree& tree, uint64_t hash) {
    return static_cast<uint32_t>(hash >> (64 - tree.slotBits));
}

// Asks the processor for the slot where a lookup of `key` starts, so that
// it is at hand a few sums later (the passes know their next sums).
inline void AvlIndexPrefetch(const AvlTree& tree, AvlKey key) {
    if (!tree.ordered && !tree.slots.empty())
        __builtin_prefetch(&tree.slots[AvlIndexFirstSlot(tree, AvlIndexHash(key))]);
}

// Makes room for one more node, growing the table while it stays within a
// quarter of the pool's memory; false when it may not grow: the tree must
// then be ordered.
bool AvlIndexRoom(AvlTree& tree);

// The node holding `key`, or AvlNull with `slot` set to where a new node of
// that key goes. Only after AvlIndexRoom.
uint32_t AvlIndexFind(const AvlTree& tree, AvlKey key, uint32_t* slot);

// Puts the new node `node`, of `key`, in `slot` (from AvlIndexFind).
void AvlIndexAdd(AvlTree& tree, uint32_t node, AvlKey key, uint32_t slot);

// Starts a new pass: every slot counts as empty.
void AvlIndexReset(AvlTree& tree);

}  // namespace isopow
