// Random games from positions with many legal lines, in every way of
// keeping them (RandomGameWay): from more lines than the sorted list takes
// on, and through moves that fill the list, the games are still the
// reservoir choices of the plain rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

#include "morpion/game.h"

namespace isopow::morpion {
namespace {

using Line = std::tuple<int, int, int>;

std::vector<Line> BruteLegal(const Game& g) {
    std::vector<Line> lines;
    for (int x = 0; x < BoardSize; ++x)
        for (int y = 0; y < BoardSize; ++y)
            for (int d = 0; d < 4; ++d)
                if (g.IsLegal(x, y, d)) lines.emplace_back(x, y, d);
    return lines;
}

// The game from g by the plain rules: the legal lines found by IsLegal,
// the i-th taken when random.Next() % i == 0. `most`: the most legal lines
// there were.
Game PlayedByTheRules(Game g, Random& random, int& most) {
    most = 0;
    for (std::vector<Line> legal = BruteLegal(g); !legal.empty() && g.MoveCount() < MaxMoves; legal = BruteLegal(g)) {
        if (static_cast<int>(legal.size()) > most) most = static_cast<int>(legal.size());
        size_t chosen = 0;
        for (size_t i = 1; i < legal.size(); ++i)
            if (random.Next() % static_cast<int>(i + 1) == 0) chosen = i;
        const auto [x, y, d] = legal[chosen];
        g.PlayLine(x, y, d, true);
    }
    return g;
}

// Positions from the cross with lines drawn anywhere, legal or not (not
// recorded), by a fixed generator; and one with hundreds of legal lines:
// rows of five points with a gap in every fifth column.
std::vector<Game> Positions() {
    std::vector<Game> positions;
    uint32_t s = 12345;
    const auto next = [&s](int m) {
        s = s * 1103515245u + 12345u;
        return static_cast<int>((s >> 16) % m);
    };
    for (int i = 0; i < 60; ++i) {
        Game g;
        const int lines = 3 + next(10);
        for (int j = 0; j < lines; ++j) {
            const int d = next(4), x = next(26), y = next(26);
            const int ex = x + 4 * StepX[d], ey = y + 4 * StepY[d];
            if (ex >= 0 && ex < BoardSize && ey >= 0 && ey < BoardSize) g.PlayLine(x, y, d, false);
        }
        if (g.CountLegalMoves() >= 30) positions.push_back(g);
    }
    Game rows;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x + 4 < BoardSize; x += 5) rows.PlayLine(x, y, 2, false);
    positions.push_back(rows);
    return positions;
}

TEST(MorpionCrowded, GamesFromManyLinesFollowTheRules) {
    const std::vector<Game> positions = Positions();
    // The cases reach what they are for: a start with more lines than the
    // list takes on (40), and a game that passes the list's 48 lines from
    // fewer.
    bool manyAtStart = false, filled = false;
    int checked = 0;
    for (size_t p = 0; p < positions.size(); ++p) {
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            Random rules(seed);
            int most = 0;
            const Game expected = PlayedByTheRules(positions[p], rules, most);
            const int start = positions[p].CountLegalMoves();
            manyAtStart |= start > 40;
            const bool fills = start <= 40 && most > 48;
            filled |= fills;
            // Every seed of the few positions that go past the list, a few
            // seeds of the others.
            if (!fills && seed > 2 && start <= 40) continue;
            ++checked;
            for (const RandomGameWay way :
                 {RandomGameWay::Fastest, RandomGameWay::ListAvx2, RandomGameWay::List, RandomGameWay::Bits}) {
                if (!RandomGameWayAvailable(way)) continue;
                SCOPED_TRACE(testing::Message()
                             << "position " << p << ", seed " << seed << ", way " << static_cast<int>(way));
                SetRandomGameWay(way);
                Game g = positions[p];
                Random random(seed);
                g.PlayRandomGame(random);
                SetRandomGameWay(RandomGameWay::Fastest);
                ASSERT_EQ(g.SaveBytes(), expected.SaveBytes());
                ASSERT_EQ(g.CountLegalMoves(), 0);
                ASSERT_EQ(random.State(), rules.State());
                for (int x = 0; x < BoardSize; ++x)
                    for (int y = 0; y < BoardSize; ++y) {
                        ASSERT_EQ(g.Occupied(x, y), expected.Occupied(x, y));
                        ASSERT_EQ(g.LineDirs(x, y), expected.LineDirs(x, y));
                    }
            }
        }
    }
    EXPECT_TRUE(manyAtStart);
    EXPECT_TRUE(filled);
    EXPECT_GT(checked, 20);
}

}  // namespace
}  // namespace isopow::morpion
