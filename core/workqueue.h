#pragma once
// The work queue WORKSUM.INI: one work line per item, run in order.
#include <cstdint>
#include <optional>
#include <string>

namespace isopow {

enum WorkType : int32_t {
    WorkNone = 0,
    WorkSum = 1,
    WorkAdd = 2,
    WorkScher = 3,
    WorkResta = 4,
    WorkFast = 5,
    WorkMacLean = 6,
    WorkPrime = 7,
};

struct WorkItem {
    int32_t type = 0;
    int32_t power = 0;
    int32_t start = 0;
    int32_t end = 0;
    int32_t left = 0;
    int32_t right = 0;
    int32_t variant = 0;
    int32_t current = 0;
    int32_t duration = 0;
    int32_t terms = 0;
    int32_t megabytes = 0;
    int32_t depth = 0;
};

// Keyword of a work type without "=" ("SUM", ...), or nullptr: that of its
// registered kind (core/workkind.h), which says what its lines hold.
const char* WorkKeyword(int32_t type);

int CountWorkItems();
std::optional<std::string> GetWorkLine(int i);

// Reads and checks a line without touching the queue: the type, or 0 with
// `error` set to the message for the line.
int32_t CheckWorkLine(const std::string& line, WorkItem& item, std::string& error);

// The type of the first valid line at position i, with `item` filled; 0 when
// none is left. Invalid lines met on the way are reported and deleted.
int32_t ParseWorkItem(int i, WorkItem& item);

// Stores a running item's progress into every matching line (or deletes the
// lines when its range is done). The queue in memory is current at once; a
// line's new progress reaches WORKSUM.INI at most once a second (at once
// while a stop is requested), a deleted or added line at once, together
// with any progress still pending. A lost progress write only makes a
// restart search a value again.
void UpdateWorkItem(const WorkItem& item);
// Writes the pending progress now; FlushWorkQueueIfDue only once the file
// was last written a second ago or longer. While a result is known lost
// (RecordFailureLatched) the pending progress is dropped instead.
// A write that fails latches the queue failure (LatchQueueFailure), as a
// removal that does not reach the file does.
void FlushWorkQueue();
void FlushWorkQueueIfDue();
// Whether the queue can be stored: WORKSUM.INI could be replaced (checked
// when the queue holds lines; an empty one has nothing to lose).
bool StoreWorkQueue();
// Why WORKSUM.INI cannot be written, as a sentence that names it: the
// reason it could not be read, else the error of its last failed write.
std::string WorkQueueWriteProblem();
void RemoveWorkItem(int i);
// Removes line i if it still reads `line`, else the first line that does;
// false (nothing removed) when no line reads it any more.
bool RemoveWorkLineIfSame(int i, const std::string& line);
// Deletes line i because its work cannot be done (an invalid line, a search
// error): RemoveWorkItem, counted by DroppedWorkItems.
void DropWorkItem(int i);
// Lines dropped so far by this process.
int DroppedWorkItems();
// Appends a work line and starts the computation; false when the line was
// not stored (the queue is full, or WORKSUM.INI cannot be written).
bool AddWorkItem(const std::string& text);
// Appends a work line without starting anything (queue changed from outside
// the running program); false when it was not stored.
bool AppendWorkLine(const std::string& text);
// True when the queue holds as many lines as it can.
bool WorkQueueFull();

// The shape (k,m,n) of an identity.
struct IdentityShape {
    int32_t k, m, n;
};

// The text of the Status listing (parsing removes invalid lines).
std::string QueueStatusText();
// Shows the Status listing in a message box.
void ShowQueueStatus();

}  // namespace isopow
