/*
 * Checks the game board: which lines are legal, what drawing one changes, taking back, saving and
 * loading, and random play. Hand-made positions test IsLegal itself, because BruteLegal rests on
 * it and serves as the measure for ForEachLegalMove and CountLegalMoves. ExpectSameGame compares
 * whole games, so a replayed, reloaded or taken-back game has to match in points, line bits, moves
 * and legal lines. Random games are replayed move by move with a second generator of the same
 * seed.
 */
#include "morpion/game.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/support/tempdir.h"

namespace isopow::morpion {
namespace {

using Line = std::tuple<int, int, int>;

// The legal lines found by trying every start point and direction 0..3 with
// IsLegal alone, in the plain loop order.
std::vector<Line> BruteLegal(const Game& g) {
    std::vector<Line> lines;
    // Directions 4 to 7 are left out because they draw the same lines from the other end and would
    // list each twice. The order x, y, d has to stay: the random choice goes by a line's place in
    // it.
    for (int x = 0; x < BoardSize; ++x)
        for (int y = 0; y < BoardSize; ++y)
            for (int d = 0; d < 4; ++d)
                if (g.IsLegal(x, y, d)) lines.emplace_back(x, y, d);
    return lines;
}

std::vector<Line> Listed(const Game& g) {
    std::vector<Line> lines;
    g.ForEachLegalMove([&](int x, int y, int d) { lines.emplace_back(x, y, d); });
    return lines;
}

int OccupiedCount(const Game& g) {
    int n = 0;
    for (int x = 0; x < BoardSize; ++x)
        for (int y = 0; y < BoardSize; ++y) n += g.Occupied(x, y) ? 1 : 0;
    return n;
}

// Same points, bits, moves and legal lines.
void ExpectSameGame(const Game& a, const Game& b) {
    for (int x = 0; x < BoardSize; ++x) {
        for (int y = 0; y < BoardSize; ++y) {
            ASSERT_EQ(a.Occupied(x, y), b.Occupied(x, y)) << x << "," << y;
            ASSERT_EQ(a.LineDirs(x, y), b.LineDirs(x, y)) << x << "," << y;
        }
    }
    // Checked before the loop, so that MoveAt is not asked for a move that b does not have. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(a.MoveCount(), b.MoveCount());
    for (int i = 0; i < a.MoveCount(); ++i) ASSERT_EQ(a.MoveAt(i), b.MoveAt(i)) << i;
    ASSERT_EQ(a.CountLegalMoves(), b.CountLegalMoves());
    ASSERT_EQ(Listed(a), Listed(b));
}

// Plays the first legal line `n` times.
void PlayFirstLegal(Game& g, int n) {
    for (int i = 0; i < n; ++i) {
        const std::vector<Line> legal = Listed(g);
        // Stops before front() would be called on an empty list, so a caller must ask for no more
        // moves than the position allows.
        ASSERT_FALSE(legal.empty());
        const auto [x, y, d] = legal.front();
        g.PlayLine(x, y, d, true);
    }
}

TEST(MorpionGame, InitialCross) {
    const Game g;
    EXPECT_EQ(OccupiedCount(g), 36);
    EXPECT_EQ(g.MoveCount(), 0);
    // The four corners of the arms and the inner corners.
    for (auto [x, y] :
         {std::pair{8, 11}, {8, 14}, {11, 8}, {14, 8}, {17, 11}, {17, 14}, {11, 17}, {14, 17}, {11, 11}, {14, 14}})
        EXPECT_TRUE(g.Occupied(x, y)) << x << "," << y;
    for (auto [x, y] : {std::pair{12, 12}, {13, 13}, {12, 11}, {8, 10}, {10, 12}})
        EXPECT_FALSE(g.Occupied(x, y)) << x << "," << y;
    const std::vector<Line> brute = BruteLegal(g);
    EXPECT_EQ(brute.size(), 28u);
    EXPECT_EQ(g.CountLegalMoves(), static_cast<int>(brute.size()));
    EXPECT_EQ(Listed(g), brute);
}

TEST(MorpionGame, IsLegalRejectsBadArguments) {
    const Game g;
    // (7, 11) direction 4 is legal: the same line shifted or turned off the board is not.
    EXPECT_TRUE(g.IsLegal(7, 11, 4));
    // The cases start off the board, have a direction outside 0 to 7, or run off at the far end:
    // (23, 3) in direction 4 would end at x = 27.
    for (auto [x, y, d] : {Line{-1, 11, 4},
                           {26, 11, 0},
                           {7, 11, 8},
                           {7, 11, -1},
                           {7, -1, 4},
                           {2, 0, 6},
                           {23, 3, 4},
                           {3, 3, 0},
                           {0, 0, 7}})
        EXPECT_FALSE(g.IsLegal(x, y, d)) << x << "," << y << "," << d;
}

// Positions drawn with PlayLine in the empty corner of the board, then
// lines probed.
struct ProbeCase {
    const char* name;
    std::vector<Line> drawn;
    std::vector<std::pair<Line, bool>> probes;
};

TEST(MorpionGame, SameOrientationRules) {
    // Horizontal line (0..4, 2) and vertical ones at columns 3..7, rows 0..4.
    const Line a{0, 2, 4}, v3{3, 0, 2}, v4{4, 0, 2}, v5{5, 0, 2}, v6{6, 0, 2}, v7{7, 0, 2};
    // In the first case row 2 holds points 0 to 7, so the line from 4 to 8 needs one new point and
    // shares only the end (4, 2) with the drawn one. In the second the line from 3 to 7 shares two
    // points with it, which is refused within one orientation. In the third the same points come
    // from vertical lines alone, so that line is legal.
    const ProbeCase cases[] = {
        {"touching end to end", {a, v5, v6, v7}, {{{4, 2, 4}, true}, {{8, 2, 0}, true}}},
        {"sharing two points", {a, v5, v6}, {{{3, 2, 4}, false}, {{7, 2, 0}, false}}},
        {"same points, other orientations", {v3, v4, v5, v6}, {{{3, 2, 4}, true}, {{7, 2, 0}, true}}},
        {"third line through the shared end",
         {a, v5, v6, v7, {4, 2, 4}, {0, 0, 4}, {0, 1, 4}, {0, 3, 4}},
         {{{4, 2, 0}, false}, {{2, 2, 4}, false}, {{4, 0, 2}, true}, {{4, 4, 6}, true}}},
    };
    for (const ProbeCase& c : cases) {
        Game g;
        // PlayLine does not ask whether a line is legal, which lets the cases build up points in
        // an empty corner.
        for (auto [x, y, d] : c.drawn) g.PlayLine(x, y, d, true);
        for (const auto& [line, legal] : c.probes) {
            const auto [x, y, d] = line;
            EXPECT_EQ(g.IsLegal(x, y, d), legal) << c.name << ": " << x << "," << y << "," << d;
        }
        EXPECT_EQ(Listed(g), BruteLegal(g)) << c.name;
        EXPECT_EQ(g.CountLegalMoves(), static_cast<int>(BruteLegal(g).size())) << c.name;
    }
}

TEST(MorpionGame, LinesOfOtherOrientationsCross) {
    Game g;
    // A diagonal from (8, 13) and a vertical from (11, 13) meet at (11, 16),
    // an inner point of both.
    ASSERT_TRUE(g.IsLegal(8, 13, 3));
    g.PlayLine(8, 13, 3, true);
    ASSERT_TRUE(g.IsLegal(11, 13, 2));
    g.PlayLine(11, 13, 2, true);
    // An inner point has a bit for both ways along its line, d and d + 4: 3 and 7 from the
    // diagonal, 2 and 6 from the vertical. The new points (10, 15) and (11, 13) bring the 36 to
    // 38.
    EXPECT_EQ(g.LineDirs(11, 16), (1 << 3) | (1 << 7) | (1 << 2) | (1 << 6));
    EXPECT_EQ(OccupiedCount(g), 38);
}

TEST(MorpionGame, OppositeDirectionDrawsTheSameLine) {
    for (auto [x, y, d] : {Line{8, 11, 4}, {8, 13, 3}, {11, 7, 2}, {12, 8, 1}}) {
        Game forward, backward;
        // Not recorded, because the two moves would differ in start and direction and
        // ExpectSameGame compares moves.
        forward.PlayLine(x, y, d, false);
        backward.PlayLine(x + 4 * StepX[d], y + 4 * StepY[d], (d + 4) % 8, false);
        ExpectSameGame(forward, backward);
        EXPECT_EQ(forward.LineDirs(x, y), 1 << d);
        EXPECT_EQ(OccupiedCount(forward), 37);
    }
}

TEST(MorpionGame, TakeBack) {
    Game g;
    g.TakeBack();
    ExpectSameGame(g, Game());

    PlayFirstLegal(g, 3);
    Game two;
    for (int i = 0; i < 2; ++i) two.PlayLine(g.MoveAt(i).x, g.MoveAt(i).y, g.MoveAt(i).d, true);
    g.TakeBack();
    ExpectSameGame(g, two);
    EXPECT_EQ(g.MoveCount(), 2);
}

TEST(MorpionGame, SaveAndLoadFile) {
    test::TempDir dir;
    Game g;
    PlayFirstLegal(g, 10);
    const std::string path = dir.File("ten.MOR");
    ASSERT_TRUE(SaveGame(g, path));
    const std::string bytes = test::ReadFile(path);
    // Each move takes three bytes, x, y and d, and the file has nothing else: 10 moves give 30.
    EXPECT_EQ(bytes.size(), 30u);
    EXPECT_EQ(bytes, g.SaveBytes());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Game loaded;
    ASSERT_TRUE(LoadGame(loaded, path));
    ExpectSameGame(loaded, g);

    // A shorter game saved over it truncates the file.
    Game short_game;
    PlayFirstLegal(short_game, 2);
    ASSERT_TRUE(SaveGame(short_game, path));
    EXPECT_EQ(test::ReadFile(path).size(), 6u);

    EXPECT_FALSE(SaveGame(g, dir.File("no/such/folder/x.MOR")));
}

TEST(MorpionGame, RefusedLoadsLeaveTheGame) {
    test::TempDir dir;
    Game base;
    PlayFirstLegal(base, 5);
    const std::string good = base.SaveBytes();
    const std::string first = good.substr(0, 3);
    // A record is x, y, d, so \x02\x0b\x00 is (2, 11) in direction 0, whose far end would be x =
    // -2. It is built with its length, since a plain literal would end at the zero byte. \xff has
    // to be refused whether it is read as -1 or as 255.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"31 bytes", good + good + good + std::string(1, '\0')},
        {"x 26", std::string("\x1a\x0b\x04", 3)},
        {"y 26", std::string("\x07\x1a\x04", 3)},
        {"d 8", std::string("\x07\x0b\x08", 3)},
        {"negative x", std::string("\xff\x0b\x04", 3)},
        {"a line drawn twice", good + first},
        {"far end off the board", std::string("\x02\x0b\x00", 3)},
        {"more than 1000 records",
         [&] {
             std::string s;
             for (int i = 0; i < MaxMoves + 1; ++i) s += first;
             return s;
         }()},
    };
    for (const auto& c : cases) {
        Game g;
        // Three moves are on the board first, so a load that cleared the game or applied some
        // records before refusing would show.
        PlayFirstLegal(g, 3);
        const Game before = g;
        EXPECT_FALSE(g.LoadBytes(c.bytes)) << c.name;
        ExpectSameGame(g, before);
        const std::string path = dir.File("bad.MOR");
        test::WriteFile(path, c.bytes);
        EXPECT_FALSE(LoadGame(g, path)) << c.name;
        ExpectSameGame(g, before);
    }
    // The same records accepted: the refusals come from the cases' defects.
    Game g;
    EXPECT_TRUE(g.LoadBytes(good));
    ExpectSameGame(g, base);
    // Loading replaces the game: after five moves, one record gives a move count of 1 and not 6.
    EXPECT_TRUE(g.LoadBytes(std::string("\x07\x0b\x04", 3)));
    EXPECT_EQ(g.MoveCount(), 1);
    EXPECT_TRUE(g.LoadBytes(""));
    ExpectSameGame(g, Game());

    Game missing;
    PlayFirstLegal(missing, 2);
    const Game before = missing;
    EXPECT_FALSE(LoadGame(missing, dir.File("missing.MOR")));
    ExpectSameGame(missing, before);
}

// Random games, replayed move by move against the plain rules: each move was
// the reservoir choice among the legal lines where it stood.
TEST(MorpionGame, RandomGamesFollowTheRules) {
    constexpr int games = 200;
    for (uint32_t seed = 1; seed <= games; ++seed) {
        Game g;
        Random random(seed);
        g.PlayRandomGame(random);
        ASSERT_GT(g.MoveCount(), 0);
        EXPECT_EQ(g.CountLegalMoves(), 0) << seed;

        Game replay, mirrored;  // mirrored: each line drawn from its other end
        Random choices(seed);
        for (int i = 0; i < g.MoveCount(); ++i) {
            const std::vector<Line> legal = BruteLegal(replay);
            ASSERT_EQ(replay.CountLegalMoves(), static_cast<int>(legal.size())) << seed << " move " << i;
            ASSERT_EQ(Listed(replay), legal) << seed << " move " << i;
            // Line k (from 0) takes over when the next number is a multiple of k + 1, so the last
            // such line wins. The first position with its 28 legal lines uses up 27 numbers; one
            // more or less would put choices out of step for the rest of the game.
            size_t chosen = 0;
            for (size_t k = 1; k < legal.size(); ++k)
                if (choices.Next() % static_cast<int>(k + 1) == 0) chosen = k;
            const Move m = g.MoveAt(i);
            ASSERT_EQ(Line(m.x, m.y, m.d), legal[chosen]) << seed << " move " << i;
            ASSERT_TRUE(replay.IsLegal(m.x, m.y, m.d));
            replay.PlayLine(m.x, m.y, m.d, true);
            ASSERT_EQ(OccupiedCount(replay), 36 + i + 1);
            mirrored.PlayLine(m.x + 4 * StepX[m.d], m.y + 4 * StepY[m.d], (m.d + 4) % 8, true);
            // Only the legal lines are compared here, as the recorded moves of mirrored differ in
            // start and direction.
            ASSERT_EQ(Listed(mirrored), BruteLegal(replay)) << seed << " move " << i;
            ASSERT_EQ(mirrored.CountLegalMoves(), replay.CountLegalMoves()) << seed << " move " << i;
        }
        EXPECT_TRUE(BruteLegal(replay).empty()) << seed;
        ExpectSameGame(replay, g);

        Game loaded;
        ASSERT_TRUE(loaded.LoadBytes(g.SaveBytes())) << seed;
        ExpectSameGame(loaded, g);

        Game again;
        Random same(seed);
        again.PlayRandomGame(same);
        ASSERT_EQ(again.SaveBytes(), g.SaveBytes()) << seed;
    }
}

TEST(MorpionGame, RandomGameGoesOnFromThePosition) {
    Game g;
    PlayFirstLegal(g, 4);
    const std::string start = g.SaveBytes();
    Random random(7);
    g.PlayRandomGame(random);
    EXPECT_GT(g.MoveCount(), 4);
    // Records are saved in order of play, so the bytes of the first four moves stay in front.
    EXPECT_EQ(g.SaveBytes().substr(0, start.size()), start);
    EXPECT_EQ(g.CountLegalMoves(), 0);
}

TEST(MorpionGame, TheWindowsGame) {
    Game& g = TheGame();
    EXPECT_EQ(&g, &TheGame());
    PlayFirstLegal(g, 2);
    // g refers to the one shared game, so without the reset its two moves would stay for whatever
    // uses TheGame next.
    ResetGame();
    ExpectSameGame(TheGame(), Game());
    EXPECT_EQ(&GameRandom(), &GameRandom());
}

}  // namespace
}  // namespace isopow::morpion
