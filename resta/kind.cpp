/*
 * Describes the RESTA work line to the registry of work kinds: its fields, range check, status
 * text and the search that runs it. RegisterRestaKind hands over the callbacks defined before it.
 * RestaLine builds a line from four text fields without judging them, so an empty range is caught
 * only by CheckRestaLine.
 */
#include "resta/kind.h"

#include "core/arith.h"
#include "core/dialogs.h"
#include "core/format.h"
#include "core/workkind.h"
#include "resta/driver.h"
#include "resta/restatypes.h"

namespace isopow {

namespace {

using W = WorkItem;

const char* CheckRestaLine(WorkItem& w) { return U(w.start) < U(w.end) ? nullptr : "No range in INI file: %s\n"; }

// A line of one position goes on the line of the single positions of its
// type before it ("Resta3 (6,1,6) on 5, 6, 9"); one with a depth ends it.
void RestaStatus(const WorkItem& w, StatusListing& listing) {
    const IdentityShape shape = VariantShapeOf(w.type, w.variant);
    const std::string name = Format("Resta%d (%d,%d,%d)", w.variant, shape.k, shape.m, shape.n);
    // The end is exclusive: start 5 with end 6 covers position 5 alone.
    const bool single = U(w.end) == U(w.start) + 1u;
    std::string text;
    if (single && listing.OpenRun() == name) {
        text = Format(", %d", w.start);
    } else {
        // Reached for a range, or when the open run belongs to another type; either must start on
        // a line of its own.
        listing.Close();
        text = single ? Format("%s on %d", name.c_str(), w.start)
                      : Format("%s from %d to %d", name.c_str(), w.start, w.end);
    }
    // The depth is tested first, so even a single position that has one is written without a run
    // name and cannot be continued.
    if (w.depth != 0)
        listing.Write(text + Format(" (depth=%d)\n\n", w.depth));
    else if (single)
        listing.Write(text, name);
    else
        listing.Write(text + "\n");
}

DialogResult RestaWorkLine(const std::vector<std::string>& f) { return {RestaLine(f[0], f[1], f[2], f[3]), {}}; }

}  // namespace

std::string RestaLine(const std::string& type, const std::string& start, const std::string& end,
                      const std::string& depth) {
    return NumberLine("RESTA", {FieldNumber(type), FieldNumber(start), FieldNumber(end), FieldNumber(depth)});
}

void RegisterRestaKind() {
    // The order of fields matches the order in which RestaLine writes them. The identity leaves
    // out start, so start alone does not tell two lines apart.
    RegisterWorkKind({
        .type = WorkResta,
        .keyword = "RESTA",
        .fields = {&W::variant, &W::start, &W::end, &W::depth},
        .identity = {&W::variant, &W::end, &W::depth},
        .check = CheckRestaLine,
        .status = RestaStatus,
        .entry = RunResta,
        .result = SearchResult::HaltsWhenShowing,
        .shape = RestaShapeOf,
        .addWorkName = "resta",
        .addWorkFields = {"type", "start", "end", "depth"},
        .makeLine = RestaWorkLine,
    });
}

}  // namespace isopow
