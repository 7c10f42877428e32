/*
 * Checks how settings are found, cut, converted, normalised and written back to ISOPOW.INI. The
 * tests place raw file content with Write and then read it either directly through GetSetting and
 * GetSettingInt or through the global variables that LoadSettings fills. Rewritten files are
 * compared byte for byte, so line ends and the spelling of keys count.
 */
#include "core/settings.h"
#include "tests/support/corefixture.h"

namespace isopow::test {
namespace {

using SettingsTest = CoreTest;

TEST_F(SettingsTest, KeysMatchInAnyCaseButNotWithABlankBeforeTheSign) {
    // "TeamName =blue" is passed over because of the blank before the sign, so the first match is
    // TEAMNAME=red, and the later teamname=green has no effect.
    Write("ISOPOW.INI", "username=alice\r\nTeamName =blue\r\nTEAMNAME=red\r\nteamname=green\r\n");
    EXPECT_EQ(GetSetting("UserName", 256), "alice");
    EXPECT_EQ(GetSetting("TeamName", 256), "red");  // the first matching line
    EXPECT_EQ(GetSetting("Missing", 256, "dflt"), "dflt");
    EXPECT_EQ(GetSetting("Missing", 256), "");
    EXPECT_EQ(GetSetting("User", 256), "");  // a prefix of a key is no key
}

TEST_F(SettingsTest, AByteOrderMarkDoesNotHideTheFirstKey) {
    Write("ISOPOW.INI", "\xEF\xBB\xBFUserName=alice\r\nTeamName=blue\r\n");
    LoadSettings();
    EXPECT_EQ(UserName.Get(), "alice");
    SetSetting("TeamName", "red");
    // The rewrite also drops the three bytes of the mark.
    EXPECT_EQ(Read("ISOPOW.INI"), "UserName=alice\r\nTeamName=red\r\n");
}

TEST_F(SettingsTest, ValuesAreCutToTheBuffer) {
    Write("ISOPOW.INI", "ServerPort=1234567\r\nUserEmailAddr=  spaced  \r\n");
    // The size includes the terminating zero: 6 leaves room for five characters, and below a size
    // of 3 cuts the default "abcdef" to "ab".
    EXPECT_EQ(GetSetting("ServerPort", 6), "12345");
    EXPECT_EQ(GetSetting("Missing", 3, "abcdef"), "ab");
    LoadSettings();
    EXPECT_EQ(ServerPort.Get(), "12345");
    EXPECT_EQ(UserEmailAddr.Get(), "  spaced  ");  // blanks are part of the value
}

TEST_F(SettingsTest, IntegersConvertLikeTheCLibrary) {
    struct Case {
        const char* stored;
        int32_t expected;
    };
    // Leading blanks and a sign directly before the digits are accepted, and conversion ends at
    // the first other character. A key that is present but has no digits gives 0, not the default
    // 99. 4294967295 is 2^32 - 1, which reads as -1 in 32 bits.
    const Case cases[] = {
        {"42abc", 42},
        {"abc", 0},
        {"  -17", -17},
        {"+8", 8},
        {"", 0},
        {"- 5", 0},
        {"4294967295", -1},
        // only 19 characters are seen, and the number wraps like 32-bit arithmetic
        {"12345678901234567890123", static_cast<int32_t>(1234567890123456789ull % 4294967296ull)},
    };
    std::string file;
    for (size_t i = 0; i < std::size(cases); ++i)
        file += std::string("K") + std::to_string(i) + "=" + cases[i].stored + "\r\n";
    Write("ISOPOW.INI", file);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(GetSettingInt(std::string("K") + std::to_string(i), 99), cases[i].expected) << cases[i].stored;
    EXPECT_EQ(GetSettingInt("Absent", -5), -5);
}

TEST_F(SettingsTest, SetSettingReplacesAppendsAndIgnoresCaseOnlyChanges) {
    EXPECT_FALSE(FileExists(dir.File("ISOPOW.INI")));
    SetSetting("UserName", "Bob");
    SetSettingInt("Priority", -3);
    EXPECT_EQ(Read("ISOPOW.INI"), "UserName=Bob\r\nPriority=-3\r\n");

    // Only letter case differs: neither memory nor disk changes.
    WriteFile(dir.File("ISOPOW.INI"), "junk\r\n");  // unseen by the cache: any rewrite overwrites it
    SetSetting("USERNAME", "BOB");
    EXPECT_EQ(Read("ISOPOW.INI"), "junk\r\n");
    EXPECT_EQ(GetSetting("UserName", 256), "Bob");

    // A real change rewrites the file from the cached lines, so "junk" disappears and Priority
    // returns. The line keeps its place but takes the caller's spelling of the key.
    SetSetting("username", "Carol");
    EXPECT_EQ(Read("ISOPOW.INI"), "username=Carol\r\nPriority=-3\r\n");
}

TEST_F(SettingsTest, LoadAppliesDefaultsAndNormalisation) {
    LoadSettings();
    EXPECT_EQ(DisplayFrequency, 30);
    EXPECT_EQ(SaveFrequency, 15);
    EXPECT_EQ(Priority, 1);
    EXPECT_EQ(TrayIcon, 1);
    EXPECT_EQ(WorkPower, -1);
    EXPECT_EQ(Oneisprime, 1);
    EXPECT_EQ(Ranges, 32);
    EXPECT_EQ(ServerPort.Get(), "21");
    EXPECT_FALSE(ServerName.Empty());

    struct Case {
        const char* file;
        IntSetting* var;
        int32_t expected;
    };
    // Priority 0 becomes 1, but -3 and 11 both become 10. Ranges is held within 4 to 128, the
    // frequencies are at least 1, and Left may be negative. The upper limit of SaveFrequency
    // follows from the seconds: 35791394 * 60 = 2147483640 still fits a signed 32-bit number,
    // while 35791395 * 60 = 2147483700 does not.
    const Case cases[] = {
        {"Priority=0", &Priority, 1},
        {"Priority=-3", &Priority, 10},
        {"Priority=11", &Priority, 10},
        {"Priority=7", &Priority, 7},
        {"Ranges=2", &Ranges, 4},
        {"Ranges=500", &Ranges, 128},
        {"DisplayFrequency=0", &DisplayFrequency, 1},
        {"SaveFrequency=-5", &SaveFrequency, 1},
        {"Left=-20", &WindowLeft, -20},
        {"dialup=2", &DIALUP, 2},
        {"UserID=77", &UserID, 77},
        // The timer counts SaveFrequency * 60 seconds in 32 bits.
        {"SaveFrequency=35791394", &SaveFrequency, 35791394},
        {"SaveFrequency=35791395", &SaveFrequency, 35791394},
        {"SaveFrequency=2147483647", &SaveFrequency, 35791394},
    };
    for (const auto& c : cases) {
        ResetLineFiles();
        Write("ISOPOW.INI", std::string(c.file) + "\r\n");
        LoadSettings();
        EXPECT_EQ(c.var->load(), c.expected) << c.file;
    }
}

TEST_F(SettingsTest, LastConnectionIsKeptAsText) {
    Write("ISOPOW.INI", "LastConnection=0a1b2c3dXYZ\r\n");
    LoadSettings();
    EXPECT_EQ(LastConnection.Get(), "0a1b2c3dXYZ");
}

}  // namespace
}  // namespace isopow::test
