#pragma once
// The values of a SUM, FAST or PRIME line on several search threads at
// once. Each thread takes the next value that no thread has and searches it
// with its own state; the line's start moves only to the smallest value not
// yet finished, so a kill costs at most the values being searched (each
// resumes from its own checkpoint) and those finished past the start in the
// last second. The values finished past the start are kept in a file of
// their own ("S1.5.2-134.BLK": letter, left terms, power, mode, then the
// start) so that a restart searches them neither again nor
// reports them twice.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

#include "core/workqueue.h"
#include "search/block.h"

namespace isopow {

// How the search of one value ended.
enum class ValueEnd {
    Done,     // searched whole, its done line recorded
    TimeUp,   // its time slice is over: taken again in the next round
    Stopped,  // a stop came: its checkpoint holds it
    Failed,   // an internal error, already reported
    Retry,    // its checkpoint did not fit: to be searched again at once
};

// What the threads of one line share: which values are taken and which are
// finished, the right terms (a result in Best mode lowers them for every
// thread) and the line itself.
class SharedValues {
public:
    SharedValues(WorkItem& item, char letter);

    // Whether values of `item` finished past its start are kept on disk (a
    // run on several threads left them): a run on one thread then goes on
    // as the threads do.
    static bool KeptFor(const WorkItem& item, char letter);

    // The next value for the calling thread; none once every value is
    // finished or taken, after a stop or an internal error.
    std::optional<int32_t> Take();
    // Value v ended as `end` with `right` right terms; `results` when it
    // reported an identity.
    void Ended(int32_t v, ValueEnd end, int32_t right, bool results);
    int32_t RightTerms();
    int32_t Start();

    // After the threads: the line as they left it, into the queue; 0 when
    // its range is done, 1 when the computation thread must stop.
    int Finish();

private:
    bool Unavailable(int32_t v) const;
    // Moves the start past the finished values that follow it.
    void Advance();
    void Keep(bool now);

    std::mutex mutex_;
    WorkItem& item_;
    BlockFile file_;
    int32_t next_;
    int32_t kept_;  // the start the kept file is named by; item_.end when none
    std::optional<std::chrono::steady_clock::time_point> written_;
    std::set<int32_t> taken_, finished_, waiting_;
    bool failed_ = false;
};

// Runs `thread` on `threads` search threads (the calling one first) over
// the values of `item`, searched by the kind whose checkpoint letter is
// `letter`; returns as SharedValues::Finish.
int SearchValuesOnThreads(WorkItem& item, int threads, char letter, const std::function<void(SharedValues&)>& thread);

}  // namespace isopow
