// The Status listing of the work queue.
#include <array>
#include <atomic>

#include "core/format.h"
#include "core/frontend.h"
#include "core/workqueue.h"

namespace isopow {

namespace {

constexpr size_t ListingLimit = 1800;

std::array<std::atomic<VariantShape>, 8> g_shapes{};

std::string Entry(const WorkItem& w) {
    switch (w.type) {
        case WorkSum:
            if (w.duration != 0)
                return Format("k=%d, from %d to %d, m=%d, n=%d (current=%d, duration=%d)\n", w.power, w.start, w.end,
                              w.left, w.right, w.current, w.duration);
            return Format("k=%d, from %d to %d, m=%d, n=%d (current=%d)\n", w.power, w.start, w.end, w.left, w.right,
                          w.current);
        case WorkAdd:
            return Format("k=%d, from %d to %d, %d terms, %d megabytes\n", w.power, w.start, w.end, w.terms,
                          w.megabytes);
        case WorkScher: return Format("Scher%d on k=%d, from %d to %d\n", w.variant, w.power, w.start, w.end);
        case WorkFast:
            return Format("Fast k=%d, from %d to %d, m=%d, n=%d (current=%d, depth=%d)\n", w.power, w.start, w.end,
                          w.left, w.right, w.current, w.depth);
        case WorkPrime:
            return Format("Prime k=%d, from %d to %d, m=%d, n=%d (current=%d, depth=%d)\n", w.power, w.start, w.end,
                          w.left, w.right, w.current, w.depth);
        case WorkMacLean:
            return Format("MacLean k=%d, from %d to %d, m=%d, n=%d (current=%d, duration=%d)\n", w.power, w.start,
                          w.end, w.left, w.right, w.current, w.duration);
        default: return {};
    }
}

}  // namespace

void RegisterVariantShape(int32_t type, VariantShape shape) {
    if (type >= 1 && type <= 7) g_shapes[static_cast<size_t>(type)] = shape;
}

IdentityShape VariantShapeOf(int32_t type, int32_t variant) {
    const VariantShape shape = type >= 1 && type <= 7 ? g_shapes[static_cast<size_t>(type)].load() : nullptr;
    return shape ? shape(variant) : IdentityShape{0, 0, 0};
}

std::string QueueStatusText() {
    const int n = CountWorkItems();
    std::string text = Format("You have %d queued work%s.\n\n", n, n > 1 ? "s" : "");
    bool listed = false;
    bool runOpen = false;
    int32_t runVariant = 0;
    for (int i = 0; i < n; ++i) {
        WorkItem w;
        if (ParseWorkItem(i, w) == 0) break;
        if (text.size() >= ListingLimit) continue;
        listed = true;
        if (w.type != WorkResta) {
            if (runOpen) text += "\n";
            runOpen = false;
            text += Entry(w);
            continue;
        }
        const IdentityShape shape = VariantShapeOf(WorkResta, w.variant);
        if (static_cast<uint32_t>(w.end) == static_cast<uint32_t>(w.start) + 1u) {
            if (runOpen && runVariant == w.variant) {
                text += Format(", %d", w.start);
            } else {
                if (runOpen) text += "\n";
                text += Format("Resta%d (%d,%d,%d) on %d", w.variant, shape.k, shape.m, shape.n, w.start);
                runOpen = true;
                runVariant = w.variant;
            }
        } else {
            if (runOpen) text += "\n";
            text += Format("Resta%d (%d,%d,%d) from %d to %d", w.variant, shape.k, shape.m, shape.n, w.start, w.end);
            runOpen = false;
        }
        if (w.depth != 0) {
            text += Format(" (depth=%d)\n", w.depth);
            text += "\n";
            runOpen = false;
        } else if (!runOpen) {
            text += "\n";
        }
    }
    if (runOpen) text += "\n";
    if (!listed) text = "You have no work queued up.";
    return text;
}

void ShowQueueStatus() {
    const std::string text = QueueStatusText();
    if (Frontend* fe = CurrentFrontend()) fe->ShowMessage(text, "Status", MessageIcon::Information);
}

}  // namespace isopow
