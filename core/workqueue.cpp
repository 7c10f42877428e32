/*
 * Reads, checks and edits the work lines held in the line file WorkFileName. CheckWorkLine picks
 * the kind by keyword and fills a WorkItem field by field; ParseAt repeats this at one position
 * until a line is valid, dropping the bad ones. Adding and removing lines takes WorkQueueLock,
 * while UpdateWorkItem stores progress as a deferred replacement that the flush functions write
 * later. A removal or flush that fails ends in LatchQueueFailure, except in RemoveWorkLineIfSame,
 * which returns the outcome instead.
 */
#include "core/workqueue.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "core/arith.h"
#include "core/compute.h"
#include "core/format.h"
#include "core/linefile.h"
#include "core/output.h"
#include "core/workkind.h"

namespace isopow {

namespace {

LineFile& Queue() { return *GetLineFile(WorkFileName); }

std::atomic<int> g_dropped{0};

// How long a line's new progress may wait in memory.
constexpr std::chrono::milliseconds ProgressWriteInterval{1000};

// The fields of a type without kind.
const std::vector<int32_t WorkItem::*> NoFields;

// A type without kind gives the empty list, so callers loop over no fields instead of testing for
// null.
const std::vector<int32_t WorkItem::*>& LineFields(const WorkKind* kind) { return kind ? kind->fields : NoFields; }

// One number as the C library's "%ld" reads it on a 32-bit long: optional
// white space, an optional sign, at least one digit.
bool ReadNumber(const char*& p, int32_t& out) {
    // Works on a copy, so p stays where it was when no digit follows.
    const char* q = p;
    while (*q && std::isspace(static_cast<unsigned char>(*q))) ++q;
    bool negative = false;
    if (*q == '+' || *q == '-') negative = *q++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
    // Unsigned arithmetic wraps modulo 2^32, so 4294967295 reads as -1. A negative field that
    // ItemValues printed with %u therefore comes back with its sign.
    uint32_t value = 0;
    while (std::isdigit(static_cast<unsigned char>(*q))) value = value * 10u + static_cast<uint32_t>(*q++ - '0');
    out = static_cast<int32_t>(negative ? 0u - value : value);
    p = q;
    return true;
}

// Parses the first valid line at position i; `text` receives its text.
int32_t ParseAt(int i, WorkItem& item, std::string* text) {
    for (;;) {
        item = WorkItem{};
        auto line = GetWorkLine(i);
        if (!line) return 0;
        std::string error;
        const int32_t type = CheckWorkLine(*line, item, error);
        if (type != 0) {
            if (text) *text = *line;
            return type;
        }
        PrintAndLog(error);
        // The next line moves into position i, so the loop reads the same index again.
        DropWorkItem(i);
    }
}

std::string ItemValues(const WorkItem& item) {
    std::string values;
    for (auto field : LineFields(FindWorkKind(item.type))) {
        if (!values.empty()) values += ',';
        values += Format("%u", U(item.*field));
    }
    return values;
}

}  // namespace

const char* WorkKeyword(int32_t type) {
    const WorkKind* kind = FindWorkKind(type);
    return kind ? kind->keyword : nullptr;
}

int CountWorkItems() { return Queue().Count(); }

std::optional<std::string> GetWorkLine(int i) { return Queue().Line(i); }

int32_t CheckWorkLine(const std::string& line, WorkItem& item, std::string& error) {
    item = WorkItem{};
    const WorkKind* kind = nullptr;
    size_t skip = 0;
    for (const WorkKind* k : WorkKinds()) {
        const size_t len = std::char_traits<char>::length(k->keyword);
        // A match means that the line has at least len characters, so line[len] is at worst the
        // closing null. For "sum=5,1" and the keyword SUM, len is 3 and skip becomes 4.
        if (strncasecmp(line.c_str(), k->keyword, len) == 0 && line[len] == '=') {
            kind = k;
            skip = len + 1;
            break;
        }
    }
    item.type = kind ? kind->type : WorkNone;
    const char* p = line.c_str() + skip;
    bool first = true;
    for (auto field : LineFields(kind)) {
        if (!first) {
            // A missing comma or number ends the reading and leaves the remaining fields 0: in
            // "SUM=5,,7" the 7 is never reached.
            if (*p != ',') break;
            ++p;
        }
        first = false;
        if (!ReadNumber(p, item.*field)) break;
    }
    const char* message = !kind ? "Illegal line in INI file: %s\n" : kind->check ? kind->check(item) : nullptr;
    if (message) {
        error = Format(message, line.c_str());
        // Clears what was read before the check failed, so the caller gets no half-filled item
        // along with the 0.
        item = WorkItem{};
        return 0;
    }
    return item.type;
}

int32_t ParseWorkItem(int i, WorkItem& item) { return ParseAt(i, item, nullptr); }

void RemoveWorkItem(int i) {
    bool unstored = false;
    {
        LockHolder hold(WorkQueueLock);
        LineFile& queue = Queue();
        // Removal is tried only for an index that exists, so one past the end does not count as a
        // failed write.
        unstored = i >= 0 && i < queue.Count() && !queue.Remove(i);
    }
    if (unstored) LatchQueueFailure();
}

bool RemoveWorkLineIfSame(int i, const std::string& line) {
    LockHolder hold(WorkQueueLock);
    LineFile& queue = Queue();
    // The lock is held from this comparison to the removal, so a found index cannot be shifted in
    // between by others that take WorkQueueLock. A missing line i compares as different and leads
    // to the search.
    if (queue.Line(i) != line) {
        auto found = queue.Find([&line](const std::string& l) { return l == line; });
        if (!found) return false;
        i = found->first;
    }
    return queue.Remove(i);
}

void DropWorkItem(int i) {
    RemoveWorkItem(i);
    ++g_dropped;
}

int DroppedWorkItems() { return g_dropped.load(); }

bool AppendWorkLine(const std::string& text) {
    LockHolder hold(WorkQueueLock);
    return LineFileAppend(WorkFileName, text);
}

bool WorkQueueFull() { return Queue().Count() >= MaxLines; }

bool AddWorkItem(const std::string& text) {
    const bool added = AppendWorkLine(text);
    // Runs even when the line was not stored; the return value reports the append alone.
    StartComputation();
    return added;
}

void FlushWorkQueue() {
    if (!Queue().FlushDeferred(std::chrono::milliseconds(0), RecordFailureLatched)) LatchQueueFailure();
}

void FlushWorkQueueIfDue() {
    if (!Queue().FlushDeferred(ProgressWriteInterval, RecordFailureLatched)) LatchQueueFailure();
}

bool StoreWorkQueue() {
    LockHolder hold(WorkQueueLock);
    LineFile& queue = Queue();
    return queue.Count() == 0 || queue.Storable();
}

std::string WorkQueueWriteProblem() {
    const LineFile& queue = Queue();
    if (std::string problem = queue.LoadProblem(); !problem.empty()) return problem;
    return Format("The work queue file %s cannot be written (%s)", WorkFileName, std::strerror(queue.WriteError()));
}

void UpdateWorkItem(const WorkItem& item) {
    // A result of this item was lost: its line stays where it was.
    if (RecordFailureLatched()) return;
    const WorkKind* kind = FindWorkKind(item.type);
    const auto& identity = kind ? kind->identity : NoFields;
    // A start equal to end already counts as finished.
    const bool done = U(item.start) >= U(item.end);
    const std::string values = ItemValues(item);
    // Rebuilt from the kind's whole field list: a line that ended early gains its zeros, and the
    // keyword takes its registered spelling.
    const std::string newLine = Format("%s=%s", kind ? kind->keyword : "", values.c_str());
    bool unstored = false;
    for (int i = 0;;) {
        WorkItem lineItem;
        std::string text;
        const int32_t type = ParseAt(i, lineItem, &text);
        if (type == 0) break;
        bool same = type == item.type;
        // With an empty identity list, every line of the type matches.
        for (auto field : identity) same = same && lineItem.*field == item.*field;
        if (!same) {
            ++i;
            continue;
        }
        // ParseAt read the line without this lock, so the text is compared again under it. On a
        // difference i stays, and the next round parses whatever is there now, or ends if nothing
        // is.
        LockHolder hold(WorkQueueLock);
        if (GetWorkLine(i) != text) continue;  // changed meanwhile: look again
        if (done) {
            // i does not advance here, because the following line moves into this position.
            if (!Queue().Remove(i)) unstored = true;
        } else {
            Queue().ReplaceDeferred(i, newLine);
            ++i;
        }
    }
    // Latched once after the loop, when no round holds WorkQueueLock any more.
    if (unstored) LatchQueueFailure();
    if (Computation.workSignals.load() & StopRequested)
        FlushWorkQueue();
    else
        FlushWorkQueueIfDue();
}

}  // namespace isopow
