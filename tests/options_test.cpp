/*
 * Checks how the program's command line is turned into decisions: which front end to run, which
 * request to hand over, which random games to play and which folder to work in. ParseOptions takes
 * the long options out of the argument list into fields of their own and reports a bad one in its
 * error text. The remaining arguments go through JoinArguments into a single switch line, which
 * ParseWorkingDirectory can read again. Quoting links these two: a folder with blanks must come
 * out of the joined line exactly as it went in. Most tests are tables of arguments with the
 * expected result, so a new form usually needs just one more row.
 */
#include <gtest/gtest.h>

#include "app/options.h"

namespace isopow::app {
namespace {

// The display matters only when the console was not asked for.
TEST(ChooseFrontend, ConsoleWhenAskedOrWithoutADisplay) {
    EXPECT_EQ(ChooseFrontend(true, true), FrontendKind::Console);
    EXPECT_EQ(ChooseFrontend(true, false), FrontendKind::Console);
    EXPECT_EQ(ChooseFrontend(false, false), FrontendKind::Console);
    EXPECT_EQ(ChooseFrontend(false, true), FrontendKind::Desktop);
}

// The third argument says whether the window is built in, so both kinds of build can be tested
// from either one. The note is for the single case where the user would otherwise have got a
// window: no console asked for and a display present.
TEST(ChooseFrontend, WithoutTheWindowBuiltInTheConsoleSaysWhereTheWindowWouldOpen) {
    for (const bool console : {false, true})
        for (const bool display : {false, true}) {
            SCOPED_TRACE(std::string(console ? "console asked" : "no console") + (display ? ", display" : ""));
            const FrontendChoice with = ChooseFrontend(console, display, true);
            EXPECT_EQ(with.kind, ChooseFrontend(console, display));
            EXPECT_EQ(with.note, "");
            const FrontendChoice without = ChooseFrontend(console, display, false);
            EXPECT_EQ(without.kind, FrontendKind::Console);
            if (!console && display)
                EXPECT_NE(without.note.find("built without its window"), std::string::npos) << without.note;
            else
                EXPECT_EQ(without.note, "");
        }
}

// Compares with the build's own setting, so the test holds with and without the window.
TEST(ChooseFrontend, TheWindowIsBuiltInAsConfigured) { EXPECT_EQ(GuiAvailable(), ISOPOW_GUI != 0); }

TEST(ParseOptions, SeparatesLongOptionsFromTheSwitches) {
    // The switches keep their order although long options stand between them. The folder with a
    // blank gets quotes, without which the joined line would split it in two.
    const Options o = ParseOptions({"--console", "-w", "my folder", "/x", "--add", "SUM=5,2,9,2,2"});
    EXPECT_TRUE(o.console);
    EXPECT_EQ(o.switches, "-w \"my folder\" /x");
    ASSERT_TRUE(o.request);
    EXPECT_EQ(o.request->kind, Handover::Add);
    EXPECT_EQ(o.request->text, "SUM=5,2,9,2,2");

    // Only the first '=' separates the option from its value, as the work line contains one
    // itself.
    const Options eq = ParseOptions({"--add=RESTA=3,5,6,0", "--status"});
    EXPECT_EQ(eq.request->kind, Handover::Status);  // the last request wins
    EXPECT_EQ(ParseOptions({"--add=RESTA=3,5,6,0"}).request->text, "RESTA=3,5,6,0");
    EXPECT_EQ(ParseOptions({"--stop"}).request->kind, Handover::Stop);
    EXPECT_FALSE(ParseOptions({"/W", "x"}).request);
    EXPECT_TRUE(ParseOptions({"--help"}).help);
    EXPECT_TRUE(ParseOptions({"--version"}).version);
}

TEST(ParseOptions, ReportsWhatItDoesNotKnow) {
    EXPECT_EQ(ParseOptions({"--foo"}).error, "isopow: unrecognized option '--foo'");
    // --add is the last argument, so there is nothing left to take as its value.
    EXPECT_EQ(ParseOptions({"--console", "--add"}).error, "isopow: option '--add' requires an argument");
    EXPECT_EQ(ParseOptions({"-z", "/q"}).error, "");  // short switches are never refused
}

TEST(ParseOptions, AddWorkChecksTheFieldsAsTheDialogsDo) {
    // Each row expects either a work line or an error; the other string is empty. A mode word
    // turns into two numbers, so the seven fields of general give eight: "same" becomes 1,1 and
    // "exact" becomes 2,2. With several bad fields the first is named: in "x y z w v" it is the
    // power 'x'.
    const struct {
        std::vector<std::string> args;
        const char* line;   // the line handed on, or
        const char* error;  // the error
    } cases[] = {
        {{"--add-work", "general", "5", "1", "100", "2", "3", "same", "0"}, "SUM=5,1,100,2,3,1,1,0", ""},
        {{"--add-work", "prime", "3", "2", "1000", "2", "3", "exact", "4"}, "PRIME=3,2,1000,2,3,2,2,4", ""},
        {{"--add-work", "fast", "5", "1", "50", "2", "2", "1", "3"}, "FAST=5,1,50,2,2,1,1,3", ""},
        {{"--add-work", "avl", "4", "100", "200", "3", "64"}, "ADD=4,100,200,3,64", ""},
        {{"--add-work", "scher", "5", "1", "1000", "12"}, "SCHER=5,1,1000,12", ""},
        {{"--add-work", "resta", "23", "1409", "1410", "0", "--console"}, "RESTA=23,1409,1410,0", ""},
        {{"--add-work", "general", "257", "1", "100", "2", "3", "best", "0"},
         "",
         "isopow: --add-work general: Please enter a power between 2 and 256"},
        {{"--add-work", "maclean", "4", "1", "6000", "2", "2", "best", "0"},
         "",
         "isopow: --add-work maclean: Please enter an end range lower than 6000"},
        {{"--add-work", "general", "5", "1", "100", "2", "3", "worst", "0"},
         "",
         "isopow: --add-work general: the mode is not best, same or exact"},
        {{"--add-work", "scher", "5", "1"}, "", "isopow: --add-work scher requires 4 fields"},
        // A field that is not a number, and one field too many, are named.
        {{"--add-work", "avl", "x", "y", "z", "w", "v"}, "", "isopow: --add-work avl: the power 'x' is not a number"},
        {{"--add-work", "general", "five", "1", "100", "2", "3", "same", "0"},
         "",
         "isopow: --add-work general: the power 'five' is not a number"},
        {{"--add-work", "prime", "3", "2", "1000", "2", "3", "exact", "4x"},
         "",
         "isopow: --add-work prime: the depth '4x' is not a number"},
        {{"--add-work", "resta", "23", "1409", "", "0"}, "", "isopow: --add-work resta: the end '' is not a number"},
        {{"--add-work", "avl", "4", "100", "200", "3", "64", "128"},
         "",
         "isopow: --add-work avl: the field '128' is one too many (avl takes 5)"},
        {{"--add-work", "sum"},
         "",
         "isopow: option '--add-work' requires a kind: general, fast, maclean, prime, avl, scher or resta"},
        {{"--add-work"},
         "",
         "isopow: option '--add-work' requires a kind: general, fast, maclean, prime, avl, scher or resta"},
    };
    for (const auto& c : cases) {
        const Options o = ParseOptions(c.args);
        EXPECT_EQ(o.error, c.error) << c.args[1];
        // An empty line marks a row that expects an error, where the request is not looked at.
        if (*c.line) {
            ASSERT_TRUE(o.request);
            EXPECT_EQ(o.request->kind, Handover::Add);
            EXPECT_EQ(o.request->text, c.line);
        }
    }
    // An option after the last field is still read as an option, not as a fifth field of resta.
    EXPECT_TRUE(ParseOptions({"--add-work", "resta", "23", "1409", "1410", "0", "--console"}).console);
}

// The seed and the file are both optional, and either can be given without the other. Count and
// seed are 32-bit numbers: 4294967295 is the largest seed, and 4294967296 must be refused rather
// than wrap round to 0.
TEST(ParseOptions, MorpionRandomTakesCountSeedAndFile) {
    // A missing count, 0, a word and a count too large all get this same message.
    const char* usage = "isopow: option '--morpion-random' requires a number of games: COUNT [SEED] [--save FILE]";
    // The seed is held in 64 bits here because every 32-bit value is a valid seed, which leaves -1
    // free to mean that none was given.
    const struct {
        std::vector<std::string> args;
        uint32_t count;     // the games asked for (0: refused), with
        int64_t seed;       // the seed (-1: none)
        const char* save;   // and the file, or
        const char* error;  // the error
    } cases[] = {
        {{"--morpion-random", "100"}, 100, -1, "", ""},
        {{"--morpion-random", "100000", "1"}, 100000, 1, "", ""},
        {{"--morpion-random", "5", "4294967295", "--save", "best.MOR"}, 5, 4294967295LL, "best.MOR", ""},
        {{"--morpion-random", "5", "--save", "a b.MOR", "--console"}, 5, -1, "a b.MOR", ""},
        {{"--morpion-random"}, 0, -1, "", usage},
        {{"--morpion-random", "0"}, 0, -1, "", usage},
        {{"--morpion-random", "ten"}, 0, -1, "", usage},
        {{"--morpion-random", "4294967296"}, 0, -1, "", usage},
        {{"--morpion-random", "5", "x1"},
         0,
         -1,
         "",
         "isopow: --morpion-random: the seed 'x1' is not a number from 0 to 4294967295"},
        {{"--morpion-random", "5", "4294967296"},
         0,
         -1,
         "",
         "isopow: --morpion-random: the seed '4294967296' is not a number from 0 to 4294967295"},
        {{"--morpion-random", "5", "1", "--save"},
         0,
         -1,
         "",
         "isopow: --morpion-random: option '--save' requires a file name"},
        {{"--save", "x.MOR"}, 0, -1, "", "isopow: unrecognized option '--save'"},
    };
    for (const auto& c : cases) {
        const Options o = ParseOptions(c.args);
        const std::string shown = JoinArguments(c.args);
        EXPECT_EQ(o.error, c.error) << shown;
        // A refused row has no games to compare, only its error.
        if (c.count == 0) continue;
        ASSERT_TRUE(o.morpionRandom) << shown;
        EXPECT_EQ(o.morpionRandom->count, c.count) << shown;
        // Whether a seed was given is checked apart from its value, so a missing seed cannot pass
        // for seed 0.
        EXPECT_EQ(o.morpionRandom->seed.has_value(), c.seed >= 0) << shown;
        if (c.seed >= 0) {
            EXPECT_EQ(*o.morpionRandom->seed, static_cast<uint32_t>(c.seed)) << shown;
        }
        EXPECT_EQ(o.morpionRandom->save, c.save) << shown;
    }
    EXPECT_TRUE(ParseOptions({"--morpion-random", "5", "--save", "a.MOR", "--console"}).console);
    EXPECT_FALSE(ParseOptions({"--console"}).morpionRandom);
}

// Quotes go round the folder and not round the switch: "-wa b" becomes -w"a b". An argument that
// already contains a quote is left as it stands, even if that quote is never closed.
TEST(JoinArguments, QuotesFoldersWithBlanksSoThatTheSwitchParserTakesThemWhole) {
    EXPECT_EQ(JoinArguments({}), "");
    EXPECT_EQ(JoinArguments({"/W", "a b", "c"}), "/W \"a b\" c");
    EXPECT_EQ(JoinArguments({"/W\"open quote"}), "/W\"open quote");
    EXPECT_EQ(JoinArguments({"-wa b"}), "-w\"a b\"");
    // Two blanks in a row must survive, so the reader may not split the line at blanks and join it
    // again.
    EXPECT_EQ(ParseWorkingDirectory(JoinArguments({"/x", "-wa  b"})), "a  b");
    EXPECT_EQ(ParseWorkingDirectory(JoinArguments({"-w", "with  two blanks"})), "with  two blanks");
}

}  // namespace
}  // namespace isopow::app

namespace isopow::app {
namespace {

// The folder may follow in the next argument or be attached to the switch, with or without quotes,
// after - or / and in either letter case. ParseOptions reads it from the separate arguments, so it
// can hold folders that the joined line cannot express.
TEST(WorkingDirectoryArgument, EveryFormOfTheSwitchGivesItsFolder) {
    struct Case {
        std::vector<std::string> args;
        // Empty optional: no switch was found. An empty string is something else: the switch was
        // there without a folder, as in a lone "-w".
        std::optional<std::string> dir;
    };
    // Some rows fix less obvious rules. The last switch wins, so "one" gives way to "/two 2". The
    // argument after -w is the folder even if it looks like an option, as "--console" does. In
    // "/q/w" the switch is found behind another one. After the plain word "stop" it is not read at
    // all.
    const Case cases[] = {
        {{"-w", "/srv/isopow runs"}, "/srv/isopow runs"},
        {{"/W", "/srv/isopow runs"}, "/srv/isopow runs"},
        {{"-w/srv/isopow runs"}, "/srv/isopow runs"},
        {{"/W/srv/isopow runs"}, "/srv/isopow runs"},
        {{"/W\"/srv/isopow runs\""}, "/srv/isopow runs"},
        {{"/W", "a b", "/x"}, "a b"},
        {{"-w\"a b\"", "-q"}, "a b"},
        {{"-w", "/srv/plain"}, "/srv/plain"},
        {{"-w/srv/plain"}, "/srv/plain"},
        {{"-w", "rel dir"}, "rel dir"},
        {{"-wrel dir"}, "rel dir"},
        {{"-W", "rel"}, "rel"},
        {{"-w", "/srv/isopow runs", "/q"}, "/srv/isopow runs"},
        {{"-w", "/srv/isopow runs", "-z", "--console"}, "/srv/isopow runs"},
        {{"--console", "/W", "/srv/a b", "--status"}, "/srv/a b"},
        {{"-w", "-leading dash"}, "-leading dash"},
        {{"-w", "--console"}, "--console"},
        {{"/x", "-w", "one", "/W", "/two 2"}, "/two 2"},
        {{"/q/w", "three"}, "three"},
        {{"-w"}, ""},
        {{"stop", "-w", "/srv/x"}, std::nullopt},
        {{"/x", "-y"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Brackets round each argument show in a failure message where one ends and the next
        // begins, which blanks would hide.
        for (const auto& a : c.args) shown += "[" + a + "]";
        const Options o = ParseOptions(c.args);
        EXPECT_EQ(o.error, "") << shown;
        EXPECT_EQ(o.workingDirectory, c.dir) << shown;
        // The re-joined line reads the same wherever the switch syntax can
        // hold the folder.
        if (c.dir && c.dir->find('"') == std::string::npos && c.dir->rfind("-", 0) != 0) {
            // The second way to the same folder: from the joined line instead of the separate
            // arguments. Both must agree, or the folder would depend on which of the two a caller
            // reads.
            EXPECT_EQ(ParseWorkingDirectory(o.switches), c.dir) << shown << " -> " << o.switches;
        }
    }
}

}  // namespace
}  // namespace isopow::app
