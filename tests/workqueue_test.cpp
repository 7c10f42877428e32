/*
 * Checks the path of a work line from text in WORKSUM.INI to a WorkItem and back. The first two
 * tests hand single lines to CheckWorkLine; the others write a whole queue file, call the queue's
 * functions and compare what they return or show with what the file then holds. Read looks at the
 * file and GetWorkLine at the queue in memory, and the two may differ: plain progress can wait up
 * to a second before it is written. The tests of that delay share the helpers Progress and
 * ProgressLine, which build the same state once as an item and once as text.
 */
#include "core/workqueue.h"

#include <chrono>
#include <functional>
#include <thread>

#include "core/format.h"
#include "tests/support/corefixture.h"

namespace isopow::test {
namespace {

using WorkQueueTest = CoreTest;

// `item` is filled by position: type, power, start, end, left, right, variant, current, duration,
// terms, megabytes, depth. A new field in the middle of WorkItem would shift the numbers of each
// row below.
struct Accepted {
    const char* line;
    WorkItem item;
};

// The expected items hold the values after correction, not those typed. "sum=5,1,100,2,3" starts
// at 2 instead of 1 and, naming no current, gets the start as current; 7000 right terms become
// 6000; a current equal to the end (100) goes back to the start (10); ADD's 0 megabytes become 1.
TEST(CheckWorkLine, AcceptsAndNormalisesEveryKind) {
    const Accepted cases[] = {
        {"sum=5,1,100,2,3", {1, 5, 2, 100, 2, 3, 0, 2, 0, 0, 0, 0}},
        {"SUM=5,10,100,5,6,2", {1, 5, 10, 100, 5, 6, 2, 10, 0, 0, 0, 0}},
        // Exact: left terms up to 255, fewer right than left terms
        {"SUM=2,10,100,255,3,2", {1, 2, 10, 100, 255, 3, 2, 10, 0, 0, 0, 0}},
        {"SUM=5,10,100,2,7000,0,50,600", {1, 5, 10, 100, 2, 6000, 0, 50, 600, 0, 0, 0}},
        {"SUM=5,10,100,2,3,0,100", {1, 5, 10, 100, 2, 3, 0, 10, 0, 0, 0, 0}},  // current at end
        {"SUM=50,2,1100,2,2", {1, 50, 2, 1100, 2, 2, 0, 2, 0, 0, 0, 0}},       // 507 bits
        {"SUM= 5, 2,\t100,+2,3", {1, 5, 2, 100, 2, 3, 0, 2, 0, 0, 0, 0}},      // blanks before a number
        {"MACLEAN=5,2,9000,2,2", {6, 5, 2, 6000, 2, 2, 0, 2, 0, 0, 0, 0}},
        // current is checked against the end as read, before it is cut
        {"MACLEAN=5,2,9000,2,9000,0,8000", {6, 5, 2, 6000, 2, 9000, 0, 8000, 0, 0, 0, 0}},
        {"FAST=4,2,50,2,2,1,7,3", {5, 4, 2, 50, 2, 2, 1, 7, 0, 0, 0, 3}},
        {"PRIME=2,2,50,2,2", {7, 2, 2, 50, 2, 2, 0, 2, 0, 0, 0, 0}},
        {"ADD=5,0,10,2,0", {2, 5, 0, 10, 0, 0, 0, 0, 0, 2, 1, 0}},
        {"SCHER=5,1,10,3", {3, 5, 1, 10, 0, 0, 3, 0, 0, 0, 0, 0}},
        {"resta=3,5,6", {4, 0, 5, 6, 0, 0, 3, 0, 0, 0, 0, 0}},
        {"RESTA=3,5,4294967295,1", {4, 0, 5, -1, 0, 0, 3, 0, 0, 0, 0, 1}},  // unsigned range
    };
    for (const auto& c : cases) {
        WorkItem w;
        std::string error;
        // The return value is the line's type, and 0 means rejected. An ASSERT, because the fields
        // of a rejected line are not worth comparing.
        ASSERT_EQ(CheckWorkLine(c.line, w, error), c.item.type) << c.line << ": " << error;
        const WorkItem& e = c.item;
        // The type is left out here as the line above has compared it. The tuples compare all the
        // other fields at once, so a field added to WorkItem goes unchecked until it is put in
        // both.
        EXPECT_EQ(std::tie(w.power, w.start, w.end, w.left, w.right, w.variant, w.current, w.duration, w.terms,
                           w.megabytes, w.depth),
                  std::tie(e.power, e.start, e.end, e.left, e.right, e.variant, e.current, e.duration, e.terms,
                           e.megabytes, e.depth))
            << c.line;
    }
}

// Several rows break more than one rule, so the order of the checks is tested too:
// "SUM=1,2,100,1,2" has as many left terms as its power but is refused for the power, and
// "SUM=50,1200,1300,2,2" is refused for its start before its end. Cutting comes before the range
// check: MACLEAN's end 9000 becomes 6000, which leaves nothing above the start 7000. The end
// itself is not searched, so 10 to 10 is empty.
TEST(CheckWorkLine, RejectsWithTheFirstFailingCheck) {
    const std::pair<const char*, const char*> cases[] = {
        {"SUM=5,10,100,5,6", "Illegal number of left terms in INI file: SUM=5,10,100,5,6\n"},
        {"SUM=1,2,100,1,2", "Illegal power in INI file: SUM=1,2,100,1,2\n"},
        {"SUM=4096,2,100,1,2", "Illegal power in INI file: SUM=4096,2,100,1,2\n"},
        {"FAST=5,2,100,0,2", "Illegal number of left terms in INI file: FAST=5,2,100,0,2\n"},
        {"SUM=300,2,3,256,256", "Illegal number of left terms in INI file: SUM=300,2,3,256,256\n"},
        {"SUM=5,2,100,3,2", "Illegal number of right terms in INI file: SUM=5,2,100,3,2\n"},
        {"SUM=5,2,100 ,2,2", "Illegal number of left terms in INI file: SUM=5,2,100 ,2,2\n"},
        {"SUM=50,2,1200,2,2", "Overflow on endrange in INI file: SUM=50,2,1200,2,2\n"},
        {"SUM=50,1200,1300,2,2", "Overflow on startrange in INI file: SUM=50,1200,1300,2,2\n"},
        {"SUM=5,100,100,2,2", "No range in INI file: SUM=5,100,100,2,2\n"},
        {"SUM=5,-1,100,2,2", "No range in INI file: SUM=5,-1,100,2,2\n"},  // -1 is a huge start
        {"PRIME=3,2,50,3,3", "Illegal number of left terms in INI file: PRIME=3,2,50,3,3\n"},
        // Exact skips the comparison with the power and the right terms,
        // not the bounds of a search.
        {"SUM=3,5,9,100000,2,2", "Illegal number of left terms in INI file: SUM=3,5,9,100000,2,2\n"},
        {"SUM=3,5,9,256,2,2", "Illegal number of left terms in INI file: SUM=3,5,9,256,2,2\n"},
        {"SUM=3,5,9,0,3,2", "Illegal number of left terms in INI file: SUM=3,5,9,0,3,2\n"},
        {"FAST=3,5,9,-2,3,2", "Illegal number of left terms in INI file: FAST=3,5,9,-2,3,2\n"},
        {"SUM=3,5,9,2,0,2", "Illegal number of right terms in INI file: SUM=3,5,9,2,0,2\n"},
        {"MACLEAN=3,5,9,2,-3,2", "Illegal number of right terms in INI file: MACLEAN=3,5,9,2,-3,2\n"},
        {"MACLEAN=40,2,100,2,2", "Illegal power in INI file: MACLEAN=40,2,100,2,2\n"},
        {"MACLEAN=5,7000,9000,2,2", "No range in INI file: MACLEAN=5,7000,9000,2,2\n"},
        {"SCHER=4,1,10,0", "Illegal power in INI file: SCHER=4,1,10,0\n"},
        {"SCHER=5,10,1,0", "No range in INI file: SCHER=5,10,1,0\n"},
        {"RESTA=3,10,10,0", "No range in INI file: RESTA=3,10,10,0\n"},
        {"ADD=1,0,0,2,0", "Illegal power in INI file: ADD=1,0,0,2,0\n"},
        {"ADD=5,0,0,1,0", "Illegal number of terms in INI file: ADD=5,0,0,1,0\n"},
        // An empty range, in every form an ADD line can have one.
        {"ADD=5,0,0,2,0", "No range in INI file: ADD=5,0,0,2,0\n"},
        {"ADD=3,10,5,2,1", "No range in INI file: ADD=3,10,5,2,1\n"},
        {"ADD=3,-5,3,2,1", "No range in INI file: ADD=3,-5,3,2,1\n"},
        {"FOO=1", "Illegal line in INI file: FOO=1\n"},
        {"SUM 5,2,100,2,2", "Illegal line in INI file: SUM 5,2,100,2,2\n"},
        {"", "Illegal line in INI file: \n"},
    };
    for (const auto& [line, message] : cases) {
        WorkItem w;
        std::string error;
        // EXPECT rather than ASSERT, so one wrong row does not hide the rest. The message quotes
        // the line as it was given, before any correction, and ends in a newline.
        EXPECT_EQ(CheckWorkLine(line, w, error), 0) << line;
        EXPECT_EQ(error, message);
    }
}

// ParseWorkItem removes invalid lines at the index it is asked for until a valid one stands there.
// Asking for 0 drops FOO and the first SUM, and the second SUM moves up to index 0.
TEST_F(WorkQueueTest, InvalidLinesAreReportedRemovedAndSkipped) {
    Write("WORKSUM.INI", "FOO=1\r\nSUM=5,10,100,5,6\r\nSUM=5,2,100,2,2\r\nBAR\r\n");
    WorkItem w;
    EXPECT_EQ(ParseWorkItem(0, w), WorkSum);
    EXPECT_EQ(w.end, 100);
    EXPECT_EQ(frontend.Lines(),
              (std::vector<std::string>{"Illegal line in INI file: FOO=1",
                                        "Illegal number of left terms in INI file: SUM=5,10,100,5,6"}));
    // BAR is still there: lines behind the valid one are not looked at until their index is asked
    // for.
    EXPECT_EQ(Read("WORKSUM.INI"), "SUM=5,2,100,2,2\r\nBAR\r\n");
    // BAR is removed and no line follows it, so the result is 0, the same as for an index past the
    // end such as 7 below.
    EXPECT_EQ(ParseWorkItem(1, w), 0);
    EXPECT_EQ(Read("WORKSUM.INI"), "SUM=5,2,100,2,2\r\n");
    EXPECT_NE(Read("SOLUTION.TXT").find("Illegal line in INI file: BAR\r\n"), std::string::npos);
    EXPECT_EQ(ParseWorkItem(7, w), 0);
}

TEST_F(WorkQueueTest, AByteOrderMarkDoesNotSpoilTheFirstLine) {
    // The hex escape ends at the S, which is no hex digit. A keyword that begins with A to F, such
    // as FAST or ADD, would be read into the escape, and the literal would have to be split there.
    Write("WORKSUM.INI", "\xEF\xBB\xBFSUM=4,2,30,2,2\r\n");
    WorkItem w;
    EXPECT_EQ(ParseWorkItem(0, w), WorkSum);
    EXPECT_EQ(w.end, 30);
    EXPECT_TRUE(frontend.Lines().empty());
}

TEST_F(WorkQueueTest, UpdateRewritesEveryMatchingLineAndRemovesFinishedOnes) {
    Write("WORKSUM.INI",
          "SUM=5,2,100,2,2\r\nSUM=5,2,100,2,2,1\r\nsum=5,2,100,2,2\r\nSUM=5,2,200,2,2\r\nRESTA=3,5,9,0\r\n");
    WorkItem w;
    ASSERT_EQ(ParseWorkItem(0, w), WorkSum);
    // Start, current and right terms change and the line is still found, so they are no part of
    // what identifies it. The line with variant 1 and the one ending at 200 are other work and
    // keep their text.
    w.start = 40;
    w.current = 41;
    w.right = 3;
    UpdateWorkItem(w);
    // Rewritten lines come out in full, with the keyword in capitals and the variant, current and
    // duration that the short form left out. Both equal lines are rewritten, not just the first.
    EXPECT_EQ(Read("WORKSUM.INI"),
              "SUM=5,40,100,2,3,0,41,0\r\nSUM=5,2,100,2,2,1\r\nSUM=5,40,100,2,3,0,41,0\r\nSUM=5,2,200,2,2\r\n"
              "RESTA=3,5,9,0\r\n");
    WorkItem r;
    ASSERT_EQ(ParseWorkItem(4, r), WorkResta);
    r.start = 7;
    UpdateWorkItem(r);
    // Progress alone reaches the file within a second; the queue in memory
    // has it at once.
    EXPECT_EQ(GetWorkLine(4), "RESTA=3,7,9,0");
    FlushWorkQueue();
    EXPECT_NE(Read("WORKSUM.INI").find("\r\nRESTA=3,7,9,0\r\n"), std::string::npos);
    // A start that has reached the end means the line is finished. It is removed and the file
    // written at once, so the check below needs no flush.
    r.start = 9;
    UpdateWorkItem(r);
    w.start = 100;
    UpdateWorkItem(w);
    EXPECT_EQ(Read("WORKSUM.INI"), "SUM=5,2,100,2,2,1\r\nSUM=5,2,200,2,2\r\n");
    WorkItem other{};
    other.type = WorkScher;
    other.power = 5;
    other.end = 3;
    UpdateWorkItem(other);  // matches nothing
    EXPECT_EQ(Read("WORKSUM.INI"), "SUM=5,2,100,2,2,1\r\nSUM=5,2,200,2,2\r\n");
}

// A running item's line after `value` values, and the queue it stands in
// front of.
WorkItem Progress(int value) {
    WorkItem w;
    w.type = WorkSum;
    w.power = 5;
    // Start and current move together, and a `value` equal to the end, 100000, makes the item a
    // finished one.
    w.start = w.current = value;
    w.end = 100000;
    w.left = w.right = 2;
    return w;
}
// The full form that an update writes: ProgressLine(4) is "SUM=5,4,100000,2,2,0,4,0".
std::string ProgressLine(int value) { return Format("SUM=5,%d,100000,2,2,0,%d,0", value, value); }
// Its power and end differ from those of Progress, so these updates must leave it as it is, in its
// short form.
const std::string OtherLine = "SUM=3,2,50,1,2";

TEST_F(WorkQueueTest, ProgressIsWrittenAtMostOnceASecondYetTheQueueIsCurrent) {
    Write("WORKSUM.INI", "SUM=5,2,100000,2,2\r\n" + OtherLine + "\r\n");
    LineFile& file = *GetLineFile(WorkFileName);
    const auto begin = std::chrono::steady_clock::now();
    for (int value = 3; value <= 200; ++value) UpdateWorkItem(Progress(value));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin);
    // The first value is written, then one each second at most.
    EXPECT_GE(file.Writes(), 1u);
    // Whole seconds are rounded down: 2.9 seconds count as 2 and allow 4 writes, one more than the
    // three that fit when they are a second apart.
    EXPECT_LE(file.Writes(), 2u + static_cast<uint64_t>(seconds.count()));
    EXPECT_EQ(GetWorkLine(0), ProgressLine(200));
    WorkItem parsed;
    ASSERT_EQ(ParseWorkItem(0, parsed), WorkSum);
    EXPECT_EQ(parsed.start, 200);
    // Only if all 198 updates took less than a second is the file sure to hold still the first
    // value; on a slow machine this check is left out.
    if (seconds.count() == 0) {
        EXPECT_EQ(Read("WORKSUM.INI"), ProgressLine(3) + "\r\n" + OtherLine + "\r\n");
    }
    // Past the second the next update writes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    UpdateWorkItem(Progress(201));
    EXPECT_EQ(Read("WORKSUM.INI"), ProgressLine(201) + "\r\n" + OtherLine + "\r\n");
}

// One way to end the wait of pending progress. The lambdas capture nothing and work on the queue
// that the loop below has set up.
struct FlushCase {
    const char* name;
    std::function<void()> action;
    std::string file;  // WORKSUM.INI right after the action
};

TEST_F(WorkQueueTest, StopsEndsAddsAndRemovalsWritePendingProgressAtOnce) {
    // The file once the waiting value 4 is written. Cases that expect ProgressLine(3) are those
    // where the waiting value is dropped instead.
    const std::string pending = ProgressLine(4) + "\r\n" + OtherLine + "\r\n";
    const FlushCase cases[] = {
        {"stop",
         [] {
             // With a stop requested, an update is written without waiting, so the file gets 5 and
             // the 4 before it is never seen there.
             Computation.workSignals = StopRequested;
             UpdateWorkItem(Progress(5));
         },
         ProgressLine(5) + "\r\n" + OtherLine + "\r\n"},
        {"end of the line", [] { UpdateWorkItem(Progress(100000)); }, OtherLine + "\r\n"},
        {"end of another line",
         [] {
             WorkItem other;
             ParseWorkItem(1, other);
             // Finishes the second line. Its removal writes the whole queue, and the first line's
             // waiting 4 goes out with it.
             other.start = other.end;
             UpdateWorkItem(other);
         },
         ProgressLine(4) + "\r\n"},
        {"add", [] { AppendWorkLine("SUM=4,2,9,2,2"); }, pending + "SUM=4,2,9,2,2\r\n"},
        {"removal", [] { RemoveWorkItem(1); }, ProgressLine(4) + "\r\n"},
        {"flush", [] { FlushWorkQueue(); }, pending},
        {"lost result", [] { LatchRecordFailure(); }, ProgressLine(3) + "\r\n" + OtherLine + "\r\n"},
        {"add after a lost result",
         [] {
             // After a lost result the waiting 4 is dropped and the update to 6 is ignored, so the
             // line still starts at 3 and that stretch is searched again. Adding a line works all
             // the same and must not carry the later progress into the file.
             LatchRecordFailure();
             UpdateWorkItem(Progress(6));
             AppendWorkLine("SUM=4,2,9,2,2");
         },
         ProgressLine(3) + "\r\n" + OtherLine + "\r\nSUM=4,2,9,2,2\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("WORKSUM.INI", "SUM=5,2,100000,2,2\r\n" + OtherLine + "\r\n");
        UpdateWorkItem(Progress(3));  // written: the file was not written before
        UpdateWorkItem(Progress(4));  // waits
        // The starting point of each case: 3 in the file, 4 in memory only. Without it a case
        // could pass with nothing waiting.
        ASSERT_EQ(Read("WORKSUM.INI"), ProgressLine(3) + "\r\n" + OtherLine + "\r\n");
        c.action();
        EXPECT_EQ(Read("WORKSUM.INI"), c.file);
        // Nothing may be left to be written later, whether the waiting value was written or
        // dropped.
        EXPECT_FALSE(GetLineFile(WorkFileName)->HasDeferred());
        // The stop request and the latched failure outlive a case. Left set, the first would write
        // the next case's 4 at once and the second would keep its 3 out of the file.
        Computation.workSignals = 0;
        ClearRecordFailure();
    }
    // A lost result leaves the queue in memory as the file holds it.
    Write("WORKSUM.INI", "SUM=5,2,100000,2,2\r\n");
    UpdateWorkItem(Progress(3));
    UpdateWorkItem(Progress(4));
    LatchRecordFailure();
    EXPECT_EQ(GetWorkLine(0), ProgressLine(3));
    ClearRecordFailure();
}

// Counting and removing go by position and do not check the lines, so "a" and "b" will do. An
// index past the end or below 0 removes nothing.
TEST_F(WorkQueueTest, RemoveAndCount) {
    Write("WORKSUM.INI", "a\r\nb\r\nc\r\n");
    EXPECT_EQ(CountWorkItems(), 3);
    RemoveWorkItem(1);
    RemoveWorkItem(5);
    RemoveWorkItem(-1);
    EXPECT_EQ(Read("WORKSUM.INI"), "a\r\nc\r\n");
    EXPECT_EQ(GetWorkLine(1), "c");
    EXPECT_EQ(GetWorkLine(2), std::nullopt);
}

struct StatusCase {
    const char* name;
    std::string queue;
    std::string text;
};

// Neighbouring RESTA lines of one variant that cover a single value are joined: 5 to 6, 6 to 7 and
// 9 to 10 become "on 5, 6, 9". A longer range, a depth or another variant starts a new line, and
// the text expects a blank line after the one with a depth.
TEST_F(WorkQueueTest, StatusListing) {
    const StatusCase cases[] = {
        {"empty", "", "You have no work queued up."},
        {"only invalid lines", "FOO\r\n", "You have no work queued up."},
        {"resta run", "RESTA=3,5,6,0\r\nRESTA=3,6,7,0\r\nRESTA=3,9,10,0\r\n",
         "You have 3 queued works.\n\nResta3 (6,1,6) on 5, 6, 9\n"},
        {"runs, ranges and depth",
         "RESTA=3,5,6,0\r\nRESTA=4,1,2,0\r\nRESTA=4,1,50,0\r\nRESTA=4,7,8,2\r\nSUM=5,2,100,2,2,0,7,600\r\n"
         "RESTA=2,3,4,0\r\nFAST=5,2,100,2,3,0,0,4\r\n",
         "You have 7 queued works.\n\nResta3 (6,1,6) on 5\nResta4 (8,2,8) on 1\nResta4 (8,2,8) from 1 to 50\n"
         "Resta4 (8,2,8) on 7 (depth=2)\n\nk=5, from 2 to 100, m=2, n=2 (current=7, duration=600)\n"
         "Resta2 (6,2,4) on 3\nFast k=5, from 2 to 100, m=2, n=3 (current=2, depth=4)\n"},
        {"every other kind",
         "SUM=5,2,100,2,2\r\nADD=5,0,10,2,0\r\nSCHER=5,1,10,3\r\nPRIME=3,2,50,2,2\r\nMACLEAN=5,2,9000,2,2\r\n",
         "You have 5 queued works.\n\nk=5, from 2 to 100, m=2, n=2 (current=2)\n"
         "k=5, from 0 to 10, 2 terms, 1 megabytes\nScher3 on k=5, from 1 to 10\n"
         "Prime k=3, from 2 to 50, m=2, n=2 (current=2, depth=0)\n"
         "MacLean k=5, from 2 to 6000, m=2, n=2 (current=2, duration=0)\n"},
        {"one item", "RESTA=99,1,5,0\r\n", "You have 1 queued work.\n\nResta99 (0,0,0) from 1 to 5\n"},
    };
    for (const auto& c : cases) {
        ResetLineFiles();
        Write("WORKSUM.INI", c.queue);
        EXPECT_EQ(QueueStatusText(), c.text) << c.name;
    }
}

TEST_F(WorkQueueTest, LongListingEndsEarlyButParsesAndKeepsTheQueue) {
    std::string queue;
    // Each line has an end of its own, 1000 to 1059, so that the last can be looked for in the
    // text. One takes 42 characters in the listing, so 60 would make over 2500, well past the
    // limit.
    for (int i = 0; i < 60; ++i) queue += std::string("SUM=5,2,") + std::to_string(1000 + i) + ",2,2\r\n";
    queue += "BAD\r\n";
    Write("WORKSUM.INI", queue);
    const std::string text = QueueStatusText();
    EXPECT_LT(text.size(), 1900u);
    EXPECT_GE(text.size(), 1800u);
    EXPECT_EQ(text.find("1059"), std::string::npos);
    // BAD stands last, behind the point where the text was cut, so its removal shows that the
    // listing still went through the whole queue.
    EXPECT_EQ(CountWorkItems(), 60);  // only the invalid line went
    ShowQueueStatus();
    ASSERT_EQ(frontend.messages.size(), 1u);
    // The 32 characters end just before the full stop. The count is that of the queue, 60, not of
    // the lines that found room.
    EXPECT_EQ(frontend.messages[0].substr(0, 32), "Status: You have 60 queued works");
}

}  // namespace
}  // namespace isopow::test
