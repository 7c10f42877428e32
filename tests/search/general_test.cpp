#include <unistd.h>

#include <filesystem>
#include <set>

#include "core/contact.h"
#include "core/format.h"
#include "search/checkpoint.h"
#include "search/filter.h"
#include "search/general.h"
#include "search/kernels.h"
#include "search/layout.h"
#include "search/powerresidue.h"
#include "search/precision.h"
#include "search/state.h"
#include "tests/search/sumsupport.h"

namespace isopow::test {
namespace {

class GeneralTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        Hidden = 0;
        NoSave = 0;
    }
    void TearDown() override {
        Hidden = 0;
        CoreTest::TearDown();
    }
    // Queues the item and runs it in this thread until the driver returns.
    int Run(WorkItem item) {
        Write("WORKSUM.INI", SumLine(item) + "\r\n");
        WorkItem parsed;
        EXPECT_EQ(ParseWorkItem(0, parsed), WorkSum);
        return RunGeneralComputation(parsed);
    }
    std::vector<std::string> Results() {
        std::vector<std::string> out;
        for (const auto& line : frontend.Lines())
            if (line.rfind("New result: ", 0) == 0) out.push_back(line.substr(12));
        return out;
    }
    // The state of a search of (k,m,n) in Exact mode at `current`, as the
    // driver leaves it before it loads the value's checkpoint.
    void StartValue(int k, int m, int n, int current) {
        Search.shape = {k, m, n, n + 1, ModeExact};
        Search.position = current;
        PrepareSearchPath(m, n);
        Search.resumeFlag = 0;
        SetupResidueFilter(k, m, n);
    }
    // Builds the table of `row` at `kernelClass` for the started value, on
    // blocks wide enough for the widest member, and runs the kernel there
    // (without the last-term residue tests when told); returns the
    // candidates it counted.
    uint64_t RunKernel(int row, int kernelClass, bool residueTests = true) {
        const int m = Search.shape.m, n = Search.shape.n;
        Search.tableLimit = static_cast<int32_t>(MaximumRightBase(Search.position + 1, m, Search.shape.k));
        EXPECT_TRUE(AllocPowers(4u * static_cast<size_t>(Search.tableLimit) * (32 + 3)));
        Search.rightLevels = new uint32_t[static_cast<size_t>(n + 1) * RecordWords(32)];
        Search.leftLevels = new uint32_t[static_cast<size_t>(m) * RecordWords(32)];
        Computation.searchError = 0;
        const uint64_t before = Search.candidates;
        SearchBuilders[static_cast<size_t>(KernelIndex(row, kernelClass))]();
        if (!residueTests) LastTermResidues.Setup(Search.shape.k, 0);
        SearchKernels[static_cast<size_t>(KernelIndex(row, kernelClass))]();
        FreePowers();
        FreeSearchTables();
        return Search.candidates - before;
    }
};

TEST_F(GeneralTest, KnownIdentitiesOfEveryRow) {
    struct Case {
        const char* name;
        WorkItem item;
        std::vector<std::string> results;
    };
    const Case cases[] = {
        {"filtered several left terms reports both orders",
         SumItem(4, 150, 160, 2, 2),
         {"(4,2,2) 158+59=134+133", "(4,2,2) 158+59=133+134"}},
        {"filtered one left term", SumItem(2, 5, 6, 1, 2), {"(2,1,2) 5=4+3"}},
        {"unfiltered several left terms, both ways round",
         SumItem(3, 9, 13, 2, 2),
         {"(3,2,2) 10+9=12+1", "(3,2,2) 12+1=10+9"}},
        {"unfiltered one left term", SumItem(3, 6, 7, 1, 3), {"(3,1,3) 6=5+4+3"}},
    };
    for (const auto& c : cases) {
        ResetOutput();
        frontend.lines.clear();
        EXPECT_EQ(Run(c.item), 0) << c.name;
        EXPECT_EQ(Results(), c.results) << c.name;
        EXPECT_EQ(Read("WORKSUM.INI"), "") << c.name;
    }
}

// The last term's remainder is tested for a k-th power residue before its
// base is looked for: identities whose last term is a large base, at every
// width, are still found.
TEST_F(GeneralTest, LastTermsOfLargeBasesPassTheResidueTest) {
    struct Case {
        WorkItem item;
        std::string result;
    };
    const Case cases[] = {
        {SumItem(2, 499985, 499986, 1, 2), "(2,1,2) 499985=399988+299991"},
        {SumItem(3, 3000, 3001, 1, 3), "(3,1,3) 3000=2500+2000+1500"},
        {SumItem(5, 144, 145, 1, 4), "(5,1,4) 144=133+110+84+27"},
        {SumItem(6, 23, 24, 3, 3), "(6,3,3) 23+15+10=22+19+3"},
    };
    for (const auto& c : cases) {
        ResetOutput();
        frontend.lines.clear();
        EXPECT_EQ(Run(c.item), 0) << c.result;
        const auto results = Results();
        EXPECT_NE(std::find(results.begin(), results.end(), c.result), results.end()) << c.result;
    }
}

TEST_F(GeneralTest, HiddenTakesOnlyFirstRightTermsAboveTheCurrentValue) {
    Hidden = 1;
    EXPECT_EQ(Run(SumItem(3, 9, 13, 2, 2)), 0);
    EXPECT_EQ(Results(), std::vector<std::string>{"(3,2,2) 10+9=12+1"});
}

TEST_F(GeneralTest, SearchModeDecidesTheRightTermsAfterAResult) {
    // Best: after 5^2 = 4^2 + 3^2 only one right term is looked for.
    EXPECT_EQ(Run(SumItem(2, 5, 14, 1, 2, ModeBest)), 0);
    EXPECT_EQ(Results().front(), "(2,1,2) 5=4+3");
    EXPECT_EQ(Results().size(), 1u);
    EXPECT_TRUE(frontend.HasLine(
        "(2,1,1) 13 done in 0 seconds S3:" + Format("%08X", Crc32("(2,1,1) 13 done in 0 seconds")) + " "));

    frontend.lines.clear();
    EXPECT_EQ(Run(SumItem(2, 5, 14, 1, 2, ModeExact)), 0);
    // 10 = 8 + 6 shares the filter prime 2 in every term and is not searched.
    // The term prime to 3 comes first.
    EXPECT_EQ(Results(), (std::vector<std::string>{"(2,1,2) 5=4+3", "(2,1,2) 13=5+12"}));
}

TEST_F(GeneralTest, BestKeepsAtLeastAsManyRightTermsAsLeftTerms) {
    // Fewer right than left terms would make the work line invalid, and the
    // queue would lose it in the middle of its range.
    EXPECT_EQ(Run(SumItem(4, 150, 160, 2, 2, ModeBest)), 0);
    EXPECT_EQ(Results().front(), "(4,2,2) 158+59=134+133");
    for (const auto& line : frontend.Lines()) EXPECT_EQ(line.find("Illegal"), std::string::npos) << line;
    EXPECT_TRUE(
        frontend.HasLine(Format("(4,2,2) 159 done in 0 seconds S3:%08X ", Crc32("(4,2,2) 159 done in 0 seconds"))));
}

TEST_F(GeneralTest, TheWidthFollowsTheBitsOfEachCurrentValue) {
    // 5 log2(c) passes 95 bits at 2^19: from there on four words are used.
    EXPECT_EQ(Run(SumItem(5, 524286, 524291, 1, 2)), 0);
    std::vector<std::string> searching;
    for (const auto& line : frontend.Lines())
        if (line.rfind("Searching", 0) == 0) searching.push_back(line);
    ASSERT_EQ(searching.size(), 5u);
    EXPECT_NE(searching[0].find("at 524286 (94.99"), std::string::npos) << searching[0];
    EXPECT_NE(searching[4].find("at 524290 (95.00"), std::string::npos) << searching[4];
    EXPECT_FALSE(frontend.HasLine("Internal error"));
    EXPECT_EQ(Computation.searchError, 0);
    EXPECT_EQ(Read("WORKSUM.INI"), "");
}

TEST_F(GeneralTest, EveryWidthOfARowFindsTheSame) {
    struct Case {
        int k, m, n, current, row;
    };
    const Case cases[] = {
        {3, 2, 2, 12, RowSeveralLeft},
        {3, 1, 3, 6, RowOneLeft},
        {4, 2, 2, 158, RowSeveralLeftFiltered},
        {2, 1, 2, 25, RowOneLeftFiltered},
        {5, 1, 4, 144, RowOneLeft},  // the last term's residue test on the entries' residues at 2 words
        {4, 3, 3, 14, RowSeveralLeftFiltered},
        {3, 1, 3, 6, RowFast},
        {5, 1, 4, 144, RowFast},
        {2, 2, 3, 7, RowPrime},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<std::string>> perWidth;
        std::vector<uint64_t> candidates;
        for (int kernelClass = 1; kernelClass <= 6; ++kernelClass) {
            frontend.lines.clear();
            StartValue(c.k, c.m, c.n, c.current);
            if (c.row != RowFast && c.row != RowPrime) {
                ASSERT_EQ(GeneralRow(c.m), c.row);
            }
            candidates.push_back(RunKernel(c.row, kernelClass));
            EXPECT_EQ(Computation.searchError, 0);
            perWidth.push_back(frontend.Lines());
        }
        const std::string label = Format("(%d,%d,%d) at %d, row %d", c.k, c.m, c.n, c.current, c.row);
        EXPECT_FALSE(perWidth[0].empty()) << label;
        EXPECT_GT(candidates[0], 0u) << label;
        for (size_t w = 1; w < perWidth.size(); ++w) {
            EXPECT_EQ(perWidth[w], perWidth[0]) << label << ", class " << w + 1;
            EXPECT_EQ(candidates[w], candidates[0]) << label << ", class " << w + 1;
        }
    }
}

// The last-term residue tests, of each remainder and of the pairs that a
// level above the last can leave (which passes over the whole level), take
// away work and nothing else: without them every row reports the same and
// counts the same candidates, at 2 words and at 3.
TEST_F(GeneralTest, TheResidueTestsChangeOnlyTheWork) {
    struct Case {
        int k, m, n, current, row, budget = 0;
    };
    const Case cases[] = {
        {5, 1, 4, 500, RowOneLeft},  // polls fall among the candidates
        {5, 1, 4, 144, RowOneLeft},
        {3, 1, 4, 100, RowOneLeft},
        {2, 1, 2, 25, RowOneLeftFiltered},
        {3, 2, 2, 33, RowSeveralLeft},
        {4, 2, 2, 158, RowSeveralLeftFiltered},
        {4, 3, 3, 14, RowSeveralLeftFiltered},
        {3, 2, 3, 24, RowSeveralLeft},
        {3, 3, 3, 16, RowSeveralLeft},
        {5, 2, 3, 17, RowSeveralLeft},
        {3, 2, 4, 12, RowSeveralLeft},
        {4, 1, 3, 39, RowOneLeftFiltered},
        {2, 1, 3, 29, RowOneLeftFiltered},
        {4, 2, 4, 41, RowSeveralLeftFiltered},
        {4, 2, 5, 9, RowSeveralLeftFiltered},
        {5, 1, 4, 144, RowFast},
        {5, 1, 4, 144, RowFast, 2},  // a budget ends levels early
        {2, 2, 3, 7, RowPrime},
    };
    size_t reported = 0;
    for (const auto& c : cases) {
        for (const int kernelClass : {1, 2}) {
            const std::string label = Format("(%d,%d,%d) at %d, row %d, budget %d, class %d", c.k, c.m, c.n, c.current,
                                             c.row, c.budget, kernelClass);
            std::vector<std::string> lines[2];
            uint64_t candidates[2];
            for (const bool tests : {true, false}) {
                frontend.lines.clear();
                StartValue(c.k, c.m, c.n, c.current);
                if (c.row != RowFast && c.row != RowPrime) {
                    ASSERT_EQ(GeneralRow(c.m), c.row) << label;
                }
                Search.depth = c.budget;
                candidates[tests] = RunKernel(c.row, kernelClass, tests);
                EXPECT_EQ(Computation.searchError, 0) << label;
                lines[tests] = frontend.Lines();
            }
            EXPECT_EQ(lines[true], lines[false]) << label;
            EXPECT_EQ(candidates[true], candidates[false]) << label;
            reported += lines[true].size();
        }
    }
    Search.depth = 0;
    EXPECT_GT(reported, 20u);
}

TEST_F(GeneralTest, DriverLinesAndTheDoneReport) {
    UserName.Set("u");
    EXPECT_EQ(Run(SumItem(3, 6, 8, 1, 3)), 0);
    const auto lines = frontend.Lines();
    EXPECT_EQ(lines[0], "Searching (3,1,3) at 6 (7.754888 bits, max 8)");
    EXPECT_EQ(lines[1], "New result: (3,1,3) 6=5+4+3");
    EXPECT_EQ(lines[2],
              "(3,1,3) 6 done in 0 seconds S3:" + Format("%08X", Crc32("(3,1,3) 6 done in 0 seconds")) + " u");
    EXPECT_EQ(frontend.titles.front(), "Isopow - k=3, on 6 from 6 to 8, m=1, n=3");
    const std::string results = Read("SOLUTION.TXT");
    EXPECT_NE(results.find("\r\n(3,1,3) 6=5+4+3\r\n"), std::string::npos) << results;
}

TEST_F(GeneralTest, KernelSlotsAndRows) {
    for (int index = 0; index < KernelSlots; ++index) {
        const int row = index / KernelColumns, column = index % KernelColumns;
        const bool member = (row <= RowSeveralLeftFiltered || row == RowFast || row == RowPrime) && column >= 1;
        EXPECT_EQ(SearchKernels[static_cast<size_t>(index)] != UnimplementedKernel, member) << index;
        EXPECT_EQ(SearchBuilders[static_cast<size_t>(index)] != UnimplementedKernel, member) << index;
        // The fast computation builds the table of the several-left-terms
        // search; no other row shares a member.
        if (member && row == RowFast) {
            EXPECT_EQ(SearchBuilders[static_cast<size_t>(index)],
                      SearchBuilders[static_cast<size_t>(KernelIndex(RowSeveralLeft, column))]);
        }
        for (int other = 0; member && other < KernelRows; ++other) {
            if (other != row) {
                EXPECT_NE(SearchKernels[static_cast<size_t>(index)],
                          SearchKernels[static_cast<size_t>(KernelIndex(other, column))]);
            }
        }
    }
    for (size_t slot = 0; slot < MacLeanSlots; ++slot) {
        EXPECT_NE(MacLeanKernels[slot], nullptr);
        EXPECT_EQ(MacLeanBuilders[slot],
                  SearchBuilders[static_cast<size_t>(KernelIndex(RowSeveralLeft, 2 + static_cast<int>(slot)))]);
    }
    SetupResidueFilter(3, 1, 4);
    EXPECT_EQ(GeneralRow(1), RowOneLeft);
    SetupResidueFilter(4, 1, 15);
    EXPECT_EQ(GeneralRow(1), RowOneLeftFiltered);
    SetupResidueFilter(4, 2, 15);
    EXPECT_EQ(GeneralRow(2), RowSeveralLeftFiltered);
    SetupResidueFilter(4, 2, 16);  // too many terms for both moduli of k = 4
    EXPECT_EQ(GeneralRow(2), RowSeveralLeft);
}

TEST_F(GeneralTest, CurrentPastTheTableAndReservedSlotsAreInternalErrors) {
    Write("WORKSUM.INI", "SUM=3,5,6,1,2\r\nSUM=3,5,6,1,2,1\r\n");
    Search.shape = {3, 1, 2, 3, 2};
    Search.position = 5;
    Search.tableLimit = 5;
    SearchKernels[KernelIndex(RowOneLeft, 2)]();
    EXPECT_EQ(Computation.searchError, 1167);
    Computation.searchError = 0;
    Computation.searchPower = 3;
    Computation.searchLeftTerms = 1;
    SearchKernels[KernelIndex(RowOneLeft, 0)]();
    EXPECT_EQ(Computation.searchError, 231);
    EXPECT_TRUE(frontend.HasLine("UnImplemented 3 1"));
    Computation.searchError = 0;
}

class ResumeTest : public GeneralTest {
protected:
    // Runs the item to its end, stopping each run when it prints a later
    // line of its own than the run before did (its 1st, 2nd, 3rd, 4th, 6th,
    // ... line: a value's announcement or a result) and restarting from the
    // files each time; returns the distinct results.
    std::set<std::string> RunWithStops(const WorkItem& item, int* stops) {
        Write("WORKSUM.INI", SumLine(item) + "\r\n");
        std::set<std::string> results;
        *stops = 0;
        for (int stopAt = 1; CountWorkItems() > 0; stopAt += 1 + stopAt / 3) {
            ResetLineFiles();  // a restart reads the queue again
            WorkItem parsed;
            if (ParseWorkItem(0, parsed) != WorkSum) break;
            Computation.workSignals = 0;
            int printed = 0;
            frontend.onLine = [&printed, stopAt](const std::string&) {
                if (++printed == stopAt) Computation.workSignals = StopRequested;
            };
            if (RunGeneralComputation(parsed) == 1 && (Computation.workSignals & StopRequested)) ++*stops;
            frontend.onLine = nullptr;
            EXPECT_EQ(Computation.searchError, 0) << frontend.Lines().back();
            if (Computation.searchError != 0) break;
        }
        Computation.workSignals = 0;
        for (const auto& r : Results()) results.insert(r);
        return results;
    }
    std::set<std::string> RunThrough(const WorkItem& item) {
        frontend.lines.clear();
        EXPECT_EQ(Run(item), 0);
        const auto list = Results();
        return {list.begin(), list.end()};
    }
};

TEST_F(ResumeTest, StopsAndRestartsReportWhatOneRunReports) {
    const WorkItem items[] = {SumItem(3, 2, 110, 1, 4), SumItem(4, 2, 36, 2, 4), SumItem(6, 2, 26, 3, 3),
                              SumItem(3, 2, 30, 3, 4)};
    for (const auto& item : items) {
        const std::string label = SumLine(item);
        const std::set<std::string> whole = RunThrough(item);
        EXPECT_FALSE(whole.empty()) << label;
        frontend.lines.clear();
        int stops = 0;
        EXPECT_EQ(RunWithStops(item, &stops), whole) << label;
        EXPECT_GE(stops, 3) << label;
        EXPECT_EQ(Read("WORKSUM.INI"), "") << label;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name[0] == 'S' && name.find('-') != std::string::npos) << name;  // every checkpoint deleted
        }
    }
}

TEST_F(ResumeTest, AStopWithinOneValueIsSeenThereAndResumedFromThere) {
    // Searches that poll at no level entry: two right terms on several
    // left sides (unfiltered and filtered), and a one-left-term filtered
    // level over 160224 candidates. A stop raised at the first result must
    // end the search before the value is done, and the checkpoint must take
    // the next run on from there: nothing is lost and nothing comes twice.
    const WorkItem items[] = {SumItem(3, 33, 34, 2, 2), SumItem(2, 20, 21, 2, 2), SumItem(2, 160225, 160226, 1, 2)};
    for (const auto& item : items) {
        const std::string label = SumLine(item);
        const std::vector<std::string> whole = [&] {
            frontend.lines.clear();
            EXPECT_EQ(Run(item), 0) << label;
            return Results();
        }();
        frontend.lines.clear();
        frontend.onLine = [](const std::string& line) {
            if (line.rfind("New result: ", 0) == 0) Computation.workSignals = StopRequested;
        };
        EXPECT_EQ(Run(item), 1) << label;
        frontend.onLine = nullptr;
        Computation.workSignals = 0;
        const std::vector<std::string> before = Results();
        EXPECT_LT(before.size(), whole.size()) << label;
        EXPECT_TRUE(FileExists(dir.File(Format("S%d-%d.%d", item.left, item.start, item.power)))) << label;

        frontend.lines.clear();
        ResetLineFiles();  // a restart reads the queue again
        WorkItem parsed;
        ASSERT_EQ(ParseWorkItem(0, parsed), WorkSum) << label;
        EXPECT_EQ(RunGeneralComputation(parsed), 0) << label;
        std::vector<std::string> both = before;
        for (const auto& r : Results()) both.push_back(r);
        std::multiset<std::string> expected(whole.begin(), whole.end()), found(both.begin(), both.end());
        EXPECT_EQ(found, expected) << label;
        EXPECT_EQ(Read("WORKSUM.INI"), "") << label;
    }
}

TEST_F(ResumeTest, ACheckpointOfOneWidthResumesAtAnother) {
    // A checkpoint holds terms, not words: one saved by the kernels of
    // 2 words resumes in those of 3 and the other way round, and the two
    // parts together report what one whole run does.
    struct Case {
        int k, m, n, current, row;
    };
    const Case cases[] = {{3, 2, 2, 33, RowSeveralLeft}, {2, 2, 2, 20, RowSeveralLeftFiltered}};
    for (const auto& c : cases) {
        StartValue(c.k, c.m, c.n, c.current);
        ASSERT_EQ(GeneralRow(c.m), c.row);
        frontend.lines.clear();
        RunKernel(c.row, 2);
        const std::vector<std::string> whole = Results();
        for (const auto& [saved, resumed] : {std::pair{1, 2}, std::pair{2, 1}}) {
            const std::string label =
                Format("(%d,%d,%d) at %d, saved at class %d, resumed at %d", c.k, c.m, c.n, c.current, saved, resumed);
            frontend.lines.clear();
            frontend.onLine = [](const std::string& line) {
                if (line.rfind("New result: ", 0) == 0) Computation.workSignals = StopRequested;
            };
            StartValue(c.k, c.m, c.n, c.current);
            RunKernel(c.row, saved);
            frontend.onLine = nullptr;
            Computation.workSignals = 0;
            EXPECT_EQ(Computation.searchError, 0) << label;
            std::vector<std::string> both = Results();
            EXPECT_LT(both.size(), whole.size()) << label;

            frontend.lines.clear();
            StartValue(c.k, c.m, c.n, c.current);
            LoadCheckpoint('S');
            EXPECT_EQ(Search.resumeFlag, 1) << label;
            RunKernel(c.row, resumed);
            EXPECT_EQ(Computation.searchError, 0) << label;
            for (const auto& r : Results()) both.push_back(r);
            EXPECT_EQ(std::multiset<std::string>(both.begin(), both.end()),
                      std::multiset<std::string>(whole.begin(), whole.end()))
                << label;
            DeleteCheckpoints('S', c.m, c.current, c.k);
        }
    }
}

// A checkpoint file of the general computation, written by hand.
std::string Checkpoint(int k, int current, int m, int n, int mode, int seconds, std::vector<int32_t> path,
                       int32_t pathLength) {
    std::vector<int32_t> fields = {3, k, current, m, n, mode, seconds, pathLength};
    fields.insert(fields.end(), path.begin(), path.end());
    std::string bytes;
    for (int32_t f : fields)
        for (int b = 0; b < 4; ++b) bytes += static_cast<char>((static_cast<uint32_t>(f) >> (8 * b)) & 0xFF);
    return bytes;
}

TEST_F(ResumeTest, BrokenCheckpointsStartFreshOrAreSetAside) {
    const WorkItem item = SumItem(3, 6, 7, 1, 3);
    struct Case {
        const char* name;
        std::string file;
        int32_t error;            // 0: ignored; else the code of the search it fails
        const char* reason = "";  // or why it is set aside before a search
    };
    const std::string good = Checkpoint(3, 6, 1, 3, 2, 0, {6, 5}, 1);
    const Case cases[] = {
        {"truncated", good.substr(0, good.size() - 3), 0},
        {"path longer than the path arrays", Checkpoint(3, 6, 1, 3, 2, 0, {6, 5}, 100000), 0},
        {"negative path length", Checkpoint(3, 6, 1, 3, 2, 0, {6, 5}, -4), 0},
        {"more saved levels than right terms", Checkpoint(3, 6, 1, 3, 2, 0, {6, 5, 4, 3, 2}, 4), 401},
        {"term past the table", Checkpoint(3, 6, 1, 3, 2, 0, {6, 900}, 1), 2},
        {"term below one", Checkpoint(3, 6, 1, 3, 2, 0, {6, 0}, 1), 405},
        {"left term that is not the current value", Checkpoint(3, 6, 1, 3, 2, 0, {5, 4}, 1), 408},
        // An Exact line keeps its n: a file with a smaller one does not fit.
        {"term past the table with a smaller n", Checkpoint(3, 6, 1, 2, 2, 0, {6, 900}, 1), 0,
         "has 2 right terms for a line of 3"},
    };
    for (const auto& c : cases) {
        frontend.lines.clear();
        std::filesystem::remove(dir.File("S1-6.3.BAD"));
        WriteFile(dir.File("S1-6.3"), c.file);
        Write("WORKSUM.INI", SumLine(item) + "\r\nSUM=3,2,9,1,2\r\n");
        WorkItem parsed;
        ASSERT_EQ(ParseWorkItem(0, parsed), WorkSum);
        // The value is searched from its start and its line runs to its end.
        EXPECT_EQ(RunGeneralComputation(parsed), 0) << c.name;
        EXPECT_EQ(Results(), std::vector<std::string>{"(3,1,3) 6=5+4+3"}) << c.name;
        EXPECT_EQ(Read("WORKSUM.INI"), "SUM=3,2,9,1,2\r\n") << c.name;  // the other line is kept
        for (const auto& line : frontend.Lines()) EXPECT_EQ(line.find("Internal error"), std::string::npos) << line;
        const std::string why =
            *c.reason ? std::string(c.reason) : Format("does not fit its work line (error %d)", c.error);
        const std::string setAside = "Checkpoint S1-6.3 " + why + ": set aside as S1-6.3.BAD, the value starts fresh";
        const bool aside = c.error != 0 || *c.reason;
        EXPECT_EQ(frontend.HasLine(setAside), aside) << c.name;
        if (aside) {
            EXPECT_NE(Read("SOLUTION.TXT").find(setAside + "\r\n"), std::string::npos) << c.name;
            EXPECT_EQ(Read("S1-6.3.BAD"), c.file) << c.name;
        }
        EXPECT_FALSE(FileExists(dir.File("S1-6.3"))) << c.name;
        Computation.searchError = 0;
        std::filesystem::remove(dir.File("S1-6.3"));
    }
}

TEST_F(ResumeTest, ASavedPathContinuesWhereItStopped) {
    // Saved at the entry of level 2 with 5 on level 1: 6 = 5+4+3 is still
    // ahead, nothing above 5 is searched again.
    WriteFile(dir.File("S1-6.3"), Checkpoint(3, 6, 1, 3, 2, 42, {6, 5}, 1));
    EXPECT_EQ(Run(SumItem(3, 6, 7, 1, 3)), 0);
    EXPECT_EQ(Results(), std::vector<std::string>{"(3,1,3) 6=5+4+3"});
    EXPECT_TRUE(
        frontend.HasLine(Format("(3,1,3) 6 done in 42 seconds S3:%08X ", Crc32("(3,1,3) 6 done in 42 seconds"))));
    // Saved past the only identity: it is not reported again.
    frontend.lines.clear();
    WriteFile(dir.File("S1-6.3"), Checkpoint(3, 6, 1, 3, 2, 0, {6, 4}, 1));
    EXPECT_EQ(Run(SumItem(3, 6, 7, 1, 3)), 0);
    EXPECT_TRUE(Results().empty());
    EXPECT_FALSE(FileExists(dir.File("S1-6.3")));
}

TEST_F(ResumeTest, AValueSavedAtItsFirstCandidateResumesToAllItFinds) {
    // 9+9+9 is the first left side and 12 its first right term. Its sum is
    // no sum of two cubes modulo the residue test's modulus, and so are
    // those of other left sides, whose right level is only counted; the
    // saved level is searched, and the resumed value finds all that a fresh
    // run does.
    const WorkItem item = SumItem(3, 9, 10, 3, 2);
    const std::set<std::string> fresh = RunThrough(item);
    ASSERT_FALSE(fresh.empty());
    WriteFile(dir.File("S3-9.3"), Checkpoint(3, 9, 3, 2, 2, 0, {9, 9, 9, 12}, 1));
    frontend.lines.clear();
    EXPECT_EQ(Run(item), 0);
    const std::vector<std::string> resumed = Results();
    EXPECT_EQ(std::multiset<std::string>(resumed.begin(), resumed.end()),
              std::multiset<std::string>(fresh.begin(), fresh.end()));
    for (const auto& line : frontend.Lines()) EXPECT_EQ(line.find("Internal error"), std::string::npos) << line;
}

using DriverTest = GeneralTest;

TEST_F(DriverTest, NoSaveMovesTheStartWithEveryValue) {
    NoSave = 1;
    // Stop as the value 5 begins.
    frontend.onLine = [](const std::string& line) {
        if (line.rfind("Searching (3,1,3) at 5 ", 0) == 0) Computation.workSignals = StopRequested;
    };
    EXPECT_EQ(Run(SumItem(3, 2, 9, 1, 3)), 1);
    frontend.onLine = nullptr;
    Computation.workSignals = 0;
    NoSave = 0;
    EXPECT_EQ(Read("WORKSUM.INI"), "SUM=3,5,9,1,3,2,5,0\r\n");  // from follows current
    EXPECT_FALSE(FileExists(dir.File("S1-5.3")));
    EXPECT_FALSE(FileExists(dir.File("S3-1.BAK")));
}

TEST_F(DriverTest, ATimeLimitVisitsTheValuesInCyclesUntilEachIsDone) {
    // The first turn on 90 runs out of time; the range goes on past it and
    // comes back to 90, which resumes from its checkpoint. The values after
    // it were finished while the start stayed at 90, so they are searched
    // again.
    bool fired = false;
    frontend.onLine = [&](const std::string& line) {
        if (!fired && line.rfind("Searching (3,1,5) at 90 ", 0) == 0) {
            StoreTimeUp();
            fired = true;
        }
    };
    EXPECT_EQ(Run(SumItem(3, 90, 94, 1, 5, ModeExact, 600)), 0);
    frontend.onLine = nullptr;
    ASSERT_TRUE(fired);
    std::vector<int> order;
    for (const auto& line : frontend.Lines())
        if (line.rfind("Searching", 0) == 0) order.push_back(std::stoi(line.substr(line.find(" at ") + 4)));
    EXPECT_EQ(order, (std::vector<int>{90, 91, 92, 93, 90, 91, 92, 93}));
    EXPECT_TRUE(frontend.HasLine("(3,1,5) 90 tested 600 seconds (total: 0 seconds)"));
    EXPECT_EQ(Computation.timeLimit, 600);
    EXPECT_EQ(Read("WORKSUM.INI"), "");
    EXPECT_FALSE(FileExists(dir.File("S1-90.3")));
    EXPECT_FALSE(FileExists(dir.File("S3-1.BAK")));
    Computation.timeLimit = 0;
}

using TablesTest = GeneralTest;

TEST_F(TablesTest, AllocationReleasesATableLeftOverAndRefusesTooWideSums) {
    ASSERT_TRUE(AllocPowers(64));
    ASSERT_TRUE(AllocPowers(128));
    EXPECT_EQ(frontend.Lines(), std::vector<std::string>{"PtrPowers not Null"});
    EXPECT_EQ(Search.powersEnd - Search.powers, 32);
    FreePowers();
    EXPECT_EQ(Search.powers, nullptr);

    Write("WORKSUM.INI", "SUM=5,2,9,1,2\r\nSUM=3,2,9,1,2\r\n");
    Search.shape.k = 1000;
    Search.position = 7;
    EXPECT_EQ(AllocSearchTables(1 << 20, 2, 2, false), 1);
    EXPECT_EQ(Computation.searchError, 100);
    EXPECT_TRUE(frontend.HasLine("Overflow maximum precision on 1000,7,2,2"));
    EXPECT_EQ(Search.powers, nullptr);
    EXPECT_EQ(Read("WORKSUM.INI"), "SUM=3,2,9,1,2\r\n");
    Computation.searchError = 0;
}

TEST_F(TablesTest, BuildersStopAtTheTableEndAndAtAnOverflow) {
    struct Case {
        int k;
        int32_t limit;
        size_t entries;  // allocated
        int32_t error;
    };
    const Case cases[] = {
        {3, 10, 10, 0},
        {3, 11, 10, 61},          // one entry more than the block holds
        {5, 602250, 602250, 62},  // the last power needs more than 96 bits
    };
    for (const auto& c : cases) {
        Search.shape = {c.k, 1, 2, 3, ModeExact};
        ASSERT_TRUE(AllocPowers(4 * c.entries * 3));
        Search.tableLimit = c.limit;
        Computation.searchError = 0;
        SearchBuilders[static_cast<size_t>(KernelIndex(RowOneLeft, 2))]();
        EXPECT_EQ(Computation.searchError, c.error) << c.k << " " << c.limit;
        if (c.error == 0) {
            EXPECT_EQ(Search.powers[3 * 9], 729u);  // 9^3
        }
        FreePowers();
    }
    Computation.searchError = 0;
}

TEST_F(TablesTest, TheTableOfTwoWordsEndsBelow2To64AndHoldsTheTermResidues) {
    using L = Layout<2, GeneralOneLeftRow>;
    const int32_t limit = NativePowerLimit(5);  // 7132: 7131^5 is below 2^64
    Search.shape = {5, 1, 4, 5, ModeExact};
    const PowerResidueTest& residues = LastTermResidues;
    for (const int32_t bases : {limit, limit + 1}) {
        ASSERT_TRUE(AllocPowers(4u * static_cast<size_t>(limit + 1) * L::Stride));
        Search.tableLimit = bases;
        Computation.searchError = 0;
        SearchBuilders[static_cast<size_t>(KernelIndex(RowOneLeft, 1))]();
        EXPECT_EQ(Computation.searchError, bases == limit ? 0 : ErrorPowerOverflow) << bases;
        ASSERT_EQ(residues.Power(), 5);
        for (const uint32_t b : {0u, 1u, 2u, 144u, 7131u}) {
            const uint32_t* entry = L::EntryAt(Search.powers, b);
            uint64_t power = b == 0 ? 0 : 1;
            for (int e = 0; e < 5 && b != 0; ++e) power *= b;
            EXPECT_EQ(entry[0] | (uint64_t{entry[1]} << 32), power) << b;
            EXPECT_EQ(entry[L::TermResidue], power % residues.Modulus()) << b;
        }
        FreePowers();
    }
    Computation.searchError = 0;
}

TEST_F(TablesTest, AStopEndsABuildAndTheDriverDoesNotSearchWithIt) {
    // A stop before the build: the builder fills nothing; the driver runs
    // no kernel, keeps the line and its value, and the next run finds all.
    Search.shape = {3, 1, 2, 3, ModeExact};
    ASSERT_TRUE(AllocPowers(4 * 100 * 3));
    std::fill(Search.powers, Search.powers + 300, 0xA5A5A5A5u);
    Search.tableLimit = 100;
    Computation.workSignals = StopRequested;
    SearchBuilders[static_cast<size_t>(KernelIndex(RowOneLeft, 2))]();
    EXPECT_EQ(Search.powers[3 * 99], 0xA5A5A5A5u);
    FreePowers();

    frontend.onLine = [](const std::string& line) {
        if (line.rfind("Searching (3,1,3) at 6 ", 0) == 0) Computation.workSignals = StopRequested;
    };
    const WorkItem item = SumItem(3, 6, 7, 1, 3);
    Write("WORKSUM.INI", SumLine(item) + "\r\n");
    WorkItem parsed;
    ASSERT_EQ(ParseWorkItem(0, parsed), WorkSum);
    EXPECT_EQ(RunGeneralComputation(parsed), 1);
    frontend.onLine = nullptr;
    EXPECT_FALSE(frontend.HasLine("New result: (3,1,3) 6=5+4+3"));
    EXPECT_EQ(Read("WORKSUM.INI"), "SUM=3,6,7,1,3,2,6,0\r\n");
    Computation.workSignals = 0;
    ResetLineFiles();
    ASSERT_EQ(ParseWorkItem(0, parsed), WorkSum);
    EXPECT_EQ(RunGeneralComputation(parsed), 0);
    EXPECT_TRUE(frontend.HasLine("New result: (3,1,3) 6=5+4+3"));
}

}  // namespace
}  // namespace isopow::test
