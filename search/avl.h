#pragma once
// The AVL computation (ADD lines): for every value c of the range, the sums
// of at most t k-th powers in [c^k, (c+1)^k) that have two representations,
// found by generating the sums in order of their largest term and keeping
// those that may still meet a partner in a height-balanced tree.
#include <cstdint>
#include <string>

#include "core/workqueue.h"
#include "search/avltree.h"

namespace isopow {

// Worker().searchError codes of the AVL computation.
inline constexpr int32_t ErrorAvlOverflow = 300;      // a power or (c+1)^k needs more than 128 bits
inline constexpr int32_t ErrorAvlTableOverrun = 301;  // a table entry at or past the table's end
inline constexpr int32_t ErrorAvlSumLost = 302;       // the scratch sum is not back at v^k below the window end
inline constexpr int32_t ErrorAvlBorrow = 303;        // taking a term off the scratch sum borrowed

// What the AVL computation holds beside Search (whose power table it
// builds its sums from).
struct AvlState {
    // The tree of the running item.
    AvlTree tree;
    // When non-zero, the pool holds at most this many nodes whatever the
    // item asks (tests that want many passes).
    uint32_t capacityLimit = 0;
    // For measurements: the deepest depth steps up from 1 to the first term
    // whose sum reaches the window, instead of finding it by a binary
    // search.
    bool steppedDeepest = false;

    // Releases the tree and returns every field to its value at the start.
    void Reset();
};
extern AvlState Avl;

// Runs an ADD item; its errors are left in Worker().searchError for the computation
// thread. Returns 0.
int RunAvlComputation(WorkItem& item);

// Whether a collision of a and b terms of the power k is printed when
// ForceAVL is off: the common ones are not.
bool AvlCollisionReported(int32_t k, int a, int b);

// The name of the item's diagnostic file and of its backup.
std::string AvlFileName(int32_t k, int32_t t);
std::string AvlBackupName(int32_t k, int32_t t);

}  // namespace isopow
