#include <gtest/gtest.h>

#include "app/options.h"

namespace isopow::app {
namespace {

TEST(ParseOptions, SeparatesLongOptionsFromTheSwitches) {
    const Options o = ParseOptions({"--console", "-w", "my folder", "/x", "--add", "SUM=5,2,9,2,2"});
    EXPECT_TRUE(o.console);
    EXPECT_EQ(o.switches, "-w \"my folder\" /x");
    ASSERT_TRUE(o.request);
    EXPECT_EQ(o.request->kind, Handover::Add);
    EXPECT_EQ(o.request->text, "SUM=5,2,9,2,2");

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
    EXPECT_EQ(ParseOptions({"--console", "--add"}).error, "isopow: option '--add' requires an argument");
    EXPECT_EQ(ParseOptions({"-z", "/q"}).error, "");  // short switches are never refused
}

TEST(JoinArguments, QuotesFoldersWithBlanksSoThatTheSwitchParserTakesThemWhole) {
    EXPECT_EQ(JoinArguments({}), "");
    EXPECT_EQ(JoinArguments({"/W", "a b", "c"}), "/W \"a b\" c");
    EXPECT_EQ(JoinArguments({"/W\"open quote"}), "/W\"open quote");
    EXPECT_EQ(JoinArguments({"-wa b"}), "-w\"a b\"");
    EXPECT_EQ(ParseWorkingDirectory(JoinArguments({"/x", "-wa  b"})), "a  b");
    EXPECT_EQ(ParseWorkingDirectory(JoinArguments({"-w", "with  two blanks"})), "with  two blanks");
}

}  // namespace
}  // namespace isopow::app
