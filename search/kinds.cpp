/*
 * Describes five kinds of work line to the core: how a line's numbers map to WorkItem fields, how
 * they are checked and shown, and which routine runs them. The four sorted-table searches share
 * one template of a kind, filled from a small table of differences, while the AVL computation is
 * written out by itself. Typed fields are turned into a line by the makeLine functions, whose
 * number order has to agree with the kind's field list. The dialog checks and the line checks are
 * separate and apply different limits.
 */
#include "search/kinds.h"

#include <cmath>

#include "core/arith.h"
#include "core/contact.h"
#include "core/compute.h"
#include "core/dialogs.h"
#include "core/format.h"
#include "core/output.h"
#include "search/avl.h"
#include "search/driver.h"
#include "search/general.h"
#include "search/layout.h"

namespace isopow {

namespace {

using W = WorkItem;

// Bits needed by a sum of `left` terms below value^power.
double PrecisionBits(int32_t power, uint32_t value, int32_t left) {
    // Rounded up so that the callers' limit errs on the strict side: a sum of 511.2 bits counts as
    // 512 and is refused by a test for less than 512.
    return std::ceil(SumBits(power, static_cast<double>(value), left));
}

// Returns null for a usable line, else a message whose %s is left for the caller to fill. It also
// repairs the item in place, so later code sees the adjusted values and not those of the line.
const char* CheckSearchLine(WorkItem& w) {
    const bool exact = w.variant == 2;
    const bool maclean = w.type == WorkMacLean;
    if (w.power < 2 || w.power >= (maclean ? 33 : 4096)) return "Illegal power in INI file: %s\n";
    // Exact searches may have as many left terms as the power or more, and
    // fewer right than left terms; the term counts must still be ones a
    // search can hold.
    const bool primePair = w.type == WorkPrime && w.power == 2 && w.left == 2;
    // With power 4, four left terms are refused unless the search is exact. The prime search of
    // two squares on the left is the one other exception.
    if (w.left < 1 || w.left >= 256 || (!exact && !primePair && w.left >= w.power))
        return "Illegal number of left terms in INI file: %s\n";
    if (w.right < (exact ? 1 : w.left)) return "Illegal number of right terms in INI file: %s\n";
    // Too many right terms are cut to 6000 and not refused, except for MacLean, whose count stays
    // as given.
    if (!maclean && w.right >= 6000) w.right = 6000;
    // A start of 0 or 1 becomes 2 before the position is compared with it, so the position cannot
    // be left below 2.
    if (U(w.start) < 2) w.start = 2;
    // A position outside the range starts over: with start 2 and end 100, a current of 100 goes
    // back to 2, since the end is exclusive.
    if (U(w.current) < U(w.start) || U(w.current) >= U(w.end)) w.current = w.start;
    if (maclean && U(w.end) >= 6000) w.end = 6000;
    if (U(w.start) >= U(w.end)) return "No range in INI file: %s\n";
    // Written as a negated comparison so that a NaN would be refused too. The start is tested
    // first, so that its own message is given when both ends are too large.
    if (!(PrecisionBits(w.power, U(w.start), w.left) < 512)) return "Overflow on startrange in INI file: %s\n";
    if (!(PrecisionBits(w.power, U(w.end), w.left) < 512)) return "Overflow on endrange in INI file: %s\n";
    return nullptr;
}

// Only a memory size of 0 is repaired, to 1 megabyte; a range that is empty or reversed is
// refused.
const char* CheckAvlLine(WorkItem& w) {
    if (w.power < 2 || w.power >= 4096) return "Illegal power in INI file: %s\n";
    if (w.terms < 2 || w.terms >= 256) return "Illegal number of terms in INI file: %s\n";
    if (w.megabytes == 0) w.megabytes = 1;
    return U(w.start) < U(w.end) ? nullptr : "No range in INI file: %s\n";
}

// The duration is shown only when it is set, unlike MacLeanStatus, which prints a 0 as well.
void SumStatus(const WorkItem& w, StatusListing& listing) {
    if (w.duration != 0)
        listing.Line(Format("k=%d, from %d to %d, m=%d, n=%d (current=%d, duration=%d)\n", w.power, w.start, w.end,
                            w.left, w.right, w.current, w.duration));
    else
        listing.Line(Format("k=%d, from %d to %d, m=%d, n=%d (current=%d)\n", w.power, w.start, w.end, w.left, w.right,
                            w.current));
}

void FastStatus(const WorkItem& w, StatusListing& listing) {
    listing.Line(Format("Fast k=%d, from %d to %d, m=%d, n=%d (current=%d, depth=%d)\n", w.power, w.start, w.end,
                        w.left, w.right, w.current, w.depth));
}

void PrimeStatus(const WorkItem& w, StatusListing& listing) {
    listing.Line(Format("Prime k=%d, from %d to %d, m=%d, n=%d (current=%d, depth=%d)\n", w.power, w.start, w.end,
                        w.left, w.right, w.current, w.depth));
}

void MacLeanStatus(const WorkItem& w, StatusListing& listing) {
    listing.Line(Format("MacLean k=%d, from %d to %d, m=%d, n=%d (current=%d, duration=%d)\n", w.power, w.start, w.end,
                        w.left, w.right, w.current, w.duration));
}

void AvlStatus(const WorkItem& w, StatusListing& listing) {
    listing.Line(
        Format("k=%d, from %d to %d, %d terms, %d megabytes\n", w.power, w.start, w.end, w.terms, w.megabytes));
}

// An error of the AVL computation drops its line, unless a result of it
// was lost (then the line stays, to be searched again).
void AvlFailed(const WorkItem& item, int32_t error) {
    // The item's fields are read for both messages before the line is dropped. The drop goes by
    // position 0 and not by the item, so it relies on the failed line being the first.
    PrintAndLog(Format("Internal error %d on %d,%d,%d,%d\n", error, item.power, item.start, item.end, item.terms));
    PrintAndLog(Format("Please send file %s to %s\n", AvlFileName(item.power, item.terms).c_str(), ContactAddress));
    if (!RecordFailureLatched()) DropWorkItem(0);
}

// Used for the dialog's comparisons only; the line itself is built from what FieldNumber returns.
int32_t Signed(const std::string& text) { return static_cast<int32_t>(FieldNumber(text)); }

struct SearchDialogRules {
    const char* keyword;
    int32_t maxPower;
    const char* powerMessage;
    const char* startMessage;
    int32_t endLimit;  // End must stay below it; 0: no limit
};

// MacLean leaves the switch and takes the final return, so every path yields rules.
SearchDialogRules RulesOf(SearchDialog which) {
    constexpr const char* power256 = "Please enter a power between 2 and 256";
    constexpr const char* startEnd = "Please enter a start lower than an end";
    switch (which) {
        case SearchDialog::General: return {"SUM", 256, power256, startEnd, 0};
        case SearchDialog::Fast: return {"FAST", 256, power256, startEnd, 0};
        case SearchDialog::Prime: return {"PRIME", 256, power256, startEnd, 0};
        case SearchDialog::MacLean: break;
    }
    return {"MACLEAN", 32, "Please enter a power between 2 and 32", "Please enter a start lower than the end", 6000};
}

// The line of a search dialog from its fields in the dialog's order, the
// mode a word or its number.
template <SearchDialog Which>
DialogResult SearchWorkLine(const std::vector<std::string>& f) {
    // Expects seven fields: power, start, end, left, right, mode and the duration or depth. The
    // mode is sixth here but last in SearchFields, hence f[6] before it in the call below.
    const std::string& m = f[5];
    const int mode = m == "best" || m == "0"    ? ModeBest
                     : m == "same" || m == "1"  ? ModeSame
                     : m == "exact" || m == "2" ? ModeExact
                                                : -1;
    // Has to be refused here, because CheckSearchDialog would quietly turn an unknown mode into
    // ModeBest.
    if (mode < 0) return {{}, "the mode is not best, same or exact"};
    return CheckSearchDialog(Which, {f[0], f[1], f[2], f[3], f[4], f[6], mode});
}

// The empty message means success; nothing is refused at this point.
DialogResult AvlWorkLine(const std::vector<std::string>& f) { return {AvlLine(f[0], f[1], f[2], f[3], f[4]), {}}; }

// What sets one sorted-table search's kind apart from the other three.
struct TableSearchParts {
    int32_t type;
    const char* keyword;
    // A pointer to member, so that one list of fields can store the last number in either place.
    int32_t WorkItem::*last;  // the line's last field: duration or depth
    char letter;
    void (*status)(const WorkItem& item, StatusListing& listing);
    SearchEntry entry;
    const char* addWorkName;
    DialogResult (*makeLine)(const std::vector<std::string>& fields);
};

// A sorted-table search's kind: what the four have in common.
WorkKind TableSearchKind(const TableSearchParts& t) {
    // The order of .fields must match the numbers that CheckSearchDialog writes. The identity
    // omits start, right and current, so lines differing only in those have the same identity.
    WorkKind kind{
        .type = t.type,
        .keyword = t.keyword,
        .fields = {&W::power, &W::start, &W::end, &W::left, &W::right, &W::variant, &W::current, t.last},
        .identity = {&W::power, &W::left, &W::end, &W::variant, t.last},
        .check = CheckSearchLine,
        .status = t.status,
        .entry = t.entry,
        .result = SearchResult::EndsThread,
        .checkpointLetter = t.letter,
        .addWorkName = t.addWorkName,
        .makeLine = t.makeLine,
    };
    // These names follow the indexes that SearchWorkLine reads. There are seven for eight line
    // fields, because the current position is not asked for but taken from the start.
    kind.addWorkFields = {"power",
                          "start",
                          "end",
                          "number of left terms",
                          "number of right terms",
                          "mode",
                          t.last == &W::duration ? "duration" : "depth"};
    return kind;
}

}  // namespace

// The first failing check decides the message, and the result then has an empty line. Equal left
// and right counts pass.
DialogResult CheckSearchDialog(SearchDialog which, const SearchFields& f) {
    const SearchDialogRules rules = RulesOf(which);
    const int32_t power = Signed(f.power), start = Signed(f.start), end = Signed(f.end);
    const int32_t left = Signed(f.left), right = Signed(f.right);
    if (power < 2 || power > rules.maxPower) return {{}, rules.powerMessage};
    if (start >= end) return {{}, rules.startMessage};
    // Only MacLean has a limit: an end of 5999 passes and 6000 does not. The message spells the
    // number out, so it must change along with endLimit.
    if (rules.endLimit != 0 && end >= rules.endLimit) return {{}, "Please enter an end range lower than 6000"};
    if (left > right) return {{}, "Number of left terms must be lower than number of right terms"};
    const uint32_t mode =
        f.mode == ModeSame || f.mode == ModeExact ? static_cast<uint32_t>(f.mode) : uint32_t{ModeBest};
    // The start is written twice, the second time as the current position: a start of 10 puts 10
    // in both the second and the seventh place.
    return {NumberLine(rules.keyword,
                       {FieldNumber(f.power), FieldNumber(f.start), FieldNumber(f.end), FieldNumber(f.left),
                        FieldNumber(f.right), mode, FieldNumber(f.start), FieldNumber(f.sixth)}),
            {}};
}

std::string AvlLine(const std::string& power, const std::string& start, const std::string& end,
                    const std::string& terms, const std::string& megabytes) {
    // Same order as .fields of the ADD kind below.
    return NumberLine("ADD", {FieldNumber(power), FieldNumber(start), FieldNumber(end), FieldNumber(terms),
                              FieldNumber(megabytes)});
}

void RegisterSearchKinds() {
    // The initializers are positional and follow TableSearchParts. Letters come from the kernel
    // rows, so the kind and its kernel agree on S, F, M or P; the general rows all keep the
    // default S.
    const TableSearchParts searches[] = {
        {WorkSum, "SUM", &W::duration, GeneralOneLeftRow.letter, SumStatus, RunGeneralComputation, "general",
         SearchWorkLine<SearchDialog::General>},
        {WorkFast, "FAST", &W::depth, FastRow.letter, FastStatus, RunFastComputation, "fast",
         SearchWorkLine<SearchDialog::Fast>},
        {WorkMacLean, "MACLEAN", &W::duration, MacLeanRow.letter, MacLeanStatus, RunMacLean, "maclean",
         SearchWorkLine<SearchDialog::MacLean>},
        {WorkPrime, "PRIME", &W::depth, PrimeRow.letter, PrimeStatus, RunPrimeSearch, "prime",
         SearchWorkLine<SearchDialog::Prime>},
    };
    for (const TableSearchParts& t : searches) RegisterWorkKind(TableSearchKind(t));

    // Unlike the table searches, this kind has a failure handler of its own and leaves .result and
    // .checkpointLetter at their defaults. The memory size is part of its identity, the start is
    // not.
    RegisterWorkKind({
        .type = WorkAdd,
        .keyword = "ADD",
        .fields = {&W::power, &W::start, &W::end, &W::terms, &W::megabytes},
        .identity = {&W::power, &W::end, &W::terms, &W::megabytes},
        .check = CheckAvlLine,
        .status = AvlStatus,
        .entry = RunAvlComputation,
        .failed = AvlFailed,
        .addWorkName = "avl",
        .addWorkFields = {"power", "start", "end", "number of terms", "megabytes"},
        .makeLine = AvlWorkLine,
    });
}

}  // namespace isopow
