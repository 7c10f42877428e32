#include "search/avltree.h"

#include <algorithm>
#include <new>

#include "core/wideint.h"
#include "search/avlindex.h"

namespace isopow {

namespace {

using Wide = WideInt<4>;

inline AvlNode& N(AvlTree& t, uint32_t i) { return t.nodes[i]; }

// Makes `to` take the place of `from` under from's parent.
void ReplaceChild(AvlTree& t, uint32_t parent, uint32_t from, uint32_t to) {
    if (parent == AvlNull)
        t.root = to;
    else if (N(t, parent).left == from)
        N(t, parent).left = to;
    else
        N(t, parent).right = to;
    // A deleted leaf is replaced by AvlNull, which has no parent field to set.
    if (to != AvlNull) N(t, to).parent = parent;
}

// The rotations keep the balances right whatever they were before, so that
// insertion, deletion and the double rotations share them.
void RotateLeft(AvlTree& t, uint32_t x) {
    const uint32_t z = N(t, x).right;
    const uint32_t inner = N(t, z).left;
    N(t, x).right = inner;
    if (inner != AvlNull) N(t, inner).parent = x;
    // Needs x's old parent, so it must run before x is hung below z.
    ReplaceChild(t, N(t, x).parent, x, z);
    N(t, z).left = x;
    N(t, x).parent = z;
    const int xb = N(t, x).balance, zb = N(t, z).balance;
    // A balance is the right height less the left. With x at 2 and z at 1 both end at 0; with x at
    // 2 and z at 0, as a deletion can leave them, x ends at 1 and z at -1.
    const int nx = xb - 1 - std::max(zb, 0);
    const int nz = zb - 1 + std::min(nx, 0);
    N(t, x).balance = static_cast<int8_t>(nx);
    N(t, z).balance = static_cast<int8_t>(nz);
}

void RotateRight(AvlTree& t, uint32_t x) {
    const uint32_t z = N(t, x).left;
    const uint32_t inner = N(t, z).right;
    N(t, x).left = inner;
    if (inner != AvlNull) N(t, inner).parent = x;
    ReplaceChild(t, N(t, x).parent, x, z);
    N(t, z).right = x;
    N(t, x).parent = z;
    const int xb = N(t, x).balance, zb = N(t, z).balance;
    const int nx = xb + 1 - std::min(zb, 0);
    const int nz = zb + 1 + std::max(nx, 0);
    N(t, x).balance = static_cast<int8_t>(nx);
    N(t, z).balance = static_cast<int8_t>(nz);
}

// Restores a node whose balance reached +-2; returns the subtree's new root.
uint32_t Rebalance(AvlTree& t, uint32_t n) {
    if (N(t, n).balance > 0) {
        const uint32_t r = N(t, n).right;
        // A right child leaning left would leave the subtree unbalanced after a single rotation,
        // so it is first turned to lean right.
        if (N(t, r).balance < 0) RotateRight(t, r);
        RotateLeft(t, n);
    } else {
        const uint32_t l = N(t, n).left;
        if (N(t, l).balance > 0) RotateLeft(t, l);
        RotateRight(t, n);
    }
    // The last rotation put n directly below the new root.
    return N(t, n).parent;
}

// Finds `key`: the node holding it, or AvlNull with the parent to attach
// to and the side (true: right).
uint32_t Find(const AvlTree& t, AvlKey key, uint32_t* parent, bool* right) {
    uint32_t at = t.root, above = AvlNull;
    bool side = false;
    while (at != AvlNull) {
        const AvlNode& n = t.nodes[at];
        const AvlKey k = ToUint128(n.key);
        if (key == k) break;
        above = at;
        side = key > k;
        at = side ? n.right : n.left;
    }
    *parent = above;
    *right = side;
    return at;
}

void Free(AvlTree& t, uint32_t i) {
    AvlNode& n = N(t, i);
    n.inUse = 0;
    n.right = n.parent = AvlNull;
    // A free slot uses its left field as the link to the next free one.
    n.left = t.freeHead;
    t.freeHead = i;
    --t.count;
}

}  // namespace

bool AvlAllocate(AvlTree& tree, size_t capacity) {
    AvlRelease(tree);
    // Indices must stay below AvlNull, which marks a missing node.
    if (capacity == 0 || capacity >= AvlNull) return false;
    tree.nodes = new (std::nothrow) AvlNode[capacity];
    if (!tree.nodes) return false;
    tree.capacity = static_cast<uint32_t>(capacity);
    AvlReset(tree);
    return true;
}

void AvlRelease(AvlTree& tree) {
    delete[] tree.nodes;
    tree = AvlTree{};
}

void AvlReset(AvlTree& tree) {
    tree.root = AvlNull;
    tree.minimum = AvlNull;
    tree.count = 0;
    tree.evictions = tree.deletions = 0;
    tree.cut = false;
    tree.lastNode = AvlNull;
    tree.freeHead = AvlNull;
    tree.untouched = 0;
    tree.ordered = !tree.deferOrder;
    AvlIndexReset(tree);
}

AvlOutcome AvlInsert(AvlTree& t, const uint32_t* sum, int terms, uint32_t* windowEnd, int* storedTerms) {
    const AvlKey key = ToUint128(sum);
    AvlOutcome unordered;
    if (AvlIndexInsert(t, key, terms, storedTerms, &unordered)) return unordered;
    // The pool or the index is full: from here on the tree is needed.
    AvlOrder(t);
    uint32_t parent;
    bool right;
    const uint32_t found = Find(t, key, &parent, &right);
    if (found != AvlNull) return AvlCollide(t, found, terms, storedTerms);
    if (t.count >= t.capacity) {
        const uint32_t max = AvlMaximum(t);
        t.cut = true;
        if (max == AvlNull || ToUint128(N(t, max).key) < key) {
            // Nothing would make room for it in this pass: the pass ends
            // below it, and the next one starts with it.
            Wide::Copy(windowEnd, sum);
            return AvlOutcome::Cut;
        }
        Wide::Copy(windowEnd, N(t, max).key);
        if (N(t, max).reports != 0) {
            auto at = std::find_if(t.repeats.begin(), t.repeats.end(),
                                   [&](const AvlRepeat& r) { return Wide::Equal(r.key, N(t, max).key); });
            if (at == t.repeats.end()) {
                AvlRepeat r;
                Wide::Copy(r.key, N(t, max).key);
                r.reported = 0;
                t.repeats.push_back(r);
                at = t.repeats.end() - 1;
            }
            at->reported = std::max<uint32_t>(at->reported, N(t, max).reports);
        }
        AvlDelete(t, max);
        ++t.evictions;
        Find(t, key, &parent, &right);
    }
    uint32_t i = t.freeHead;
    if (i != AvlNull)
        t.freeHead = N(t, i).left;
    else
        i = t.untouched++;
    AvlTake(t, i, key, terms).parent = parent;
    if (parent == AvlNull) {
        t.root = t.minimum = i;
        return AvlOutcome::Inserted;
    }
    (right ? N(t, parent).right : N(t, parent).left) = i;
    // A key below every other one hangs to the left of the old minimum.
    if (!right && parent == t.minimum) t.minimum = i;
    // Walk up while the subtree grew.
    for (uint32_t child = i, p = parent; p != AvlNull; child = p, p = N(t, p).parent) {
        AvlNode& pn = N(t, p);
        pn.balance = static_cast<int8_t>(pn.balance + (pn.left == child ? -1 : 1));
        if (pn.balance == 0) break;
        if (pn.balance == 2 || pn.balance == -2) {
            Rebalance(t, p);
            break;
        }
    }
    return AvlOutcome::Inserted;
}

void AvlDelete(AvlTree& t, uint32_t node) {
    ++t.deletions;
    if (node == t.minimum) {
        // The minimum has no left child, so it is the node taken out (no key
        // moves into it): its successor, the leftmost node of its right
        // subtree or else its parent, keeps its key through the rebalancing.
        uint32_t next = N(t, node).right;
        if (next == AvlNull) {
            next = N(t, node).parent;
        } else {
            while (N(t, next).left != AvlNull) next = N(t, next).left;
        }
        t.minimum = next;
    }
    uint32_t d = node;
    if (N(t, d).left != AvlNull && N(t, d).right != AvlNull) {
        // Two children: the successor's sum moves here and the successor,
        // which has no left child, goes instead.
        uint32_t s = N(t, d).right;
        while (N(t, s).left != AvlNull) s = N(t, s).left;
        Wide::Copy(N(t, d).key, N(t, s).key);
        N(t, d).terms = N(t, s).terms;
        N(t, d).reports = N(t, s).reports;
        d = s;
    }
    const uint32_t child = N(t, d).left != AvlNull ? N(t, d).left : N(t, d).right;
    uint32_t p = N(t, d).parent;
    bool fromLeft = p != AvlNull && N(t, p).left == d;
    ReplaceChild(t, p, d, child);
    Free(t, d);
    // Walk up while the subtree shrank.
    while (p != AvlNull) {
        AvlNode& pn = N(t, p);
        pn.balance = static_cast<int8_t>(pn.balance + (fromLeft ? 1 : -1));
        if (pn.balance == 1 || pn.balance == -1) break;
        uint32_t top = p;
        if (pn.balance != 0) {
            top = Rebalance(t, p);
            if (N(t, top).balance != 0) break;
        }
        const uint32_t up = N(t, top).parent;
        fromLeft = up != AvlNull && N(t, up).left == top;
        p = up;
    }
}

uint32_t AvlMaximum(const AvlTree& t) {
    uint32_t at = t.root;
    if (at == AvlNull) return AvlNull;
    while (t.nodes[at].right != AvlNull) at = t.nodes[at].right;
    return at;
}

}  // namespace isopow
