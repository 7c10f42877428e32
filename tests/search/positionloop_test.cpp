// The loop over a line's positions: which done lines it sends, where it
// leaves the queue line, and that a done line not recorded never lets the
// line move past its positions.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/compute.h"
#include "core/format.h"
#include "core/workqueue.h"
#include "search/positionloop.h"
#include "tests/support/corefixture.h"

namespace isopow::test {
namespace {

constexpr const char* Line = "SCHER=5,1,6,16";

// Positions 1 to 5, each of 2 seconds and p results, unless the script says
// otherwise.
class ScriptedSearch : public PositionSearch {
public:
    std::map<int32_t, PositionOutcome> outcomes;
    // Called at the end of position p (to raise a signal).
    std::function<void(int32_t)> atEnd;
    bool recordDoneLines = true;
    std::vector<int32_t> searched, done;
    std::vector<std::string> doneLines;

    PositionOutcome SearchAt(int32_t p) override {
        searched.push_back(p);
        Computation.elapsedSeconds = 2;
        Computation.solutionCount = p;
        if (atEnd) atEnd(p);
        const auto it = outcomes.find(p);
        if (it == outcomes.end()) return PositionOutcome::Finished;
        const PositionOutcome outcome = it->second;
        if (outcome == PositionOutcome::Retry) outcomes.erase(it);
        return outcome;
    }
    bool SendDoneLine(const FinishedBlock& block, int32_t last) override {
        if (!recordDoneLines) {
            LatchRecordFailure();
            return false;
        }
        doneLines.push_back(Format("%d-%d %ds %d", block.first, last, block.seconds, block.results));
        return true;
    }
    void PositionDone(int32_t p) override { done.push_back(p); }
};

class PositionLoopTest : public CoreTest {
protected:
    PositionsEnd Run(ScriptedSearch& search, const PositionRules& rules) {
        Write("WORKSUM.INI", std::string(Line) + "\r\n");
        WorkItem item;
        EXPECT_EQ(ParseWorkItem(0, item), WorkScher);
        const PositionsEnd end = SearchPositions(item, search, rules);
        FlushWorkQueue();
        return end;
    }
    static PositionRules Marked(uint32_t mark) {
        PositionRules rules;
        rules.reportMark = mark;
        return rules;
    }
};

TEST_F(PositionLoopTest, DoneLinesFollowTheRulesAndTheLineMovesOnlyWithThem) {
    struct Case {
        const char* name;
        PositionRules rules;
        std::map<int32_t, PositionOutcome> outcomes;
        int32_t markAt;  // the save tick falls in this position (0: none)
        PositionsEnd end;
        std::vector<std::string> doneLines;
        std::string queue;
    };
    PositionRules seconds = Marked(SaveDue);
    seconds.interruptedSecondsCount = true;
    const Case cases[] = {
        {"a done line per position",
         Marked(0),
         {},
         0,
         PositionsEnd::RangeDone,
         {"1-1 2s 1", "2-2 2s 2", "3-3 2s 3", "4-4 2s 4", "5-5 2s 5"},
         ""},
        {"a block at the save tick, the rest at the end",
         Marked(SaveDue),
         {},
         2,
         PositionsEnd::RangeDone,
         {"1-2 4s 3", "3-5 6s 12"},
         ""},
        {"a stop reports the finished ones",
         Marked(SaveDue),
         {{3, PositionOutcome::Interrupted}},
         0,
         PositionsEnd::Stopped,
         {"1-2 4s 3"},
         "SCHER=5,3,6,16\r\n"},
        {"with the stopped position's seconds",
         seconds,
         {{3, PositionOutcome::Interrupted}},
         0,
         PositionsEnd::Stopped,
         {"1-2 6s 3"},
         "SCHER=5,3,6,16\r\n"},
        {"a stop at the first position moves nothing",
         Marked(SaveDue),
         {{1, PositionOutcome::Interrupted}},
         0,
         PositionsEnd::Stopped,
         {},
         std::string(Line) + "\r\n"},
        {"a failure drops the line", Marked(SaveDue), {{2, PositionOutcome::Failed}}, 0, PositionsEnd::Failed, {}, ""},
        {"a retried position is searched again",
         Marked(SaveDue),
         {{2, PositionOutcome::Retry}},
         0,
         PositionsEnd::RangeDone,
         {"1-5 10s 15"},
         ""},
        {"a position that answers the range",
         Marked(SaveDue),
         {{1, PositionOutcome::WholeRange}},
         0,
         PositionsEnd::WholeRange,
         {"1-5 0s 0"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSearch search;
        search.outcomes = c.outcomes;
        search.atEnd = [&](int32_t p) {
            if (p == c.markAt) Computation.workSignals.fetch_or(SaveDue | StopRequested);
        };
        EXPECT_EQ(Run(search, c.rules), c.end);
        EXPECT_EQ(search.doneLines, c.doneLines);
        EXPECT_EQ(Read("WORKSUM.INI"), c.queue);
        // The tick is consumed by its done line; a stop that came with it
        // is kept.
        if (c.markAt != 0) {
            EXPECT_EQ(Computation.workSignals.load(), StopRequested);
        }
        Computation.Reset();
    }
}

TEST_F(PositionLoopTest, ALostDoneLineKeepsTheLineWhereItStood) {
    // Whether at a tick, at the end, or after a failure: the line stays at
    // its start, so that the positions are searched and reported again.
    for (const int32_t failAt : {0, 3}) {
        SCOPED_TRACE(failAt);
        ScriptedSearch search;
        search.recordDoneLines = false;
        if (failAt != 0) search.outcomes[failAt] = PositionOutcome::Failed;
        search.atEnd = [](int32_t p) {
            if (p == 2) Computation.workSignals.fetch_or(SaveDue);
        };
        Run(search, Marked(SaveDue));
        EXPECT_EQ(Read("WORKSUM.INI"), std::string(Line) + "\r\n");
        EXPECT_TRUE(search.doneLines.empty());
        Computation.Reset();
    }
}

TEST_F(PositionLoopTest, FinishedPositionsOfAnOpenBlockAreNotSearchedAgainAfterAKill) {
    PositionRules rules = Marked(SaveDue);
    rules.blockPrefix = "T1";
    rules.name = "Test1";
    ScriptedSearch first;
    // A position with results is kept on disk at once; the run dies at 4.
    first.outcomes[4] = PositionOutcome::Interrupted;
    first.recordDoneLines = false;  // as if killed before the stop's done line
    Run(first, rules);
    Computation.Reset();

    ScriptedSearch second;
    Run(second, rules);
    EXPECT_EQ(second.searched, (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(second.doneLines, std::vector<std::string>{"1-5 10s 15"});
    EXPECT_TRUE(frontend.HasLine("Positions 1 to 3 of Test1 were finished before: their done line comes later"));
    EXPECT_EQ(Read("WORKSUM.INI"), "");
}

}  // namespace
}  // namespace isopow::test
