/*
 * Runs RunScher against a fake search routine and checks what it leaves in the work queue, the
 * results file and the window. A test queues a SCHER line ahead of a SUM line, and the driver
 * calls the fake for each position it searches. The fake logs the call and then runs g_body,
 * through which a test plays the search by adding seconds and candidates, raising signals or
 * setting an error. All of this goes through globals, so they are reset before and after each
 * test.
 */
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/compute.h"
#include "core/format.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/workqueue.h"
#include "scher/driver.h"
#include "search/checkpoint.h"
#include "scher/tables.h"
#include "tests/support/corefixture.h"

namespace isopow::test {
namespace {

struct Call {
    int32_t type = 0;
    int32_t position = 0;
    bool tables = false;  // every table of the type was there
    std::string queue;    // WORKSUM.INI when the routine was entered
};

std::vector<Call> g_calls;
// Runs inside the fake routine after the call is recorded.
std::function<void(int32_t position)> g_body;
// The last position FakeLimit allows, itself included: with 50000 a line may end at 50001, since a
// line's end is exclusive.
int32_t g_limit = 99999;

class ScherDriverTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        Reset();
        SetScherRoutines({&FakeRoutine, &FakeLimit});
    }
    void TearDown() override {
        SetScherRoutines({});
        Reset();
        CoreTest::TearDown();
    }
    static void Reset() {
        g_calls.clear();
        g_body = nullptr;
        g_limit = 99999;
        ForceDisplay = 0;
        Computation.Reset();
        Scher.Reset();
    }
    static void FakeRoutine(int32_t type, int32_t x);
    static int32_t FakeLimit(int32_t) { return g_limit; }

    // Queues the item (before `more`) and runs it.
    int Run(int32_t type, int32_t start, int32_t end, const std::string& more = "SUM=4,2,200,2,2\r\n") {
        // The line must say the same as the item built below, because the driver advances or
        // removes it while it works.
        Write("WORKSUM.INI", Format("SCHER=5,%d,%d,%d\r\n", start, end, type) + more);
        WorkItem item;
        item.type = WorkScher;
        item.power = 5;
        item.variant = type;
        item.start = start;
        item.end = end;
        return RunScher(item);
    }
    std::vector<std::string> Plain() {
        std::vector<std::string> out;
        for (const auto& l : frontend.Lines()) out.push_back(!l.empty() && l[0] == '~' ? l.substr(1) : l);
        return out;
    }
    bool Printed(const std::string& line) {
        const auto lines = Plain();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The done lines in SOLUTION.TXT, without their line ends.
    std::vector<std::string> DoneLines() const {
        std::vector<std::string> out;
        const std::string results = "\r\n" + Read("SOLUTION.TXT");
        size_t at = 0;
        while ((at = results.find("\r\n(5,", at)) != std::string::npos) {
            // The search goes on from the break that ends this line, because the same break opens
            // the next match. The break put before the file's text does this for its first line.
            const size_t end = results.find("\r\n", at + 2);
            out.push_back(results.substr(at + 2, end - at - 2));
            at = end;
        }
        return out;
    }
    static std::string Stamped(const std::string& text) {
        const std::string line = ResultLine(text);
        return line.substr(0, line.size() - 1);
    }
    static std::vector<int32_t> Positions() {
        std::vector<int32_t> out;
        for (const auto& c : g_calls) out.push_back(c.position);
        return out;
    }
};

// Lets the static fake reach the running fixture, whose Read it needs for the queue. While it is
// null the fake records an empty queue.
ScherDriverTest* g_test = nullptr;

// Logs first and runs g_body second, so the signals and counters g_body changes do not show in the
// record of the same call.
void ScherDriverTest::FakeRoutine(int32_t type, int32_t x) {
    Call c;
    c.type = type;
    c.position = x;
    c.tables = ScherTablesReady(type) && Scher.fourTermFilter[0] != nullptr;
    c.queue = g_test ? g_test->Read("WORKSUM.INI") : "";
    g_calls.push_back(c);
    if (g_body) g_body(x);
}

class ScherDriverRuns : public ScherDriverTest {
protected:
    void SetUp() override {
        ScherDriverTest::SetUp();
        g_test = this;
    }
    void TearDown() override {
        g_test = nullptr;
        ScherDriverTest::TearDown();
    }
};

// Equal and reversed bounds are an empty range, not an error: Run returns 0 and the SUM line
// survives.
TEST_F(ScherDriverRuns, NothingIsSearchedWhenStartIsNotBelowEnd) {
    for (const auto& [start, end] : {std::pair{50, 50}, std::pair{60, 50}}) {
        frontend.lines.clear();
        EXPECT_EQ(Run(3, start, end), 0) << start;
        EXPECT_TRUE(g_calls.empty()) << start;
        EXPECT_TRUE(DoneLines().empty()) << start;
        for (const auto& line : Plain()) EXPECT_EQ(line.find("Searching"), std::string::npos) << line;
        EXPECT_NE(Read("WORKSUM.INI").find("SUM=4,2,200,2,2\r\n"), std::string::npos);
    }
}

// The end is exclusive, so 1001 to 1003 means positions 1001 and 1002, and the last title reads
// from 1002 to 1003.
TEST_F(ScherDriverRuns, EachPositionIsAnnouncedWithItsTablesBuilt) {
    for (int32_t type : {0, 21, 31}) {
        SCOPED_TRACE(type);
        frontend.lines.clear();
        frontend.titles.clear();
        g_calls.clear();
        EXPECT_EQ(Run(type, 1001, 1003), 0);
        ASSERT_EQ(Positions(), (std::vector<int32_t>{1001, 1002}));
        for (const auto& c : g_calls) {
            EXPECT_EQ(c.type, type);
            EXPECT_TRUE(c.tables);
        }
        EXPECT_TRUE(Printed(Format("Searching 5 5's on 1001 Scher%d", type)));
        EXPECT_TRUE(Printed(Format("Searching 5 5's on 1002 Scher%d", type)));
        EXPECT_EQ(frontend.titles.back(), "Isopow - k=5, from 1002 to 1003");
        // Released at the end.
        EXPECT_EQ(Scher.powerResidues[0], nullptr);
        EXPECT_EQ(Scher.fifthRoot3125, nullptr);
    }
}

// A block is the run of positions since the last done line. SaveDue closes it after the current
// position, and the end of the line closes the rest. In the type 13 case 1000 and 1001 take 10
// seconds each before a tick, giving 20; 1002 and 1003 give 10 + 5 seconds and 2 + 1 candidates;
// 1004 is left for the end.
TEST_F(ScherDriverRuns, FinishedPositionsAreReportedInBlocksClosedBySaveTicks) {
    // A position missing from the map takes these defaults, so type 7 spends 5 * 10 = 50 seconds.
    struct Step {
        int32_t seconds = 10;
        int32_t candidates = 0;
        bool tick = false;
    };
    struct Case {
        int32_t type, start, end;
        std::map<int32_t, Step> steps;
        std::vector<std::string> done;
    };
    const Case cases[] = {
        {30, 1001, 1002, {{1001, {40, 0, false}}}, {"(5,30) 1001-1001 done in 40 seconds (0 candidates)"}},
        {7, 1000, 1005, {}, {"(5,7) 1000-1004 done in 50 seconds (0 candidates)"}},
        {13,
         1000,
         1005,
         {{1001, {10, 0, true}}, {1002, {10, 2, false}}, {1003, {5, 1, true}}},
         {"(5,13) 1000-1001 done in 20 seconds (0 candidates)", "(5,13) 1002-1003 done in 15 seconds (3 candidates)",
          "(5,13) 1004-1004 done in 10 seconds (0 candidates)"}},
        // A tick at the last position leaves nothing for the end.
        {2,
         1000,
         1003,
         {{1000, {10, 1, false}}, {1002, {10, 0, true}}},
         {"(5,2) 1000-1002 done in 30 seconds (1 candidates)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Format("type %d from %d", c.type, c.start));
        ::unlink(dir.File("SOLUTION.TXT").c_str());
        g_calls.clear();
        g_body = [&c](int32_t p) {
            const auto it = c.steps.find(p);
            const Step step = it == c.steps.end() ? Step{} : it->second;
            // The counters are added to and the cases do not reset them, so the expected figures
            // are each block's own share, not running totals.
            Computation.elapsedSeconds += step.seconds;
            Computation.solutionCount += step.candidates;
            if (step.tick) Computation.workSignals |= SaveDue;
        };
        EXPECT_EQ(Run(c.type, c.start, c.end), 0);
        std::vector<std::string> expected;
        for (const auto& text : c.done) expected.push_back(Stamped(text));
        EXPECT_EQ(DoneLines(), expected);
        for (const auto& line : expected) EXPECT_TRUE(Printed(line)) << line;
        // Until a tick the line keeps the Start of the block.
        int32_t stored = c.start;
        // Replays the queue as each call should have found it. In the type 13 case 1000 and 1001
        // see a line from 1000, 1002 and 1003 one from 1002, and 1004 one from 1004.
        for (const auto& call : g_calls) {
            EXPECT_EQ(call.queue, Format("SCHER=5,%d,%d,%d\r\nSUM=4,2,200,2,2\r\n", stored, c.end, c.type))
                << call.position;
            const auto it = c.steps.find(call.position);
            if (it != c.steps.end() && it->second.tick) stored = call.position + 1;
        }
        EXPECT_EQ(Read("WORKSUM.INI"), "SUM=4,2,200,2,2\r\n");
    }
}

// A position during which a stop is raised does not count as finished: Run returns 1, the queue
// line then starts at that position, and no done line names it.
TEST_F(ScherDriverRuns, AStopKeepsTheInterruptedPositionForTheNextRun) {
    struct Case {
        int32_t tickAt;  // 0: none
        int32_t stopAt;
        std::vector<std::string> done;
        int32_t start;  // of the line afterwards
    };
    const Case cases[] = {
        // Right after a tick: no done line, the line stays as the tick left it.
        {1001, 1002, {"(5,36) 1000-1001 done in 20 seconds (0 candidates)"}, 1002},
        // Within a block: its finished positions are reported, with the
        // seconds of the block so far (the interrupted position's included).
        {1001,
         1004,
         {"(5,36) 1000-1001 done in 20 seconds (0 candidates)", "(5,36) 1002-1003 done in 30 seconds (0 candidates)"},
         1004},
        // At the first position: nothing to report, nothing moves.
        {0, 1000, {}, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stopAt);
        ::unlink(dir.File("SOLUTION.TXT").c_str());
        g_calls.clear();
        Computation.workSignals = 0;
        g_body = [&c](int32_t p) {
            Computation.elapsedSeconds += 10;
            if (p == c.tickAt) Computation.workSignals |= SaveDue;
            if (p == c.stopAt) Computation.workSignals |= StopRequested;
        };
        EXPECT_EQ(Run(36, 1000, 1006), 1);
        EXPECT_EQ(g_calls.back().position, c.stopAt);
        std::vector<std::string> expected;
        for (const auto& text : c.done) expected.push_back(Stamped(text));
        EXPECT_EQ(DoneLines(), expected);
        EXPECT_EQ(Read("WORKSUM.INI"), Format("SCHER=5,%d,1006,36\r\nSUM=4,2,200,2,2\r\n", c.start));
    }
}

// With ForceDisplay set a single position is searched and the item stays unfinished: Run returns
// 1, and the line keeps its start although the routine returned normally for 1001.
TEST_F(ScherDriverRuns, ForceDisplayEndsTheRunAfterOnePositionWithoutAdvancing) {
    ForceDisplay = 1;
    EXPECT_EQ(Run(5, 1001, 1004), 1);
    EXPECT_EQ(Positions(), std::vector<int32_t>{1001});
    EXPECT_EQ(Read("WORKSUM.INI"), "SCHER=5,1001,1004,5\r\nSUM=4,2,200,2,2\r\n");
    EXPECT_TRUE(DoneLines().empty());
}

// 39 is the first type past the last member. The line is removed although nothing was searched, so
// the SUM line comes next in the queue.
TEST_F(ScherDriverRuns, TypesWithoutARoutineRemoveTheirLine) {
    for (int32_t type : {39, 100, -1}) {
        SCOPED_TRACE(type);
        frontend.lines.clear();
        EXPECT_EQ(Run(type, 1000, 1005), 1);
        EXPECT_TRUE(g_calls.empty());
        EXPECT_TRUE(Printed("Unimplemented Scher routine"));
        EXPECT_TRUE(Printed(Format("Internal error 6000 on 5,1000,1005,%d", type)));
        EXPECT_NE(Read("SOLUTION.TXT").find(Format("Internal error 6000 on 5,1000,1005,%d\r\n", type)),
                  std::string::npos);
        EXPECT_EQ(Read("WORKSUM.INI"), "SUM=4,2,200,2,2\r\n");
        EXPECT_TRUE(DoneLines().empty());
    }
}

// The error ends the run at once and removes the line, where a stop would keep it. The message
// names the failing position 1002, not the line's start 1000.
TEST_F(ScherDriverRuns, ARoutineErrorEndsTheItem) {
    g_body = [](int32_t p) {
        if (p == 1002) Computation.searchError = 77;
    };
    EXPECT_EQ(Run(12, 1000, 1005), 1);
    EXPECT_EQ(Positions(), (std::vector<int32_t>{1000, 1001, 1002}));
    EXPECT_TRUE(Printed("Internal error 77 on 5,1002,1005,12"));
    EXPECT_EQ(Read("WORKSUM.INI"), "SUM=4,2,200,2,2\r\n");
}

// The item is built by hand because Run uses power 5. The queued line differs from it in power and
// must still be there afterwards.
TEST_F(ScherDriverRuns, OnlyPowerFiveRuns) {
    Write("WORKSUM.INI", "SCHER=5,1000,1005,3\r\n");
    WorkItem item;
    item.type = WorkScher;
    item.power = 4;
    item.variant = 3;
    item.start = 1000;
    item.end = 1005;
    EXPECT_EQ(RunScher(item), 1);
    EXPECT_EQ(Computation.searchError.load(), 6000);
    EXPECT_TRUE(Printed("Unimplemented Scher routine"));
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(Read("WORKSUM.INI"), "SCHER=5,1000,1005,3\r\n");
}

// The range is checked before the first call. With the limit 50000, an end of 50001 reaches
// exactly 50000 and runs, while 50002 would reach 50001 and is refused without searching the
// allowed part. Negative positions are refused too.
TEST_F(ScherDriverRuns, ARangePastTheLastPositionIsRefusedWhole) {
    struct Case {
        int32_t start, end;
        bool refused;
    };
    g_limit = 50000;
    const Case cases[] = {{49998, 50001, false}, {49998, 50002, true}, {60000, 60001, true}, {-5, -1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Format("%d to %d", c.start, c.end));
        frontend.lines.clear();
        g_calls.clear();
        EXPECT_EQ(Run(30, c.start, c.end), c.refused ? 1 : 0);
        const std::string message =
            Format("Scher30 searches positions 0 to 50000 only: SCHER=5,%d,%d,30 refused", c.start, c.end);
        EXPECT_EQ(Printed(message), c.refused);
        if (c.refused) {
            EXPECT_TRUE(g_calls.empty());
            EXPECT_NE(Read("SOLUTION.TXT").find(message + "\r\n"), std::string::npos);
        } else {
            EXPECT_EQ(Positions(), (std::vector<int32_t>{49998, 49999, 50000}));
        }
        // Refused or done, the line is gone and nothing else.
        EXPECT_EQ(Read("WORKSUM.INI"), "SUM=4,2,200,2,2\r\n");
    }
}

// Seconds and candidates are split differently at a stop: the 30 seconds include the 10 of the
// interrupted 1002, but the count stays at the 2 candidates of 1001, since 1002 will find its own
// again.
TEST_F(ScherDriverRuns, TheCandidatesOfAStoppedPositionCountWhenItIsSearchedAgain) {
    // 1002 finds a candidate, then the stop comes: it is searched again from
    // its start, so its candidate is not the block's before it.
    g_body = [](int32_t p) {
        Computation.elapsedSeconds += 10;
        if (p == 1001) Computation.solutionCount += 2;
        if (p == 1002) {
            Computation.solutionCount += 1;
            Computation.workSignals |= StopRequested;
        }
    };
    EXPECT_EQ(Run(36, 1000, 1006), 1);
    EXPECT_EQ(DoneLines(), std::vector<std::string>{Stamped("(5,36) 1000-1001 done in 30 seconds (2 candidates)")});
    EXPECT_EQ(Read("WORKSUM.INI"), "SCHER=5,1002,1006,36\r\nSUM=4,2,200,2,2\r\n");
}

TEST_F(ScherDriverRuns, PositionsFinishedBeforeAKillAreNeitherSearchedNorReportedAgain) {
    // What a killed run left: 1000 to 1002 finished in 7 seconds with two
    // candidates, and no done line for them.
    std::string kept;
    // Writes five 32-bit fields, lowest byte first; after the leading 1 come the line's start, the
    // first unfinished position, the seconds and the candidates. The check word goes on last,
    // after the fields.
    for (int32_t field : {1, 1000, 1003, 7, 2})
        for (int b = 0; b < 4; ++b) kept += static_cast<char>((static_cast<uint32_t>(field) >> (8 * b)) & 0xFF);
    AppendCheckWord(&kept);
    WriteFile(dir.File("SC36-1000.BLK"), kept);
    g_body = [](int32_t p) {
        Computation.elapsedSeconds += 10;
        if (p == 1004) Computation.workSignals |= SaveDue;
    };
    EXPECT_EQ(Run(36, 1000, 1006), 0);
    EXPECT_EQ(Positions(), (std::vector<int32_t>{1003, 1004, 1005}));
    // The kept 7 seconds and 2 candidates join the open block: 7 + 10 + 10 = 27 for 1003 and 1004,
    // closed by the tick. The next block starts from zero.
    EXPECT_EQ(DoneLines(), (std::vector<std::string>{Stamped("(5,36) 1000-1004 done in 27 seconds (2 candidates)"),
                                                     Stamped("(5,36) 1005-1005 done in 10 seconds (0 candidates)")}));
    EXPECT_FALSE(FileExists(dir.File("SC36-1000.BLK")));
    EXPECT_FALSE(FileExists(dir.File("SC36-1005.BLK")));
    // A file that fails its check, or that names positions past the line,
    // is set aside: the line runs from its start.
    std::string changed = kept;
    changed[8] = static_cast<char>(changed[8] ^ 0x40);  // the first unfinished position
    // One copy lacks its last byte, the other has one bit flipped under an unchanged check word.
    // Run still returns 0 and searches from 1000, and the bad file is renamed, not deleted.
    for (const std::string& broken : {kept.substr(0, kept.size() - 1), changed}) {
        g_calls.clear();
        WriteFile(dir.File("SC36-1000.BLK"), broken);
        EXPECT_EQ(Run(36, 1000, 1002), 0);
        EXPECT_EQ(Positions(), (std::vector<int32_t>{1000, 1001}));
        EXPECT_TRUE(FileExists(dir.File("SC36-1000.BLK.BAD")));
        ::unlink(dir.File("SC36-1000.BLK.BAD").c_str());
    }
}

// Positions may leave the queue only once their done line is recorded. Writes to /dev/full fail,
// so the tick at 1002 cannot record 1000 to 1002, and the line still starts at 1000 afterwards.
TEST_F(ScherDriverRuns, ADoneLineThatCannotBeRecordedKeepsTheQueueLine) {
    g_body = [this](int32_t p) {
        Computation.elapsedSeconds += 1;
        if (p == 1002) {
            ::unlink(dir.File("SOLUTION.TXT").c_str());
            ASSERT_EQ(::symlink("/dev/full", dir.File("SOLUTION.TXT").c_str()), 0);
            Computation.workSignals |= SaveDue;
        }
    };
    EXPECT_EQ(Run(0, 1000, 1006), 1);
    EXPECT_TRUE(RecordFailureLatched());
    // The latch stops the run at the next position.
    EXPECT_EQ(Positions(), (std::vector<int32_t>{1000, 1001, 1002, 1003}));
    EXPECT_EQ(Read("WORKSUM.INI"), "SCHER=5,1000,1006,0\r\nSUM=4,2,200,2,2\r\n");

    // A candidate that could not be recorded keeps its position too, even
    // when the block before it is reported. (From the line's start: the
    // positions the run above kept finished are forgotten.)
    ::unlink(dir.File("SC0-1000.BLK").c_str());
    ::unlink(dir.File("SOLUTION.TXT").c_str());
    ClearRecordFailure();
    Computation.workSignals = 0;
    g_calls.clear();
    // The tick at 1001 records 1000 to 1001 and moves the line to 1002. The candidate at 1003 then
    // cannot be written, so the open block of 1002 and 1003 stays in the queue.
    g_body = [this](int32_t p) {
        if (p == 1001) Computation.workSignals |= SaveDue;
        if (p == 1003) {
            ::unlink(dir.File("SOLUTION.TXT").c_str());
            ASSERT_EQ(::symlink("/dev/full", dir.File("SOLUTION.TXT").c_str()), 0);
            ReportResult("Scher0: candidate");
            Computation.solutionCount += 1;
        }
    };
    EXPECT_EQ(Run(0, 1000, 1006), 1);
    EXPECT_EQ(Positions(), (std::vector<int32_t>{1000, 1001, 1002, 1003}));
    EXPECT_EQ(Read("WORKSUM.INI"), "SCHER=5,1002,1006,0\r\nSUM=4,2,200,2,2\r\n");
}

}  // namespace
}  // namespace isopow::test
