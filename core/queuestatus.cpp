// The Status listing of the work queue.
#include "core/format.h"
#include "core/frontend.h"
#include "core/workkind.h"
#include "core/workqueue.h"

namespace isopow {

namespace {

// Tested before an item is listed, so the last one listed can carry the text past 1800.
constexpr size_t ListingLimit = 1800;

}  // namespace

std::string QueueStatusText() {
    const int n = CountWorkItems();
    StatusListing listing(Format("You have %d queued work%s.\n\n", n, n > 1 ? "s" : ""));
    bool listed = false;
    for (int i = 0; i < n; ++i) {
        WorkItem w;
        // An item that does not parse ends the listing, though the heading still gives the full
        // count n.
        if (ParseWorkItem(i, w) == 0) break;
        if (listing.Text().size() >= ListingLimit) continue;
        listed = true;
        const WorkKind* kind = FindWorkKind(w.type);
        if (kind && kind->status)
            kind->status(w, listing);
        else
            listing.Close();
    }
    listing.Close();
    // Tests `listed`, not n: if the first item fails to parse, the heading alone is not shown.
    return listed ? listing.Text() : "You have no work queued up.";
}

void ShowQueueStatus() {
    const std::string text = QueueStatusText();
    if (Frontend* fe = CurrentFrontend()) fe->ShowMessage(text, "Status", MessageIcon::Information);
}

}  // namespace isopow
