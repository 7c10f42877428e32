/*
 * These tests run the work queue for real: each writes lines to WORKSUM.INI, registers small
 * searches for the work types and calls StartComputation, which takes the lines in order on a
 * worker thread beside a timer thread. The searches leave traces in globals and in the queue file,
 * and the front-end of the fixture records lines, titles and menu states, so the tests compare
 * those once the threads have ended. Settings, handlers and registrations must be in place before
 * the start, and threads are waited for before their results are read. The last tests go without
 * the queue and check the shared Computation state, its signal bits and the thread priorities
 * directly.
 */
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/compute.h"
#include "core/contact.h"
#include "core/format.h"
#include "core/startup.h"
#include "core/workqueue.h"
#include "platform/threads.h"
#include "tests/support/corefixture.h"
#include "tests/support/testsearch.h"

namespace isopow::test {
namespace {

// Fixture with a registered SUM search that polls for a stop and counts its runs and values in
// globals. Tests that need another behaviour register their own search over it before they start
// the computation.
class ComputeTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        TestSearchRuns = 0;
        TestSearchValues = 0;
        TestSearchMsPerValue = 2;
        Priority = 9;  // normal scheduling, so that a busy machine does not starve the workers
        RegisterSearch(WorkSum, PollingTestSearch);
    }
    // The search table and the stop hook are globals that outlive a test, so slots 1 to 7 and the
    // hook are emptied here. Otherwise a search left by one test would answer in the next, and the
    // test of a type without a search would find one.
    void TearDown() override {
        CoreTest::TearDown();
        TestSearchOnStop = nullptr;
        for (int t = 1; t <= 7; ++t) RegisterSearch(t, nullptr);
    }
    // Until no worker runs and the front-end has heard the last one's end (a
    // thread clears its flag before it tells the menu, and the idle state
    // may come with the first of two ends: the threads are joined too).
    bool WaitIdle() {
        // AnyThreadActive gives 2 when no worker runs. The menu state is read under the
        // front-end's lock, as the threads may still be reporting to it; an empty list passes, for
        // a computation that never started.
        const bool idle = WaitFor([this] {
            if (AnyThreadActive() != 2) return false;
            std::lock_guard<std::mutex> lock(frontend.m);
            return frontend.runItems.empty() || frontend.runItems.back() == RunItemContinue;
        });
        // Joining is left out when the wait timed out, since a thread that still runs would block
        // the test here instead of letting it fail.
        if (idle) JoinComputationThreads();
        return idle;
    }
};

// The end of a SUM range is exclusive: 2 to 6 gives the four values 2, 3, 4, 5 and 2 to 4 gives
// two more, hence 6 values in 2 runs. The unreadable line between them is reported and dropped
// without stopping the queue.
TEST_F(ComputeTest, TheQueueRunsToItsEndAndTheProgramGoesIdle) {
    Write("WORKSUM.INI", "SUM=5,2,6,2,2\r\nFOO\r\nSUM=5,2,4,2,3\r\n");
    StartComputation();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(TestSearchRuns, 2);
    EXPECT_EQ(TestSearchValues, 6);
    EXPECT_EQ(Read("WORKSUM.INI"), "");
    const auto lines = frontend.Lines();
    const std::vector<std::string> tail(lines.end() - 5, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Test search done", "There are no more work to do.",
                                              "Please send the solution.txt file to " + std::string(ContactAddress),
                                              "Computation finished.", "Ask for a new range."}));
    EXPECT_TRUE(frontend.HasLine("Illegal line in INI file: FOO"));
    EXPECT_EQ(frontend.runItems.front(), 1);
    EXPECT_EQ(frontend.runItems.back(), 0);
    EXPECT_EQ(frontend.titles.back(), "Isopow - IDLE");
    EXPECT_EQ(RunMenuItem(), 0);
}

TEST_F(ComputeTest, TheTimerEndsWithTheComputationOrItsStopNotAfterItsTick) {
    // A tick of ten minutes: the timer thread that waited it out would
    // outlast the bound of WaitIdle.
    Computation.timerTickMs = 600000;
    Write("WORKSUM.INI", "SUM=5,2,6,2,2\r\n");
    StartComputation();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(TestSearchValues, 4);

    TestSearchMsPerValue = 1000;  // long enough to be stopped on the way
    Write("WORKSUM.INI", "SUM=5,2,1000,2,2\r\n");
    StartComputation();
    // The run count carries on from the first half of the test, so 2 means that the second search
    // has begun. A stop sent earlier could end the computation before the search was entered.
    ASSERT_TRUE(WaitFor([] { return TestSearchRuns == 2; }));
    StopComputation();
    ASSERT_TRUE(WaitIdle());
}

// -1 means that the probe has not run, so a search that was skipped cannot pass for one that found
// the file closed.
std::atomic<int> g_heldInSearch{-1};

// Records a line, then says whether SOLUTION.TXT stayed open after it.
int HoldingProbeSearch(WorkItem&) {
    RecordLine("probe\n");
    g_heldInSearch = ResultsFileHeld() ? 1 : 0;
    // The probe takes its own line off the queue; with the line left in place and a result of 0 it
    // could be run again.
    DropWorkItem(0);
    return 0;
}

TEST_F(ComputeTest, TheComputationHoldsTheResultsFileOpenAndClosesItWhenItEnds) {
    RegisterSearch(WorkSum, HoldingProbeSearch);
    g_heldInSearch = -1;
    Write("WORKSUM.INI", "SUM=5,2,6,2,2\r\n");
    StartComputation();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(g_heldInSearch.load(), 1);
    EXPECT_FALSE(ResultsFileHeld());
    // The probe records a bare line feed and the file holds CR LF. The leading CR LF in the
    // pattern makes sure that the record stands on a line of its own.
    EXPECT_NE(Read("SOLUTION.TXT").find("\r\nprobe\r\n"), std::string::npos);
}

TEST_F(ComputeTest, EmptyQueueTakingWorkFromTheServerSaysOnlyThatNothingIsLeft) {
    // Static, so that the handler lambda can count without a capture; the value survives the test
    // body and is therefore set to 0 before use.
    static std::atomic<int> checks;
    checks = 0;
    SetConnectionDueHandler([] { ++checks; });
    WorkPower = 0;
    StartComputation();
    ASSERT_TRUE(WaitIdle());
    SetConnectionDueHandler(nullptr);
    EXPECT_EQ(frontend.Lines(), std::vector<std::string>{"There are no more work to do."});
    EXPECT_EQ(checks, 1);
}

// The search holds at its stop until the test lets it go (at most 20 s).
std::atomic<bool> g_atStop{false}, g_stopHeld{false};
// Runs on the search's thread. It first announces that the stop was reached and then spins, which
// gives the test a stretch of time in which the stop is requested but not finished.
void HoldAtStop() {
    g_atStop = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_stopHeld && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

// Holds the search at its stop to see the "Stopping" state, lets it go, and then checks that the
// saved line, the printed position and the restart all agree on one value.
TEST_F(ComputeTest, StopEndsTheSearchAtItsNextPollAndContinueGoesOnFromThere) {
    TestSearchMsPerValue = 3;
    g_atStop = false;
    g_stopHeld = true;
    TestSearchOnStop = HoldAtStop;
    Write("WORKSUM.INI", "SUM=5,2,100000,2,2\r\n");
    StartComputation();
    ASSERT_TRUE(WaitFor([] { return TestSearchValues >= 5; }));
    StopComputation();
    ASSERT_TRUE(WaitFor([] { return g_atStop.load(); }));
    EXPECT_EQ(RunMenuItem(), 2);  // "Stopping" until the search has saved
    g_stopHeld = false;
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(RunMenuItem(), 0);
    EXPECT_TRUE(StopChosen());
    WorkItem saved;
    ASSERT_EQ(ParseWorkItem(0, saved), WorkSum);
    // The range starts at 2 and at least five values were done before the stop, so the saved
    // position is 7 or more. The exact value depends on timing, which is why the later checks are
    // built from it.
    EXPECT_GE(saved.current, 2 + 5);
    // The start of the range moves along with the position, so the rewritten line describes just
    // the work that remains.
    EXPECT_EQ(saved.start, saved.current);
    EXPECT_EQ(Read("WORKSUM.INI"), Format("SUM=5,%d,100000,2,2,0,%d,0\r\n", saved.current, saved.current));
    const auto lines = frontend.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], Format("Test search stopped at %d", saved.current));
    EXPECT_EQ(lines[lines.size() - 2], "Execution halted.");
    EXPECT_EQ(lines.back(), "Choose Test/Continue to restart.");
    // Start, stop, then the two threads' ends: "Stopping" stays until idle.
    ASSERT_EQ(frontend.runItems.size(), 4u);
    EXPECT_EQ(frontend.runItems[0], 1);
    EXPECT_EQ(frontend.runItems[1], 2);
    // The third state comes from whichever of the two threads ends first. It may still be 2 or
    // already 0, depending on whether the other has cleared its flag by then, but it must not fall
    // back to 1.
    EXPECT_NE(frontend.runItems[2], 1);
    EXPECT_EQ(frontend.runItems[3], 0);

    StartComputation();
    EXPECT_FALSE(StopChosen());
    // The search prints where it begins, so this line shows that the restart took the saved
    // position and not the original 2.
    ASSERT_TRUE(WaitFor([&] { return frontend.HasLine(Format("Test search from %d to 100000", saved.current)); }));
    StopComputation();
    ASSERT_TRUE(WaitIdle());
}

// Runs until stopped, then records a result, as a search does that finds
// one on its way to the stop.
std::atomic<bool> g_resultSearchRuns{false};
// Unlike the other searches it reports after it has seen the stop, so its result arrives while the
// program is already closing.
int ResultAtTheStopSearch(WorkItem&) {
    g_resultSearchRuns = true;
    while ((Computation.workSignals.load() & StopRequested) == 0) std::this_thread::yield();
    ReportResult("(3,2,2) 12+1=10+9");
    return 0;
}

TEST_F(ComputeTest, AResultRecordedWhileTheProgramClosesIsShownToo) {
    g_resultSearchRuns = false;
    RegisterSearch(WorkSum, ResultAtTheStopSearch);
    Write("WORKSUM.INI", "SUM=5,2,100000,2,2\r\n");
    StartComputation();
    ASSERT_TRUE(WaitFor([] { return g_resultSearchRuns.load(); }));
    PrepareShutdown();
    EXPECT_NE(Read("SOLUTION.TXT").find("(3,2,2) 12+1=10+9 S3:"), std::string::npos);
    const auto lines = frontend.Lines();
    // Compared by prefix, because the checksum follows "S3:" and is not fixed here.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("(3,2,2) 12+1=10+9 S3:", 0) == 0; }));
    EXPECT_FALSE(frontend.HasLine("Execution halted."));
}

// There is no WaitIdle here on purpose: PrepareShutdown itself has to return with the threads
// ended, the front-end detached and the position stored.
TEST_F(ComputeTest, ShutdownWaitsUntilTheSearchHasSaved) {
    Write("WORKSUM.INI", "SUM=5,2,100000,2,2\r\n");
    StartComputation();
    ASSERT_TRUE(WaitFor([] { return TestSearchValues >= 2; }));
    PrepareShutdown();
    EXPECT_EQ(AnyThreadActive(), 2);
    EXPECT_EQ(CurrentFrontend(), nullptr);
    WorkItem saved;
    ASSERT_EQ(ParseWorkItem(0, saved), WorkSum);
    EXPECT_GT(saved.current, 2);
    EXPECT_FALSE(frontend.HasLine("Execution halted."));  // nothing prints while closing
}

// Stores two positions, waits (at most ten seconds) until the file holds
// the second one, stores a third and asks the thread to end.
std::string g_queueFile;
std::atomic<bool> g_secondWritten{false};
int ProgressThenWaitSearch(WorkItem& item) {
    // Two positions are stored in quick succession, so the file may well skip 3; the wait below
    // looks just for the line with 4.
    for (int32_t v : {3, 4}) {
        item.start = item.current = v;
        UpdateWorkItem(item);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!g_secondWritten && std::chrono::steady_clock::now() < deadline &&
           !(Computation.workSignals & StopRequested)) {
        // The search reads the file itself while it is still running. Finding position 4 there
        // means that the write did not need the search to end.
        g_secondWritten = ReadFile(g_queueFile) == "SUM=5,4,100000,2,2,0,4,0\r\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Position 5 is stored right before the search returns 1, which ends the thread. The test then
    // expects 5 in the file, so a pending position must be written on the way out.
    item.start = item.current = 5;
    UpdateWorkItem(item);
    return 1;
}

TEST_F(ComputeTest, PendingProgressIsWrittenByTheTimerAndAtTheThreadsEnd) {
    Computation.timerTickMs = 20;  // the timer looks five times a second
    g_queueFile = dir.File("WORKSUM.INI");
    g_secondWritten = false;
    RegisterSearch(WorkSum, ProgressThenWaitSearch);
    Write("WORKSUM.INI", "SUM=5,2,100000,2,2\r\n");
    StartComputation();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(g_secondWritten);
    EXPECT_EQ(Read("WORKSUM.INI"), "SUM=5,5,100000,2,2,0,5,0\r\n");
}

// Stores its progress after every value, as the searches do, until stopped.
int ProgressEveryValueSearch(WorkItem& item) {
    // Each step raises the position and stores it, so there is a steady stream of queue writes
    // that can fail. The line is not removed, and with an end of 100000 and a pause of a
    // millisecond per value the loop lasts until a stop.
    ++TestSearchRuns;
    while ((Computation.workSignals.load() & StopRequested) == 0 && item.current + 1 < item.end) {
        item.start = ++item.current;
        UpdateWorkItem(item);
        ++TestSearchValues;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

TEST_F(ComputeTest, AQueueThatCannotBeStoredIsNotRunAndOneThatFailsOnTheWayStops) {
    RegisterSearch(WorkSum, ProgressEveryValueSearch);
    const std::string queue = "SUM=5,2,100000,2,2\r\nSUM=5,2,4,2,2\r\n";
    const std::string path = dir.File("WORKSUM.INI");
    // The state that both failures must end in: the latch set, the system's reason in the message,
    // the halt announced, and both lines still counted as work although the file could not take
    // them.
    const auto stopped = [this](const std::string& why) {
        EXPECT_TRUE(QueueFailureLatched());
        EXPECT_TRUE(frontend.HasLine("The work queue file WORKSUM.INI cannot be written (" + why +
                                     "): the computation stops."));
        EXPECT_TRUE(frontend.HasLine("Execution halted."));
        EXPECT_EQ(CountWorkItems(), 2);
    };
    // Marked read-only before the start: nothing runs.
    Write("WORKSUM.INI", queue);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    StartComputation();
    ASSERT_TRUE(WaitIdle());
    stopped(std::strerror(EACCES));
    EXPECT_EQ(TestSearchRuns, 0);
    EXPECT_EQ(Read("WORKSUM.INI"), queue);

    // A folder in its place while the line runs: the next write stops it.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    // Without this the messages of the first half would satisfy the checks of the second. No
    // thread runs at this point, so the list is changed without the lock.
    frontend.lines.clear();
    StartComputation();
    // A new start clears the latch, so a queue that has become writable again is given another
    // try.
    EXPECT_FALSE(QueueFailureLatched());
    ASSERT_TRUE(WaitFor([] { return TestSearchValues >= 3; }));
    // (A write under way may put a file back between the two steps.)
    ASSERT_TRUE(WaitFor([&] { return ::unlink(path.c_str()) == 0 && ::mkdir(path.c_str(), 0700) == 0; }));
    ASSERT_TRUE(WaitIdle());
    stopped(std::strerror(EISDIR));
    // The one run is the first line's in this half, as the first half ran nothing. The second line
    // was not tried after the failure.
    EXPECT_EQ(TestSearchRuns, 1);
}

TEST_F(ComputeTest, ATypeWithoutASearchIsReportedAndStopsTheQueueWithItsLineKept) {
    const std::string queue = "FAST=7,2,100,3,3\r\nSUM=5,2,4,2,2\r\n";
    Write("WORKSUM.INI", queue);
    // The count runs on across tests, so it is compared with its value before the start and not
    // with 0.
    const int dropped = DroppedWorkItems();
    StartComputation();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(frontend.HasLine("UnImplemented 7 3"));
    EXPECT_NE(Read("SOLUTION.TXT").find("UnImplemented 7 3\r\n"), std::string::npos);
    EXPECT_EQ(Read("WORKSUM.INI"), queue);
    EXPECT_EQ(TestSearchRuns, 0);  // the lines behind it wait
    EXPECT_EQ(DroppedWorkItems(), dropped);
    EXPECT_EQ(Computation.searchError, 0);
}

TEST_F(ComputeTest, ForceDisplayHaltsAfterTheFirstPositionOfAResta) {
    int runs = 0;
    // A lambda without captures cannot see the local count, so it reaches it through this static
    // pointer.
    static int* counter;
    counter = &runs;
    // Like the Resta search asked to show one position: back with the line
    // unchanged.
    RegisterSearch(WorkResta, [](WorkItem&) {
        ++*counter;
        return 1;
    });
    ForceDisplay = 1;
    Write("WORKSUM.INI", "RESTA=20,1000,1010,0\r\n");
    StartComputation();
    const bool idle = WaitIdle();
    // Put back before the assertion, which leaves the test at once when it fails and would
    // otherwise carry the setting into later tests.
    ForceDisplay = 0;
    ASSERT_TRUE(idle);
    // A result of 1 from a RESTA search does not end the thread by itself, and its line is still
    // queued. Without the halt for ForceDisplay the same line would be taken again and the count
    // would go past 1.
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(frontend.HasLine("Execution halted."));
    EXPECT_EQ(Read("WORKSUM.INI"), "RESTA=20,1000,1010,0\r\n");
}

TEST_F(ComputeTest, LinesDroppedForErrorsAreCounted) {
    RegisterSearch(WorkAdd, [](WorkItem&) {
        Computation.searchError = 17;
        return 0;
    });
    Write("WORKSUM.INI", "FOO=1\r\nADD=5,3,9,4,0\r\nSUM=5,2,4,2,2\r\n");
    const int dropped = DroppedWorkItems();
    StartComputation();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(DroppedWorkItems(), dropped + 2);  // the bad line and the failed ADD
    // The SUM line runs although two lines before it were dropped: an error costs its own line and
    // not the rest of the queue.
    EXPECT_EQ(TestSearchRuns, 1);
    EXPECT_EQ(Read("WORKSUM.INI"), "");
}

// Three outcomes in one queue: the ADD line fails with error 17 and is dropped, the FAST line
// returns 1 and ends the thread with its line kept, and the SUM line behind it is not reached.
TEST_F(ComputeTest, SearchResultsAndErrorsEndOrSkipTheirItem) {
    RegisterSearch(WorkFast, [](WorkItem&) { return 1; });  // asks the thread to end
    RegisterSearch(WorkAdd, [](WorkItem&) {
        Computation.searchError = 17;
        return 0;
    });
    Write("WORKSUM.INI", "ADD=5,3,9,4,0\r\nFAST=7,2,100,3,3\r\nSUM=5,2,4,2,2\r\n");
    StartComputation();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(frontend.HasLine("Internal error 17 on 5,3,9,4"));
    EXPECT_TRUE(frontend.HasLine("Please send file A5-4 to " + std::string(ContactAddress)));
    EXPECT_EQ(Read("WORKSUM.INI"), "FAST=7,2,100,3,3\r\nSUM=5,2,4,2,2\r\n");
    EXPECT_EQ(TestSearchRuns, 0);
    // The thread ended with lines still queued, so the message for an empty queue must not appear.
    EXPECT_FALSE(frontend.HasLine("There are no more work to do."));
}

TEST_F(ComputeTest, ANonZeroResultEndsTheThreadForTheTableSearchesOnly) {
    // Each search finishes its line and returns 1; the SUM, FAST, MACLEAN
    // and PRIME lines end the thread with it, the ADD, SCHER and RESTA lines
    // let the next line run.
    struct Case {
        int32_t type;
        const char* line;
        bool ends;
    };
    const Case cases[] = {
        {WorkSum, "SUM=5,2,6,2,2", true},       {WorkAdd, "ADD=5,3,9,4,0", false},
        {WorkScher, "SCHER=5,2,9,0", false},    {WorkResta, "RESTA=20,1000,1010,0", false},
        {WorkFast, "FAST=7,2,100,3,3", true},   {WorkMacLean, "MACLEAN=4,2,100,2,2", true},
        {WorkPrime, "PRIME=7,2,100,3,3", true},
    };
    static int runs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        runs = 0;
        RegisterSearch(c.type, [](WorkItem&) {
            ++runs;
            RemoveWorkItem(0);
            return 1;
        });
        // The same line stands twice, so the second copy shows whether the thread went on: one run
        // and one line left if it ended, two runs and no line left if it did not.
        Write("WORKSUM.INI", std::string(c.line) + "\r\n" + c.line + "\r\n");
        StartComputation();
        ASSERT_TRUE(WaitIdle());
        RegisterSearch(c.type, nullptr);
        EXPECT_EQ(runs, c.ends ? 1 : 2);
        EXPECT_EQ(CountWorkItems(), c.ends ? 1 : 0);
        // An end that a search asked for must not look like a stop chosen by the user.
        EXPECT_FALSE(StopChosen());
    }
}

TEST_F(ComputeTest, ContinueRightAfterTheEndIsNotLost) {
    Write("WORKSUM.INI", "SUM=5,2,4,2,2\r\n");
    StartComputation();
    // WaitIdle would be too strict here: the case under test is a start that comes after the
    // worker has cleared its flag but possibly before the timer thread has ended.
    ASSERT_TRUE(WaitFor([] { return Computation.computeActive == 0; }));  // the timer may still be winding down
    AppendWorkLine("SUM=5,2,4,2,2");
    StartComputation();
    // Taken, not refused: it runs, or on a busy machine has run already.
    EXPECT_TRUE(Computation.computeActive == 1 || TestSearchRuns == 2);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(TestSearchRuns, 2);
}

TEST_F(ComputeTest, NoSaveIsAnnounced) {
    NoSave = 1;
    StartComputation();
    ASSERT_TRUE(WaitIdle());
    NoSave = 0;
    EXPECT_EQ(frontend.Lines().front(), "No saving, all computations will be lost");
}

TEST_F(ComputeTest, ContinueDoesNothingWhileTheSumCountingRuns) {
    Write("WORKSUM.INI", "SUM=5,2,6,2,2\r\n");
    Computation.sumActive = 1;
    StartComputation();
    // Can be checked at once without waiting, since a refused start creates no thread.
    EXPECT_EQ(Computation.computeActive, 0);
    Computation.sumActive = 0;
    EXPECT_TRUE(frontend.runItems.empty());
}

// A search that counts the requests of the timer thread until `seconds`
// seconds have passed.
struct TimerLog {
    // The elapsed seconds at which the search saw each kind of request.
    std::vector<int> display, save, timeUp;
};
// Filled by the search's thread and read by the test after WaitIdle has joined it, so it needs no
// lock.
TimerLog g_timerLog;
std::atomic<int> g_timerSeconds{0};
std::atomic<bool> g_timerWatched{false};

int TimerWatchingSearch(WorkItem&) {
    Computation.elapsedSeconds = 0;
    Computation.timeLimit = 5;
    Computation.timeLimitCounter = 0;
    // Set last: the timer's wait holds back its ticks until then, so the clock and the time limit
    // set above are not disturbed by a tick halfway through.
    g_timerWatched = true;
    while (Computation.elapsedSeconds < g_timerSeconds) {
        const uint32_t signals = Computation.workSignals.load();
        if (signals & StopRequested) break;
        if (signals & DisplayDue) {
            // The second is noted before the signal is cleared. The timer does not tick while the
            // request is pending, so the clock still shows the second that raised it; clearing
            // first would let it move on.
            g_timerLog.display.push_back(Computation.elapsedSeconds);
            ClearSignals(DisplayDue);
        }
        if (signals & SaveDue) {
            g_timerLog.save.push_back(Computation.elapsedSeconds);
            ClearSignals(SaveDue);
        }
        if (signals & TimeUp) {
            g_timerLog.timeUp.push_back(Computation.elapsedSeconds);
            ClearSignals(TimeUp);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    Computation.timeLimit = 0;
    RemoveWorkItem(0);
    return 0;
}

// The timer's pace in the test below: a tick comes once the search watches
// and has taken every request raised so far (or the computation stops), so
// that a busy machine cannot make the search miss one.
void TickOnceRequestsAreSeen() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto waiting = [] {
        // A stop overrides the wait, so that the timer thread can end even when the search has
        // left requests untaken.
        const uint32_t signals = Computation.workSignals.load();
        if ((signals & StopRequested) != 0) return false;
        return !g_timerWatched || (signals & (DisplayDue | SaveDue | TimeUp)) != 0;
    };
    while (waiting() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

TEST_F(ComputeTest, TimerRaisesItsRequestsAtTheirPeriods) {
    Computation.timerTickWait = TickOnceRequestsAreSeen;
    g_timerWatched = false;
    DisplayFrequency = 7;
    SaveFrequency = 1;
    // The search must still be running in second 60, when the twelfth time limit and the save fall
    // due, so the end is set one second later.
    g_timerSeconds = 61;
    g_timerLog = {};
    RegisterSearch(WorkSum, TimerWatchingSearch);
    Write("WORKSUM.INI", "SUM=5,2,6,2,2\r\n");
    StartComputation();
    ASSERT_TRUE(WaitIdle());
    // Each request once per period, in the second that raised it.
    auto every = [](int period, int count) {
        std::vector<int> seconds;
        for (int i = 1; i <= count; ++i) seconds.push_back(period * i);
        return seconds;
    };
    // With a period of 7 the eighth request comes at 56 and the ninth would come at 63, after the
    // end. The time limit of 5 fits twelve times, up to 60, and a SaveFrequency of 1 gives a
    // single save at 60 seconds.
    EXPECT_EQ(g_timerLog.display, every(7, 8));
    EXPECT_EQ(g_timerLog.timeUp, every(5, 12));
    EXPECT_EQ(g_timerLog.save, std::vector<int>{60});
}

// Each field is first given a value other than its reset value, so a field that Reset leaves out
// shows up in the checks.
TEST(ComputationReset, ClearsTheRequestsLatchesAndClockButNotTheThreadsActivity) {
    Computation.workSignals = StopRequested | SaveDue;
    Computation.elapsedSeconds = 12;
    Computation.timeLimit = 30;
    Computation.timeLimitCounter = 4;
    Computation.searchError = 7;
    Computation.searchPower = 5;
    Computation.searchLeftTerms = 2;
    Computation.solutionCount = 3;
    Computation.timerTickMs = 1;
    Computation.timerTickWait = [] {};
    Computation.stopChosen = true;
    Computation.recordFailed = true;
    Computation.queueFailed = true;
    Computation.clientActive = 1;

    Computation.Reset();
    EXPECT_EQ(Computation.workSignals.load(), 0u);
    EXPECT_EQ(Computation.elapsedSeconds, 0);
    EXPECT_EQ(Computation.timeLimit, 0);
    EXPECT_EQ(Computation.timeLimitCounter, 0);
    EXPECT_EQ(Computation.searchError, 0);
    EXPECT_EQ(Computation.searchPower, 0);
    EXPECT_EQ(Computation.searchLeftTerms, 0);
    EXPECT_EQ(Computation.solutionCount, 0);
    EXPECT_EQ(Computation.timerTickMs, 100);
    EXPECT_EQ(Computation.timerTickWait.load(), nullptr);
    EXPECT_FALSE(StopChosen());
    EXPECT_FALSE(RecordFailureLatched());
    EXPECT_FALSE(QueueFailureLatched());
    // The flag belongs to its thread.
    EXPECT_EQ(Computation.clientActive, 1);
    // No client thread exists to clear its flag, so the test does it; left at 1 it would make
    // AnyThreadActive report a worker in later tests.
    Computation.clientActive = 0;
}

// StoreTimeUp replaces the whole set of signals except a pending stop, so display, save and
// RestaSaveMark requests are gone afterwards.
TEST(WorkSignals, TimeUpKeepsAPendingStopAndDropsTheOtherRequests) {
    Computation.workSignals = StopRequested | DisplayDue | SaveDue | RestaSaveMark;
    StoreTimeUp();
    EXPECT_EQ(Computation.workSignals.load(), StopRequested | TimeUp);
    Computation.workSignals = DisplayDue;
    StoreTimeUp();
    EXPECT_EQ(Computation.workSignals.load(), TimeUp);

    // A stop raised while the timer stores TimeUp is never lost.
    for (int round = 0; round < 200; ++round) {
        Computation.workSignals = DisplayDue;
        std::thread timer([] {
            for (int i = 0; i < 200; ++i) StoreTimeUp();
        });
        // Raised while the other thread stores TimeUp 200 times. If that store were a separate
        // read and write, a stop landing between the two would be overwritten, and the repeated
        // rounds give this many chances to happen.
        Computation.workSignals.fetch_or(StopRequested);
        timer.join();
        ASSERT_TRUE(Computation.workSignals.load() & StopRequested);
    }
    Computation.workSignals = 0;
}

// Each case runs in a thread of its own, because on Linux the policy, nice value and processor
// mask belong to the single thread. The test's thread stays as it was, and an ordinary process
// could not lower a raised nice value again.
TEST(ThreadPriority, PriorityAndProcessorReachTheWorkerThread) {
    struct Case {
        int32_t priority;
        int policy;
        int nice;  // -1: not checked (SCHED_IDLE)
    };
    const Case cases[] = {{1, SCHED_OTHER, 19}, {9, SCHED_OTHER, 0}, {7, SCHED_OTHER, 4}, {4, SCHED_IDLE, -1}};
    for (const auto& c : cases) {
        Priority = c.priority;
        CpuNumber = 0;
        int policy = -2, nice = -2;
        std::thread([&] {
            ApplyThreadPriority();
            policy = sched_getscheduler(0);
            nice = getpriority(PRIO_PROCESS, static_cast<id_t>(platform::CurrentThreadId()));
        }).join();
        EXPECT_EQ(policy, c.policy) << c.priority;
        if (c.nice >= 0) {
            EXPECT_EQ(nice, c.nice) << c.priority;
        }
    }
    Priority = 9;
    // A new thread inherits the mask of its creator, so this is what a worker keeps when no
    // processor is chosen for it.
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    // Processors are counted from 1 here: 1 binds the thread to system processor 0, while 0 and 33
    // leave the mask unchanged.
    for (int32_t cpu : {0, 33, 1}) {
        CpuNumber = cpu;
        cpu_set_t mask;
        std::thread([&] {
            ApplyThreadPriority();
            sched_getaffinity(0, sizeof mask, &mask);
        }).join();
        // The binding is checked only where the test itself may use processor 0; a restricted
        // environment may exclude it, and then the case is passed over.
        if (cpu == 1 && CPU_ISSET(0, &before)) {
            EXPECT_EQ(CPU_COUNT(&mask), 1);
            EXPECT_TRUE(CPU_ISSET(0, &mask));
        } else if (cpu != 1) {
            EXPECT_TRUE(CPU_EQUAL(&mask, &before)) << cpu;
        }
    }
    CpuNumber = 0;
    Priority = 1;
}

TEST(Activity, AnyThreadAndWaitForThreads) {
    EXPECT_EQ(AnyThreadActive(), 2);
    Computation.clientActive = 1;
    EXPECT_EQ(AnyThreadActive(), 1);
    Computation.clientActive = 0;
    Computation.morpionPainting = 1;
    EXPECT_EQ(AnyThreadActive(), 2);  // the game's painting is not a worker
    std::thread painter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Computation.morpionPainting = 0;
    });
    WaitForThreads();
    painter.join();
    EXPECT_EQ(Computation.morpionPainting, 0);
    // WaitForThreads leaves the shutdown flag and the stop request set, so both are cleared by
    // hand below; otherwise later computations would begin with a stop pending.
    EXPECT_EQ(ShuttingDown, 1);
    EXPECT_EQ(Computation.workSignals.load(), StopRequested);
    ShuttingDown = 0;
    Computation.workSignals = 0;
}

}  // namespace
}  // namespace isopow::test
