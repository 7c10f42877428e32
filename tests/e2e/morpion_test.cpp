// The Morpion random games of the command line, run through the program.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "morpion/game.h"
#include "tests/e2e/sandbox.h"

namespace isopow::test {
namespace {

TEST(MorpionRandom, PrintsTheFiguresAndSavesTheBestGame) {
    Sandbox box;
    const std::string path = box.File("best.MOR");
    const std::regex figures(
        "Games: 40\nSeed: 3\nMean lines: ([0-9]+\\.[0-9]{3})\nBest lines: ([0-9]+)\n"
        "Games per second: [0-9]+\nSaved the best game to (.*)\n");
    std::string first;
    // The second pass uses the same seed and the same path, so it also saves over the file left by
    // the first.
    for (int run = 0; run < 2; ++run) {
        const Finished f = RunToEnd(box.Command(Program, {"--morpion-random", "40", "3", "--save", path}));
        ASSERT_EQ(f.code, 0) << f.err;
        EXPECT_EQ(f.err, "");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(f.out, m, figures)) << f.out;
        const double mean = std::stod(m[1]);
        const int best = std::stoi(m[2]);
        EXPECT_EQ(m[3], path);
        EXPECT_GT(mean, 0);
        // A mean cannot pass the largest value, and rounding to three decimals cannot lift it
        // above a whole number; the two are equal when the games all have the same length.
        EXPECT_LE(mean, best);

        const std::string bytes = ReadFile(path);
        EXPECT_EQ(bytes.size() % 3, 0u);
        // Each move takes three bytes and nothing else is stored: a best game of 60 lines makes a
        // file of 180 bytes.
        EXPECT_EQ(bytes.size(), static_cast<size_t>(best) * 3);
        morpion::Game game;
        ASSERT_TRUE(morpion::LoadGame(game, path));
        EXPECT_EQ(game.MoveCount(), best);
        // A random game runs until no move is left, so the loaded position must have none.
        EXPECT_EQ(game.CountLegalMoves(), 0);
        // One seed, one run.
        const std::string figuresOnly = f.out.substr(0, f.out.find("Games per second"));
        // The speed varies between runs and is cut off before comparing; the file's bytes are
        // appended so that one comparison covers both.
        if (run == 0)
            first = figuresOnly + bytes;
        else
            EXPECT_EQ(figuresOnly + bytes, first);
    }
}

TEST(MorpionRandom, RefusesBadArgumentsAndUnwritableFiles) {
    Sandbox box;
    // Code 2 goes with a wrong command line, code 1 with a failed save. A null err marks the case
    // whose message holds the sandbox path and is built in the loop.
    const struct {
        std::vector<std::string> args;
        int code;
        const char* err;
    } cases[] = {
        {{"--morpion-random"},
         2,
         "isopow: option '--morpion-random' requires a number of games: COUNT [SEED] [--save FILE]\n"
         "Try 'isopow --help' for more information.\n"},
        {{"--morpion-random", "3", "seed"},
         2,
         "isopow: --morpion-random: the seed 'seed' is not a number from 0 to 4294967295\n"
         "Try 'isopow --help' for more information.\n"},
        {{"--morpion-random", "3", "1", "--save", box.File("no/folder/x.MOR")}, 1, nullptr},
    };
    for (const auto& c : cases) {
        const Finished f = RunToEnd(box.Command(Program, c.args));
        EXPECT_EQ(f.code, c.code) << c.args.size();
        if (c.err) {
            EXPECT_EQ(f.err, c.err);
            EXPECT_EQ(f.out, "");
        } else {
            EXPECT_EQ(f.err, "isopow: --morpion-random: cannot write '" + c.args[4] + "'\n");
        }
    }
}

}  // namespace
}  // namespace isopow::test
