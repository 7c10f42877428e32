#include <sys/stat.h>

#include <ctime>
#include <regex>

#include "core/crc32.h"
#include "core/format.h"
#include "core/linefile.h"
#include "core/output.h"
#include "tests/support/corefixture.h"

namespace isopow::test {
namespace {

using OutputTest = CoreTest;

TEST(Crc32, MatchesTheResultStamp) {
    EXPECT_EQ(Crc32("abc"), 0xCA6598D0u);
    EXPECT_EQ(Crc32(""), 0u);
    // Start value 0 and no final inversion: not the CRC-32 of file formats
    // (which gives 352441C2 for "abc").
    EXPECT_NE(Crc32("abc"), 0x352441C2u);
    EXPECT_EQ(Crc32Table[1], 0x77073096u);
}

TEST_F(OutputTest, PartialLinesJoinAndCompletedLinesScroll) {
    PrintText("first ");
    EXPECT_TRUE(frontend.Lines().empty());
    EXPECT_EQ(OutputLine(0), "first ");
    PrintText("half\nsecond\nthird");
    EXPECT_EQ(frontend.Lines(), (std::vector<std::string>{"first half", "second"}));
    EXPECT_EQ(OutputLine(1), "second");
    EXPECT_EQ(OutputLine(2), "first half");
    EXPECT_EQ(OutputLine(0), "third");
}

TEST_F(OutputTest, OverwriteReplacesTheNewestLineOnce) {
    PrintText("progress 1\n");
    OverwriteLastLine = 1;
    PrintText("progress 2\n");
    EXPECT_EQ(OverwriteLastLine, 0);
    OverwriteLastLine = 1;
    PrintText("progress 3 longer\nand again\n");  // both lines land on line 1
    PrintText("after\n");
    EXPECT_EQ(OutputLine(1), "after");
    EXPECT_EQ(OutputLine(2), "and again");
    EXPECT_EQ(OutputLine(3), "");
    EXPECT_EQ(frontend.Lines(),
              (std::vector<std::string>{"progress 1", "~progress 2", "~progress 3 longer", "~and again", "after"}));
}

TEST_F(OutputTest, StoreKeeps47CompletedLinesOf127Characters) {
    for (int i = 1; i <= 48; ++i) PrintText(std::string("line ") + std::to_string(i) + "\n");
    EXPECT_EQ(OutputLine(1), "line 48");
    EXPECT_EQ(OutputLine(47), "line 2");
    PrintText(std::string(200, 'z') + "\n");
    EXPECT_EQ(OutputLine(1), std::string(127, 'z'));
}

TEST_F(OutputTest, NothingIsPrintedWhileShuttingDownButResultsAreStillWritten) {
    ShuttingDown = 1;
    PrintAndLog("late\n");
    ShuttingDown = 0;
    EXPECT_TRUE(frontend.Lines().empty());
    EXPECT_NE(Read("SOLUTION.TXT").find("late\r\n"), std::string::npos);
}

TEST_F(OutputTest, DateStampsComeFirstAndAfterFiveQuietMinutes) {
    AppendToResults("one\n");
    AppendToResults("two\n");
    const std::string text = Read("SOLUTION.TXT");
    const std::regex stamp(R"(^\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 123][0-9] \d\d:\d\d:\d\d \d{4}\]\r\none\r\ntwo\r\n$)");
    EXPECT_TRUE(std::regex_match(text, stamp)) << text;

    SetLastStampTimeForTest(std::time(nullptr) - 299);
    AppendToResults("three\n");
    EXPECT_EQ(Read("SOLUTION.TXT").size(), text.size() + 7);
    SetLastStampTimeForTest(std::time(nullptr) - 302);
    AppendToResults("four\n");
    const std::string after = Read("SOLUTION.TXT").substr(text.size() + 7);
    EXPECT_EQ(after.size(), 27u + 1 + 6);  // "[...]" CR LF, then "four" CR LF
    EXPECT_EQ(after.front(), '[');
}

TEST_F(OutputTest, ResultLineCarriesStampUserAndMail) {
    UserName.Set("user1");
    ReportResult("abc");
    EXPECT_EQ(frontend.Lines(), std::vector<std::string>{"abc S3:CA6598D0 user1"});
    UserEmailAddr.Set("u@example.org");
    EXPECT_EQ(ResultLine("abc"), "abc S3:CA6598D0 user1, u@example.org\n");
    EXPECT_NE(Read("SOLUTION.TXT").find("abc S3:CA6598D0 user1\r\n"), std::string::npos);
}

TEST_F(OutputTest, ResultsAreQueuedOnlyInTheNetworkModes) {
    for (int mode : {0, 1, 2, 3, -1}) {
        DIALUP = mode;
        ReportResult(std::string("r") + std::to_string(mode));
    }
    DIALUP = 0;
    EXPECT_EQ(GetLineFile("LOG.TXT")->Lines(), (std::vector<std::string>{"r1 S3:" + Format("%08X", Crc32("r1")) + " ",
                                                                        "r2 S3:" + Format("%08X", Crc32("r2")) + " "}));
}

TEST_F(OutputTest, ResultsFileThatCannotBeOpenedIsReportedInTheWindow) {
    ASSERT_EQ(::mkdir(dir.File("SOLUTION.TXT").c_str(), 0700), 0);
    DIALUP = 2;
    ReportResult("abc");
    DIALUP = 0;
    EXPECT_TRUE(frontend.HasLine("Error opening the results file."));
    EXPECT_EQ(GetLineFile("LOG.TXT")->Count(), 1);  // still queued for sending
}

TEST_F(OutputTest, TitleAndTrayFollowTheSettings) {
    SetStatusTitle("IDLE");
    EXPECT_EQ(frontend.titles, std::vector<std::string>{"Isopow - IDLE"});
    EXPECT_EQ(frontend.tray, std::vector<std::string>{"1 idle Isopow - IDLE"});
    UpdateTrayIcon(0, std::string(100, 't'));
    EXPECT_EQ(frontend.tray.back(), "0 idle " + std::string(63, 't'));
    TrayIcon = 0;
    UpdateTrayIcon(1, "x");
    TrayIcon = 1;
    ShuttingDown = 1;
    UpdateTrayIcon(1, "y");
    UpdateTrayIcon(2, "");
    SetStatusTitle("late");
    ShuttingDown = 0;
    EXPECT_EQ(frontend.tray.size(), 3u);
    EXPECT_EQ(frontend.tray.back(), "2 idle ");
    EXPECT_EQ(frontend.titles.size(), 1u);
}

}  // namespace
}  // namespace isopow::test
