// The fast computation and the prime search against plain enumeration, value
// by value, with and without their options; the budget against a greedy walk
// written out by hand; and a prime search at a value that is no prime.
#include <cmath>
#include <regex>

#include "search/driver.h"
#include "tests/search/bruteforce.h"

namespace isopow::test {
namespace {

struct Options {
    int hidden = 0, distinct = 0, consecutive = 0, oneIsPrime = 1, depthSetting = 0;
};

class FastPrimeTest : public CoreTest {
protected:
    // Runs one line to its end with the given settings; the identities
    // reported per current value.
    std::map<int, std::vector<Identity>> RunLine(const std::string& line, int type, Options o,
                                                 const std::string& label) {
        frontend.lines.clear();
        ResetOutput();
        Hidden = o.hidden;
        Distinct = o.distinct;
        Consecutive = o.consecutive;
        Oneisprime = o.oneIsPrime;
        Depth = o.depthSetting;
        Write("WORKSUM.INI", line + "\r\n");
        WorkItem item;
        EXPECT_EQ(ParseWorkItem(0, item), type) << label;
        const int rc = type == WorkSum    ? RunGeneralComputation(item)
                       : type == WorkFast ? RunFastComputation(item)
                                          : RunPrimeSearch(item);
        EXPECT_EQ(rc, 0) << label;
        EXPECT_EQ(Read("WORKSUM.INI"), "") << label;
        for (const auto& l : frontend.Lines()) EXPECT_EQ(l.find("Internal error"), std::string::npos) << label << l;
        return ReportedByCurrent(frontend.Lines());
    }

    static std::vector<Identity> At(const std::map<int, std::vector<Identity>>& found, int current) {
        auto it = found.find(current);
        return it == found.end() ? std::vector<Identity>{} : it->second;
    }
};

// The bases up to the largest right term any value of [.., to) can need.
int TopBase(int to, int m, int k) { return static_cast<int>(std::ceil(to * std::pow(m, 1.0 / k))) + 1; }

TEST_F(FastPrimeTest, EveryValueFindsWhatPlainEnumerationFinds) {
    struct Case {
        bool prime;
        int k, m, n, from, to;
        Options o;
    };
    const Case cases[] = {
        // The fast computation without budget and options.
        {false, 2, 1, 3, 2, 30, {}},
        {false, 3, 1, 3, 2, 30, {}},
        {false, 3, 2, 3, 2, 20, {}},
        {false, 4, 2, 2, 2, 40, {}},
        {false, 4, 2, 4, 2, 10, {}},
        {false, 5, 3, 3, 2, 12, {}},
        {false, 3, 3, 2, 2, 16, {}},
        // Its options one by one and together.
        {false, 3, 2, 2, 2, 20, {.hidden = 1}},
        {false, 2, 1, 4, 2, 25, {.distinct = 1}},
        {false, 3, 2, 4, 2, 12, {.distinct = 1}},
        {false, 2, 1, 5, 2, 30, {.consecutive = 1}},
        {false, 3, 2, 4, 2, 20, {.consecutive = 1}},
        {false, 2, 1, 5, 2, 40, {.distinct = 1, .consecutive = 1}},
        {false, 2, 2, 4, 2, 20, {.hidden = 1, .distinct = 1, .consecutive = 1}},
        // The prime search, 1 a prime or not.
        {true, 2, 1, 3, 2, 60, {}},
        {true, 2, 1, 4, 2, 40, {.oneIsPrime = 0}},
        {true, 3, 1, 4, 2, 40, {}},
        {true, 3, 2, 3, 2, 30, {}},
        {true, 4, 2, 4, 2, 20, {}},
        {true, 2, 2, 3, 2, 30, {.oneIsPrime = 0}},
        {true, 5, 3, 3, 2, 14, {}},
        {true, 2, 1, 5, 2, 40, {.consecutive = 1}},
        {true, 2, 2, 5, 2, 30, {.consecutive = 1, .oneIsPrime = 0}},
        {true, 2, 1, 5, 2, 40, {.distinct = 1, .consecutive = 1}},
        {true, 3, 2, 3, 2, 30, {.hidden = 1, .distinct = 1}},
    };
    size_t identities = 0, withOne = 0;
    for (const auto& c : cases) {
        const std::string label =
            Format("%s (%d,%d,%d) %d..%d hidden %d distinct %d consecutive %d one %d", c.prime ? "PRIME" : "FAST", c.k,
                   c.m, c.n, c.from, c.to, c.o.hidden, c.o.distinct, c.o.consecutive, c.o.oneIsPrime);
        const auto found =
            RunLine(SearchLine(c.prime ? "PRIME" : "FAST", c.k, c.from, c.to, c.m, c.n, ModeExact, c.from, 0),
                    c.prime ? WorkPrime : WorkFast, c.o, label);
        const int top = TopBase(c.to, c.m, c.k);
        const std::vector<int> bases = c.prime ? PrimeBases(top, c.o.oneIsPrime != 0) : AllBases(top);
        const TableOptions options{c.o.hidden != 0, c.o.distinct != 0, c.o.consecutive != 0};
        for (int current = c.from; current < c.to; ++current) {
            const auto expected = TableOracle(c.k, c.m, c.n, current, bases, options);
            identities += expected.size();
            for (const auto& id : expected)
                withOne +=
                    std::count(id.left.begin(), id.left.end(), 1) + std::count(id.right.begin(), id.right.end(), 1);
            EXPECT_EQ(At(found, current), expected) << label << " at " << current;
        }
        for (const auto& [current, ids] : found) EXPECT_TRUE(current >= c.from && current < c.to) << label;
    }
    EXPECT_GT(identities, 200u);  // the ranges hold identities to compare
    EXPECT_GT(withOne, 10u);      // and some of them use 1
}

// Without a budget and options the fast computation finds what the general
// computation's unfiltered kernels find (odd powers use no filter; with
// m = 1 the one-left-term search).
TEST_F(FastPrimeTest, WithoutOptionsFastFindsWhatTheGeneralComputationFinds) {
    struct Case {
        int k, m, n, from, to;
    };
    const Case cases[] = {{3, 1, 3, 2, 40}, {3, 1, 4, 2, 20}, {3, 2, 3, 2, 25}, {5, 2, 3, 2, 15}, {3, 3, 3, 2, 14}};
    size_t identities = 0;
    for (const auto& c : cases) {
        const std::string label = Format("(%d,%d,%d) %d..%d", c.k, c.m, c.n, c.from, c.to);
        const auto fast =
            RunLine(SearchLine("FAST", c.k, c.from, c.to, c.m, c.n, ModeExact, c.from, 0), WorkFast, {}, label);
        const auto general = RunLine(SumLine(SumItem(c.k, c.from, c.to, c.m, c.n, ModeExact)), WorkSum, {}, label);
        EXPECT_EQ(fast, general) << label;
        for (const auto& [current, ids] : fast) identities += ids.size();
    }
    EXPECT_GT(identities, 30u);
}

// The budget D = 1 with the setting Depth 0: below the first right level
// each level takes its first fitting candidate only (a candidate that
// empties the remainder is reported and the level goes on), so each first
// level choice follows one greedy path.
std::vector<Identity> GreedyPaths(int k, int m, int n, int current) {
    std::vector<Identity> out;
    ForEachLeft(AllBases(current), current, m, [&](const std::vector<int>& left) {
        auto isLeft = [&](int y) { return std::find(left.begin(), left.end(), y) != left.end(); };
        const Wide sum = SumOf(left, k);
        std::vector<int> right;
        std::function<void(int, int, Wide)> greedy = [&](int j, int start, Wide rest) {
            for (int y = start; y >= 1; --y) {
                const Wide p = PowerOf(y, k);
                if (j == n) {
                    if (p == rest)
                        out.push_back({left, [&] {
                                           auto r = right;
                                           r.push_back(y);
                                           return r;
                                       }()});
                    if (p <= rest) return;
                    continue;
                }
                if (p < rest / static_cast<Wide>(n + 1 - j)) return;
                if (p > rest || isLeft(y)) continue;
                right.push_back(y);
                if (p == rest) {
                    out.push_back({left, right});
                    right.pop_back();
                    continue;
                }
                greedy(j + 1, y, rest - p);
                right.pop_back();
                if (j >= 2) return;
            }
        };
        int top = 1;
        while (PowerOf(top + 1, k) <= sum) ++top;
        greedy(1, top, sum);
    });
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(FastPrimeTest, BudgetOfOneFollowsOneGreedyPathPerFirstLevelChoice) {
    struct Case {
        int k, m, n, from, to;
    };
    const Case cases[] = {{2, 1, 3, 2, 40}, {2, 1, 4, 2, 30}, {2, 2, 4, 2, 16}, {3, 1, 4, 2, 30}, {3, 2, 5, 2, 12}};
    size_t identities = 0, pruned = 0;
    for (const auto& c : cases) {
        const std::string label = Format("(%d,%d,%d) %d..%d", c.k, c.m, c.n, c.from, c.to);
        const auto found =
            RunLine(SearchLine("FAST", c.k, c.from, c.to, c.m, c.n, ModeExact, c.from, 1), WorkFast, {}, label);
        for (int current = c.from; current < c.to; ++current) {
            const auto expected = GreedyPaths(c.k, c.m, c.n, current);
            identities += expected.size();
            pruned += TableOracle(c.k, c.m, c.n, current, AllBases(TopBase(c.to, c.m, c.k))).size() - expected.size();
            EXPECT_EQ(At(found, current), expected) << label << " at " << current;
        }
    }
    EXPECT_GT(identities, 50u);
    EXPECT_GT(pruned, 50u);  // the budget leaves out identities
}

// The budget in general: one counter for the whole search, set to D before
// each first level candidate goes deeper. After a candidate of level j >= 2
// has been searched below, a level below the setting Depth sets it to D
// again; any other level spends one, and on spending the last it returns,
// leaving 1 so that the enclosing levels from Depth on return as well.
std::vector<Identity> BudgetPaths(int k, int m, int n, int current, int d, int depth) {
    std::vector<Identity> out;
    ForEachLeft(AllBases(current), current, m, [&](const std::vector<int>& left) {
        auto isLeft = [&](int y) { return std::find(left.begin(), left.end(), y) != left.end(); };
        const Wide sum = SumOf(left, k);
        std::vector<int> right;
        int counter = d;
        std::function<void(int, int, Wide)> level = [&](int j, int start, Wide rest) {
            for (int y = start; y >= 1; --y) {
                const Wide p = PowerOf(y, k);
                if (j == n) {
                    if (p == rest) {
                        right.push_back(y);
                        out.push_back({left, right});
                        right.pop_back();
                    }
                    if (p <= rest) return;
                    continue;
                }
                if (p < rest / static_cast<Wide>(n + 1 - j)) return;
                if (p > rest || isLeft(y)) continue;
                right.push_back(y);
                if (p == rest) {
                    out.push_back({left, right});
                    right.pop_back();
                    continue;
                }
                if (j == 1) counter = d;
                level(j + 1, y, rest - p);
                right.pop_back();
                if (j == 1) continue;
                if (j < depth) {
                    counter = d;
                } else if (counter != 0 && --counter == 0) {
                    counter = 1;
                    return;
                }
            }
        };
        int top = 1;
        while (PowerOf(top + 1, k) <= sum) ++top;
        level(1, top, sum);
    });
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(FastPrimeTest, BudgetAndDepthSettingLimitTheDeepLevels) {
    struct Case {
        int k, m, n, from, to, d, depth;
    };
    const Case cases[] = {
        {2, 1, 5, 2, 30, 2, 0}, {2, 1, 5, 2, 30, 3, 0}, {2, 1, 5, 2, 30, 1, 3}, {2, 1, 5, 2, 30, 2, 4},
        {2, 1, 6, 2, 20, 2, 3}, {3, 2, 5, 2, 12, 2, 0}, {3, 1, 5, 2, 25, 1, 4}, {2, 2, 5, 2, 14, 3, 3},
    };
    size_t identities = 0, pruned = 0;
    for (const auto& c : cases) {
        const std::string label = Format("(%d,%d,%d) %d..%d D %d Depth %d", c.k, c.m, c.n, c.from, c.to, c.d, c.depth);
        const auto found = RunLine(SearchLine("FAST", c.k, c.from, c.to, c.m, c.n, ModeExact, c.from, c.d), WorkFast,
                                   {.depthSetting = c.depth}, label);
        for (int current = c.from; current < c.to; ++current) {
            const auto expected = BudgetPaths(c.k, c.m, c.n, current, c.d, c.depth);
            identities += expected.size();
            pruned += TableOracle(c.k, c.m, c.n, current, AllBases(TopBase(c.to, c.m, c.k))).size() - expected.size();
            EXPECT_EQ(At(found, current), expected) << label << " at " << current;
        }
    }
    EXPECT_GT(identities, 100u);
    EXPECT_GT(pruned, 100u);
}

// A value that is no prime (or 1 without Oneisprime) is done at once.
TEST_F(FastPrimeTest, PrimeSearchSkipsValuesThatAreNoPrimes) {
    struct Case {
        int k, m, n, current, oneIsPrime;
    };
    const Case cases[] = {
        {3, 1, 3, 9, 1}, {3, 2, 3, 9, 1}, {2, 2, 3, 15, 1}, {2, 2, 3, 15, 0}, {2, 1, 4, 25, 1},
    };
    for (const auto& c : cases) {
        const std::string label = Format("(%d,%d,%d) at %d", c.k, c.m, c.n, c.current);
        // The same value in the fast computation is searched, and 9 has
        // identities there.
        const auto found =
            RunLine(SearchLine("PRIME", c.k, c.current, c.current + 1, c.m, c.n, ModeExact, c.current, 0), WorkPrime,
                    {.oneIsPrime = c.oneIsPrime}, label);
        const auto lines = frontend.Lines();
        ASSERT_EQ(lines.size(), 2u) << label;
        // This search's line puts the limit before "max".
        EXPECT_TRUE(
            std::regex_match(lines[0],
                             std::regex(
                                 Format("Searching \\(%d,%d,%d\\) at %d \\([0-9]+\\.[0-9]{6} bits, [0-9]+ max\\)", c.k,
                                        c.m, c.n, c.current))))
            << label << ": " << lines[0];
        EXPECT_EQ(lines[1], Format("(%d,%d,%d) %d done in 0 seconds", c.k, c.m, c.n, c.current)) << label;
        EXPECT_TRUE(found.empty()) << label;
        {
            const auto fast =
                RunLine(SearchLine("FAST", c.k, c.current, c.current + 1, c.m, c.n, ModeExact, c.current, 0), WorkFast,
                        {}, label);
            EXPECT_FALSE(fast.empty()) << label;
        }
    }
}

}  // namespace
}  // namespace isopow::test
