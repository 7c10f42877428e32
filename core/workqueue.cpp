#include "core/workqueue.h"

#include <cctype>
#include <cmath>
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

namespace isopow {

namespace {

LineFile& Queue() { return *GetLineFile(WorkFileName); }

std::atomic<int> g_dropped{0};

// How long a line's new progress may wait in memory.
constexpr std::chrono::milliseconds ProgressWriteInterval{1000};

struct KeywordInfo {
    int32_t type;
    const char* keyword;  // followed by "=" in a line
};

// Tried in this order.
constexpr KeywordInfo Keywords[] = {
    {WorkAdd, "ADD"},   {WorkSum, "SUM"},     {WorkScher, "SCHER"},     {WorkResta, "RESTA"},
    {WorkFast, "FAST"}, {WorkPrime, "PRIME"}, {WorkMacLean, "MACLEAN"},
};

// Fields of each line kind, in line order.
std::vector<int32_t WorkItem::*> LineFields(int32_t type) {
    using W = WorkItem;
    switch (type) {
        case WorkSum:
        case WorkMacLean:
            return {&W::power, &W::start, &W::end, &W::left, &W::right, &W::variant, &W::current, &W::duration};
        case WorkFast:
        case WorkPrime:
            return {&W::power, &W::start, &W::end, &W::left, &W::right, &W::variant, &W::current, &W::depth};
        case WorkAdd: return {&W::power, &W::start, &W::end, &W::terms, &W::megabytes};
        case WorkScher: return {&W::power, &W::start, &W::end, &W::variant};
        case WorkResta: return {&W::variant, &W::start, &W::end, &W::depth};
        default: return {};
    }
}

// Fields that name the line an item belongs to.
std::vector<int32_t WorkItem::*> IdentityFields(int32_t type) {
    using W = WorkItem;
    switch (type) {
        case WorkSum:
        case WorkMacLean: return {&W::power, &W::left, &W::end, &W::variant, &W::duration};
        case WorkFast:
        case WorkPrime: return {&W::power, &W::left, &W::end, &W::variant, &W::depth};
        case WorkAdd: return {&W::power, &W::end, &W::terms, &W::megabytes};
        case WorkScher: return {&W::power, &W::end, &W::variant};
        case WorkResta: return {&W::variant, &W::end, &W::depth};
        default: return {};
    }
}

// One number as the C library's "%ld" reads it on a 32-bit long: optional
// white space, an optional sign, at least one digit.
bool ReadNumber(const char*& p, int32_t& out) {
    const char* q = p;
    while (*q && std::isspace(static_cast<unsigned char>(*q))) ++q;
    bool negative = false;
    if (*q == '+' || *q == '-') negative = *q++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
    uint32_t value = 0;
    while (std::isdigit(static_cast<unsigned char>(*q))) value = value * 10u + static_cast<uint32_t>(*q++ - '0');
    out = static_cast<int32_t>(negative ? 0u - value : value);
    p = q;
    return true;
}

// Bits needed by a sum of `left` terms below value^power.
double PrecisionBits(int32_t power, uint32_t value, int32_t left) {
    return std::ceil(SumBits(power, static_cast<double>(value), left));
}

const char* CheckSearchLine(WorkItem& w) {
    const bool exact = w.variant == 2;
    const bool maclean = w.type == WorkMacLean;
    if (w.power < 2 || w.power >= (maclean ? 33 : 4096)) return "Illegal power in INI file: %s\n";
    // Exact searches may have as many left terms as the power or more, and
    // fewer right than left terms; the term counts must still be ones a
    // search can hold.
    const bool primePair = w.type == WorkPrime && w.power == 2 && w.left == 2;
    if (w.left < 1 || w.left >= 256 || (!exact && !primePair && w.left >= w.power))
        return "Illegal number of left terms in INI file: %s\n";
    if (w.right < (exact ? 1 : w.left)) return "Illegal number of right terms in INI file: %s\n";
    if (!maclean && w.right >= 6000) w.right = 6000;
    if (U(w.start) < 2) w.start = 2;
    if (U(w.current) < U(w.start) || U(w.current) >= U(w.end)) w.current = w.start;
    if (maclean && U(w.end) >= 6000) w.end = 6000;
    if (U(w.start) >= U(w.end)) return "No range in INI file: %s\n";
    if (!(PrecisionBits(w.power, U(w.start), w.left) < 512)) return "Overflow on startrange in INI file: %s\n";
    if (!(PrecisionBits(w.power, U(w.end), w.left) < 512)) return "Overflow on endrange in INI file: %s\n";
    return nullptr;
}

const char* CheckLine(WorkItem& w) {
    switch (w.type) {
        case WorkSum:
        case WorkFast:
        case WorkPrime:
        case WorkMacLean: return CheckSearchLine(w);
        case WorkScher:
            if (w.power != 5) return "Illegal power in INI file: %s\n";
            return U(w.start) < U(w.end) ? nullptr : "No range in INI file: %s\n";
        case WorkResta: return U(w.start) < U(w.end) ? nullptr : "No range in INI file: %s\n";
        case WorkAdd:
            if (w.power < 2 || w.power >= 4096) return "Illegal power in INI file: %s\n";
            if (w.terms < 2 || w.terms >= 256) return "Illegal number of terms in INI file: %s\n";
            if (w.megabytes == 0) w.megabytes = 1;
            return U(w.start) < U(w.end) ? nullptr : "No range in INI file: %s\n";
        default: return "Illegal line in INI file: %s\n";
    }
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
        DropWorkItem(i);
    }
}

std::string ItemValues(const WorkItem& item) {
    std::string values;
    for (auto field : LineFields(item.type)) {
        if (!values.empty()) values += ',';
        values += Format("%u", U(item.*field));
    }
    return values;
}

}  // namespace

const char* WorkKeyword(int32_t type) {
    for (const auto& k : Keywords)
        if (k.type == type) return k.keyword;
    return nullptr;
}

int CountWorkItems() { return Queue().Count(); }

std::optional<std::string> GetWorkLine(int i) { return Queue().Line(i); }

int32_t CheckWorkLine(const std::string& line, WorkItem& item, std::string& error) {
    item = WorkItem{};
    int32_t type = WorkNone;
    size_t skip = 0;
    for (const auto& k : Keywords) {
        const size_t len = std::char_traits<char>::length(k.keyword);
        if (strncasecmp(line.c_str(), k.keyword, len) == 0 && line[len] == '=') {
            type = k.type;
            skip = len + 1;
            break;
        }
    }
    item.type = type;
    const char* p = line.c_str() + skip;
    bool first = true;
    for (auto field : LineFields(type)) {
        if (!first) {
            if (*p != ',') break;
            ++p;
        }
        first = false;
        if (!ReadNumber(p, item.*field)) break;
    }
    if (const char* message = CheckLine(item)) {
        error = Format(message, line.c_str());
        item = WorkItem{};
        return 0;
    }
    return type;
}

int32_t ParseWorkItem(int i, WorkItem& item) { return ParseAt(i, item, nullptr); }

void RemoveWorkItem(int i) {
    bool unstored = false;
    {
        LockHolder hold(WorkQueueLock);
        LineFile& queue = Queue();
        unstored = i >= 0 && i < queue.Count() && !queue.Remove(i);
    }
    if (unstored) LatchQueueFailure();
}

bool RemoveWorkLineIfSame(int i, const std::string& line) {
    LockHolder hold(WorkQueueLock);
    LineFile& queue = Queue();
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
    const auto identity = IdentityFields(item.type);
    const bool done = U(item.start) >= U(item.end);
    const std::string values = ItemValues(item);
    const std::string newLine = Format("%s=%s", WorkKeyword(item.type), values.c_str());
    bool unstored = false;
    for (int i = 0;;) {
        WorkItem lineItem;
        std::string text;
        const int32_t type = ParseAt(i, lineItem, &text);
        if (type == 0) break;
        bool same = type == item.type;
        for (auto field : identity) same = same && lineItem.*field == item.*field;
        if (!same) {
            ++i;
            continue;
        }
        LockHolder hold(WorkQueueLock);
        if (GetWorkLine(i) != text) continue;  // changed meanwhile: look again
        if (done) {
            if (!Queue().Remove(i)) unstored = true;
        } else {
            Queue().ReplaceDeferred(i, newLine);
            ++i;
        }
    }
    if (unstored) LatchQueueFailure();
    if (Computation.workSignals.load() & StopRequested)
        FlushWorkQueue();
    else
        FlushWorkQueueIfDue();
}

}  // namespace isopow
