// MacLean's algorithm against plain enumeration, its greedy split at its
// edges, and the table limit above which it does not run.
#include <regex>

#include "core/contact.h"
#include "search/driver.h"
#include "tests/search/bruteforce.h"

namespace isopow::test {
namespace {

class MacLeanTest : public CoreTest {
protected:
    // Runs the first queue line as a MACLEAN item; the driver's result.
    int RunFirst(const std::string& queue, const std::string& label) {
        frontend.lines.clear();
        ResetOutput();
        Write("WORKSUM.INI", queue);
        WorkItem item;
        EXPECT_EQ(ParseWorkItem(0, item), WorkMacLean) << label;
        return RunMacLean(item);
    }
    // With duration 0 the done line is reported as a result line.
    bool Done(int k, int m, int n, int current) {
        const std::string done = Format("(%d,%d,%d) %d done in 0 seconds S3:", k, m, n, current);
        for (const auto& l : frontend.Lines())
            if (l.rfind(done, 0) == 0) return true;
        return false;
    }
    std::vector<std::string> ResultLines() {
        std::vector<std::string> out;
        for (const auto& l : frontend.Lines())
            if (l.rfind("New result: ", 0) == 0) out.push_back(l.substr(12));
        return out;
    }
};

TEST_F(MacLeanTest, EveryValueFindsWhatPlainEnumerationFinds) {
    struct Case {
        int k, m, n, from, to;
    };
    const Case cases[] = {
        {2, 1, 4, 3, 30}, {2, 1, 7, 3, 16}, {2, 2, 4, 3, 14}, {3, 1, 8, 3, 14}, {3, 2, 6, 3, 10},
        {4, 1, 8, 3, 12}, {4, 2, 9, 3, 8},  {5, 1, 12, 3, 8}, {3, 3, 5, 3, 8},  {6, 1, 40, 3, 6},
    };
    size_t identities = 0, withSplit = 0, withoutSplit = 0;
    for (const auto& c : cases) {
        const std::string label = Format("(%d,%d,%d) %d..%d", c.k, c.m, c.n, c.from, c.to);
        ASSERT_EQ(RunFirst(SearchLine("MACLEAN", c.k, c.from, c.to, c.m, c.n, ModeExact, c.from, 0) + "\r\n", label), 0)
            << label;
        EXPECT_EQ(Read("WORKSUM.INI"), "") << label;
        const auto found = ReportedByCurrent(frontend.Lines());
        for (const auto& [current, ids] : found) EXPECT_TRUE(current >= c.from && current < c.to) << label;
        for (int current = c.from; current < c.to; ++current) {
            const auto expected = MacLeanOracle(c.k, c.m, c.n, current);
            identities += expected.size();
            for (const auto& id : expected) (id.right.back() <= 2 ? withSplit : withoutSplit) += 1;
            auto it = found.find(current);
            EXPECT_EQ(it == found.end() ? std::vector<Identity>{} : it->second, expected) << label << " at " << current;
            EXPECT_TRUE(Done(c.k, c.m, c.n, current)) << label;
        }
    }
    EXPECT_GT(identities, 300u);
    EXPECT_GT(withSplit, 100u);
    EXPECT_GT(withoutSplit, 5u);  // some remainders are 0 before the split
}

// Result lines at the split's edges: 3^4 = 5 * 2^4 + 1 needs six terms;
// remainders of 0 take no 2s and no 1s; with k = 32 a remainder needs 2^32
// for each 2, so no split fits the right terms allowed.
TEST_F(MacLeanTest, SplitEdges) {
    struct Case {
        int k, m, n, current;
        std::vector<std::string> results;
    };
    const Case cases[] = {
        {4, 1, 6, 3, {"(4,1,6) 3=2*5+1"}},
        {4, 1, 7, 3, {"(4,1,6) 3=2*5+1"}},
        {4, 1, 5, 3, {}},
        {2, 1, 2, 5, {"(2,1,2) 5=4+3"}},
        {3, 1, 3, 6, {"(3,1,3) 6=5+4+3"}},
        {2, 1, 1, 3, {}},  // 3^2 = 2 * 2^2 + 1 needs three terms
        // Below 3 nothing is searched: the split alone would give 2^2 = 2^2.
        {2, 1, 5, 2, {}},
        {3, 2, 5, 2, {}},
        {32, 1, 6000, 3, {}},
        {32, 2, 300, 5, {}},
        {32, 1, 300, 9, {}},  // 96 bits and more
        {32, 1, 40, 15, {}},  // 125 bits
    };
    for (const auto& c : cases) {
        const std::string label = Format("(%d,%d,%d) at %d", c.k, c.m, c.n, c.current);
        ASSERT_EQ(RunFirst(SearchLine("MACLEAN", c.k, c.current, c.current + 1, c.m, c.n, ModeExact, c.current, 0) +
                               "\r\n",
                           label),
                  0)
            << label;
        EXPECT_EQ(ResultLines(), c.results) << label;
        ASSERT_FALSE(frontend.Lines().empty()) << label;
        EXPECT_TRUE(std::regex_match(
            frontend.Lines()[0],
            std::regex(Format("Searching MacLean \\(%d,%d,%d\\) at %d \\([0-9]+\\.[0-9]{6} bits, max [0-9]+\\)", c.k,
                              c.m, c.n, c.current))))
            << label << ": " << frontend.Lines()[0];
        EXPECT_EQ(ReportedByCurrent(frontend.Lines())[c.current], MacLeanOracle(c.k, c.m, c.n, c.current)) << label;
        EXPECT_TRUE(Done(c.k, c.m, c.n, c.current)) << label;
        EXPECT_EQ(Read("WORKSUM.INI"), "") << label;
    }
}

// A table of 20000 bases or more is refused before the kernel runs: the
// value's identities are not reported, the line is removed and the next
// one stays. Just below the limit the kernel runs.
TEST_F(MacLeanTest, TableLimitOfTwentyThousandNeverRunsTheKernel) {
    struct Case {
        int k, m, to;
        bool refused;
    };
    // The limit is the largest right base of the range, ceil(to * m^(1/k)),
    // with to at most 6000.
    const Case cases[] = {{2, 16, 5000, true},  {2, 12, 6000, true},  {3, 40, 6000, true},
                          {2, 16, 4999, false}, {2, 11, 6000, false}, {3, 36, 6000, false}};
    for (const auto& c : cases) {
        const std::string label = Format("k %d m %d to %d", c.k, c.m, c.to);
        // The kernel finds identities such as 3^2 + 15 * 1^2 = 4^2 + 2 * 2^2
        // at current 3; the run is stopped once it is on 4.
        frontend.onLine = [](const std::string& line) {
            if (line.rfind("Searching MacLean (", 0) == 0 && line.find(" at 4 ") != std::string::npos)
                Computation.workSignals.fetch_or(StopRequested);
        };
        const std::string line = SearchLine("MACLEAN", c.k, 3, c.to, c.m, 6, ModeExact, 3, 0);
        const int rc = RunFirst(line + "\r\nMACLEAN=4,3,5,1,6\r\n", label);
        frontend.onLine = nullptr;
        Computation.workSignals = 0;
        EXPECT_EQ(rc, 1) << label;
        const std::string refusal = "Cannot compute above with MacLean's method";
        EXPECT_EQ(frontend.HasLine(refusal), c.refused) << label;
        const auto results = ResultLines();
        const std::string internal = Format("Internal error 631 on %d,3,%d,%d,6,2,3,0", c.k, c.to, c.m);
        if (c.refused) {
            EXPECT_TRUE(results.empty()) << label;
            EXPECT_TRUE(frontend.HasLine(internal)) << label;
            EXPECT_TRUE(frontend.HasLine(Format("Please send file M%d-3.%d to %s", c.m, c.k, ContactAddress))) << label;
            EXPECT_NE(Read("SOLUTION.TXT").find(refusal + "\r\n"), std::string::npos) << label;
            EXPECT_EQ(Read("WORKSUM.INI"), "MACLEAN=4,3,5,1,6\r\n") << label;
        } else {
            EXPECT_FALSE(results.empty()) << label;
            EXPECT_FALSE(frontend.HasLine(internal)) << label;
            // Stopped on value 4: the line stays first, at 4.
            EXPECT_EQ(Read("WORKSUM.INI").rfind(SearchLine("MACLEAN", c.k, 4, c.to, c.m, 6, ModeExact, 4, 0), 0), 0u)
                << label;
        }
    }
}

}  // namespace
}  // namespace isopow::test
