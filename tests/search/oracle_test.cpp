// Every row of the general computation against plain enumeration: for each
// current value, the primitive identities with exactly n right terms that
// share no term between the sides are found, and nothing false is reported.
// Sums below 2^64 run on the kernels of 2 words.
#include <numeric>

#include "tests/search/sumsupport.h"

namespace isopow::test {
namespace {

using Wide = unsigned __int128;

Wide PowerOf(int base, int k) {
    Wide p = 1;
    for (int i = 0; i < k; ++i) p *= static_cast<Wide>(base);
    return p;
}

bool Degenerate(const Identity& id) {
    for (int x : id.left)
        for (int y : id.right)
            if (x == y) return true;
    return false;
}

bool Primitive(const Identity& id) {
    int g = 0;
    for (int x : id.left) g = std::gcd(g, x);
    for (int y : id.right) g = std::gcd(g, y);
    return g == 1;
}

bool Holds(const Identity& id, int k) {
    Wide l = 0, r = 0;
    for (int x : id.left) l += PowerOf(x, k);
    for (int y : id.right) r += PowerOf(y, k);
    return l == r;
}

// Right sides of exactly `count` terms, non-increasing from `max`, summing
// to `rest`.
void RightSides(int k, Wide rest, int max, int count, std::vector<int>& right, const std::vector<int>& left,
                std::set<Identity>& out) {
    if (count == 0) {
        if (rest == 0) out.insert({left, right});
        return;
    }
    for (int y = max; y >= 1; --y) {
        const Wide p = PowerOf(y, k);
        if (p > rest) continue;
        if (p * static_cast<Wide>(count) < rest) break;
        right.push_back(y);
        RightSides(k, rest - p, y, count - 1, right, left, out);
        right.pop_back();
    }
}

void LeftSides(int k, int m, int n, int max, std::vector<int>& left, std::set<Identity>& out) {
    if (static_cast<int>(left.size()) == m) {
        Wide sum = 0;
        for (int x : left) sum += PowerOf(x, k);
        int top = 1;
        while (PowerOf(top + 1, k) <= sum) ++top;
        std::vector<int> right;
        RightSides(k, sum, top, n, right, left, out);
        return;
    }
    for (int x = max; x >= 1; --x) {
        left.push_back(x);
        LeftSides(k, m, n, x, left, out);
        left.pop_back();
    }
}

std::set<Identity> Oracle(int k, int m, int n, int current) {
    std::set<Identity> all, kept;
    std::vector<int> left = {current};
    LeftSides(k, m, n, current, left, all);
    for (const auto& id : all)
        if (Primitive(id) && !Degenerate(id)) kept.insert(id);
    return kept;
}

class OracleTest : public CoreTest {};

TEST_F(OracleTest, EveryRowFindsWhatPlainEnumerationFinds) {
    struct Case {
        int k, m, n, to, from = 2;
    };
    const Case cases[] = {
        {2, 1, 2, 70},
        {3, 1, 2, 40},
        {3, 1, 3, 50},
        {3, 1, 4, 30},
        {3, 2, 2, 40},
        {3, 2, 3, 25},
        {3, 3, 3, 16},
        {3, 2, 4, 12},
        {4, 1, 3, 40},
        {4, 2, 2, 40},
        {4, 2, 3, 25},
        {4, 3, 3, 14},
        {4, 2, 4, 11},
        {4, 4, 4, 8},
        {5, 1, 4, 25},
        {5, 2, 3, 18},
        {5, 3, 3, 12},
        {6, 1, 3, 20},
        {6, 2, 2, 25},
        {6, 3, 3, 24},
        {6, 4, 4, 7},
        // A right term whose quotient after a division step is a left term:
        // 41+3 = 40+21+15+12, 81+7 = 79+40+35+14, 9+3 = 8+6+5+5,
        // 6+1+1 = 5+5+2+2+2.
        {4, 2, 4, 42},
        {4, 2, 4, 82, 81},
        {4, 2, 5, 10},
        {4, 3, 5, 7},
        // Identities of n terms past a shorter one at the same level:
        // 25 = 16+15+12 past 25 = 20+15, 33+32+6 = 40+17+2.
        {2, 1, 3, 30},
        {3, 3, 3, 34, 30},
        // Exact with fewer right than left terms.
        {2, 3, 2, 16},
        {3, 3, 2, 20},
        // Sums passing 2^64 within the range: the kernels of 2 words up to
        // there, those of 3 words from there on (16^16 = 2^64).
        {16, 1, 2, 20, 13},
        {16, 1, 3, 19, 14},
        {16, 2, 2, 18, 12},
        {16, 2, 3, 17, 13},
    };
    size_t identities = 0;
    for (const auto& c : cases) {
        const std::string label = Format("(%d,%d,%d) from %d to %d", c.k, c.m, c.n, c.from, c.to);
        ResetOutput();
        frontend.lines.clear();
        const WorkItem item = SumItem(c.k, c.from, c.to, c.m, c.n, ModeExact);
        Write("WORKSUM.INI", SumLine(item) + "\r\n");
        WorkItem parsed;
        ASSERT_EQ(ParseWorkItem(0, parsed), WorkSum) << label;
        ASSERT_EQ(RunGeneralComputation(parsed), 0) << label << ": " << frontend.Lines()[frontend.Lines().size() - 2];
        const auto found = ResultsByCurrent(frontend.Lines());
        for (int current = c.from; current < c.to; ++current) {
            std::set<Identity> reported;
            auto it = found.find(current);
            if (it != found.end()) {
                for (const auto& id : it->second) {
                    EXPECT_TRUE(Holds(id, c.k)) << label << " at " << current << ": " << id;
                    EXPECT_EQ(id.left.front(), current) << label << ": " << id;
                    if (static_cast<int>(id.right.size()) == c.n && Primitive(id) && !Degenerate(id))
                        reported.insert(id);
                }
            }
            const std::set<Identity> expected = Oracle(c.k, c.m, c.n, current);
            identities += expected.size();
            EXPECT_EQ(reported, expected) << label << " at " << current;
        }
    }
    EXPECT_GT(identities, 20u);  // the ranges hold identities to compare
}

}  // namespace
}  // namespace isopow::test
