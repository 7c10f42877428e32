// ADD items run in-process: the collisions they report against a plain
// enumeration of every sum, with the plain and the filtered pass and with
// pools small enough to force many passes; the known cases; the pass lines;
// stops, the A file, the errors through the computation thread and a pool
// that cannot be had.
#include <algorithm>
#include <map>
#include <regex>
#include <tuple>

#include "core/contact.h"
#include "core/format.h"
#include "core/settings.h"
#include "core/workqueue.h"
#include "platform/littleendian.h"
#include "search/avl.h"
#include "search/powers.h"
#include "tests/support/corefixture.h"

namespace isopow::test {
namespace {

using U128 = unsigned __int128;

U128 Pow(U128 base, int k) {
    U128 p = 1;
    for (int i = 0; i < k; ++i) p *= base;
    return p;
}

std::string Dec(U128 v) {
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return s;
}

// A reported collision: stored terms, new terms, the sum.
using Report = std::tuple<int, int, std::string>;

// Moduli A = p^e with every k-th power 0 or 1 mod A, for the even powers the
// cases use; one counts only when both sums have fewer terms than A.
std::vector<std::pair<int, int>> FilterModuli(int k) {
    if (k == 2) return {{3, 3}, {4, 2}};
    if (k == 4) return {{5, 5}, {16, 2}};
    return {};
}

// Every multiset of at most t terms (non-increasing) with its sum in
// [start^k, end^k), taken in the order the sums are generated; with the
// filter, those whose terms all share a filter prime are left out. For each
// sum with two or more, the collisions in that order, the stored count
// being the smallest seen so far.
std::vector<Report> Oracle(int k, int t, int start, int end) {
    const U128 lo = Pow(static_cast<U128>(start), k), hi = Pow(static_cast<U128>(end), k);
    std::vector<int> primes;
    for (const auto& [modulus, prime] : FilterModuli(k))
        if (t < modulus) primes.push_back(prime);
    std::map<U128, std::vector<std::vector<int>>> sums;
    std::vector<int> terms;
    std::function<void(U128, int)> add = [&](U128 sum, int top) {
        for (int y = 1; y <= top; ++y) {
            const U128 s = sum + Pow(static_cast<U128>(y), k);
            if (s >= hi) break;
            terms.push_back(y);
            bool kept = true;
            for (int p : primes)
                if (std::all_of(terms.begin(), terms.end(), [p](int x) { return x % p == 0; })) kept = false;
            if (s >= lo && kept) sums[s].push_back(terms);
            if (static_cast<int>(terms.size()) < t) add(s, y);
            terms.pop_back();
        }
    };
    add(0, end);
    std::vector<Report> reports;
    for (auto& [sum, reps] : sums) {
        std::sort(reps.begin(), reps.end());
        int stored = static_cast<int>(reps[0].size());
        for (size_t i = 1; i < reps.size(); ++i) {
            const int b = static_cast<int>(reps[i].size());
            reports.emplace_back(stored, b, Dec(sum));
            stored = std::min(stored, b);
        }
    }
    return reports;
}

class AvlTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        Avl.Reset();
    }
    void TearDown() override {
        Avl.Reset();
        CoreTest::TearDown();
    }

    // Runs the line in this thread; the lines it printed.
    std::vector<std::string> Run(const std::string& line) {
        const size_t before = frontend.Lines().size();
        EXPECT_TRUE(AppendWorkLine(line));
        WorkItem item;
        EXPECT_EQ(ParseWorkItem(CountWorkItems() - 1, item), WorkAdd);
        Computation.searchError = 0;
        RunAvlComputation(item);
        const auto all = frontend.Lines();
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }

    static std::vector<Report> Reports(const std::vector<std::string>& lines, int k) {
        const std::regex report("\\(([0-9]+),([0-9]+),([0-9]+)\\) at ([0-9]+)");
        std::vector<Report> out;
        for (const auto& line : lines) {
            std::smatch m;
            if (!std::regex_match(line, m, report)) continue;
            EXPECT_EQ(std::stoi(m[1]), k) << line;
            out.emplace_back(std::stoi(m[2]), std::stoi(m[3]), m[4]);
        }
        return out;
    }

    static int Count(const std::vector<std::string>& lines, const std::string& prefix) {
        return static_cast<int>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
};

TEST_F(AvlTest, ReportsEveryCollisionOfAPlainEnumerationWhateverThePoolHolds) {
    struct Case {
        int k, t, start, end;
        bool filtered;
    };
    const Case cases[] = {
        {2, 2, 2, 60, true},  {2, 3, 2, 20, true},  {2, 4, 2, 11, false}, {3, 2, 2, 130, false},
        {3, 3, 2, 30, false}, {4, 2, 2, 160, true}, {4, 3, 2, 25, true},  {5, 4, 2, 20, false},
    };
    ForceAVL = 1;
    for (const Case& c : cases) {
        const std::string line = Format("ADD=%d,%d,%d,%d,1", c.k, c.start, c.end, c.t);
        SCOPED_TRACE(line);
        std::vector<Report> expected = Oracle(c.k, c.t, c.start, c.end);
        std::sort(expected.begin(), expected.end());
        ASSERT_FALSE(expected.empty());
        std::vector<std::string> reference;
        for (uint32_t capacity : {0u, 3u, 1u}) {
            SCOPED_TRACE(capacity);
            Avl.capacityLimit = capacity;
            const auto lines = Run(line);
            EXPECT_EQ(Count(lines, "Using faster AVL..."), c.filtered ? 1 : 0);
            std::vector<Report> got = Reports(lines, c.k);
            // The sum counting follows each report.
            for (size_t i = 0; i + 1 < lines.size(); ++i) {
                if (lines[i].find(") at ") == std::string::npos) continue;
                EXPECT_EQ(lines[i + 1].rfind(lines[i].substr(lines[i].find(" at ") + 4) + "=", 0), 0u) << lines[i + 1];
            }
            std::sort(got.begin(), got.end());
            // A sum given up after some reports is searched again in a
            // later pass, without reporting them twice.
            EXPECT_EQ(got, expected);
            const int values = c.end - c.start;
            EXPECT_EQ(Count(lines, Format("(%d,%d) ", c.k, c.t)), values);
            const int passes = Count(lines, "Range: ");
            if (capacity == 0) {
                EXPECT_EQ(passes, values);
                reference = lines;
            } else {
                EXPECT_GT(passes, values);
            }
            EXPECT_EQ(CountWorkItems(), 0);
        }
        // Stepping up to the window at the deepest depth instead of jumping
        // there changes nothing, not even the order.
        Avl.capacityLimit = 0;
        Avl.steppedDeepest = true;
        EXPECT_EQ(Run(line), reference);
        Avl.steppedDeepest = false;
    }
}

TEST_F(AvlTest, KnownCollisionsAndTheCommonOnesLeftOut) {
    struct Case {
        std::string line;
        bool force;
        std::vector<std::string> inOrder;  // line prefixes, in this order
        std::string absent;                // no line holds this
    };
    const Case cases[] = {
        {"ADD=3,12,13,2,1",
         false,
         {"Range: 1728-2197 (0 seconds on 12)", "(3,2,2) at 1729", "1729=", "Found 2 sums of 1729 with 2 terms",
          "(3,2) 13 done in 0 seconds"},
         "Using faster"},
        {"ADD=2,5,6,2,1", false, {"Using faster AVL...", "Range: 25-36", "(2,2,1) at 25", "25="}, ") at 5"},
        {"ADD=2,7,8,2,1", false, {"Range: 49-64", "(2,2) 8 done"}, ") at 50"},
        {"ADD=2,7,8,2,1", true, {"(2,2,2) at 50", "50=", "Found 2 sums of 50 with 2 terms"}, "(2,1,"},
        // 169 = 12^2+4^2+3^2, then 12^2+5^2, then 13^2: the second report
        // starts from the smaller of the first two counts.
        {"ADD=2,13,14,3,1", true, {"(2,3,2) at 169", "(2,2,1) at 169"}, "(2,3,1) at 169"},
        {"ADD=2,13,14,3,1", false, {"(2,2,1) at 169"}, "(2,3,2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + (c.force ? " ForceAVL" : ""));
        ForceAVL = c.force ? 1 : 0;
        const auto lines = Run(c.line);
        size_t at = 0;
        for (const auto& prefix : c.inOrder) {
            while (at < lines.size() && lines[at].rfind(prefix, 0) != 0) ++at;
            ASSERT_LT(at, lines.size()) << "missing, or out of order: " << prefix;
            ++at;
        }
        for (const auto& l : lines) EXPECT_EQ(l.find(c.absent), std::string::npos) << l;
    }
}

TEST(AvlRules, CommonCollisionsByPowerAndTermCounts) {
    struct Case {
        int k, a, b;
        bool reported;
    };
    const Case cases[] = {
        {2, 2, 1, true},  {2, 2, 2, false},  {3, 2, 2, true},      {3, 3, 2, false}, {4, 1, 3, true},  {5, 3, 2, true},
        {5, 3, 3, false}, {6, 3, 3, true},   {6, 2, 6, true},      {6, 6, 2, true},  {6, 3, 4, false}, {6, 2, 7, false},
        {7, 4, 4, true},  {7, 5, 4, false},  {8, 5, 5, true},      {8, 6, 5, false}, {9, 6, 6, true},  {9, 7, 6, false},
        {10, 7, 7, true}, {10, 8, 7, false}, {11, 100, 100, true}, {13, 9, 9, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AvlCollisionReported(c.k, c.a, c.b), c.reported) << c.k << " " << c.a << "+" << c.b;
}

TEST_F(AvlTest, PassLinesNameTheWindowAndWithVerboseThePreviousPassCounts) {
    const std::regex plain("Range: ([0-9]+)-([0-9]+) \\(0 seconds on ([0-9]+)\\)");
    const std::regex verbose("Range: ([0-9]+)-([0-9]+) \\(0 seconds on ([0-9]+), ([0-9]+)/([0-9]+) deletions\\)");
    for (int v : {0, 1}) {
        SCOPED_TRACE(v);
        Verbose = v;
        Avl.capacityLimit = 4;
        const auto lines = Run("ADD=3,20,40,2,1");
        int evicted = 0, value = -1;
        U128 lastLow = 0;
        for (const auto& line : lines) {
            if (line.rfind("Range: ", 0) != 0) continue;
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, v ? verbose : plain)) << line;
            const int c = std::stoi(m[3]);
            const U128 low = std::stoull(m[1]), end = std::stoull(m[2]);
            if (c != value) {
                // A value's first pass covers all of it.
                EXPECT_EQ(low, Pow(c, 3)) << line;
                EXPECT_EQ(end, Pow(c + 1, 3)) << line;
                value = c;
            } else {
                EXPECT_GT(low, lastLow) << line;
            }
            EXPECT_LE(end, Pow(c + 1, 3)) << line;
            lastLow = low;
            if (v) {
                EXPECT_LE(std::stoi(m[4]), std::stoi(m[5])) << line;
                evicted += std::stoi(m[4]);
            }
        }
        EXPECT_EQ(value, 39);
        if (v) {
            EXPECT_GT(evicted, 0);
        }
    }
}

TEST_F(AvlTest, AStopLeavesTheValueToRepeatAndItsFileBehind) {
    frontend.onLine = [](const std::string& line) {
        if (line.rfind("Range: 2744-", 0) == 0) Computation.workSignals.fetch_or(StopRequested);
    };
    const auto lines = Run("ADD=3,12,30,2,3");
    frontend.onLine = nullptr;
    EXPECT_EQ(Count(lines, "(3,2) 15 done"), 0);
    EXPECT_EQ(GetWorkLine(0), std::optional<std::string>("ADD=3,14,30,2,3"));
    // Version, k, t, the value, seconds, then the value's low end in 16 bytes.
    std::string expected;
    for (int32_t field : {5, 3, 2, 14, 0, 14 * 14 * 14, 0, 0, 0}) platform::PutLittleEndian32(&expected, field);
    EXPECT_EQ(Read("A3-2"), expected);

    // Run to its end, the files go.
    Computation.workSignals = 0;
    WorkItem item;
    ASSERT_EQ(ParseWorkItem(0, item), WorkAdd);
    RunAvlComputation(item);
    EXPECT_EQ(CountWorkItems(), 0);
    EXPECT_FALSE(FileExists(dir.File("A3-2")));
    EXPECT_FALSE(FileExists(dir.File("A3-2.BAK")));
}

TEST_F(AvlTest, ErrorsEndTheLineThroughTheComputationThread) {
    struct Case {
        std::string line, error;
    };
    const Case cases[] = {
        {"ADD=14,600,602,2,1", "Internal error 300 on 14,600,602,2"},        // a table power
        {"ADD=8,65535,65536,2,1", "Internal error 300 on 8,65535,65536,2"},  // (c+1)^k
    };
    RegisterSearch(WorkAdd, RunAvlComputation);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Write("WORKSUM.INI", c.line + "\r\n");
        const size_t before = frontend.Lines().size();
        StartComputation();
        ASSERT_TRUE(WaitFor([] { return Computation.computeActive == 0; }));
        JoinComputationThreads();
        const auto all = frontend.Lines();
        const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        const auto at = std::find(lines.begin(), lines.end(), c.error);
        ASSERT_NE(at, lines.end());
        ASSERT_NE(at + 1, lines.end());
        EXPECT_EQ(*(at + 1), Format("Please send file A%d-2 to %s", std::stoi(c.line.substr(4)), ContactAddress));
        EXPECT_EQ(CountWorkItems(), 0);
        EXPECT_EQ(Search.powers, nullptr);
        EXPECT_EQ(Avl.tree.nodes, nullptr);
    }
    RegisterSearch(WorkAdd, nullptr);
}

TEST_F(AvlTest, APoolLargerThanTheMachineRunsSmallerWithTheSameResults) {
    // 2^31 - 1 megabytes: more than any machine, and more nodes than a pool
    // can number. The line runs with what can be had, says so, and finds
    // what a small pool finds.
    const auto small = Run("ADD=3,12,13,2,1");
    ResetLineFiles();
    frontend.lines.clear();
    const std::string line = "ADD=3,12,13,2,2147483647";
    const auto lines = Run(line);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("The AVL computation asked for 2147483647 megabytes; it runs with ", 0), 0u) << lines[0];
    EXPECT_NE(Read("SOLUTION.TXT").find("asked for 2147483647 megabytes; it runs with "), std::string::npos);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), small);
    EXPECT_EQ(Computation.searchError, 0);
    EXPECT_EQ(CountWorkItems(), 0);
    EXPECT_EQ(Search.powers, nullptr);
    EXPECT_EQ(Avl.tree.nodes, nullptr);
}

}  // namespace
}  // namespace isopow::test
