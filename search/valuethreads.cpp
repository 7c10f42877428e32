#include "search/valuethreads.h"

#include <algorithm>
#include <string>

#include "core/arith.h"
#include "core/compute.h"
#include "core/format.h"
#include "core/output.h"

namespace isopow {

namespace {

constexpr auto KeepInterval = std::chrono::seconds(1);

// The block files' prefix: letter, left terms, power and mode ("S1.5.2").
std::string FilePrefix(const WorkItem& item, char letter) {
    return Format("%c%d.%d.%d", letter, item.left, item.power, item.variant);
}

}  // namespace

bool SharedValues::KeptFor(const WorkItem& item, char letter) {
    return !BlockFile(FilePrefix(item, letter)).Firsts().empty();
}

SharedValues::SharedValues(WorkItem& item, char letter)
    : item_(item), file_(FilePrefix(item, letter)), next_(item.current), kept_(item.end) {
    if (U(next_) < U(item_.start) || U(next_) >= U(item_.end)) next_ = item_.start;
    // The file is named by the line's start when it was written, which the
    // queue may have passed or not reached after a kill: every file of the
    // line counts, for the values it lists from the start on.
    std::vector<int32_t> firsts = file_.Firsts();
    for (const int32_t first : firsts)
        if (const auto kept = file_.Load(first, item_.end))
            for (const FinishedAhead& a : kept->ahead)
                if (U(a.position) >= U(item_.start)) finished_.insert(a.position);
    Advance();
    if (!finished_.empty())
        PrintText(Format("%d values after %d were finished before: they are not searched again\n",
                         static_cast<int>(finished_.size()), item_.start));
    // The values in one file named by the start, then the others go.
    if (!finished_.empty()) Keep(true);
    for (const int32_t first : firsts)
        if (first != kept_) file_.Forget(first);
}

bool SharedValues::Unavailable(int32_t v) const {
    return taken_.count(v) != 0 || finished_.count(v) != 0 || waiting_.count(v) != 0;
}

std::optional<int32_t> SharedValues::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_ || (Worker().workSignals.load() & StopRequested) != 0 || RecordFailureLatched()) return std::nullopt;
    for (int round = 0; round < 2; ++round) {
        // Values before the start are finished whatever next_ says.
        int32_t v = U(next_) < U(item_.start) ? item_.start : next_;
        while (U(v) < U(item_.end) && Unavailable(v)) ++v;
        if (U(v) < U(item_.end)) {
            taken_.insert(v);
            next_ = v + 1;
            return v;
        }
        // The end of a round: the values whose time slice ended are taken
        // again from the start.
        next_ = item_.start;
        waiting_.clear();
    }
    return std::nullopt;
}

void SharedValues::Ended(int32_t v, ValueEnd end, int32_t right, bool results) {
    std::lock_guard<std::mutex> lock(mutex_);
    taken_.erase(v);
    switch (end) {
        case ValueEnd::Failed: failed_ = true; return;
        case ValueEnd::Stopped:
        case ValueEnd::Retry: break;
        case ValueEnd::TimeUp: waiting_.insert(v); break;
        case ValueEnd::Done:
            finished_.insert(v);
            Advance();
            break;
    }
    item_.right = std::min(item_.right, right);
    item_.current = item_.start;
    UpdateWorkItem(item_);
    Keep(results);
}

void SharedValues::Advance() {
    while (!finished_.empty() && *finished_.begin() == item_.start) {
        finished_.erase(finished_.begin());
        ++item_.start;
    }
}

int32_t SharedValues::RightTerms() {
    std::lock_guard<std::mutex> lock(mutex_);
    return item_.right;
}

int32_t SharedValues::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    return item_.start;
}

void SharedValues::Keep(bool now) {
    // After a lost result nothing moves on: the values since are searched
    // again.
    if (RecordFailureLatched()) return;
    if (finished_.empty()) {
        if (kept_ != item_.end) file_.Forget(kept_);
        kept_ = item_.end;
        return;
    }
    const auto time = std::chrono::steady_clock::now();
    if (!now && written_ && time - *written_ < KeepInterval) return;
    FinishedBlock block{item_.start, item_.start, 0, 0, {}};
    for (const int32_t v : finished_) block.ahead.push_back({v, 0, 0});
    if (!file_.Keep(block, true)) return;
    written_ = time;
    if (kept_ != item_.end && kept_ != item_.start) file_.Forget(kept_);
    kept_ = item_.start;
}

int SharedValues::Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) {
        // A line whose result was lost stays, to be searched again.
        if (!RecordFailureLatched()) {
            DropWorkItem(0);
            if (kept_ != item_.end) file_.Forget(kept_);
        }
        return 1;
    }
    Keep(true);
    item_.current = item_.start;
    UpdateWorkItem(item_);
    if ((Worker().workSignals.load() & StopRequested) != 0) return 1;
    return U(item_.start) < U(item_.end) ? 1 : 0;
}

int SearchValuesOnThreads(WorkItem& item, int threads, char letter, const std::function<void(SharedValues&)>& thread) {
    SharedValues shared(item, letter);
    RunSearchThreads(threads, [&](int) { thread(shared); });
    return shared.Finish();
}

}  // namespace isopow
