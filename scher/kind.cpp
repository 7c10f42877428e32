/*
 * Describes the SCHER work line to the work queue: its fields, check and status text, how a line
 * is made from entered text, and RunScher as the routine that works on it.
 */
#include "scher/kind.h"

#include "core/arith.h"
#include "core/dialogs.h"
#include "core/format.h"
#include "core/workkind.h"
#include "scher/driver.h"

namespace isopow {

namespace {

using W = WorkItem;

// Returns null to accept the line, else a message format. The end is exclusive: 100 to 101 is
// position 100 alone, and 100 to 100 is refused.
const char* CheckScherLine(WorkItem& w) {
    if (w.power != 5) return "Illegal power in INI file: %s\n";
    return U(w.start) < U(w.end) ? nullptr : "No range in INI file: %s\n";
}

void ScherStatus(const WorkItem& w, StatusListing& listing) {
    listing.Line(Format("Scher%d on k=%d, from %d to %d\n", w.variant, w.power, w.start, w.end));
}

// Needs four entries in the order of addWorkFields below.
DialogResult ScherWorkLine(const std::vector<std::string>& f) { return {ScherLine(f[0], f[1], f[2], f[3]), {}}; }

}  // namespace

std::string ScherLine(const std::string& power, const std::string& start, const std::string& end,
                      const std::string& type) {
    return NumberLine("SCHER", {FieldNumber(power), FieldNumber(start), FieldNumber(end), FieldNumber(type)});
}

void RegisterScherKind() {
    // The identity leaves out the start, so lines that differ only there share one.
    RegisterWorkKind({
        .type = WorkScher,
        .keyword = "SCHER",
        .fields = {&W::power, &W::start, &W::end, &W::variant},
        .identity = {&W::power, &W::end, &W::variant},
        .check = CheckScherLine,
        .status = ScherStatus,
        .entry = RunScher,
        .result = SearchResult::HaltsWhenShowing,
        .addWorkName = "scher",
        .addWorkFields = {"power", "start", "end", "type"},
        .makeLine = ScherWorkLine,
    });
}

}  // namespace isopow
