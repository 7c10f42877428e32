#pragma once
// The kinds of work line. Each kind is one descriptor, registered at the
// start by the folder of its search (search/, resta/, scher/): its keyword
// and fields, the checks of its line, its Status entry, its search and what
// the search's result does, its checkpoint letter, and its dialog's fields
// and line, which --add-work takes too. The queue, the computation thread,
// the Status listing, the dialogs and the command line read them here.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/workqueue.h"

namespace isopow {

// The outcome of a work dialog or of --add-work: the line to append, or the
// message to show (and the dialog stays open).
struct DialogResult {
    std::string line;
    std::string message;
    bool Accepted() const { return message.empty(); }
};

// The Status listing as its entries are written. An entry is a line of its
// own, or goes on the line that the entry before it left open for its run
// (Resta's single positions: "on 5, 6, 9").
class StatusListing {
public:
    explicit StatusListing(std::string head) : text_(std::move(head)) {}
    // Ends the open line, if any, and adds an entry that ends its line.
    void Line(const std::string& entry) {
        Close();
        Write(entry);
    }
    // Appends text; the last line then stays open for `run` (empty: the
    // text ended its line).
    void Write(const std::string& text, std::string run = {}) {
        text_ += text;
        run_ = std::move(run);
    }
    // Ends the open line, if any.
    void Close() {
        if (!run_.empty()) text_ += "\n";
        run_.clear();
    }
    // The run whose line is open, or empty.
    const std::string& OpenRun() const { return run_; }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
    std::string run_;
};

// A search entry point: 0 when its line is done, else non-zero (what that
// does is the kind's SearchResult).
using SearchEntry = int (*)(WorkItem& item);

// What a non-zero result of a kind's search does to the computation thread.
enum class SearchResult {
    NextLine,    // the next line runs
    EndsThread,  // the thread ends (a stop request, an internal error)
    // Asked to show one position only (ForceDisplay), the search returns
    // after it with its line unchanged: the thread halts with a stop
    // request instead of searching the same position again and again.
    // Otherwise the next line runs.
    HaltsWhenShowing,
};

// The shape that a line of a kind searches, from its variant.
using VariantShape = IdentityShape (*)(int32_t variant);

// The --add-work field that holds the search mode: a word (best, same,
// exact) or its number; the dialogs take it from their buttons.
inline constexpr std::string_view ModeField = "mode";

struct WorkKind {
    int32_t type = WorkNone;        // its WorkType, the number that stored items and the network know
    const char* keyword = nullptr;  // "SUM": a line starts with it and "=", in any case
    // The numbers of a line, in their order. A line may end early: the
    // fields it leaves out are 0.
    std::vector<int32_t WorkItem::*> fields{};
    // The fields that name the line of a running item (UpdateWorkItem).
    std::vector<int32_t WorkItem::*> identity{};
    // Checks a line as read and brings its fields into range: nullptr, or
    // the message, a format with %s for the line.
    const char* (*check)(WorkItem& item) = nullptr;
    // Writes the line's entry of the Status listing.
    void (*status)(const WorkItem& item, StatusListing& listing) = nullptr;
    // The search of its lines (nullptr: none in this program).
    SearchEntry entry = nullptr;
    SearchResult result = SearchResult::NextLine;
    // Run after the search when it left an error in Computation.searchError.
    void (*failed)(const WorkItem& item, int32_t error) = nullptr;
    // The letter of its checkpoint files ("S1-134.5"), or 0.
    char checkpointLetter = 0;
    // The shape that a variant names, where it names one.
    VariantShape shape = nullptr;
    // --add-work NAME FIELD...: the name, the fields in the order of the
    // kind's dialog, and the line they make (which the dialog appends too).
    const char* addWorkName = nullptr;
    std::vector<const char*> addWorkFields{};
    DialogResult (*makeLine)(const std::vector<std::string>& fields) = nullptr;
};

// Adds a kind, or replaces the one of its type in its place. The kinds are
// registered at the start, before any thread reads them.
void RegisterWorkKind(const WorkKind& kind);
// The kind of a type, or nullptr.
const WorkKind* FindWorkKind(int32_t type);
// The kind that --add-work names `name`, or nullptr.
const WorkKind* FindAddWorkKind(std::string_view name);
// Every kind in the order of registration, until the next registration.
std::span<const WorkKind* const> WorkKinds();

// Replaces the search that runs the lines of a registered kind (a test's
// own, or nullptr: none); nothing for a type that has no kind.
void RegisterSearch(int type, SearchEntry entry);
// The search that runs the lines of a type now, or nullptr.
SearchEntry RegisteredSearch(int type);

// The shape of a variant of a type; (0,0,0) where the kind names none.
IdentityShape VariantShapeOf(int32_t type, int32_t variant);

// "KEYWORD=" and the numbers, comma-separated, as unsigned decimals.
std::string NumberLine(const char* keyword, std::initializer_list<uint32_t> values);

}  // namespace isopow
