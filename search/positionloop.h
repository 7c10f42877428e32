#pragma once
// The loop over the positions of a work line whose positions are searched
// one after the other and reported in done lines: RESTA and SCHER
// positions, the values of an ADD line. The search of one position is the
// caller's; the loop keeps the block of positions finished since the last
// done line (on disk, where the search asks for it), sends the block's done
// line at a save tick, a stop or the range's end, moves the queue line's
// start only with a done line, and ends the line after an internal error
// unless a result of it was lost (then the line stays, to be searched
// again).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/workqueue.h"
#include "search/block.h"

namespace isopow {

// How the search of one position ended.
enum class PositionOutcome {
    Finished,     // searched whole: its seconds and results are in Computation
    Interrupted,  // a stop came (or only one position was to be shown): searched again next time
    Failed,       // an internal error, already reported
    Retry,        // to be searched again from its beginning at once
    WholeRange,   // the position answered the whole rest of the range
};

// The search that the loop runs, position by position.
class PositionSearch {
public:
    virtual ~PositionSearch() = default;
    // Searches position p (announcing it first).
    virtual PositionOutcome SearchAt(int32_t p) = 0;
    // Records the done line of the positions block.first .. last; false
    // when it could not be recorded.
    virtual bool SendDoneLine(const FinishedBlock& block, int32_t last) = 0;
    // After position p was searched whole, before it joins the block.
    virtual void PositionDone(int32_t /*p*/) {}
};

struct PositionRules {
    // The block's file name prefix ("R20", "SC4"); empty for a search whose
    // block is not kept on disk.
    std::string blockPrefix;
    // The search's name in the note about a block found on disk ("Resta20").
    std::string name;
    // The signal after which the block's done line is sent (the flag is
    // consumed, a pending stop kept); 0 for a done line after every
    // position.
    uint32_t reportMark = 0;
    // The queue line follows a done line into the file at once (else within
    // the queue's second).
    bool flushOnReport = true;
    // An interrupted position's seconds count with the block its stop
    // closes (a search that does not resume positions from a checkpoint).
    bool interruptedSecondsCount = false;
    // The line's start follows every finished position (a search whose
    // positions have no done lines to wait for).
    bool startFollowsPositions = false;
    // An internal error drops the line (unless a result was lost); else the
    // line is left to the caller.
    bool failureDropsLine = true;
};

// What the loop ended with.
enum class PositionsEnd {
    RangeDone,   // every position searched (the line removed or moved to its end)
    Stopped,     // a position was interrupted; the line stands at the first unreported one
    Failed,      // a position failed (the line dropped as the rules say)
    WholeRange,  // a position answered the rest of the range
};

// Searches the positions of `item` from item.start to item.end - 1.
PositionsEnd SearchPositions(WorkItem& item, PositionSearch& search, const PositionRules& rules);

// Makes the search of search thread `index` (0 the calling thread), its
// state set up (null when the thread cannot take part: it has said why).
using PositionSearchMaker = std::function<std::unique_ptr<PositionSearch>(int index)>;

// The same on `threads` search threads at once: each thread takes the next
// position that no thread has, and a position finished past the first one
// not finished waits (in the block file as well) until the positions before
// it are finished, so that a done line still covers exactly the positions
// it names and the line's start never passes a position without one.
PositionsEnd SearchPositionsOnThreads(WorkItem& item, int threads, const PositionSearchMaker& make,
                                      const PositionRules& rules);

}  // namespace isopow
