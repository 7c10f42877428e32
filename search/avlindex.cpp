#include "search/avlindex.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace isopow {

namespace {

constexpr size_t FirstSlots = 1024;

// A table of 2^bits slots, with every node handed out in this pass.
void Rebuild(AvlTree& t, int bits) {
    t.slots.assign(size_t{1} << bits, AvlSlot{});
    t.slotBits = bits;
    const uint32_t mask = (uint32_t{1} << bits) - 1;
    for (uint32_t n = 0; n < t.untouched; ++n) {
        const uint64_t hash = AvlIndexHash(ToUint128(t.nodes[n].key));
        uint32_t at = AvlIndexFirstSlot(t, hash);
        while (AvlIndexLive(t, t.slots[at])) at = (at + 1) & mask;
        t.slots[at] = AvlSlot{n, AvlIndexStamp(t, hash)};
    }
}

// Links sorted[lo, hi) under `parent` as a balanced subtree; returns its
// root and sets its height.
uint32_t Build(AvlTree& t, const std::vector<uint32_t>& sorted, size_t lo, size_t hi, uint32_t parent, int* height) {
    if (lo >= hi) {
        *height = 0;
        return AvlNull;
    }
    // The halves differ by one node at most, their heights by one at most.
    const size_t mid = lo + (hi - lo) / 2;
    const uint32_t n = sorted[mid];
    int left = 0, right = 0;
    t.nodes[n].parent = parent;
    t.nodes[n].left = Build(t, sorted, lo, mid, n, &left);
    t.nodes[n].right = Build(t, sorted, mid + 1, hi, n, &right);
    t.nodes[n].balance = static_cast<int8_t>(right - left);
    *height = 1 + std::max(left, right);
    return n;
}

}  // namespace

bool AvlIndexGrow(AvlTree& t) {
    if (t.pass == 0) AvlIndexReset(t);
    if (t.slots.empty()) {
        Rebuild(t, 10);
    } else {
        // Slots of 8 bytes, at most one per node of 32.
        if (2 * t.slots.size() > std::max<size_t>(FirstSlots, t.capacity)) return false;
        Rebuild(t, t.slotBits + 1);
    }
    return 2 * (size_t{t.count} + 1) <= t.slots.size();
}

void AvlIndexReset(AvlTree& t) {
    // 255 passes later a pass number comes back: the table is cleared then.
    if (++t.pass == 0 || t.pass == 256) {
        std::fill(t.slots.begin(), t.slots.end(), AvlSlot{});
        t.pass = 1;
    }
}

void AvlOrder(AvlTree& t) {
    if (t.ordered) return;
    // Unordered, no node has been freed: the pass's nodes are 0 .. untouched - 1.
    std::vector<uint32_t> sorted(t.untouched);
    std::iota(sorted.begin(), sorted.end(), 0u);
    std::sort(sorted.begin(), sorted.end(),
              [&](uint32_t a, uint32_t b) { return ToUint128(t.nodes[a].key) < ToUint128(t.nodes[b].key); });
    int height = 0;
    t.root = Build(t, sorted, 0, sorted.size(), AvlNull, &height);
    t.minimum = sorted.empty() ? AvlNull : sorted.front();
    t.ordered = true;
}

void AvlClear(AvlTree& t) {
    t.deletions += t.count;
    t.root = t.minimum = AvlNull;
    t.count = 0;
    t.freeHead = AvlNull;
    t.untouched = 0;
    AvlIndexReset(t);
}

}  // namespace isopow
