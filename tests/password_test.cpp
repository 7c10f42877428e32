// The password at rest in ISOPOW.INI and the outbox, with the user's key in
// the test's own home.
#include "core/password.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/secret.h"
#include "tests/support/corefixture.h"

namespace isopow::test {
namespace {

class PasswordTest : public CoreTest {
protected:
    std::string KeyFolder() const { return dir.File("home/.config/isopow"); }
    void UseConfig(const std::string& folder) const { ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1); }
    // Where no key can be made: under a plain file.
    void UseNoKey() const {
        WriteFile(dir.File("plain-file"), "not a folder");
        UseConfig(dir.File("plain-file/config"));
    }
    static unsigned Mode(const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 07777u;
    }
    std::string ReadIfThere(const std::string& name) const {
        return FileExists(dir.File(name)) ? Read(name) : std::string();
    }
    // The settings line of the password, as the file holds it.
    std::string StoredLine() const {
        for (const auto& line : GetLineFile(SettingsFileName)->Lines())
            if (line.rfind("Password=", 0) == 0) return line;
        return {};
    }
    // Loads the settings as at the next start.
    void Restart() {
        Password.Set("");
        ResetLineFiles();
        LoadSettings();
    }
    std::vector<std::string> LinesWith(const std::string& text) {
        std::vector<std::string> found;
        for (const auto& line : frontend.Lines())
            if (line.find(text) != std::string::npos) found.push_back(line);
        return found;
    }
    // The plain password is in no file of the working directory and in no
    // output line.
    void ExpectNowhere(const std::string& plain) {
        ASSERT_FALSE(plain.empty());
        for (const char* name : {SettingsFileName, OutboxFileName, "SOLUTION.TXT", "DEBUG.TXT"})
            EXPECT_EQ(ReadIfThere(name).find(plain), std::string::npos) << name;
        for (const auto& line : frontend.Lines()) EXPECT_EQ(line.find(plain), std::string::npos) << line;
    }
};

// Test passwords hold a character outside the base64 alphabet, so that
// they cannot turn up in a ciphertext by chance.
TEST_F(PasswordTest, StoredEncipheredAndReadBack) {
    const std::string values[] = {"pw!", "s3cret pass", "Password=PASSWORD=", "~1 looks marked",
                                  std::string(141, 'x') + "!"};
    for (const auto& plain : values) {
        SCOPED_TRACE(plain);
        StorePassword(plain);
        EXPECT_EQ(Password.Get(), plain);
        const std::string line = StoredLine();
        EXPECT_EQ(line.rfind(std::string("Password=") + platform::SecretMark, 0), 0u) << line;
        EXPECT_LE(line.size(), static_cast<size_t>(MaxLineLength));
        ExpectNowhere(plain);
        EXPECT_NE(Read(SettingsFileName).find(line + "\r\n"), std::string::npos);

        // The same value again changes nothing.
        const uint64_t writes = GetLineFile(SettingsFileName)->Writes();
        StorePassword(plain);
        EXPECT_EQ(GetLineFile(SettingsFileName)->Writes(), writes);
        EXPECT_EQ(StoredLine(), line);

        Restart();
        EXPECT_EQ(Password.Get(), plain);
        EXPECT_EQ(StoredLine(), line);
    }
    EXPECT_EQ(Mode(KeyFolder()), 0700u);
    EXPECT_EQ(Mode(KeyFolder() + "/secret.key"), 0600u);
    EXPECT_TRUE(LinesWith("password").empty());

    // No password is stored as none.
    StorePassword("");
    EXPECT_EQ(StoredLine(), "Password=");
    Restart();
    EXPECT_EQ(Password.Get(), "");
}

TEST_F(PasswordTest, AnEarlierPlainValueIsReadAndRewrittenEnciphered) {
    struct Case {
        std::string line, plain;
    } cases[] = {
        {"Password=old pw!", "old pw!"},
        {"PASSWORD=Upper Key!", "Upper Key!"},
        {"Password=~1 plain after all", "~1 plain after all"},
        {"Password=" + std::string(141, 'y') + "!", std::string(141, 'y') + "!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Write(SettingsFileName, "UserName=Ann\r\n" + c.line + "\r\nUserID=7\r\n");
        LoadSettings();
        EXPECT_EQ(Password.Get(), c.plain);
        ExpectNowhere(c.plain);
        const std::string content = Read(SettingsFileName);
        EXPECT_EQ(content.rfind("UserName=Ann\r\n", 0), 0u) << content;
        EXPECT_NE(content.find("\r\nUserID=7\r\n"), std::string::npos) << content;
        const std::string line = StoredLine();
        EXPECT_EQ(line.rfind(std::string("Password=") + platform::SecretMark, 0), 0u) << line;
        Restart();
        EXPECT_EQ(Password.Get(), c.plain);
        EXPECT_EQ(StoredLine(), line);
    }
    EXPECT_EQ(Mode(KeyFolder() + "/secret.key"), 0600u);
}

TEST_F(PasswordTest, AValueThatCannotBeDecipheredIsNotReadNorOverwritten) {
    StorePassword("mine!");
    const std::string line = StoredLine();
    std::string damaged = line;
    damaged[20] = damaged[20] == 'A' ? 'B' : 'A';
    struct Case {
        const char* name;
        std::string config, content;
    } cases[] = {
        {"another key", dir.File("other"), "Ranges=8\r\n" + line + "\r\n"},
        {"a damaged value", dir.File("home/.config"), "Ranges=8\r\n" + damaged + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseConfig(c.config);
        Write(SettingsFileName, c.content);
        const size_t before = LinesWith("cannot be read").size();
        Password.Set("left over");
        LoadSettings();
        EXPECT_EQ(Password.Get(), "");
        EXPECT_EQ(Read(SettingsFileName), c.content);
        const auto said = LinesWith("The stored password cannot be read, please enter it again in User Information");
        EXPECT_EQ(said.size(), before + 1);
        ExpectNowhere("mine!");
    }
}

TEST_F(PasswordTest, OldPasswordsRoundTripThroughTheOutbox) {
    ASSERT_TRUE(QueueOldPassword("first old!"));
    const std::string queued = Read(OutboxFileName);
    EXPECT_EQ(queued.rfind(std::string("PASSWORD=") + platform::SecretMark, 0), 0u) << queued;
    ExpectNowhere("first old!");
    EXPECT_EQ(GetOldPassword(), "first old!");

    // Made with another key: this key cannot read it.
    UseConfig(dir.File("other"));
    ASSERT_TRUE(QueueOldPassword("foreign!"));
    const std::string foreign = GetLineFile(OutboxFileName)->Lines().back();
    UseConfig(dir.File("home/.config"));
    ASSERT_TRUE(QueueOldPassword("third old!"));
    const std::string third = GetLineFile(OutboxFileName)->Lines().back();

    // An earlier version's plain line first, results between them.
    Write(OutboxFileName,
          "PASSWORD=earlier plain\r\nresult one\r\n" + queued + foreign + "\r\nresult two\r\n" + third + "\r\n");
    EXPECT_EQ(GetOldPassword(), "earlier plain");
    RemoveOldPassword();
    EXPECT_EQ(GetOldPassword(), "first old!");
    RemoveOldPassword();
    // The foreign line can never be right: it goes, and the next one comes.
    EXPECT_EQ(GetOldPassword(), "third old!");
    EXPECT_EQ(LinesWith("An old password in LOG.TXT cannot be read and was dropped.").size(), 1u);
    EXPECT_EQ(Read(OutboxFileName), "result one\r\nresult two\r\n" + third + "\r\n");
    RemoveOldPassword();
    EXPECT_EQ(GetOldPassword(), std::nullopt);
    EXPECT_EQ(Read(OutboxFileName), "result one\r\nresult two\r\n");
    ExpectNowhere("third old!");
}

TEST_F(PasswordTest, TooLongToStoreIsRefused) {
    const std::string longest = std::string(MaxStoredPasswordLength - 1, 'z') + "!";
    const std::string tooLong = longest + "z";
    StorePassword("before!");
    const std::string settings = Read(SettingsFileName);

    StorePassword(tooLong);
    EXPECT_EQ(Password.Get(), "before!");
    EXPECT_EQ(Read(SettingsFileName), settings);
    EXPECT_EQ(LinesWith("The password was not saved: it is longer than 142 characters.").size(), 1u);

    EXPECT_FALSE(QueueOldPassword(tooLong));
    EXPECT_FALSE(FileExists(dir.File(OutboxFileName)));
    EXPECT_EQ(LinesWith("The old password was not queued: it is longer than 142 characters.").size(), 1u);

    // The longest that fits goes whole both ways.
    ASSERT_TRUE(QueueOldPassword(longest));
    EXPECT_EQ(GetOldPassword(), longest);
    StorePassword(longest);
    Restart();
    EXPECT_EQ(Password.Get(), longest);

    // A plain value of an earlier run that is too long stays as it was.
    const std::string content = "Password=" + tooLong + "\r\n";
    Write(SettingsFileName, content);
    LoadSettings();
    EXPECT_EQ(Password.Get(), tooLong);
    EXPECT_EQ(Read(SettingsFileName), content);
    EXPECT_EQ(LinesWith("The password in ISOPOW.INI stays in plain text: it is longer than 142 characters.").size(),
              1u);
}

TEST_F(PasswordTest, WithoutAKeyNothingIsWrittenInTheClear) {
    // Enciphered while the key could be had.
    ASSERT_TRUE(QueueOldPassword("queued old!"));
    const std::string outbox = Read(OutboxFileName);
    UseNoKey();

    StorePassword("this run only!");
    EXPECT_EQ(Password.Get(), "this run only!");
    EXPECT_FALSE(FileExists(dir.File(SettingsFileName)));
    const auto said =
        LinesWith("The password could not be saved and is kept for this run only: cannot create the folder");
    EXPECT_EQ(said.size(), 1u);

    EXPECT_FALSE(QueueOldPassword("not queued!"));
    EXPECT_EQ(LinesWith("The old password could not be queued: cannot create the folder").size(), 1u);
    // The old line waits for the key rather than being dropped.
    EXPECT_EQ(GetOldPassword(), std::nullopt);
    EXPECT_EQ(Read(OutboxFileName), outbox);
    ExpectNowhere("this run only!");
    ExpectNowhere("not queued!");

    // An earlier plain value still reads, and stays as it was.
    const std::string content = "Password=plain before!\r\n";
    Write(SettingsFileName, content);
    LoadSettings();
    EXPECT_EQ(Password.Get(), "plain before!");
    EXPECT_EQ(Read(SettingsFileName), content);
    EXPECT_EQ(LinesWith("The password in ISOPOW.INI stays in plain text: cannot create the folder").size(), 1u);
}

}  // namespace
}  // namespace isopow::test
