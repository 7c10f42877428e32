/*
 * Checks the Resta driver from outside: which positions it searches, what it prints and logs, how
 * it rewrites the work queue and its checkpoints, and what tables it builds for the kernels. Most
 * tests put a fake kernel in a slot and call Run, which writes a queue line and hands the same
 * item to RunResta. The driver then calls the fake, Record copies the global state into g_calls,
 * and g_body plays the search by changing Computation or calling Progress. The table tests call
 * InitResta directly, compare the tables with plainly computed powers, and free them with
 * FreeResta. Since the driver, the kernels and the tests share global state, the fixture resets it
 * before and after a test.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/compute.h"
#include "core/format.h"
#include "search/checkpoint.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/workqueue.h"
#include "resta/driver.h"
#include "resta/kernels.h"
#include "resta/residues.h"
#include "resta/restatypes.h"
#include "resta/rootguide.h"
#include "resta/state.h"
#include "search/powers.h"
#include "search/state.h"
#include "tests/support/corefixture.h"

namespace isopow::test {
namespace {

using u128 = unsigned __int128;

// Exact as long as the result stays below 2^128, after which the product wraps. The largest base
// the tests raise to the sixth power near that limit is 65536, giving 2^96, so there is room to
// spare.
u128 Power128(uint32_t b, int k) {
    u128 p = 1;
    for (int i = 0; i < k; ++i) p *= b;
    return p;
}

// Reducing after each factor keeps p below m, so p * b stays below 2^64 and cannot overflow. For
// example, 3^6 = 729 gives 25 for modulus 64.
uint32_t PowerMod(uint32_t b, int k, uint32_t m) {
    uint64_t p = 1;
    for (int i = 0; i < k; ++i) p = p * b % m;
    return static_cast<uint32_t>(p);
}

// Little-endian 32-bit fields, as the checkpoint files hold them.
std::string Fields(const std::vector<int32_t>& fields) {
    // The cast to unsigned comes before the shift, so a negative field yields its two's complement
    // bytes: -1 becomes four 0xFF bytes, and 1002 (0x3EA) becomes EA 03 00 00. Building the bytes
    // by hand keeps the expected files independent of the driver's own writer.
    std::string out;
    for (int32_t f : fields)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(static_cast<uint32_t>(f) >> (8 * i)));
    return out;
}

// The fields of a checkpoint as this version writes it: with the
// solutions found so far and a check word.
std::string Checked(const std::vector<int32_t>& fields) {
    // The check word comes from the same helper library the driver uses, so these tests fix where
    // it stands and that it matters, not how it is calculated.
    std::string out = Fields(fields);
    AppendCheckWord(&out);
    return out;
}

// `bytes` with one bit of byte `at` changed.
std::string Flipped(std::string bytes, size_t at) {
    // The string is taken by value, so the caller's bytes stay as they were. `at` must lie inside
    // the string. With byte 20 of a checkpoint the sixth field changes, for instance 57 (0x39) to
    // 56 (0x38), while the check word behind it stays the same.
    bytes[at] = static_cast<char>(bytes[at] ^ 1);
    return bytes;
}

// What a fake kernel found when it was entered.
struct Call {
    // The defaults are those of a call without a resume: an empty `resumed` together with
    // resumeFlag 0 means that no checkpoint was taken up.
    int32_t position = 0;
    bool wide = false;
    int32_t resumeFlag = 0;
    int32_t resumeCount = 0;
    std::vector<int32_t> resumed;  // the first Resta.resumeCount entries of Search.termList
    int32_t seconds = 0;           // Computation.elapsedSeconds
    int words = 0;
    int32_t powerCount = 0;
    // Counts the flag word of each entry as well as its value words, so it equals powerCount *
    // (words + 1).
    size_t tableWords = 0;  // Search.powersEnd - Search.powers
    size_t termListSize = 0;
    std::vector<uint32_t> lastEntry;  // the power-table entry of the largest base
};

// Global because a kernel is a plain function without arguments or captures and has no other place
// to leave its findings. Reset clears it between tests, and tests with several runs clear it
// themselves.
std::vector<Call> g_calls;
// Runs inside the fake kernel after the call is recorded.
std::function<void(int32_t position)> g_body;

// Takes copies of everything instead of pointers, since the tests look at the record after
// RunResta has returned, when the tables are gone and the counters have moved on.
void Record(bool wide) {
    Call c;
    c.position = Search.position;
    c.wide = wide;
    c.resumeFlag = Search.resumeFlag;
    c.resumeCount = Resta.resumeCount;
    // termList holds a meaningful prefix at entry only on a resume, so otherwise it is not read.
    if (Search.resumeFlag) c.resumed.assign(Search.termList.begin(), Search.termList.begin() + Resta.resumeCount);
    c.seconds = Computation.elapsedSeconds;
    c.words = Resta.valueWords;
    c.powerCount = Resta.powerCount;
    c.tableWords = static_cast<size_t>(Search.powersEnd - Search.powers);
    c.termListSize = Search.termList.size();
    // Without entries, powerCount - 1 would point before the table.
    if (Resta.powerCount > 0) {
        // An entry is valueWords words of the power, lowest first, followed by one flag word,
        // hence the stride of valueWords + 1. With 5613 entries of 3 words the last one starts at
        // word 5612 * 4 = 22448. The copy below leaves the flag word out.
        const uint32_t* last =
            Search.powers + static_cast<size_t>(Resta.powerCount - 1) * static_cast<size_t>(Resta.valueWords + 1);
        c.lastEntry.assign(last, last + Resta.valueWords);
    }
    // The record is stored before the body runs, so it shows the state as the driver set it up,
    // without the seconds, signals or errors that the body then adds.
    g_calls.push_back(c);
    if (g_body) g_body(c.position);
}

// Two separate functions, because the function that was entered is the one sign of which slot the
// driver chose.
void FakeKernel() { Record(false); }
void FakeWideKernel() { Record(true); }

// What the kernel does at a save tick or a stop: writes its prefix, asks
// the driver to act on the signals.
uint32_t Progress(const std::vector<int32_t>& prefix) {
    // termList must already have room for the prefix. Inside a run the driver has sized it; tests
    // that call this without a run assign 100 entries first. The result is the set of signals that
    // were pending on entry, which the fakes can test for a stop.
    std::copy(prefix.begin(), prefix.end(), Search.termList.begin());
    return RestaProgress(static_cast<int32_t>(prefix.size()));
}

class RestaDriverTest : public CoreTest {
protected:
    // The base class prepares the folder and the frontend first, then the globals are brought to a
    // known state, whatever an earlier test left in them.
    void SetUp() override {
        CoreTest::SetUp();
        Reset();
    }
    // The tables are released while Resta and Search still describe them; resetting those first
    // would lose that state.
    void TearDown() override {
        FreeResta();
        Reset();
        CoreTest::TearDown();
    }
    // Empties the kernel slots too, so that a fake from one test cannot run in another and a test
    // starts with the "no kernel" situation unless it installs one.
    static void Reset() {
        RestaKernels.fill(nullptr);
        RestaKernel6Wide = nullptr;
        g_calls.clear();
        g_body = nullptr;
        ForceDisplay = 0;
        OverwriteLastLine = 0;
        Computation.Reset();
        Search.Reset();
        Resta.Reset();
    }

    // Queues the item (before `more` further lines) and runs it.
    int Run(int32_t type, int32_t start, int32_t end, int32_t depth = 0, const std::string& more = "") {
        // The queue line and the item carry the same four numbers, because the driver works from
        // the item but advances or removes the line in the file. Lines passed in `more` stand
        // behind it and let a test see that other work is left alone. The tests expect 0 when the
        // range is through and 1 when the run ended early or failed.
        Write("WORKSUM.INI", Format("RESTA=%d,%d,%d,%d\r\n", type, start, end, depth) + more);
        WorkItem item;
        item.type = WorkResta;
        item.variant = type;
        item.start = start;
        item.end = end;
        item.depth = depth;
        return RunResta(item);
    }
    // An item for InitResta alone: nothing is queued, and `end` decides the size of the tables.
    static WorkItem Item(int32_t type, int32_t end) {
        WorkItem item;
        item.type = WorkResta;
        item.variant = type;
        item.start = 1;
        item.end = end;
        return item;
    }

    // Output lines, without the mark of a line that replaced the one before.
    std::vector<std::string> Plain() {
        std::vector<std::string> out;
        for (const auto& l : frontend.Lines()) out.push_back(!l.empty() && l[0] == '~' ? l.substr(1) : l);
        return out;
    }
    // Matches "Resta" at the very start of a line. "Searching Resta20 on 5" and the title lines
    // therefore do not count as done lines.
    std::vector<std::string> DoneLines() {
        std::vector<std::string> out;
        for (const auto& l : Plain())
            if (l.rfind("Resta", 0) == 0) out.push_back(l);
        return out;
    }
    bool Printed(const std::string& line) {
        const auto lines = Plain();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The results file has CR LF line ends, while the tests write "\n"; the text is converted
    // before the search. An empty text is found in whatever the file holds, which the queue test
    // uses while there is no done line yet.
    bool Logged(const std::string& text) const {
        std::string crlf;
        for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return Read("SOLUTION.TXT").find(crlf) != std::string::npos;
    }
    bool Exists(const std::string& name) const { return FileExists(dir.File(name)); }
    // In the order of the calls, so comparing this list checks the sequence of the search as well
    // as its members.
    std::vector<int32_t> Positions() const {
        std::vector<int32_t> out;
        for (const auto& c : g_calls) out.push_back(c.position);
        return out;
    }
};

// The range is half-open, so start = end is already empty, and start > end must be treated the
// same way instead of running on. Both count as finished work and return 0.
TEST_F(RestaDriverTest, NoPositionRunsWhenStartIsNotBelowEnd) {
    RestaKernels[20] = FakeKernel;
    const std::pair<int32_t, int32_t> ranges[] = {{50, 50}, {60, 50}};
    for (const auto& [start, end] : ranges) {
        EXPECT_EQ(Run(20, start, end), 0) << start;
        EXPECT_TRUE(g_calls.empty()) << start;
        for (const auto& line : Plain()) EXPECT_EQ(line.find("Searching"), std::string::npos) << line;
    }
}

TEST_F(RestaDriverTest, KnownTypesPrintTheirIdentityInsteadOfSearching) {
    const std::map<int32_t, std::string> known = {
        {1, "(8,1,8) 1409=1324+1190+1088+748+524+478+223+90"},
        {7, "(8,1,8) 1409=1324+1190+1088+748+524+478+223+90"},
        {5, "(8,3,5) 966+539+81=954+725+481+310+158"},
        {10, "(8,3,5) 966+539+81=954+725+481+310+158"},
        {9, "(10,1,13) 228=210+204+187+179+128+122+85+73+59+57+49+13+6"},
        {11, "(10,2,12) 112+99=109+103+83+79+72+59+59+52+20+15+5+5"},
        {12, "(10,3,12) 120+44+22=116+102+90+85+65+51+51+41+37+23+5+2"},
        {13, "(10,4,11) 264+209+99+66=252+240+196+184+150+140+81+76+62+56+29"},
        {14, "(10,5,9) 139+127+124+87+67=137*2+72+71+66*3+33+8"},
        {19, "(10,5,9) 139+127+124+87+67=137*2+72+71+66*3+33+8"},
    };
    // Even with a kernel in every slot, a known type is not searched.
    RestaKernels.fill(FakeKernel);
    // End is exclusive, so a line from 5 to 9 is answered as 5-8. The second queue line must
    // survive, which shows that exactly the line of this item is taken out.
    for (const auto& [type, identity] : known) {
        frontend.lines.clear();
        EXPECT_EQ(Run(type, 5, 9, 0, "RESTA=20,1,2,0\r\n"), 0) << type;
        EXPECT_TRUE(g_calls.empty()) << type;
        // Its done line answers the range (for a work server that handed
        // it out).
        const std::string done = Format("Resta%d 5-8 done in 0 seconds", type);
        // ResultLine ends in a newline that the frontend does not keep in its lines, hence the
        // last character is cut off. The "~" says that the identity overwrote the "Searching"
        // line.
        const std::vector<std::string> expected = {Format("Searching Resta%d on 5", type),
                                                   "~" + identity + " (known identity)", "Search finished",
                                                   ResultLine(done).substr(0, ResultLine(done).size() - 1)};
        EXPECT_EQ(frontend.Lines(), expected);
        EXPECT_EQ(frontend.titles.back(), Format("Isopow - Resta %d: power %d, from 5 to 9", type,
                                                 RestaTypeTable[static_cast<size_t>(type)].k));
        EXPECT_EQ(Read("WORKSUM.INI"), "RESTA=20,1,2,0\r\n") << type;
    }
}

TEST_F(RestaDriverTest, FinishedPositionsAreReportedInBlocksClosedBySaveTicks) {
    // What one position does. `seconds` is set as the time of that position and `solutions` is
    // added to the count; with saveTick a save falls due during the position.
    struct Step {
        int32_t seconds;
        int32_t solutions;
        bool saveTick;
    };
    struct Case {
        int32_t type, start, end, depth;
        std::map<int32_t, Step> steps;  // default: 10 seconds, nothing else
        std::vector<std::string> done;
    };
    // A block ends with the position in which a tick came, and the end of the range closes
    // whatever is left. In the third case 1000 and 1001 take 10 seconds each and the tick at 1001
    // closes them as 20 seconds. 1002 and 1003 then form a block of 20 seconds with the 2
    // solutions of 1002, and 1004 remains alone with 10. In the first case no tick comes, so five
    // times 720 seconds add up to 3600.
    const Case cases[] = {
        {20,
         1000,
         1005,
         0,
         {{1000, {720, 0, false}},
          {1001, {720, 0, false}},
          {1002, {720, 0, false}},
          {1003, {720, 0, false}},
          {1004, {720, 0, false}}},
         {"Resta20 1000-1004 done in 3600 seconds"}},
        {23, 7, 8, 0, {{7, {5, 0, false}}}, {"Resta23 7 done in 5 seconds"}},
        {20,
         1000,
         1005,
         0,
         {{1001, {10, 0, true}}, {1002, {10, 2, false}}, {1003, {10, 0, true}}},
         {"Resta20 1000-1001 done in 20 seconds", "Resta20 1002-1003 done in 20 seconds (2 solutions)",
          "Resta20 1004 done in 10 seconds"}},
        // A tick at the last position leaves nothing for the end of the range.
        {20,
         1000,
         1003,
         0,
         {{1000, {10, 1, false}}, {1002, {10, 0, true}}},
         {"Resta20 1000-1002 done in 30 seconds (1 solutions)"}},
        // A limited search prints its lines but reports nothing.
        {20,
         1000,
         1005,
         3,
         {{1001, {10, 0, true}}, {1002, {10, 2, false}}, {1003, {10, 0, true}}},
         {"Resta20 1000-1001 done in 20 seconds", "Resta20 1002-1003 done in 20 seconds (2 solutions)",
          "Resta20 1004 done in 10 seconds"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Format("type %d from %d depth %d", c.type, c.start, c.depth));
        frontend.lines.clear();
        ::unlink(dir.File("SOLUTION.TXT").c_str());
        RestaKernels[static_cast<size_t>(c.type)] = FakeKernel;
        g_body = [&c](int32_t p) {
            const auto it = c.steps.find(p);
            const Step step = it == c.steps.end() ? Step{10, 0, false} : it->second;
            // Assigned and not added, since the driver starts a fresh position at 0 seconds and
            // sums up the block itself. solutionCount on the next line is a running count, so
            // there the step adds to it.
            Computation.elapsedSeconds = step.seconds;
            Computation.solutionCount += step.solutions;
            if (step.saveTick) {
                // Setting the signal alone changes nothing; like a real kernel, the fake has to
                // call Progress for the driver to act on it and remember that the block is to be
                // closed.
                Computation.workSignals |= SaveDue;
                Progress({p});
            }
        };
        EXPECT_EQ(Run(c.type, c.start, c.end, c.depth), 0);
        std::vector<std::string> expected;
        for (const auto& text : c.done) {
            // A full search (depth 0) prints its done line in the stamped form and writes the same
            // line to the results file. A limited one prints the bare text, and its results must
            // stay out of the file, because it has not covered the position completely.
            if (c.depth == 0) {
                const std::string stamped = ResultLine(text);
                expected.push_back(stamped.substr(0, stamped.size() - 1));
                EXPECT_TRUE(Logged(stamped)) << text;
            } else {
                expected.push_back(text);
            }
        }
        EXPECT_EQ(DoneLines(), expected);
        if (c.depth != 0) {
            EXPECT_EQ(Read("SOLUTION.TXT").find("Resta"), std::string::npos);
        }
        EXPECT_EQ(Read("WORKSUM.INI"), "");
        // The checkpoints of the ticks went with their positions.
        for (int32_t p = c.start; p < c.end; ++p) {
            EXPECT_FALSE(Exists(Format("R%d-%d", c.type, p))) << p;
            EXPECT_FALSE(Exists(Format("R%d-%d.BAK", c.type, p))) << p;
        }
    }
}

TEST_F(RestaDriverTest, TheQueueNeverStandsPastAPositionWithoutItsDoneLine) {
    // At every moment a kill could come (each entry of the kernel, and the
    // end), the queue line may count as done only positions whose done line
    // is in the results file.
    RestaKernels[20] = FakeKernel;
    // Returns nothing because the ASSERT macros need a void function. An empty queue means the
    // whole range counts as done, so `start` begins at 1010, the end, and is lowered to what the
    // line says if there is one.
    auto check = [this](int32_t p) {
        const std::string queue = Read("WORKSUM.INI");
        int32_t start = 1010;
        if (!queue.empty()) {
            ASSERT_EQ(std::sscanf(queue.c_str(), "RESTA=20,%d,1010,0", &start), 1) << queue;
        }
        std::set<int32_t> done;
        for (const auto& line : DoneLines()) {
            int32_t first = 0, last = 0;
            // One number read means a block of a single position, "Resta20 1005 done", and two
            // mean a range; both ends of a range are included.
            const int n = std::sscanf(line.c_str(), "Resta20 %d-%d", &first, &last);
            ASSERT_GE(n, 1) << line;
            for (int32_t q = first; q <= (n == 2 ? last : first); ++q) done.insert(q);
        }
        for (int32_t q = 1000; q < start; ++q) EXPECT_TRUE(done.count(q)) << "at " << p << ": " << q << " not reported";
        EXPECT_TRUE(Logged(DoneLines().empty() ? "" : DoneLines().back())) << p;
        // The line follows each done line at once, so that a restart does
        // not report its positions again.
        if (!done.empty()) {
            // Together with the loop above this makes the queue exact in both directions: it may
            // not pass an unreported position, nor lag behind a reported one.
            EXPECT_EQ(start, *done.rbegin() + 1) << p;
        }
    };
    g_body = [&check](int32_t p) {
        check(p);
        Computation.elapsedSeconds = 1;
        // The ticks split the range into 1000-1003, 1004-1006 and 1007-1009, which are the three
        // done lines expected at the end. At the entry of 1004, for example, the queue must
        // already start at 1004.
        if (p == 1003 || p == 1006) {
            Computation.workSignals |= SaveDue;
            Progress({p});
        }
    };
    EXPECT_EQ(Run(20, 1000, 1010), 0);
    check(1010);
    EXPECT_EQ(DoneLines().size(), 3u);
    EXPECT_EQ(Read("WORKSUM.INI"), "");
}

TEST_F(RestaDriverTest, ResidueTablesAreBuiltOnlyWhenARestaLineRuns) {
    // The tables outlive a run, so those that an earlier test in the same process built have to go
    // before the count can start at 0.
    DropRestaResidueTables();
    RegisterRestaKernels();  // as every start does
    EXPECT_EQ(RestaResidueTablesBuilt(), 0);
    // Set after the registration, so that the registration cannot replace the fake.
    RestaKernels[20] = FakeKernel;
    EXPECT_EQ(Run(20, 1000, 1002), 0);
    EXPECT_EQ(Positions(), (std::vector<int32_t>{1000, 1001}));
    EXPECT_EQ(RestaResidueTablesBuilt(), 1);  // those of its power 6, once
    EXPECT_EQ(Run(20, 1002, 1003), 0);
    EXPECT_EQ(RestaResidueTablesBuilt(), 1);
    // The tables asked for here are those of the same power, so they are served from what the two
    // runs left behind.
    EXPECT_NE(RestaResidueTables(6).Table(13, 2), nullptr);
}

TEST_F(RestaDriverTest, ADoneLineThatCannotBeRecordedKeepsTheQueueLine) {
    RestaKernels[20] = FakeKernel;
    g_body = [this](int32_t p) {
        Computation.elapsedSeconds = 1;
        // symlink fails on a name that exists, so the results file is removed first. /dev/full can
        // be opened like a file, but a write to it fails with "no space left", which gives a
        // failure at the write and not at the open.
        if (p == 1002) {
            // The disk fills up before the block's done line.
            ::unlink(dir.File("SOLUTION.TXT").c_str());
            ASSERT_EQ(::symlink("/dev/full", dir.File("SOLUTION.TXT").c_str()), 0);
            Computation.workSignals |= SaveDue;
            Progress({p});
        }
    };
    EXPECT_EQ(Run(20, 1000, 1005), 1);
    EXPECT_TRUE(RecordFailureLatched());
    EXPECT_TRUE(Printed("Error writing the results file."));
    EXPECT_EQ(Positions(), (std::vector<int32_t>{1000, 1001, 1002, 1003}));
    // The queue still begins at 1000 although four positions were entered: none of them has a done
    // line on disk, and advancing the line would lose their results.
    EXPECT_EQ(Read("WORKSUM.INI"), "RESTA=20,1000,1005,0\r\n");
    // Nor does an error after the lost line remove the work line.
    g_calls.clear();
    // An error normally takes the item's line out of the queue, as the kernel error test shows.
    // The failed record outranks that, because removing the line would drop unreported positions.
    g_body = [](int32_t) { Computation.searchError = 1109; };
    EXPECT_EQ(Run(20, 1000, 1005), 1);
    // The positions kept finished before the disk filled are not searched
    // again: the error comes at the first one after them.
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_LT(g_calls[0].position, 1003);
    EXPECT_TRUE(Printed(Format("Internal error 1109 on 20,%d,1005,0", g_calls[0].position)));
    EXPECT_EQ(Read("WORKSUM.INI"), "RESTA=20,1000,1005,0\r\n");
    // No checkpoint moves past the lost line either.
    Computation.elapsedSeconds = 0;
    // Sets up by hand a later position with a save due. Without the failed record, Progress would
    // write R20-1003 here.
    Search.position = 1003;
    Computation.workSignals = SaveDue;
    Progress({1003, 5, 4});
    EXPECT_FALSE(Exists("R20-1003"));
}

TEST_F(RestaDriverTest, AStopKeepsThePositionWhichTheNextRunResumes) {
    RestaKernels[20] = FakeKernel;
    // 1000 and 1001 finish in 10 seconds each. The stop during 1002 makes the driver close them as
    // a block of 20 seconds and leave 1002 to its checkpoint.
    g_body = [](int32_t p) {
        Computation.elapsedSeconds = 10;
        if (p == 1002) {
            // A solution, then the stop, in the same position: it belongs
            // to the done line of that position, not to the one before.
            Computation.elapsedSeconds = 40;
            ++Computation.solutionCount;
            Computation.workSignals = StopRequested;
            EXPECT_NE(Progress({1002, 57, 88}) & StopRequested, 0u);
        }
    };
    EXPECT_EQ(Run(20, 1000, 1005), 1);
    EXPECT_EQ(Positions(), (std::vector<int32_t>{1000, 1001, 1002}));
    const std::string first = ResultLine("Resta20 1000-1001 done in 20 seconds");
    EXPECT_EQ(DoneLines(), std::vector<std::string>{first.substr(0, first.size() - 1)});
    EXPECT_EQ(Read("WORKSUM.INI"), "RESTA=20,1002,1005,0\r\n");
    // The fields are the format version 1, the type 20, 40 seconds, the number of terms 3, the
    // terms themselves, and the 1 solution found so far, followed by the check word.
    EXPECT_EQ(Read("R20-1002"), Checked({1, 20, 40, 3, 1002, 57, 88, 1}));

    // The next run starts where the line says and takes up the checkpoint.
    Computation.workSignals = 0;
    frontend.lines.clear();
    g_calls.clear();
    // Adds to the time instead of setting it, to show that the checkpoint's 40 seconds carry over:
    // 1002 ends at 45, and with 10 each for 1003 and 1004 the block comes to 65. The solution in
    // the done line comes from the checkpoint as well, since the fake finds none here.
    g_body = [](int32_t p) { Computation.elapsedSeconds += p == 1002 ? 5 : 10; };
    EXPECT_EQ(Run(20, 1002, 1005), 0);
    ASSERT_EQ(Positions(), (std::vector<int32_t>{1002, 1003, 1004}));
    EXPECT_EQ(g_calls[0].resumeFlag, 1);
    EXPECT_EQ(g_calls[0].resumeCount, 3);
    EXPECT_EQ(g_calls[0].resumed, (std::vector<int32_t>{1002, 57, 88}));
    EXPECT_EQ(g_calls[0].seconds, 40);
    EXPECT_EQ(g_calls[1].resumeFlag, 0);
    // The restored time and the resume flag belong to the first position alone; the next one
    // starts from nothing.
    EXPECT_EQ(g_calls[1].seconds, 0);
    const std::string second = ResultLine("Resta20 1002-1004 done in 65 seconds (1 solutions)");
    EXPECT_EQ(DoneLines(), std::vector<std::string>{second.substr(0, second.size() - 1)});
    EXPECT_FALSE(Exists("R20-1002"));
    EXPECT_FALSE(Exists("R20-1002.BAK"));
    EXPECT_EQ(Read("WORKSUM.INI"), "");
}

TEST_F(RestaDriverTest, PositionsFinishedBeforeAKillAreNeitherSearchedNorReportedAgain) {
    // What a killed run left: 1000 to 1002 finished in 7 seconds with one
    // solution, and no done line for them.
    WriteFile(dir.File("R20-1000.BLK"), Checked({1, 1000, 1003, 7, 1}));
    RestaKernels[20] = FakeKernel;
    g_body = [](int32_t p) {
        Computation.elapsedSeconds = 10;
        if (p == 1004) {
            Computation.workSignals |= SaveDue;
            Progress({p});
        }
    };
    EXPECT_EQ(Run(20, 1000, 1006), 0);
    EXPECT_EQ(Positions(), (std::vector<int32_t>{1003, 1004, 1005}));
    std::vector<std::string> expected;
    // The time and the solution of the block file go into the first done line: 7 seconds for 1000
    // to 1002, plus 10 each for 1003 and 1004, where the tick closes the block, make 27.
    for (const char* text : {"Resta20 1000-1004 done in 27 seconds (1 solutions)", "Resta20 1005 done in 10 seconds"}) {
        const std::string line = ResultLine(text);
        expected.push_back(line.substr(0, line.size() - 1));
    }
    EXPECT_EQ(DoneLines(), expected);
    EXPECT_FALSE(Exists("R20-1000.BLK"));
    EXPECT_EQ(Read("WORKSUM.INI"), "");
    // The file of a line that has moved on, or of a limited search, is not
    // taken up.
    for (const int32_t depth : {0, 2}) {
        // Each round differs from the file in one respect: the first starts at 1001 while the file
        // begins at 1000, the second has the right start but a depth of 2. In both the search has
        // to begin at the start of the item and not at 1003.
        g_calls.clear();
        WriteFile(dir.File("R20-1000.BLK"), Checked({1, 1000, 1003, 7, 1}));
        EXPECT_EQ(Run(20, depth == 0 ? 1001 : 1000, 1002, depth), 0);
        EXPECT_EQ(Positions().front(), depth == 0 ? 1001 : 1000) << depth;
        ::unlink(dir.File("R20-1000.BLK").c_str());
    }
}

TEST_F(RestaDriverTest, ForceDisplayEndsTheRunAfterOnePositionWithoutAdvancing) {
    RestaKernels[20] = FakeKernel;
    // The result is 1 and the queue line is unchanged, so the position counts as unfinished and a
    // later normal run will search it again.
    ForceDisplay = 1;
    EXPECT_EQ(Run(20, 1000, 1003), 1);
    EXPECT_EQ(Positions(), std::vector<int32_t>{1000});
    EXPECT_EQ(Read("WORKSUM.INI"), "RESTA=20,1000,1003,0\r\n");
    EXPECT_TRUE(DoneLines().empty());
}

TEST_F(RestaDriverTest, ACheckpointResumesOnlyWhenItIsWhole) {
    struct Case {
        const char* what;
        std::string bytes;
        int32_t resumed;  // terms taken up; -1: no resume
        bool badVersion;
    };
    // Version 0 of the format: version, type, seconds and number of terms, then the terms, with
    // neither solutions nor a check word at the end. It has to stay readable next to version 1.
    const std::string valid = Fields({0, 20, 30, 3, 1002, 57, 88});
    // Type 20 has 2 + 3 = 5 terms, so a count of 5 is accepted and 6 is refused even with all
    // values present. A count of 0 is still a resume, with just the time restored. The huge count
    // must be refused before it is used as a size, since four times 0x7FFFFFFF does not fit in 32
    // bits. In the "solutions missing" case the check word matches its bytes, so the refusal has
    // to come from the length.
    const Case cases[] = {
        {"valid", valid, 3, false},
        {"every term", Fields({0, 20, 30, 5, 1002, 57, 88, 9, 8}), 5, false},
        {"no term", Fields({0, 20, 30, 0}), 0, false},
        {"trailing bytes", valid + "xy", 3, false},
        {"later version", Fields({2, 20, 30, 3, 1002, 57, 88}), -1, true},
        // This version's files end in the solutions so far and a check word.
        {"written now", Checked({1, 20, 30, 3, 1002, 57, 88, 2}), 3, false},
        {"written now, a term changed", Flipped(Checked({1, 20, 30, 3, 1002, 57, 88, 2}), 20), -1, false},
        {"written now, its solutions missing", Checked({1, 20, 30, 3, 1002, 57, 88}), -1, false},
        {"another type", Fields({0, 21, 30, 3, 1002, 57, 88}), -1, false},
        {"empty", "", -1, false},
        {"short header", Fields({0, 20, 30}), -1, false},
        {"more terms than the shape", Fields({0, 20, 30, 6, 1002, 57, 88, 9, 8, 7}), -1, false},
        {"negative count", Fields({0, 20, 30, -1}), -1, false},
        {"huge count", Fields({0, 20, 30, 0x7FFFFFFF}), -1, false},
        {"values missing", Fields({0, 20, 30, 3, 1002, 57}), -1, false},
        {"cut inside a value", valid.substr(0, valid.size() - 2), -1, false},
    };
    RestaKernels[20] = FakeKernel;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        frontend.lines.clear();
        g_calls.clear();
        ::unlink(dir.File("SOLUTION.TXT").c_str());
        WriteFile(dir.File("R20-1002"), c.bytes);
        // The run succeeds in all cases: a file that cannot be used costs the saved progress, and
        // the position is searched from its beginning.
        EXPECT_EQ(Run(20, 1002, 1003), 0);
        ASSERT_EQ(g_calls.size(), 1u);
        const Call& call = g_calls[0];
        EXPECT_EQ(call.resumeFlag, c.resumed >= 0 ? 1 : 0);
        if (c.resumed >= 0) {
            const std::vector<int32_t> all = {1002, 57, 88, 9, 8};
            EXPECT_EQ(call.resumeCount, c.resumed);
            EXPECT_EQ(call.resumed, std::vector<int32_t>(all.begin(), all.begin() + c.resumed));
            EXPECT_EQ(call.seconds, 30);
        } else {
            EXPECT_EQ(call.seconds, 0);
        }
        // A later version is the one case that is announced, on screen and in the results file;
        // other unusable files are passed over without a message about the version.
        EXPECT_EQ(Printed("Bad file version in R20-1002"), c.badVersion);
        EXPECT_EQ(Logged("Bad file version in R20-1002\n"), c.badVersion);
        // Read or not, the file goes with its finished position.
        EXPECT_FALSE(Exists("R20-1002"));
    }
}

TEST_F(RestaDriverTest, ProgressLinesShowTheTermsFixedSoFar) {
    struct Case {
        int32_t type;
        std::vector<int32_t> terms;
        const char* line;
    };
    // The brackets hold the power and the number of terms on the two sides. Terms of the left side
    // are joined by plus signs, and those after it are subtracted: in <6,2,3> the first two are on
    // the left, so 88 is the first with a minus. A prefix may also end inside or just at the end
    // of the left side, as with 1409 alone.
    const Case cases[] = {
        {20, {100, 57, 88}, "<6,2,3> 100+57-88 (12 seconds)"},
        {25, {900, 500, 80, 700}, "<8,3,5> 900+500+80-700 (12 seconds)"},
        {23, {1409}, "<8,1,8> 1409 (12 seconds)"},
        {23, {1409, 223, 662}, "<8,1,8> 1409-223-662 (12 seconds)"},
    };
    // No run has sized the list or set the position here, so the test does both before it calls
    // Progress.
    Search.termList.assign(100, 0);
    Search.position = 7;
    for (const auto& c : cases) {
        Resta.type = c.type;
        Computation.elapsedSeconds = 12;
        Computation.workSignals = DisplayDue;
        EXPECT_EQ(Progress(c.terms), DisplayDue);
        EXPECT_EQ(frontend.Lines().back(), c.line);
        // The next line replaces it.
        PrintText("next\n");
        EXPECT_EQ(frontend.Lines().back(), "~next");
        // Showing progress saves nothing.
        EXPECT_FALSE(Exists(Format("R%d-7", c.type)));
    }
}

TEST_F(RestaDriverTest, ProgressConsumesTheTicksAndKeepsAStop) {
    struct Case {
        uint32_t before, after;
        bool saves;
    };
    // Display, time and save signals are used up by the call, while a stop stays set for the
    // kernel and the driver to see. SaveDue leaves RestaSaveMark behind, which later closes the
    // block. The mark is no request itself: alone it saves nothing, and it survives a TimeUp that
    // does save.
    const Case cases[] = {
        {0, 0, false},
        {DisplayDue, 0, false},
        {TimeUp, 0, true},
        {SaveDue, RestaSaveMark, true},
        {StopRequested, StopRequested, true},
        {StopRequested | SaveDue | DisplayDue, StopRequested | RestaSaveMark, true},
        {RestaSaveMark | TimeUp | DisplayDue, RestaSaveMark, true},
        {RestaSaveMark, RestaSaveMark, false},
    };
    Search.termList.assign(100, 0);
    Resta.type = 20;
    Search.position = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        ::unlink(dir.File("R20-5").c_str());
        Computation.workSignals = c.before;
        // The returned value is the state before the signals were used up, so a caller can still
        // see what was pending.
        EXPECT_EQ(Progress({5, 2, 1}), c.before);
        EXPECT_EQ(Computation.workSignals.load(), c.after);
        EXPECT_EQ(Exists("R20-5"), c.saves);
    }
}

TEST_F(RestaDriverTest, SavingTurnsThePreviousCheckpointIntoTheBackup) {
    Search.termList.assign(100, 0);
    Resta.type = 20;
    Search.position = 7;
    // The temporary vector lives until the end of the full expression, so its iterator stays valid
    // throughout the copy.
    std::copy_n(std::vector<int32_t>{7, 3, 2}.begin(), 3, Search.termList.begin());
    Computation.elapsedSeconds = 11;
    SaveRestaCheckpoint(3);
    EXPECT_EQ(Read("R20-7"), Checked({1, 20, 11, 3, 7, 3, 2, 0}));
    EXPECT_FALSE(Exists("R20-7.BAK"));

    // The second save has other terms, another time and a smaller count, so that the two files
    // cannot be confused. With a count of 2 the third entry of termList must not reach the file,
    // although it is still there.
    Search.termList[1] = 4;
    Computation.elapsedSeconds = 19;
    SaveRestaCheckpoint(2);
    EXPECT_EQ(Read("R20-7"), Checked({1, 20, 19, 2, 7, 4, 0}));
    EXPECT_EQ(Read("R20-7.BAK"), Checked({1, 20, 11, 3, 7, 3, 2, 0}));
    // The new checkpoint is first written under the .TMP name, which must not remain after a
    // successful save.
    EXPECT_FALSE(Exists("R20-7.TMP"));

    // Finds its files from Resta.type and Search.position, so both must still be those of the
    // position that was saved.
    DeleteRestaCheckpoint();
    EXPECT_FALSE(Exists("R20-7"));
    EXPECT_FALSE(Exists("R20-7.BAK"));
}

TEST_F(RestaDriverTest, ACheckpointThatCannotBeWrittenLeavesTheOldOne) {
    Search.termList.assign(100, 0);
    Resta.type = 20;
    Search.position = 7;
    const std::string old = Fields({0, 20, 11, 1, 7});
    WriteFile(dir.File("R20-7"), old);
    // The new file cannot be created where a folder has its name.
    ASSERT_EQ(::mkdir(dir.File("R20-7.TMP").c_str(), 0700), 0);
    // The old checkpoint may be turned into the backup only after the new file is complete. A
    // failure at the first step must therefore leave R20-7 in place, with no .BAK.
    SaveRestaCheckpoint(1);
    EXPECT_TRUE(Printed("Cannot save data: write protected or disk full ?"));
    EXPECT_TRUE(Logged("Cannot save data: write protected or disk full ?\n"));
    EXPECT_EQ(Read("R20-7"), old);
    EXPECT_FALSE(Exists("R20-7.BAK"));
}

TEST_F(RestaDriverTest, InitialisationErrorsRemoveTheWorkLine) {
    struct Case {
        int32_t type, end;
        std::vector<std::string> lines;
    };
    // The types 30 and -1 lie outside the table and have to be refused before they index it. For
    // type 20, End 58386 makes the largest base 65536, whose sixth power is one bit too long for
    // three words. Type 6 may use four words, but End 2600000 scaled by 2^(1/6) gives bases up to
    // about 2.92 million, and their sixth powers need 129 bits. 2000000000 scaled the same way
    // exceeds even a 32-bit signed integer, so the limit must be tested without such an overflow.
    const Case cases[] = {
        {30, 10, {"Unimplemented Resta routine", "Error 10123 during Resta initialization"}},
        {-1, 10, {"Unimplemented Resta routine", "Error 10123 during Resta initialization"}},
        // 65536^6 needs 97 bits, 4096^8 97 bits, 777^10 more than 96.
        {20, 58386, {"Error 62 during Resta initialization"}},
        {23, 4097, {"Error 62 during Resta initialization"}},
        {26, 778, {"Error 62 during Resta initialization"}},
        {6, 2600000, {"Error 62 during Resta initialization"}},
        // No base of this table can have its power in 96 bits.
        {20, 2000000000, {"Error 62 during Resta initialization"}},
    };
    // Kernels are present everywhere, so the empty call list shows that the error came before the
    // search and not from a missing kernel.
    RestaKernels.fill(FakeKernel);
    RestaKernel6Wide = FakeWideKernel;
    for (const auto& c : cases) {
        SCOPED_TRACE(Format("type %d end %d", c.type, c.end));
        frontend.lines.clear();
        EXPECT_EQ(Run(c.type, 1, c.end, 0, "RESTA=20,1,2,0\r\n"), 1);
        EXPECT_EQ(Plain(), c.lines);
        for (const auto& line : c.lines) EXPECT_TRUE(Logged(line + "\n")) << line;
        EXPECT_TRUE(g_calls.empty());
        EXPECT_EQ(Search.powers, nullptr);
        // The line of the failed item is gone and the one behind it remains; otherwise the next
        // start would meet the same error again.
        EXPECT_EQ(Read("WORKSUM.INI"), "RESTA=20,1,2,0\r\n");
    }
}

TEST_F(RestaDriverTest, KernelErrorsEndTheItemWithAnInternalError) {
    struct Case {
        const char* what;
        int32_t type, end;
        bool narrow, wide;          // which kernels are there
        int32_t error;              // set by the kernel at position 1001
        const char* unimplemented;  // the missing kernel's line, if any
        const char* internal;
    };
    // The message names the position at which the item failed: 1001 when the kernel reports an
    // error there, and 1000, the start, when there is no kernel to enter. The "no wide kernel"
    // case has a narrow one in the slot of type 6, which must not be used as a substitute, because
    // its numbers have three words and this table has four.
    const Case cases[] = {
        {"kernel error", 20, 1005, true, true, 1109, nullptr, "Internal error 1109 on 20,1001,1005,3"},
        {"another kernel error", 25, 1200, true, true, 1400, nullptr, "Internal error 1400 on 25,1001,1200,3"},
        {"no kernel", 20, 1005, false, false, 0, "UnImplemented 6 2", "Internal error 231 on 20,1000,1005,3"},
        {"no wide kernel", 6, 58386, true, false, 0, "UnImplemented 6 2", "Internal error 231 on 6,1000,58386,3"},
        {"no kernel for k = 8", 4, 1005, false, false, 0, "UnImplemented 8 2", "Internal error 231 on 4,1000,1005,3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        frontend.lines.clear();
        g_calls.clear();
        RestaKernels.fill(c.narrow ? FakeKernel : nullptr);
        RestaKernel6Wide = c.wide ? FakeWideKernel : nullptr;
        g_body = [&c](int32_t p) {
            if (p == 1001) Computation.searchError = c.error;
        };
        EXPECT_EQ(Run(c.type, 1000, c.end, 3, "RESTA=20,1,2,0\r\n"), 1);
        const auto lines = Plain();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.internal);
        EXPECT_TRUE(Logged(std::string(c.internal) + "\n"));
        if (c.unimplemented) {
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2], c.unimplemented);
            EXPECT_TRUE(g_calls.empty());
        } else {
            EXPECT_EQ(Positions(), (std::vector<int32_t>{1000, 1001}));
        }
        // The position finished before the error is not reported.
        EXPECT_TRUE(DoneLines().empty());
        EXPECT_EQ(Read("WORKSUM.INI"), "RESTA=20,1,2,0\r\n");
    }
}

TEST_F(RestaDriverTest, TypeSixTakesFourWordsFromEntry65536On) {
    struct Case {
        int32_t type, end;
        bool wide;
        int words;
        int32_t entries;
    };
    // ceil(End * 2^(1/6)) passes 65536 between these two ends.
    const Case cases[] = {
        {6, 58385, false, 3, 65535}, {6, 58386, true, 4, 65537}, {20, 58385, false, 3, 65535},
        {2, 1000, false, 4, 1123},   {8, 1000, false, 3, 1091},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Format("type %d end %d", c.type, c.end));
        g_calls.clear();
        // For the second case both the narrow and the wide kernel are installed, so `wide` shows
        // the driver's choice and not just what was available.
        RestaKernels[static_cast<size_t>(c.type)] = FakeKernel;
        RestaKernel6Wide = FakeWideKernel;
        // One position, the last one: End alone sizes the table.
        EXPECT_EQ(Run(c.type, c.end - 1, c.end), 0);
        ASSERT_EQ(g_calls.size(), 1u);
        const Call& call = g_calls[0];
        EXPECT_EQ(call.wide, c.wide);
        EXPECT_EQ(call.words, c.words);
        EXPECT_EQ(call.powerCount, c.entries);
        EXPECT_EQ(call.tableWords, static_cast<size_t>(c.entries) * static_cast<size_t>(c.words + 1));
        EXPECT_GE(call.termListSize, 100u);
        const int k = RestaTypeTable[static_cast<size_t>(c.type)].k;
        // The last entry is enough here to show that the table was filled to its end in the right
        // width; the next test compares the whole table.
        const u128 last = Power128(static_cast<uint32_t>(c.entries - 1), k);
        for (int i = 0; i < c.words; ++i)
            EXPECT_EQ(call.lastEntry[static_cast<size_t>(i)], static_cast<uint32_t>(last >> (32 * i))) << i;
    }
    // The tables go with the run.
    EXPECT_EQ(Search.powers, nullptr);
    EXPECT_TRUE(Resta.rootTablePrime.slot.empty());
}

// The moduli whose residues the flag bytes are, from byte 0 up (0: unused).
std::vector<uint32_t> FlagModuli(int k) {
    // These moduli make a flag 1 when the base is prime to the modulus and 0 when it is not: b^6
    // is 1 modulo 9 and 7, b^8 is 1 modulo 5, and b^10 is 1 modulo 11 for bases without the common
    // factor. A kernel can thus read divisibility from single bytes.
    if (k == 6) return {2, 9, 7, 0};
    if (k == 8) return {2, 5, 0, 0};
    return {11, 2, 0, 0};
}

TEST_F(RestaDriverTest, PowerTableHoldsEveryPowerAndItsResidueFlags) {
    struct Case {
        int32_t type, end;
        int k, words;
        int32_t entries;
    };
    const Case cases[] = {
        {20, 5000, 6, 3, 5613},                          // ceil(5000 * 2^(1/6))
        {3, 3000, 6, 4, 3000},  {23, 4096, 8, 3, 4096},  // up to 4095^8, the largest in 96 bits
        {25, 1000, 8, 3, 1148},                          // ceil(1000 * 3^(1/8))
        {26, 777, 10, 3, 777},                           // up to 776^10
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Format("type %d end %d", c.type, c.end));
        // InitResta reports through searchError, so a value left from before would be taken for
        // its own.
        Computation.searchError = 0;
        InitResta(Item(c.type, c.end));
        ASSERT_EQ(Computation.searchError.load(), 0);
        EXPECT_EQ(Computation.searchPower.load(), c.k);
        EXPECT_EQ(Resta.valueWords, c.words);
        ASSERT_EQ(Resta.powerCount, c.entries);
        const size_t stride = static_cast<size_t>(c.words) + 1;
        ASSERT_EQ(static_cast<size_t>(Search.powersEnd - Search.powers), static_cast<size_t>(c.entries) * stride);
        const auto moduli = FlagModuli(c.k);
        for (uint32_t b = 0; b < static_cast<uint32_t>(c.entries); ++b) {
            const uint32_t* e = Search.powers + b * stride;
            const u128 p = Power128(b, c.k);
            for (int i = 0; i < c.words; ++i) ASSERT_EQ(e[i], static_cast<uint32_t>(p >> (32 * i))) << b;
            // The power must fit in its words completely. With four words there is nothing above
            // them to test, and a shift by 128 bits would be undefined.
            if (c.words < 4) {
                ASSERT_TRUE((p >> (32 * c.words)) == 0) << b;
            }
            // The four bytes of the flag word are compared one by one; a byte without a modulus
            // has to be 0.
            for (int j = 0; j < 4; ++j) {
                const uint32_t byte = (e[c.words] >> (8 * j)) & 0xFF;
                ASSERT_EQ(byte, moduli[static_cast<size_t>(j)]
                                    ? static_cast<uint32_t>(p % moduli[static_cast<size_t>(j)])
                                    : 0u)
                    << "base " << b << " byte " << j;
            }
        }
        FreeResta();
    }
    // A few by hand: odd / prime to 3 / prime to 7 for k = 6, odd / prime
    // to 5 for k = 8, prime to 11 / odd for k = 10.
    const struct {
        int32_t type, end;
        uint32_t base, flags;
    } hand[] = {{20, 100, 35, 0x000101}, {20, 100, 21, 0x000001}, {20, 100, 8, 0x010100},  {20, 100, 0, 0},
                {23, 100, 15, 0x000001}, {23, 100, 4, 0x000100},  {26, 100, 33, 0x000100}, {26, 100, 2, 0x000001}};
    // For k = 6 base 35 is odd, prime to 3 and divisible by 7, so bytes 0 and 1 are set: 0x000101.
    // Base 8 is even and prime to both, so bytes 1 and 2 are set. For k = 10 the first byte stands
    // for 11, so 33 sets just the byte for odd bases, 0x000100.
    for (const auto& h : hand) {
        InitResta(Item(h.type, h.end));
        EXPECT_EQ(Search.powers[h.base * static_cast<uint32_t>(Resta.valueWords + 1) +
                                static_cast<uint32_t>(Resta.valueWords)],
                  h.flags)
            << h.type << " " << h.base;
        FreeResta();
    }
}

// The root search the kernels use, against the powers themselves: each
// power, one less and one more, below each bound; with the guide that
// InitResta builds and with guides that point far off (too low, too high),
// whose answers must be the same.
template <int W>
void ExpectGuidedRootsExact(uint32_t entries) {
    const uint32_t stride = W + 1;
    const uint32_t* table = Search.powers;
    // Copies, so the guide that InitResta built is still intact for its own round of the loop. A
    // guide of zeros suggests a start far too low, one of entries - 1 a start far too high.
    RootGuide low = Resta.rootGuide, high = Resta.rootGuide;
    std::fill(low.below.begin(), low.below.end(), 0u);
    std::fill(high.below.begin(), high.below.end(), entries - 1);
    // Every base of the small tables; a spread of those of the large one.
    const uint32_t step = entries / 1500 + 1;
    for (const RootGuide* guide : {&Resta.rootGuide, &low, &high}) {
        // The step is shortened once so that the last base is tested too. With 5613 entries and a
        // step of 4, b goes 1, 5, ... 5609, then to 5612 instead of 5613, and from there out of
        // the loop.
        for (uint32_t b = 1; b < entries; b = b + step < entries || b == entries - 1 ? b + step : entries - 1) {
            uint32_t v[W], less[W], more[W];
            WideInt<W>::Copy(v, table + b * stride);
            WideInt<W>::Copy(less, v);
            WideInt<W>::Copy(more, v);
            const uint32_t one[W] = {1};
            WideInt<W>::Subtract(less, v, one);
            WideInt<W>::Add(more, one);
            const uint32_t top = entries - 1;
            // The root is the largest base up to the bound whose power does not exceed the value.
            // The exact power gives b, one less gives b - 1, and one more still gives b, as the
            // next power is further away than 1. With the bound b / 2 the value is beyond the
            // allowed bases, and the bound itself is the answer. For b = 1 this also covers a root
            // of 0 and a bound of 0.
            ASSERT_EQ(GuidedRoot<W>(table, *guide, top, v), b) << "base " << b;
            ASSERT_EQ(GuidedRoot<W>(table, *guide, top, less), b - 1) << "base " << b;
            ASSERT_EQ(GuidedRoot<W>(table, *guide, top, more), b) << "base " << b;
            ASSERT_EQ(GuidedRoot<W>(table, *guide, b / 2, v), b / 2) << "base " << b;
        }
        const uint32_t zero[W] = {};
        EXPECT_EQ(GuidedRoot<W>(table, *guide, entries - 1, zero), 0u);
    }
}

TEST_F(RestaDriverTest, TheRootSearchFindsTheExactRootWhateverItsGuideSays) {
    // k = 6, 8 and 10 in three words; type 6's far end needs four.
    const std::pair<int32_t, int32_t> cases[] = {{20, 5000}, {23, 1500}, {26, 300}, {6, 58400}};
    for (const auto& [type, end] : cases) {
        SCOPED_TRACE(Format("type %d end %d", type, end));
        Computation.searchError = 0;
        InitResta(Item(type, end));
        ASSERT_EQ(Computation.searchError.load(), 0);
        ASSERT_GE(Resta.rootGuide.below.size(), 2u);
        // The width is a template parameter, while valueWords is known only at run time, so the
        // matching instance has to be chosen here.
        if (Resta.valueWords == 3)
            ExpectGuidedRootsExact<3>(static_cast<uint32_t>(Resta.powerCount));
        else
            ExpectGuidedRootsExact<4>(static_cast<uint32_t>(Resta.powerCount));
        FreeResta();
    }
}

TEST_F(RestaDriverTest, RootTablesListTheRootsOfEachResidueInIncreasingOrder) {
    struct Table {
        const RootTable* table;
        uint32_t modulus;
        int slots;
    };
    // The slots are the largest number of k-th roots a nonzero residue can have for the modulus.
    // Modulo 7^6, for instance, the units form a cyclic group whose order is a multiple of 6, so a
    // sixth power has exactly 6 roots there, while modulo 64 it has 4.
    const auto tablesOf = [](int k) -> std::vector<Table> {
        if (k == 6)
            return {{&Resta.rootTablePrime, 117649, 6}, {&Resta.rootTableThree, 729, 6}, {&Resta.rootTableTwo, 64, 4}};
        if (k == 8) return {{&Resta.rootTablePrime, 390625, 4}, {&Resta.rootTableTwo, 256, 16}};
        return {{&Resta.rootTablePrime, 161051, 10}, {&Resta.rootTableTwo, 1024, 4}};
    };
    // (3, 120000) fills the 7^6 table completely; the others only reach a
    // part of their prime table.
    const std::pair<int32_t, int32_t> cases[] = {{3, 120000}, {20, 5000}, {23, 4096}, {26, 777}};
    // With 777 entries, type 26 also stops short of its table modulo 1024, so this case covers a
    // partly filled table for the power of two as well.
    for (const auto& [type, end] : cases) {
        SCOPED_TRACE(Format("type %d end %d", type, end));
        Computation.searchError = 0;
        InitResta(Item(type, end));
        ASSERT_EQ(Computation.searchError.load(), 0);
        const int k = RestaTypeTable[static_cast<size_t>(type)].k;
        if (k != 6) {
            EXPECT_TRUE(Resta.rootTableThree.slot.empty());
        }
        // Each power's residues, which the kernels carry down the levels.
        ASSERT_EQ(Resta.powerResidues.size(), static_cast<size_t>(Resta.powerCount));
        for (uint32_t b = 0; b < static_cast<uint32_t>(Resta.powerCount); ++b) {
            // The expected moduli come from the same functions the kernels' code uses, so the test
            // fixes that the stored residues agree with them, not which moduli they are.
            ASSERT_EQ(Resta.powerResidues[b].carried, PowerMod(b, k, CarriedModulus(k))) << "base " << b;
            ASSERT_EQ(Resta.powerResidues[b].sieve, PowerMod(b, k, LastTermSieveModulus(k))) << "base " << b;
        }
        for (const Table& t : tablesOf(k)) {
            SCOPED_TRACE(t.modulus);
            ASSERT_EQ(t.table->modulus, t.modulus);
            ASSERT_EQ(t.table->slots, t.slots);
            ASSERT_EQ(t.table->slot.size(), static_cast<size_t>(t.modulus) * static_cast<size_t>(t.slots));
            // The expected lists are made by trying the bases in increasing order, which also
            // gives the order required in the table. Bases stop at the modulus or at the end of
            // the power table, whichever comes first. Residue 0, which the bases sharing the
            // modulus's prime factor give, has an empty list.
            std::vector<std::vector<uint32_t>> roots(t.modulus);
            for (uint32_t b = 1; b < std::min<uint32_t>(t.modulus, static_cast<uint32_t>(Resta.powerCount)); ++b)
                if (const uint32_t r = PowerMod(b, k, t.modulus); r != 0) roots[r].push_back(b);
            for (uint32_t r = 0; r < t.modulus; ++r) {
                // The compact copy that the kernels read lists the same bases.
                const RootTable::Roots found = t.table->Find(r);
                ASSERT_EQ(std::vector<uint32_t>(found.begin(), found.end()), roots[r]) << "compact, residue " << r;
                std::vector<uint32_t> expected = roots[r];
                ASSERT_LE(expected.size(), static_cast<size_t>(t.slots)) << r;
                // A bucket has a fixed number of slots, so a shorter list is filled up with
                // EmptySlot, and the padding must stand behind the roots.
                expected.resize(static_cast<size_t>(t.slots), RootTable::EmptySlot);
                const uint32_t* bucket = t.table->Bucket(r);
                ASSERT_EQ(std::vector<uint32_t>(bucket, bucket + t.slots), expected) << "residue " << r;
            }
        }
        // Worked by hand: x^6 = 1 (mod 64) and x^8 = 1 (mod 256) are
        // x = +-1 modulo 32 (x^2 = 1 modulo 64 for the sixth powers).
        if (type == 3) {
            // By way of check, 31^2 = 961 = 15 * 64 + 1, so 31 and its negative 33 have the square
            // 1 and hence the sixth power 1.
            const uint32_t* b = Resta.rootTableTwo.Bucket(1);
            EXPECT_EQ(std::vector<uint32_t>(b, b + 4), (std::vector<uint32_t>{1, 31, 33, 63}));
        }
        if (type == 23) {
            // Here 31^2 leaves 193 modulo 256, its square leaves 129, and the square of that
            // leaves 1, so the eighth power is 1 as listed.
            const uint32_t* b = Resta.rootTableTwo.Bucket(1);
            EXPECT_EQ(std::vector<uint32_t>(b, b + 16),
                      (std::vector<uint32_t>{1, 31, 33, 63, 65, 95, 97, 127, 129, 159, 161, 191, 193, 223, 225, 255}));
        }
        FreeResta();
    }
}

}  // namespace
}  // namespace isopow::test
