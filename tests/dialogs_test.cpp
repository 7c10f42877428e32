// The dialogs' checks, the lines they format and the settings they write,
// on the core functions that every front-end uses.
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/compute.h"
#include "core/dialogs.h"
#include "core/linefile.h"
#include "core/password.h"
#include "core/services.h"
#include "core/settings.h"
#include "platform/threads.h"
#include "resta/kind.h"
#include "scher/kind.h"
#include "search/kinds.h"
#include "tests/support/corefixture.h"

namespace isopow::test {
namespace {

// Drives the core functions behind the dialogs with the text a user would type. Functions that
// only turn field text into a number, a queue line or a refusal message are tested without a
// fixture. Those that touch global settings or files use this class: a test sets the globals,
// calls the Apply function and, where there is one, its Finish function, then compares the globals
// and looks for the written text in ISOPOW.INI or SOLUTION.TXT. Settings are shared globals, so
// table rows run one after another on the state the row before left behind.
class DialogsTest : public CoreTest {
protected:
    // Takes the contact callback away before the base class cleans up, so that a function
    // registered by one test is not called during another.
    void TearDown() override {
        RegisterContactRequest(nullptr);
        CoreTest::TearDown();
    }
    // Matches any part of the file, so callers include the closing "\r\n" in the text:
    // "Ranges=4\r\n" is not found in a line "Ranges=48".
    bool Has(const std::string& file, const std::string& text) const {
        return Read(file).find(text) != std::string::npos;
    }
};

// Zero is both a valid number and the answer to unreadable text, so a caller cannot tell the two
// apart. Blanks around the digits are ignored, blanks between them are not.
TEST(FieldNumberTest, ReadsUnsignedDecimalsAndZeroForAnythingElse) {
    // 4294967295 is the largest value that fits in 32 bits. Larger numbers give 0 and do not wrap:
    // 99999999999 would otherwise come out as 1215752191.
    const std::pair<const char*, uint32_t> cases[] = {
        {"0", 0},          {"17", 17},         {" 42 ", 42}, {"4294967295", 4294967295u},
        {"4294967296", 0}, {"99999999999", 0}, {"", 0},      {"   ", 0},
        {"12a", 0},        {"-5", 0},          {"+5", 0},    {"1 2", 0},
        {"007", 7},        {"abc", 0},
    };
    // The quotes in the failure message make blank and empty fields visible.
    for (const auto& [text, value] : cases) EXPECT_EQ(FieldNumber(text), value) << "'" << text << "'";
}

struct SearchCase {
    SearchDialog which;
    // In the order power, start, end, left terms, right terms, a last number and the mode. Rows
    // that leave the mode out expect 0 in its place in the line.
    SearchFields fields;
    const char* expected;  // the line, or the message when refused
    bool accepted;
};

// The line holds power, start, end, left, right, mode, the start a second time and the last field.
// So 3, 2, 1000, 2, 3, 4 with ModeExact becomes "PRIME=3,2,1000,2,3,2,2,4": the first 2 after the
// term counts is the mode, the next the repeated start.
TEST(SearchDialogTest, ChecksInTheirOrderAndFormatsTheLine) {
    using D = SearchDialog;
    const char* power256 = "Please enter a power between 2 and 256";
    const char* startEnd = "Please enter a start lower than an end";
    const char* leftRight = "Number of left terms must be lower than number of right terms";
    // Row order does not matter, as each check stands alone. A start of 4294967295 counts as -1
    // when compared, so it is lower than the end 10 and passes, yet the line prints it unsigned.
    // MacLean has its own limits, and its end range check comes before the one on the terms: 6000
    // with 3 left and 2 right terms reports the range.
    const SearchCase cases[] = {
        {D::General, {"5", "1", "100", "2", "3", "0", ModeSame}, "SUM=5,1,100,2,3,1,1,0", true},
        {D::General, {"1", "1", "100", "2", "3", "0"}, power256, false},
        {D::General, {"257", "1", "100", "2", "3", "0"}, power256, false},
        {D::General, {"256", "1", "100", "2", "3", "0"}, "SUM=256,1,100,2,3,0,1,0", true},
        {D::General, {"2", "1", "100", "2", "3", "0"}, "SUM=2,1,100,2,3,0,1,0", true},
        {D::General, {"4", "10", "10", "2", "3", "0"}, startEnd, false},
        {D::General, {"4", "11", "10", "2", "3", "0"}, startEnd, false},
        {D::General, {"4", "1", "10", "3", "2", "0"}, leftRight, false},
        {D::General, {"4", "1", "10", "3", "3", "7"}, "SUM=4,1,10,3,3,0,1,7", true},
        // The first failing check speaks.
        {D::General, {"1", "10", "10", "3", "2", "0"}, power256, false},
        {D::General, {"4", "10", "10", "3", "2", "0"}, startEnd, false},
        // Fields that hold no number read as 0; the comparisons are signed.
        {D::General, {"x", "1", "10", "2", "2", "0"}, power256, false},
        {D::General, {"4294967295", "1", "10", "2", "2", "0"}, power256, false},
        {D::General, {"4", "4294967295", "10", "2", "2", "0"}, "SUM=4,4294967295,10,2,2,0,4294967295,0", true},
        {D::General, {"4", "", "10", "", "", ""}, "SUM=4,0,10,0,0,0,0,0", true},
        {D::General, {"4", "1", "10", "4294967295", "2", "0"}, "SUM=4,1,10,4294967295,2,0,1,0", true},
        // Left terms beyond the power pass here; the queue refuses them.
        {D::General, {"4", "1", "10", "9", "9", "0"}, "SUM=4,1,10,9,9,0,1,0", true},
        {D::Fast, {"5", "1", "50", "2", "2", "3", ModeBest}, "FAST=5,1,50,2,2,0,1,3", true},
        {D::Fast, {"300", "1", "50", "2", "2", "3"}, power256, false},
        {D::Fast, {"5", "50", "1", "2", "2", "3"}, startEnd, false},
        {D::Prime, {"3", "2", "1000", "2", "3", "4", ModeExact}, "PRIME=3,2,1000,2,3,2,2,4", true},
        {D::Prime, {"3", "2", "1000", "4", "3", "4"}, leftRight, false},
        {D::MacLean, {"4", "1", "5999", "2", "2", "9"}, "MACLEAN=4,1,5999,2,2,0,1,9", true},
        {D::MacLean, {"4", "1", "6000", "2", "2", "9"}, "Please enter an end range lower than 6000", false},
        {D::MacLean, {"4", "1", "6000", "3", "2", "9"}, "Please enter an end range lower than 6000", false},
        {D::MacLean, {"33", "1", "100", "2", "2", "0"}, "Please enter a power between 2 and 32", false},
        {D::MacLean, {"32", "1", "100", "2", "2", "0"}, "MACLEAN=32,1,100,2,2,0,1,0", true},
        {D::MacLean, {"4", "100", "100", "2", "2", "0"}, "Please enter a start lower than the end", false},
        {D::MacLean, {"4", "1", "100", "3", "2", "0"}, leftRight, false},
    };
    for (const SearchCase& c : cases) {
        const DialogResult r = CheckSearchDialog(c.which, c.fields);
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(r.Accepted(), c.accepted);
        // The one expected text is compared with the line or with the message, depending on the
        // outcome. The check after it makes sure that the other one stays empty, so a refused
        // search never carries a line that could be queued.
        EXPECT_EQ(c.accepted ? r.line : r.message, c.expected);
        EXPECT_TRUE(c.accepted ? r.message.empty() : r.line.empty());
    }
}

TEST(WorkDialogTest, TheDialogsWithoutChecksFormatTheirLines) {
    EXPECT_EQ(AvlLine("4", "100", "200", "3", "64"), "ADD=4,100,200,3,64");
    // Empty fields are written as 0, so the line keeps its full count of numbers.
    EXPECT_EQ(AvlLine("", "", "", "", ""), "ADD=0,0,0,0,0");
    EXPECT_EQ(ScherLine("5", "1", "1000", "12"), "SCHER=5,1,1000,12");
    EXPECT_EQ(RestaLine("23", "1409", "1410", "0"), "RESTA=23,1409,1410,0");
    // 4294967295 is printed unsigned, and one more than that no longer fits and becomes 0.
    EXPECT_EQ(RestaLine("x", " 7 ", "4294967295", "4294967296"), "RESTA=0,7,4294967295,0");
}

TEST(WorkDialogTest, ComputeSumTakesTheNumbersAndAtMost254CharactersOfTheSum) {
    const SumFields f = ReadSumFields("4", "3", "635318657");
    EXPECT_EQ(f.power, 4);
    EXPECT_EQ(f.terms, 3);
    EXPECT_EQ(f.sum, "635318657");
    // The terms are held as a signed number, so 4294967295 arrives as -1. The sum stays text,
    // which lets it be longer than any integer type; of the 300 digits the first 254 are kept.
    const SumFields wide = ReadSumFields("x", "4294967295", std::string(300, '9'));
    EXPECT_EQ(wide.power, 0);
    EXPECT_EQ(wide.terms, -1);
    EXPECT_EQ(wide.sum, std::string(254, '9'));
}

TEST_F(DialogsTest, TheAcceptedLineGoesToTheQueue) {
    const DialogResult r = CheckSearchDialog(SearchDialog::General, {"5", "1", "100", "2", "3", "0", ModeSame});
    ASSERT_TRUE(r.Accepted());
    // No SUM search is registered here: the line stays in the queue.
    ASSERT_TRUE(AppendDialogLine(r.line));
    EXPECT_TRUE(Has("WORKSUM.INI", "SUM=5,1,100,2,3,1,1,0\r\n")) << Read("WORKSUM.INI");
}

std::atomic<int> g_contacts{0};
// Counts the calls in place of a real network contact; the test looks at the count and not at the
// returned text.
std::string CountContact() {
    ++g_contacts;
    return "requested\n";
}

TEST_F(DialogsTest, IsopowNetShowsWorkPowerAndRangesAndStoresRangesIn4To128) {
    // -1 is shown as 0, and a confirmed 0 is stored as 0, so confirming the dialog unchanged
    // replaces -1 by 0.
    WorkPower = -1;
    Ranges = 32;
    EXPECT_EQ(NetworkDialogValues().power, 0);
    EXPECT_EQ(NetworkDialogValues().amount, 32);
    WorkPower = 5;
    EXPECT_EQ(NetworkDialogValues().power, 5);

    RegisterContactRequest(CountContact);
    g_contacts = 0;
    // The amount is limited as a signed number: 1 rises to 4, 1000 drops to 128, 17 stays, and
    // 4294967295 is -1 and therefore ends at 4, not at 128. The contact count expected after the
    // loop is the number of rows here, so the two must change together.
    const struct {
        const char *power, *amount;
        int32_t workPower, ranges;
    } cases[] = {{"0", "1", 0, 4}, {"4", "1000", 4, 128}, {"8", "17", 8, 17}, {"", "4294967295", 0, 4}};
    for (const auto& c : cases) {
        ApplyNetworkDialog(c.power, c.amount);
        EXPECT_EQ(WorkPower, c.workPower);
        EXPECT_EQ(Ranges, c.ranges);
        EXPECT_TRUE(Has("ISOPOW.INI", "WorkPower=" + std::to_string(c.workPower) + "\r\n")) << Read("ISOPOW.INI");
        EXPECT_TRUE(Has("ISOPOW.INI", "Ranges=" + std::to_string(c.ranges) + "\r\n")) << Read("ISOPOW.INI");
    }
    // Every confirmation asks for a contact (which starts the client).
    EXPECT_EQ(g_contacts, 4);
}

TEST_F(DialogsTest, PreferencesStoreAsEnteredAndTheFinishBringsThemUpTo1) {
    // The expected values are those after both calls below. Only the save frequency has an upper
    // limit in these rows: 100000000 ends at MaxSaveFrequency.
    const struct {
        const char *save, *display;
        int32_t saveAfter, displayAfter;
    } cases[] = {
        {"20", "40", 20, 40},
        {"0", "0", 1, 1},
        {"abc", "4294967295", 1, 1},  // 0, and -1 as a signed number
        {"100000000", "5", MaxSaveFrequency, 5},
    };
    for (const auto& c : cases) {
        ApplyPreferences(c.save, c.display);
        FinishPreferences();
        EXPECT_EQ(SaveFrequency, c.saveAfter) << c.save;
        EXPECT_EQ(DisplayFrequency, c.displayAfter) << c.display;
        // Both settings are matched as one text, so DisplayFrequency must directly follow
        // SaveFrequency in the file.
        EXPECT_TRUE(Has("ISOPOW.INI", "SaveFrequency=" + std::to_string(c.saveAfter) +
                                          "\r\nDisplayFrequency=" + std::to_string(c.displayAfter) + "\r\n"))
            << Read("ISOPOW.INI");
    }
}

TEST(PriorityTest, TheFieldIsBroughtInto1To10) {
    // The limit works on the unsigned number here: 4294967295 gives 10, the top, while the same
    // text in the ranges field of the network dialog gives the lowest value. Unreadable text is 0
    // and rises to 1.
    const std::pair<const char*, int32_t> cases[] = {{"0", 1},   {"1", 1}, {"7", 7},          {"10", 10},
                                                     {"15", 10}, {"x", 1}, {"4294967295", 10}};
    for (const auto& [text, p] : cases) EXPECT_EQ(PriorityFromField(text), p) << text;
}

// The priority is changed from the test's thread while another thread runs, so the change has to
// reach a thread that does not ask for it itself.
TEST_F(DialogsTest, SetPriorityIsWrittenAndReachesTheRunningWorkers) {
    Priority = 9;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> release{false};
    std::thread worker([&] {
        ApplyThreadPriority();
        // Set only after ApplyThreadPriority has returned, so a nonzero id tells the test that the
        // starting priority is already in force. The loop that follows keeps the thread alive
        // while its scheduling is queried by id.
        tid = platform::CurrentThreadId();
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(WaitFor([&] { return tid != 0; }));
    EXPECT_EQ(sched_getscheduler(tid), SCHED_OTHER);
    const auto workers = RunningWorkerThreads();
    EXPECT_NE(std::find(workers.begin(), workers.end(), tid.load()), workers.end());

    ApplyPriority("1");  // the idle class
    FinishPriority();
    EXPECT_TRUE(Has("ISOPOW.INI", "Priority=1\r\n")) << Read("ISOPOW.INI");
    // Either result counts as lowest priority: the idle scheduling class, or the ordinary class at
    // nice 19. Linux keeps the nice value per thread, so getpriority accepts a thread id here.
    const int policy = sched_getscheduler(tid);
    EXPECT_TRUE(policy == SCHED_IDLE || getpriority(PRIO_PROCESS, static_cast<id_t>(tid.load())) == 19) << policy;

    // Must come before the join, which would otherwise wait forever for the polling loop.
    release = true;
    worker.join();
    // A thread that has ended is no longer reached.
    const auto after = RunningWorkerThreads();
    EXPECT_EQ(std::find(after.begin(), after.end(), tid.load()), after.end());
}

TEST_F(DialogsTest, UserInformationShowsTheSettingsAndOnlyKnownButtons) {
    UserName.Set("alice");
    ServerPort.Set("2100");
    CpuSpeed = 1800;
    CpuNumber = 2;
    Cpus = 4;
    const struct {
        int32_t dialup, cpuType;
        int shownDialup, shownCpu;
    } cases[] = {{0, 1, 0, 1}, {2, 8, 2, 8}, {3, 9, -1, 0}, {-1, 0, -1, 0}};
    // A value with no button of its own is not shown as some other choice: dialup 3 gives -1 and
    // processor type 9 gives 0.
    for (const auto& c : cases) {
        DIALUP = c.dialup;
        CpuType = c.cpuType;
        const UserFields f = UserInformationValues();
        EXPECT_EQ(f.dialup, c.shownDialup);
        EXPECT_EQ(f.cpuType, c.shownCpu);
        EXPECT_EQ(f.name, "alice");
        EXPECT_EQ(f.serverPort, "2100");
        EXPECT_EQ(f.cpuSpeed, "1800");
        EXPECT_EQ(f.cpuNumber, "2");
        EXPECT_EQ(f.cpus, "4");
        // This test sets no hours, and the field then shows empty text and not "0".
        EXPECT_EQ(f.hoursPerDay, "");
    }
}

TEST_F(DialogsTest, UserInformationWritesEverythingAndTellsWhenIsopowNetOpensNext) {
    // The network dialog opens next only when dialup goes from 0 to something else: 0 to 2 does, 2
    // to 2 does not. An entry of -1, no button chosen, keeps the stored value, so 1 stays 1.
    const struct {
        int32_t before;
        int entered;
        bool opensNet;
        int32_t after;
    } cases[] = {{0, 2, true, 2},  {2, 0, false, 0},  {0, 1, true, 1},
                 {2, 2, false, 2}, {1, -1, false, 1}, {0, 0, false, 0}};
    for (const auto& c : cases) {
        DIALUP = c.before;
        // Starting from the current settings means that fields the test does not fill in are
        // written back as they were.
        UserFields f = UserInformationValues();
        f.dialup = c.entered;
        f.name = "bob";
        f.serverPort = "65000";
        // One digit more than the port setting keeps; the file is expected to hold the first five,
        // 12345.
        f.proxyPort = "123456";
        f.cpuType = 3;
        f.cpuSpeed = "2400";
        EXPECT_EQ(ApplyUserInformation(f), c.opensNet) << c.before << " -> " << c.entered;
        EXPECT_EQ(DIALUP, c.after);
        ASSERT_FALSE(frontend.networkMenu.empty());
        // The last value reported to the front-end decides, and the network menu is on exactly
        // when dialup is not 0.
        EXPECT_EQ(frontend.networkMenu.back(), c.after != 0);
        const std::string ini = Read("ISOPOW.INI");
        EXPECT_NE(ini.find("UserName=bob\r\n"), std::string::npos) << ini;
        EXPECT_NE(ini.find("ServerPort=65000\r\n"), std::string::npos) << ini;
        EXPECT_NE(ini.find("ProxyPort=12345\r\n"), std::string::npos) << ini;
        EXPECT_NE(ini.find("Dialup=" + std::to_string(c.after) + "\r\n"), std::string::npos) << ini;
        EXPECT_NE(ini.find("CpuSpeed=2400\r\nCpuType=3\r\n"), std::string::npos) << ini;
    }
}

TEST_F(DialogsTest, AChangedPasswordQueuesTheOldOneAndAFirstPasswordNothing) {
    // The same fields are applied three times with only the password changed, so each step differs
    // from the one before in nothing else.
    UserFields f = UserInformationValues();
    f.password = "first";
    ApplyUserInformation(f);
    EXPECT_EQ(Password.Get(), "first");
    EXPECT_FALSE(GetOldPassword().has_value());

    f.password = "first";  // unchanged: nothing queued
    ApplyUserInformation(f);
    EXPECT_FALSE(GetOldPassword().has_value());

    // Only replacing one password by a different one keeps the old one, here "first", until
    // RemoveOldPassword drops it.
    f.password = "second";
    ApplyUserInformation(f);
    EXPECT_EQ(Password.Get(), "second");
    EXPECT_EQ(GetOldPassword(), std::optional<std::string>("first"));
    RemoveOldPassword();
    EXPECT_FALSE(GetOldPassword().has_value());
    // The new password is read back at the next start.
    ResetLineFiles();
    LoadSettings();
    EXPECT_EQ(Password.Get(), "second");
}

TEST_F(DialogsTest, APasswordTooLongToStoreIsRefused) {
    UserFields f = UserInformationValues();
    // The limit itself is still accepted, which an empty message means; one character more is
    // refused.
    f.password = std::string(MaxStoredPasswordLength, 'p');
    EXPECT_EQ(CheckUserInformation(f), "");
    f.password += "p";
    EXPECT_EQ(CheckUserInformation(f),
              "Please enter a password of at most " + std::to_string(MaxStoredPasswordLength) + " characters");
    // One that is already the password (from an earlier run) stays acceptable.
    Password.Set(f.password);
    // The same text that was refused above now passes because it equals the current password, so
    // its owner can still change the other fields.
    EXPECT_EQ(CheckUserInformation(f), "");
}

TEST_F(DialogsTest, TheUserLineNamesWhatIsSet) {
    // Parts with no value are left out together with their label, and the rest keep the order
    // name, mail, team.
    const struct {
        const char *name, *mail, *team, *line;
    } cases[] = {
        {"bob", "", "", "User: Name bob\r\n"},
        {"", "b@x.org", "", "User: Mail b@x.org\r\n"},
        {"bob", "b@x.org", "Team1", "User: Name bob Mail b@x.org Team Team1\r\n"},
        {"", "", "T", "User: Team T\r\n"},
    };
    for (const auto& c : cases) {
        UserName.Set(c.name);
        UserEmailAddr.Set(c.mail);
        TeamName.Set(c.team);
        FinishUserInformation();
        EXPECT_TRUE(Has("SOLUTION.TXT", c.line)) << Read("SOLUTION.TXT");
    }
    // With all three empty no line at all is written, so the whole file is compared and not just
    // searched.
    const std::string before = Read("SOLUTION.TXT");
    UserName.Set("");
    UserEmailAddr.Set("");
    TeamName.Set("");
    FinishUserInformation();
    EXPECT_EQ(Read("SOLUTION.TXT"), before);
}

TEST(RandomPasswordTest, TenCharactersOfDigitsAndLetters) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string p = RandomPassword();
        ASSERT_EQ(p.size(), 10u);
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold.
        for (const char c : p) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << p;
        seen.insert(p);
    }
    // Fifty different results show that the password is drawn anew on each call; with ten
    // characters from at least 36 symbols, a chance repeat among so few is practically impossible.
    EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace isopow::test
