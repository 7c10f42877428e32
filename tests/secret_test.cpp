/*
 * Exercises enciphering with a key file kept in the user's configuration folder: the round trip,
 * the form of the text, and how the key file is created, protected and refused. The fixture gives
 * a test its own temporary root and points HOME and XDG_CONFIG_HOME into it, so that changing the
 * variable is enough to switch to another key. The first use in a fresh folder creates the key,
 * and later uses read it back. The environment belongs to the whole process, so it has to be set
 * before threads start and restored at the end.
 */
#include "platform/secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace isopow::platform;

namespace {

// A fresh folder as the configuration home of one test; the environment
// is put back afterwards.
class SecretTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so it needs a writable buffer, and the real folder
        // name is known only after the call.
        std::string pattern = (fs::temp_directory_path() / "isopow-secret-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // Both variables are saved before either is changed; TearDown depends on these copies.
        Save("HOME", home_);
        Save("XDG_CONFIG_HOME", config_);
        setenv("HOME", root_.c_str(), 1);
        // This folder is only named here and not created, which leaves its creation to the code
        // under test.
        UseConfig(root_ + "/config");
    }
    void TearDown() override {
        Restore("HOME", home_);
        Restore("XDG_CONFIG_HOME", config_);
        // The overloads with an error code do not throw, so a failed cleanup cannot break the test
        // run. The owner's rights are put back first because removing entries needs write and
        // search permission on the root.
        std::error_code ignored;
        fs::permissions(root_, fs::perms::owner_all, ignored);
        fs::remove_all(root_, ignored);
    }
    void UseConfig(const std::string& folder) { setenv("XDG_CONFIG_HOME", folder.c_str(), 1); }
    // Reads the variable on each call, so the result follows the latest UseConfig. The variable
    // must be set: getenv returns null otherwise, and a string cannot be built from that.
    std::string KeyFolder() const { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/isopow"; }
    std::string KeyPath() const { return KeyFolder() + "/secret.key"; }

    static unsigned Mode(const std::string& path) {
        struct stat info {};
        // lstat looks at a link itself and not at its target. A path that cannot be read gives
        // 07777, which matches none of the modes the tests expect, so a missing file fails the
        // comparison.
        return lstat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 07777u;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void Write(const std::string& path, const std::string& content, unsigned mode) {
        // The temporary stream is closed at the end of this statement, so the content is on file
        // before the mode changes. chmod sets the exact mode, which creation alone would not,
        // since the umask takes bits away.
        std::ofstream(path, std::ios::binary) << content;
        chmod(path.c_str(), mode);
    }

    std::string root_;

private:
    static void Save(const char* name, std::optional<std::string>& saved) {
        const char* value = std::getenv(name);
        // An unset variable is kept apart from an empty one, so Restore can remove it again. The
        // value is copied because a later setenv may invalidate the pointer.
        saved = value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void Restore(const char* name, const std::optional<std::string>& saved) {
        if (saved)
            setenv(name, saved->c_str(), 1);
        else
            unsetenv(name);
    }
    std::optional<std::string> home_, config_;
};

TEST_F(SecretTest, RoundTripWithAFreshNonceEachTime) {
    // The string with a NUL is given its length of 10, since building it from the literal alone
    // would stop after "nul".
    const std::string values[] = {"",
                                  "a",
                                  "pw!",
                                  "Zwölf Boxkämpfer jagen Viktor",
                                  std::string("nul\0inside", 10),
                                  std::string(142, 'x'),
                                  std::string(400, '~')};
    for (const auto& plain : values) {
        SCOPED_TRACE(plain.substr(0, 40));
        const auto first = Encipher(plain);
        const auto second = Encipher(plain);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->size(), EncipheredLength(plain.size()));
        EXPECT_EQ(first->rfind(SecretMark, 0), 0u);
        EXPECT_TRUE(IsEnciphered(*first));
        // Equal texts would mean a repeated nonce, and would show that two stored values are the
        // same.
        EXPECT_NE(*first, *second);
        EXPECT_EQ(Decipher(*first), plain);
        EXPECT_EQ(Decipher(*second), plain);
    }
}

TEST_F(SecretTest, AnAlteredTextIsRefused) {
    // Values whose base64 ends on a whole group, and with 4 and 2 spare bits.
    for (const std::string plain : {"s3cret pass", "pw!", "abcd"}) {
        SCOPED_TRACE(plain);
        // With 40 bytes of nonce and tag, the three values make 51, 43 and 44 bytes. Modulo 3 that
        // leaves 0, 1 and 2, hence 0, 4 and 2 unused bits in the last base64 character.
        const auto text = Encipher(plain);
        ASSERT_TRUE(text);
        ASSERT_EQ(Decipher(*text), plain);
        // Every character of the base64 part changed in turn.
        for (size_t i = 2; i < text->size(); ++i) {
            // A change confined to the unused bits decodes to the same bytes: with 4 of them, a
            // last A turned into B alters only the lowest one. The tag cannot notice this, so the
            // decoder has to refuse such a character itself.
            for (char other : {'A', 'B', 'w', '-'}) {
                if ((*text)[i] == other) continue;
                std::string changed = *text;
                changed[i] = other;
                EXPECT_EQ(Decipher(changed), std::nullopt) << "character " << i << " as " << other;
            }
        }
        const std::string shapes[] = {
            text->substr(0, text->size() - 1),  // cut short
            text->substr(0, text->size() - 4),  // cut by whole base64 groups
            *text + "A",                        // one more character
            "~2" + text->substr(2),             // another mark
            text->substr(2),                    // no mark
            *text + "=",                        // padded
        };
        for (const auto& s : shapes) EXPECT_EQ(Decipher(s), std::nullopt) << s;
    }
}

TEST_F(SecretTest, WhatCountsAsEnciphered) {
    // 54 base64 characters carry 324 bits, or 40 whole bytes, which is the shortest body accepted.
    // Only the form is judged here: a row of A counts as enciphered although nothing was ever
    // enciphered to it.
    const std::string body(54, 'A');
    struct Case {
        std::string text;
        bool enciphered;
    } cases[] = {
        {"", false},
        {"password", false},
        {"~1", false},
        {"~1short", false},
        {"~1" + body.substr(1), false},  // shorter than nonce and tag
        {"~1" + body, true},
        {"~1" + body + "-_az09", true},
        {"~1" + body + "+", false},  // not the URL-safe alphabet
        {"~1" + body + "=", false},
        {"~1" + body + " ", false},
        {"~2" + body, false},
        {" ~1" + body, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsEnciphered(c.text), c.enciphered) << c.text;
}

TEST_F(SecretTest, KeyFileIsPrivateAndKept) {
    EXPECT_EQ(SecretKeyPath(), root_ + "/config/isopow/secret.key");
    // An existing folder open to others is made private.
    fs::create_directories(KeyFolder());
    chmod(KeyFolder().c_str(), 0755);
    // This first use both tightens the folder and creates the key.
    const auto text = Encipher("kept!");
    ASSERT_TRUE(text);
    EXPECT_EQ(Mode(KeyFolder()), 0700u);
    EXPECT_EQ(Mode(KeyPath()), 0600u);
    // The raw bytes are kept to show later that reading the key did not rewrite it.
    const std::string key = Read(KeyPath());
    EXPECT_EQ(key.size(), 32u);
    // Later uses read the same key.
    EXPECT_EQ(Decipher(*text), "kept!");
    EXPECT_EQ(SecretKeyProblem(), "");
    EXPECT_EQ(Read(KeyPath()), key);
    // Nothing else is left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(KeyFolder())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"secret.key"});
    // Another key does not read it.
    UseConfig(root_ + "/other");
    EXPECT_EQ(Decipher(*text), std::nullopt);
    EXPECT_NE(Read(KeyPath()), key);
}

TEST_F(SecretTest, NewFoldersArePrivate) {
    // Neither a nor b exists yet, so three levels have to be created, and the outer ones must be
    // as private as the last.
    UseConfig(root_ + "/a/b");
    ASSERT_TRUE(Encipher("x"));
    for (const char* made : {"/a", "/a/b", "/a/b/isopow"}) EXPECT_EQ(Mode(root_ + made), 0700u) << made;
}

TEST_F(SecretTest, ThoseStartingTogetherShareOneKey) {
    // The vector has its full size before the threads start, so each one writes its own element
    // without a lock and no element moves.
    std::vector<std::optional<std::string>> texts(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < texts.size(); ++i)
        threads.emplace_back([&texts, i] { texts[i] = Encipher("together " + std::to_string(i)); });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_TRUE(texts[i]) << i;
        // All texts are read with the one key left on disk. A thread that had enciphered with a
        // key of its own, later replaced by another thread's, would fail here.
        EXPECT_EQ(Decipher(*texts[i]), "together " + std::to_string(i));
    }
}

TEST_F(SecretTest, AKeyFileThatCannotBeTrustedIsNeitherUsedNorReplaced) {
    struct Case {
        const char* name;
        std::string content;
        unsigned mode;
        const char* problem;
    } cases[] = {
        {"readable by the group", std::string(32, 'k'), 0640, "open to other users"},
        {"readable by all", std::string(32, 'k'), 0644, "open to other users"},
        {"too short", std::string(31, 'k'), 0600, "does not hold a key of 32 bytes"},
        {"too long", std::string(33, 'k'), 0600, "does not hold a key of 32 bytes"},
        {"empty", "", 0600, "does not hold a key of 32 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder named after it, so no key from an earlier case is found.
        UseConfig(root_ + "/" + c.name);
        fs::create_directories(KeyFolder());
        Write(KeyPath(), c.content, c.mode);
        EXPECT_EQ(Encipher("never!"), std::nullopt);
        EXPECT_EQ(Decipher("~1" + std::string(60, 'A')), std::nullopt);
        const std::string problem = SecretKeyProblem();
        // The message has to give both the path and the reason, as the user must repair the file
        // by hand.
        EXPECT_NE(problem.find(KeyPath()), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        // Content and mode must be unchanged: a replaced key would make everything enciphered with
        // the old one unreadable.
        EXPECT_EQ(Read(KeyPath()), c.content);
        EXPECT_EQ(Mode(KeyPath()), c.mode);
    }
    // Neither a folder nor a link in the key's place.
    UseConfig(root_ + "/folder");
    // Creates a folder at the path of the key file itself, not just its parent.
    fs::create_directories(KeyPath());
    EXPECT_EQ(Encipher("never!"), std::nullopt);
    EXPECT_NE(SecretKeyProblem().find("not a plain file"), std::string::npos) << SecretKeyProblem();
    UseConfig(root_ + "/link");
    fs::create_directories(KeyFolder());
    // The target alone would be a valid key, with 32 bytes and mode 0600, so the refusal can only
    // come from the link.
    Write(root_ + "/target", std::string(32, 'k'), 0600);
    fs::create_symlink(root_ + "/target", KeyPath());
    EXPECT_EQ(Encipher("never!"), std::nullopt);
    EXPECT_NE(SecretKeyProblem(), "");
    EXPECT_TRUE(fs::is_symlink(KeyPath()));
}

TEST_F(SecretTest, NoPlaceForTheKey) {
    Write(root_ + "/file", "not a folder", 0600);
    UseConfig(root_ + "/file/config");
    EXPECT_EQ(Encipher("nowhere!"), std::nullopt);
    const std::string problem = SecretKeyProblem();
    // The folder named is the first one that cannot be made, root_/file, where a plain file
    // stands, and not the full path that was asked for.
    EXPECT_NE(problem.find("cannot create the folder " + root_ + "/file ("), std::string::npos) << problem;
    EXPECT_FALSE(fs::exists(root_ + "/file/config"));
}

TEST_F(SecretTest, KeyPathFollowsTheConfigurationHome) {
    // An unset, empty or relative value falls back to .config under HOME, which SetUp has pointed
    // at the root. A relative path would otherwise make the key depend on the current folder.
    struct Case {
        std::optional<std::string> xdg;
        std::string expected;
    } cases[] = {
        {root_ + "/cfg", root_ + "/cfg/isopow/secret.key"},
        {std::nullopt, root_ + "/.config/isopow/secret.key"},
        {"", root_ + "/.config/isopow/secret.key"},
        {"relative/cfg", root_ + "/.config/isopow/secret.key"},
    };
    for (const auto& c : cases) {
        if (c.xdg)
            setenv("XDG_CONFIG_HOME", c.xdg->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(SecretKeyPath(), c.expected) << c.xdg.value_or("(unset)");
    }
}

}  // namespace
