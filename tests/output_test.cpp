/*
 * Drives the program's text output from printing to disk and checks each place a line can reach:
 * the recording front-end, the store read by OutputLine, SOLUTION.TXT and the outbox LOG.TXT.
 * PrintText feeds the front-end and the store, AppendToResults the file, while PrintAndLog,
 * RecordLine and ReportResult feed both. The later tests make the file fail and look at what is
 * left in it, what is shown, and whether the record failure latches and requests a stop. The tests
 * steer the code through globals such as ShuttingDown, DIALUP and OverwriteLastLine, so a test
 * that sets a mode puts it back before the next step relies on it.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <optional>
#include <regex>

#include "core/compute.h"
#include "core/crc32.h"
#include "core/format.h"
#include "core/linefile.h"
#include "core/output.h"
#include "tests/support/corefixture.h"

namespace isopow::test {
namespace {

using OutputTest = CoreTest;

TEST(Crc32, MatchesTheResultStamp) {
    // With a start value of 0 and no inversion an empty text gives 0, so this sum alone cannot
    // tell an empty text from a missing one.
    EXPECT_EQ(Crc32("abc"), 0xCA6598D0u);
    EXPECT_EQ(Crc32(""), 0u);
    // Start value 0 and no final inversion: not the CRC-32 of file formats
    // (which gives 352441C2 for "abc").
    EXPECT_NE(Crc32("abc"), 0x352441C2u);
    // Entry 1 fixes the bit order of the table: 77073096 belongs to the reflected polynomial
    // EDB88320.
    EXPECT_EQ(Crc32Table[1], 0x77073096u);
    // The file checksum is that CRC-32, over every byte.
    EXPECT_EQ(FileCrc32("abc"), 0x352441C2u);
    // CBF43926 is the published check value of CRC-32 for the digits 1 to 9.
    EXPECT_EQ(FileCrc32("123456789"), 0xCBF43926u);
    // Zero bytes leave a sum that starts at 0 unchanged, so four of them tell the file checksum
    // from the result stamp.
    EXPECT_NE(FileCrc32(std::string(4, '\0')), 0u);
    // The length is passed because a plain literal would end at its first NUL. The two texts
    // differ only behind the NUL, so a checksum that stopped there would make them equal.
    EXPECT_NE(FileCrc32(std::string("a\0b", 3)), FileCrc32(std::string("a\0c", 3)));
}

TEST_F(OutputTest, PartialLinesJoinAndCompletedLinesScroll) {
    PrintText("first ");
    EXPECT_TRUE(frontend.Lines().empty());
    EXPECT_EQ(OutputLine(0), "first ");
    // One call completes two lines and opens a third. Completed lines count back from 1, the
    // newest: "second" is 1, "first half" is 2, and "third" waits at 0.
    PrintText("half\nsecond\nthird");
    EXPECT_EQ(frontend.Lines(), (std::vector<std::string>{"first half", "second"}));
    EXPECT_EQ(OutputLine(1), "second");
    EXPECT_EQ(OutputLine(2), "first half");
    EXPECT_EQ(OutputLine(0), "third");
}

TEST_F(OutputTest, AFrontEndMayReadAndPrintLinesWhenToldOfThem) {
    // A front-end that reads the store (and prints) from its callback, on the
    // printing thread: each call sees the line it was told of.
    std::vector<std::string> seen;
    // Runs inside PrintText. Printing only for "first" keeps the callback from calling itself
    // without end, since "echo" brings it here again.
    frontend.onLine = [&](const std::string& line) {
        seen.push_back(OutputLine(1));
        if (line == "first") PrintText("echo\n");
    };
    // The promise lets the main thread wait with a time limit. A bare join would hang the whole
    // test run if the printer were stuck.
    std::promise<void> printed;
    std::thread printer([&] {
        PrintText("first\n");
        PrintText("second\n");
        printed.set_value();
    });
    if (printed.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "PrintText deadlocked with a front-end that reads the lines";
        std::_Exit(1);  // the printer holds the store's lock for good
    }
    printer.join();
    // "echo" comes before "second" because the nested print is finished, callback included, before
    // the outer PrintText returns.
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "echo", "second"}));
    EXPECT_EQ(frontend.Lines(), (std::vector<std::string>{"first", "echo", "second"}));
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
    // The front-end is told of each completed line, also of those the store no longer holds. The
    // recorder marks a replacing line with "~".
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

TEST_F(OutputTest, WhileClosingOnlyWhatTheResultsFileHoldsIsShown) {
    // A search on its way to the stop still finds and records: what goes
    // into SOLUTION.TXT is shown too, nothing else is.
    ShuttingDown = 1;
    PrintText("Execution halted.\n");
    PrintAndLog("late\n");
    ReportResult("(3,2,2) 1729");
    ShuttingDown = 0;
    std::string result = ResultLine("(3,2,2) 1729");
    result.pop_back();  // its "\n"
    EXPECT_EQ(frontend.Lines(), (std::vector<std::string>{"late", result}));
    const std::string results = Read("SOLUTION.TXT");
    // Text is passed with "\n" and stands in the file with CR LF.
    EXPECT_NE(results.find("late\r\n"), std::string::npos);
    EXPECT_NE(results.find("(3,2,2) 1729 S3:"), std::string::npos);
    EXPECT_EQ(results.find("Execution halted."), std::string::npos);
}

// A clock that stands still makes the quiet time exact to the second, whatever the machine's
// speed.
time_t FixedClock() { return 1800000000; }

TEST_F(OutputTest, DateStampsComeFirstAndAfterFiveQuietMinutes) {
    AppendToResults("one\n");
    AppendToResults("two\n");
    const std::string text = Read("SOLUTION.TXT");
    // One stamp before the first line and none before the second. The day of the month is padded
    // with a blank, hence the class that starts with one.
    const std::regex stamp(R"(^\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 123][0-9] \d\d:\d\d:\d\d \d{4}\]\r\none\r\ntwo\r\n$)");
    EXPECT_TRUE(std::regex_match(text, stamp)) << text;

    // More than 300 seconds since the last stamp make a new one.
    SetResultsClockForTest(FixedClock);
    const std::pair<int, bool> quiet[] = {{299, false}, {300, false}, {301, true}, {302, true}};
    for (const auto& [seconds, stamped] : quiet) {
        SCOPED_TRACE(seconds);
        const size_t before = Read("SOLUTION.TXT").size();
        // The last stamp is moved back while the clock stays put. Setting it in each round also
        // undoes the stamp a round before may have made.
        SetLastStampTimeForTest(FixedClock() - seconds);
        AppendToResults("four\n");
        const std::string after = Read("SOLUTION.TXT").substr(before);
        // "[...]" CR LF, then "four" CR LF
        EXPECT_EQ(after.size(), stamped ? 27u + 1 + 6 : 6u) << after;
        // A stamp is 26 characters with its brackets, 28 with CR LF, and "four" takes 6 more, so a
        // stamped append adds 34 bytes and a plain one 6.
        EXPECT_EQ(after.front(), stamped ? '[' : 'f') << after;
    }
}

TEST_F(OutputTest, ResultLineCarriesStampUserAndMail) {
    // The checksum covers the result text alone: CA6598D0 is Crc32("abc"), whoever the user is.
    // The mail address follows the name after a comma only when one is set.
    UserName.Set("user1");
    ReportResult("abc");
    EXPECT_EQ(frontend.Lines(), std::vector<std::string>{"abc S3:CA6598D0 user1"});
    UserEmailAddr.Set("u@example.org");
    EXPECT_EQ(ResultLine("abc"), "abc S3:CA6598D0 user1, u@example.org\n");
    EXPECT_NE(Read("SOLUTION.TXT").find("abc S3:CA6598D0 user1\r\n"), std::string::npos);
}

TEST_F(OutputTest, ResultsAreQueuedOnlyInTheNetworkModes) {
    // Modes 1 and 2 queue; 0, 3 and -1 must leave the outbox alone. The queued lines end in a
    // blank because no user name is set here.
    for (int mode : {0, 1, 2, 3, -1}) {
        DIALUP = mode;
        ReportResult(std::string("r") + std::to_string(mode));
    }
    DIALUP = 0;
    EXPECT_EQ(GetLineFile("LOG.TXT")->Lines(),
              (std::vector<std::string>{"r1 S3:" + Format("%08X", Crc32("r1")) + " ",
                                        "r2 S3:" + Format("%08X", Crc32("r2")) + " "}));
}

TEST_F(OutputTest, AResultThatCannotBeRecordedStopsTheComputation) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        int dialup;
        const char* message;
    };
    // /dev/full can be opened but refuses each write for lack of space, so it reaches the write
    // error, while a folder in the file's place already fails at the open.
    const Case cases[] = {
        {"results file is a folder", [&] { ::mkdir(dir.File("SOLUTION.TXT").c_str(), 0700); }, 0,
         "Error opening the results file."},
        {"results file on a full disk", [&] { ::symlink("/dev/full", dir.File("SOLUTION.TXT").c_str()); }, 0,
         "Error writing the results file."},
        {"outbox is a folder", [&] { ::mkdir(dir.File("LOG.TXT").c_str(), 0700); }, 2,
         "Error writing the outbox file LOG.TXT."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.File("SOLUTION.TXT"));
        std::filesystem::remove_all(dir.File("LOG.TXT"));
        ResetLineFiles();
        frontend.lines.clear();
        StartComputation();  // a new start clears the latch
        // The started threads must be gone before the signals are cleared. Otherwise a late one
        // could set a bit, and the stop request checked below would not be due to the failed
        // result.
        ASSERT_TRUE(WaitFor([] { return Computation.computeActive == 0 && Computation.timerActive == 0; }));
        JoinComputationThreads();
        Computation.workSignals = 0;
        ASSERT_FALSE(RecordFailureLatched());
        // A good record first shows that the failure comes from the fault and not from the set-up.
        // The file it makes is removed again, because mkdir and symlink fail on a name that
        // exists.
        EXPECT_TRUE(ReportResult("fine"));
        std::filesystem::remove_all(dir.File("SOLUTION.TXT"));
        c.fault();
        DIALUP = c.dialup;
        EXPECT_FALSE(ReportResult("abc"));
        // The second loss is there for the count below: the failure is latched by then and must
        // not be announced again.
        EXPECT_FALSE(ReportResult("def"));
        DIALUP = 0;
        EXPECT_TRUE(frontend.HasLine(c.message));
        EXPECT_TRUE(RecordFailureLatched());
        EXPECT_NE(Computation.workSignals.load() & StopRequested, 0u);
        // Said once, however many lines are lost.
        EXPECT_EQ(std::count_if(frontend.lines.begin(), frontend.lines.end(),
                                [](const std::string& l) { return l.rfind("A result could not be recorded", 0) == 0; }),
                  1);
    }
}

TEST_F(OutputTest, ALostLineOfAnIdentityStopsTheComputationALostMessageDoesNot) {
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> print;
        bool latched;
    };
    const Case cases[] = {
        {"an identity's line", RecordLine, true},
        {"a message",
         [](const std::string& text) {
             // PrintAndLog gives no result to pass on, so false is returned to let both cases
             // share the check of the return value.
             PrintAndLog(text);
             return false;
         },
         false},
    };
    ASSERT_EQ(::symlink("/dev/full", dir.File("SOLUTION.TXT").c_str()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRecordFailure();
        Computation.workSignals = 0;
        frontend.lines.clear();
        EXPECT_FALSE(c.print("(3,2,2) at 1729\n"));
        // The line is shown although the file refused it, so the screen still has what the disk
        // lost.
        EXPECT_TRUE(frontend.HasLine("(3,2,2) at 1729"));
        EXPECT_TRUE(frontend.HasLine("Error writing the results file."));
        EXPECT_EQ(RecordFailureLatched(), c.latched);
        EXPECT_EQ((Computation.workSignals.load() & StopRequested) != 0, c.latched);
    }
    ::unlink(dir.File("SOLUTION.TXT").c_str());
    ClearRecordFailure();
    EXPECT_TRUE(RecordLine("(3,2,2) at 1729\n"));
    EXPECT_FALSE(RecordFailureLatched());
    // The CR LF in front shows that a date stamp precedes the line: the writes that failed before
    // must not have counted as stamped.
    EXPECT_NE(Read("SOLUTION.TXT").find("\r\n(3,2,2) at 1729\r\n"), std::string::npos);
}

TEST_F(OutputTest, AFailedWriteLeavesNoPartOfTheText) {
    // A file size limit stands for a disk that fills up in the middle of a
    // line: the write stops short, and then fails.
    AppendToResults("first\n");
    const std::string before = Read("SOLUTION.TXT");
    // By default SIGXFSZ ends the process. When it is ignored, a write past the limit fails with
    // EFBIG instead.
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit limit = {}, saved = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Room for 10 of the 35 bytes the line takes with CR LF. The hard limit is left as it was,
    // since an ordinary account could not raise it again.
    limit.rlim_cur = before.size() + 10;
    limit.rlim_max = saved.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The outcome is kept and checked only after the limit is lifted, because the limit holds for
    // the whole process, the test's own output included.
    const bool written = AppendToResults("a line longer than ten characters\n");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_FALSE(written);
    EXPECT_EQ(Read("SOLUTION.TXT"), before);
    EXPECT_TRUE(frontend.HasLine("Error writing the results file."));
    EXPECT_TRUE(AppendToResults("next\n"));
    // The next line follows the old content directly: the ten bytes that fitted were taken back.
    EXPECT_EQ(Read("SOLUTION.TXT"), before + "next\r\n");
}

TEST_F(OutputTest, WhileKeptOpenTheResultsFileTakesEachLineWhereThePathNamesIt) {
    {
        ResultsKeptOpen kept;
        EXPECT_FALSE(ResultsFileHeld());  // opened with the first line only
        ASSERT_TRUE(RecordLine("one\n"));
        EXPECT_TRUE(ResultsFileHeld());
        // Another process replaces the file: the next line goes to the new one.
        Write("fresh", "kept\r\n");
        // The rename puts another file under the name while an open descriptor still refers to the
        // old one. Writing on through it would lose the line from the path.
        ASSERT_EQ(::rename(dir.File("fresh").c_str(), dir.File("SOLUTION.TXT").c_str()), 0);
        ASSERT_TRUE(RecordLine("two\n"));
        EXPECT_EQ(Read("SOLUTION.TXT"), "kept\r\ntwo\r\n");
        // Removed: made again.
        ASSERT_EQ(::unlink(dir.File("SOLUTION.TXT").c_str()), 0);
        ASSERT_TRUE(RecordLine("three\n"));
        // The new file starts without a stamp: stamps go by the time since the last one, not by
        // whether the file is empty.
        EXPECT_EQ(Read("SOLUTION.TXT"), "three\r\n");
        // A write that fails latches the record failure as it does unopened.
        ASSERT_EQ(::unlink(dir.File("SOLUTION.TXT").c_str()), 0);
        ASSERT_EQ(::symlink("/dev/full", dir.File("SOLUTION.TXT").c_str()), 0);
        EXPECT_FALSE(RecordLine("four\n"));
        EXPECT_TRUE(frontend.HasLine("Error writing the results file."));
        EXPECT_TRUE(RecordFailureLatched());
        EXPECT_NE(Computation.workSignals.load() & StopRequested, 0u);
        ASSERT_EQ(::unlink(dir.File("SOLUTION.TXT").c_str()), 0);
        ClearRecordFailure();
        ASSERT_TRUE(RecordLine("five\n"));
        EXPECT_TRUE(ResultsFileHeld());
    }
    // Closed with the last keeper; the lines are as they would be otherwise.
    EXPECT_FALSE(ResultsFileHeld());
    EXPECT_EQ(Read("SOLUTION.TXT"), "five\r\n");
    // With no keeper left, a line is still appended, but the file is not held open afterwards.
    ASSERT_TRUE(RecordLine("six\n"));
    EXPECT_FALSE(ResultsFileHeld());
    EXPECT_EQ(Read("SOLUTION.TXT"), "five\r\nsix\r\n");
}

TEST_F(OutputTest, KeptOpenOrNotTheDateStampsComeAlike) {
    // Static, so that the lambda needs no capture and converts to the plain function pointer the
    // clock setter takes.
    static time_t now;
    SetResultsClockForTest([] { return now; });
    std::string results[2];
    for (int kept = 0; kept < 2; ++kept) {
        ::unlink(dir.File("SOLUTION.TXT").c_str());
        SetLastStampTimeForTest(0);
        now = 1000000;
        std::optional<ResultsKeptOpen> keeper;
        if (kept) keeper.emplace();
        // The steps give the times 0, 10, 410 and 420 after the start. The first line is stamped
        // because the last stamp is set to 0, the third because 410 exceeds 300, and the others
        // are not: two stamps.
        for (int step : {0, 10, 400, 10}) {
            now += step;
            ASSERT_TRUE(AppendToResults(Format("at %d\n", step)));
        }
        results[kept] = Read("SOLUTION.TXT");
    }
    SetResultsClockForTest(nullptr);
    EXPECT_EQ(std::count(results[0].begin(), results[0].end(), '['), 2) << results[0];
    EXPECT_EQ(results[1], results[0]);
}

TEST(StampDate, FormsTheDateOfTheCLibrary) {
    // Fields count as in the C library: years from 1900, months from 0, weekdays from Sunday as 0.
    // The day is padded with a blank, the time with zeros.
    struct tm t = {};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 4;
    t.tm_wday = 5;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 2;
    EXPECT_EQ(StampDate(t), "Fri Dec  4 09:05:02 2026");
    t.tm_mon = 0;
    t.tm_mday = 18;
    t.tm_wday = 0;
    EXPECT_EQ(StampDate(t), "Sun Jan 18 09:05:02 2026");
}

TEST_F(OutputTest, DateStampsStayEnglishUnderAnotherLocale) {
    // A small locale of German day and month names, compiled for the test.
    WriteFile(dir.File("de_TEST.src"),
              "LC_TIME\n"
              "abday \"So\";\"Mo\";\"Di\";\"Mi\";\"Do\";\"Fr\";\"Sa\"\n"
              "day \"Sonntag\";\"Montag\";\"Dienstag\";\"Mittwoch\";\"Donnerstag\";\"Freitag\";\"Samstag\"\n"
              "abmon \"Jan\";\"Feb\";\"Mrz\";\"Apr\";\"Mai\";\"Jun\";\"Jul\";\"Aug\";\"Sep\";\"Okt\";\"Nov\";\"Dez\"\n"
              "mon \"Januar\";\"Februar\";\"Maerz\";\"April\";\"Mai\";\"Juni\";\"Juli\";\"August\";"
              "\"September\";\"Oktober\";\"November\";\"Dezember\"\n"
              "d_t_fmt \"%a %d %b %Y %T\"\nd_fmt \"%d.%m.%Y\"\nt_fmt \"%T\"\nam_pm \"\";\"\"\nt_fmt_ampm \"\"\n"
              "END LC_TIME\n");
    const std::string build = "localedef -c -i '" + dir.File("de_TEST.src") + "' -f ANSI_X3.4-1968 '" +
                              dir.File("locales/de_TEST") + "' >/dev/null 2>&1";
    std::filesystem::create_directory(dir.File("locales"));
    // The exit status decides nothing; whether setlocale accepts the result does, so a missing
    // localedef leads to the skip below.
    [[maybe_unused]] const int built = std::system(build.c_str());
    ::setenv("LOCPATH", dir.File("locales").c_str(), 1);
    const bool german = std::setlocale(LC_TIME, "de_TEST") != nullptr;
    if (!german) {
        ::unsetenv("LOCPATH");
        GTEST_SKIP() << "no locale could be made (localedef missing?)";
    }
    const time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char theirs[64];
    // The same date as the C library writes it under the German locale, kept to prove below that
    // the locale took effect.
    std::strftime(theirs, sizeof theirs, "%a %b", &local);
    AppendToResults("one\n");
    std::setlocale(LC_TIME, "C");
    ::unsetenv("LOCPATH");
    static const char* const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::string expected = std::string("[") + Days[local.tm_wday] + " " + Months[local.tm_mon] + " ";
    // The German weekdays have two letters and the English three, so the texts differ on any date,
    // even in months that are spelled alike.
    EXPECT_NE(std::string(theirs), expected.substr(1, 7));  // the locale is in force
    EXPECT_EQ(Read("SOLUTION.TXT").substr(0, expected.size()), expected);
}

TEST_F(OutputTest, TitleAndTrayFollowTheSettings) {
    SetStatusTitle("IDLE");
    EXPECT_EQ(frontend.titles, std::vector<std::string>{"Isopow - IDLE"});
    EXPECT_EQ(frontend.tray, std::vector<std::string>{"1 idle Isopow - IDLE"});
    // The title also becomes the tray text, and a tray text is cut to 63 characters.
    UpdateTrayIcon(0, std::string(100, 't'));
    EXPECT_EQ(frontend.tray.back(), "0 idle " + std::string(63, 't'));
    TrayIcon = 0;
    UpdateTrayIcon(1, "x");
    TrayIcon = 1;
    // While closing, only the call with 2 gets through, which makes three tray entries in all. The
    // title set here reaches neither the window nor the tray.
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
