/*
 * Checks the Linux platform layer against the real system: files, the autostart entry, proxy and
 * account data, processor and thread settings, and the channel between program instances. What a
 * call reports is compared with a second source where there is one, such as /proc, the account
 * database or the scheduler calls. Small scope objects (TempDir, EnvValue, FileSizeLimit) change
 * the process and undo it when they go, so their nesting sets the order of restoring. Changes that
 * cannot be undone that way are made on a thread or in a forked child that ends with them.
 */
#include "platform/autostart.h"
#include "platform/cpu.h"
#include "platform/files.h"
#include "platform/instance.h"
#include "platform/system.h"
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace isopow::platform;

namespace {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own buffer.
    // Failure throws, since a test without its folder would work on the wrong paths.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "isopow-platform-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // The form with an error code is used because an exception leaving a destructor would end the
    // program.
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class EnvValue {
public:
    // The old value is copied at once, since the pointer from getenv may not survive the setenv
    // that follows. Only the pointer to the name is kept, so pass a literal or something that
    // outlives the object.
    EnvValue(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // A variable that was not set is unset again rather than left empty; the two can mean
    // different things to the code under test.
    ~EnvValue() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A file that cannot be opened reads as "", the same as an empty one, so tests for which that
// matters also look at Names.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes or cuts the file in place, with the mode the umask gives; Mode and chmod serve the tests
// that need a certain one.
void Touch(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// Sorted, because a folder is listed in no fixed order. Hidden files are included, so a temporary
// file left behind shows up.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The mask keeps the permission bits and the set-id and sticky bits and drops the file type.
mode_t Mode(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Runs `body` on a thread of its own, so scheduling changes die with it.
template <typename F>
void OnOwnThread(F body) {
    // The join comes before the return, so the body may use the caller's locals by reference and
    // its results can be read right after.
    std::thread(body).join();
}

// ---- files ----

TEST(WriteFileAtomically, ReplacesContentAndLeavesOnlyTheFile) {
    TempDir dir;
    const std::string path = dir / "state.txt";
    // The old content is longer so that a write in place without cutting would leave its tail
    // behind.
    Touch(path, "old content that is longer than the new one");

    ASSERT_TRUE(WriteFileAtomically(path, "new"));
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"state.txt"});
    // The old file had the mode of the umask; 0600 shows that the content came with a new file
    // made for the owner only.
    EXPECT_EQ(Mode(path), 0600u);

    std::string big(3 << 20, '\0');
    // The second term sets the 4096-byte blocks apart. 4096 * 7 is a multiple of 256, so without
    // it the blocks would be equal, and one lost or written twice within a megabyte could go
    // unseen.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    ASSERT_TRUE(WriteFileAtomically(path, big));
    EXPECT_EQ(ReadFile(path), big);
    ASSERT_TRUE(WriteFileAtomically(path, ""));
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"state.txt"});
}

TEST(WriteFileAtomically, CreatesAFileThatDidNotExist) {
    TempDir dir;
    ASSERT_TRUE(WriteFileAtomically(dir / "fresh", "abc"));
    EXPECT_EQ(ReadFile(dir / "fresh"), "abc");
}

TEST(WriteFileAtomically, FailsIntoAMissingFolder) {
    TempDir dir;
    Touch(dir / "keep", "old");
    // The missing folder is not created, and the file of the same name one level up is not
    // touched.
    EXPECT_FALSE(WriteFileAtomically(dir / "missing/keep", "new"));
    EXPECT_EQ(ReadFile(dir / "keep"), "old");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"keep"});
}

TEST(WriteFileAtomically, FailedRenameKeepsOldAndRemovesTemporary) {
    TempDir dir;
    // A non-empty folder in the way: the temporary file is written, the rename fails.
    fs::create_directory(dir / "target");
    Touch(dir / "target/inside", "old");
    // rename cannot put a plain file over a folder, so this failure comes after the temporary file
    // is complete, and the listing shows that it was removed.
    EXPECT_FALSE(WriteFileAtomically(dir / "target", "new"));
    EXPECT_EQ(ReadFile(dir / "target/inside"), "old");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"target"});
}

// Limits the size of the files this process writes while it lives: a write
// past the limit fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    // The signal is ignored before the limit drops, so no write can meet the limit with the
    // default action in force. Only the soft limit changes, which the destructor may raise again
    // without privileges.
    explicit FileSizeLimit(rlim_t bytes) {
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
        previous_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    // The reverse order: the limit goes back first, then the signal's old handling.
    ~FileSizeLimit() {
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &saved_), 0);
        signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    sighandler_t previous_;
};

TEST(WriteFileAtomically, AWriteThatFailsAfterTheTemporaryFileExistsKeepsTheOldFiles) {
    // The temporary file is created and the write breaks off at 4 kB: the
    // old file (and the checkpoint's backup) stay, no temporary file is left.
    const std::string content(64 * 1024, 'n');
    struct Case {
        const char* name;
        std::function<bool(const std::string& folder)> write;
    };
    const Case cases[] = {
        {"atomic", [&](const std::string& folder) { return WriteFileAtomically(folder + "/keep", content); }},
        {"with backup",
         [&](const std::string& folder) {
             return ReplaceKeepingBackup(folder + "/keep", folder + "/keep.BAK", content);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Touch(dir / "keep", "old");
        Touch(dir / "keep.BAK", "older");
        bool written;
        {
            // The limit gets a scope of its own, so it is gone before the checks run and print.
            // 4096 of the 65536 bytes fit, which makes the write stop midway.
            FileSizeLimit limit(4096);
            written = c.write(dir.path());
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(ReadFile(dir / "keep"), "old");
        EXPECT_EQ(ReadFile(dir / "keep.BAK"), "older");
        // The backup must survive as well: a failed write may not already have moved "keep" over
        // "keep.BAK".
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"keep", "keep.BAK"}));
        // Without the limit the same write goes through.
        EXPECT_TRUE(c.write(dir.path()));
        EXPECT_EQ(ReadFile(dir / "keep"), content);
    }
}

TEST(DurableWrites, EachWriteFlushesItsFileAndTheFolderThatNamesIt) {
    // A write that returns true has flushed its data, and, when it renamed
    // or created a name, the folder: a crash after it keeps the new file.
    struct Case {
        const char* name;
        std::function<bool(const std::string& folder)> write;
        bool ok;
        SyncCounts syncs;
    };
    // The counts are flushes of files, then of folders. Replacing by rename needs one of each, and
    // with a backup one folder flush serves both names. Writing into an existing file changes no
    // name and needs none, and a missing folder fails before anything is flushed.
    const Case cases[] = {
        {"atomic", [](const std::string& f) { return WriteFileAtomically(f + "/keep", "new"); }, true, {1, 1}},
        {"with backup",
         [](const std::string& f) { return ReplaceKeepingBackup(f + "/keep", f + "/keep.BAK", "new"); },
         true,
         {1, 1}},
        {"flushed", [](const std::string& f) { return WriteFileFlushed(f + "/keep", "new"); }, true, {1, 0}},
        {"atomic into a missing folder",
         [](const std::string& f) { return WriteFileAtomically(f + "/missing/keep", "new"); },
         false,
         {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Touch(dir / "keep", "old");
        // The counters run on through the whole process, so only the difference around the call
        // says anything.
        const SyncCounts before = Syncs();
        EXPECT_EQ(c.write(dir.path()), c.ok);
        const SyncCounts after = Syncs();
        EXPECT_EQ(after.files - before.files, c.syncs.files);
        EXPECT_EQ(after.folders - before.folders, c.syncs.folders);
        if (c.ok) {
            EXPECT_EQ(ReadFile(dir / "keep"), "new");
        }
    }
}

TEST(ReadRegularFile, ReadsWhatIsWholeAndRegularAndNothingElse) {
    TempDir dir;
    Touch(dir / "small", "abc");
    // 100 bytes against the limit of 64 used below. A file over the limit gives no content at all,
    // not its first 64 bytes.
    Touch(dir / "large", std::string(100, 'x'));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    const struct {
        const char* name;
        ReadProblem problem;
        std::string content;
    } cases[] = {
        {"small", ReadProblem::None, "abc"},   {"large", ReadProblem::TooLarge, ""},
        {"fifo", ReadProblem::NotRegular, ""}, {"folder", ReadProblem::NotRegular, ""},
        {"missing", ReadProblem::Missing, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A FIFO with no writer would block an ordinary open for ever.
        const BoundedRead read = ReadRegularFile(dir / c.name, 64);
        EXPECT_EQ(read.problem, c.problem);
        EXPECT_EQ(read.content, c.content);
    }
    // A device is refused for its kind before its size matters; reading this one would never come
    // to an end.
    EXPECT_EQ(ReadRegularFile("/dev/zero", 64).problem, ReadProblem::NotRegular);
    EXPECT_EQ(ReadProblemText(ReadProblem::TooLarge, 64), "is larger than 64 bytes");
}

TEST(IsReadOnlyFile, FollowsTheModeForEveryAccount) {
    TempDir dir;
    // The mode bits decide, not whether this account could write: root may write a 0444 file, yet
    // the answer must stay true. Mode 0 has no write bit either and counts as read-only.
    const struct {
        const char* name;
        mode_t mode;
        bool readOnly;
    } cases[] = {{"owner writes", 0644, false},
                 {"read-only", 0444, true},
                 {"owner only", 0600, false},
                 {"nobody reads or writes", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Touch(dir / c.name, "x");
        ASSERT_EQ(::chmod((dir / c.name).c_str(), c.mode), 0);
        EXPECT_EQ(IsReadOnlyFile(dir / c.name), c.readOnly);
    }
    // A missing file is not read-only, so it can still be created.
    EXPECT_FALSE(IsReadOnlyFile(dir / "missing"));
}

TEST(ProgramPath, NamesTheRunningProgramFile) {
    const std::string path = ProgramPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    // Compared by the file behind the path, not by its spelling, since links may lead to the same
    // program.
    EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
}

TEST(CurrentDirectory, FollowsChangeDirectoryAlsoForLongPaths) {
    // The working directory belongs to the whole process, so the test has to return here before
    // its folder is removed and other tests run.
    const std::string start = CurrentDirectory();
    ASSERT_FALSE(start.empty());
    TempDir dir;
    // Longer than any small first guess of a buffer size, shorter than PATH_MAX.
    std::string deep = fs::canonical(dir.path()).string();
    // Twelve names of 60 characters, each with its slash, add 732 characters to the path.
    for (int i = 0; i < 12; ++i) deep += "/" + std::string(60, static_cast<char>('a' + i));
    fs::create_directories(deep);

    ASSERT_TRUE(ChangeDirectory(deep));
    EXPECT_EQ(CurrentDirectory(), deep);
    ASSERT_TRUE(ChangeDirectory(start));
    EXPECT_EQ(CurrentDirectory(), start);

    // Cleared first, so that the ENOENT below can only come from the failed change.
    errno = 0;
    EXPECT_FALSE(ChangeDirectory(dir / "does-not-exist"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(CurrentDirectory(), start);
}

// ---- autostart ----

TEST(Autostart, EntryPathFollowsConfigHome) {
    TempDir dir;
    EnvValue home("HOME", dir.path());
    struct Case {
        std::optional<std::string> xdg;
        std::string expected;
    } cases[] = {
        {dir / "cfg", dir / "cfg/autostart/isopow.desktop"},
        {std::nullopt, dir / ".config/autostart/isopow.desktop"},
        {"", dir / ".config/autostart/isopow.desktop"},
        {"relative/cfg", dir / ".config/autostart/isopow.desktop"},
    };
    for (const auto& c : cases) {
        EnvValue xdg("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(AutostartEntryPath(), c.expected) << c.xdg.value_or("(unset)");
    }
}

TEST(Autostart, WithoutHomeUsesTheAccountsFolder) {
    EnvValue home("HOME", std::nullopt);
    EnvValue xdg("XDG_CONFIG_HOME", std::nullopt);
    // With neither variable set, the home folder comes from the account database, asked here in
    // the same way by user id.
    const passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(AutostartEntryPath(), std::string(account->pw_dir) + "/.config/autostart/isopow.desktop");
}

TEST(Autostart, CreateExistsRemove) {
    TempDir dir;
    EnvValue home("HOME", dir.path());
    EnvValue xdg("XDG_CONFIG_HOME", dir / "new/config");
    // Neither "new" nor "new/config" exists yet, so creating the entry must make the whole chain
    // of folders.
    const std::string entry = dir / "new/config/autostart/isopow.desktop";

    EXPECT_FALSE(AutostartEntryExists());
    ASSERT_EQ(CreateAutostartEntry("/opt/isopow/isopow", "/home/me/my work"), AutostartResult::Done);
    EXPECT_TRUE(AutostartEntryExists());
    // Compared as a whole, since the desktop reads the file literally. The working folder holds a
    // blank and is quoted; the program path needs no quotes and gets none.
    EXPECT_EQ(ReadFile(entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Isopow\n"
              "Comment=Searches equal sums of like powers\n"
              "Exec=/opt/isopow/isopow -w \"/home/me/my work\"\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(Mode(entry), 0644u);
    // The folders made on the way are for the owner only, while the entry itself can be read by
    // others.
    for (const char* made : {"new", "new/config", "new/config/autostart"}) EXPECT_EQ(Mode(dir / made), 0700u) << made;
    EXPECT_EQ(Names(dir / "new/config/autostart"), std::vector<std::string>{"isopow.desktop"});

    // Creating again replaces the entry.
    ASSERT_EQ(CreateAutostartEntry("/bin/other", "/w"), AutostartResult::Done);
    EXPECT_NE(ReadFile(entry).find("Exec=/bin/other -w /w\n"), std::string::npos);

    EXPECT_TRUE(RemoveAutostartEntry());
    EXPECT_FALSE(AutostartEntryExists());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(RemoveAutostartEntry());  // nothing left to remove is fine
}

TEST(Autostart, ExistingFoldersKeepTheirMode) {
    TempDir dir;
    EnvValue xdg("XDG_CONFIG_HOME", dir / "cfg");
    fs::create_directory(dir / "cfg");
    // Set by chmod because the umask may take bits from the mode a new folder gets. Only
    // "autostart", which is missing, is then made with 0700.
    chmod((dir / "cfg").c_str(), 0755);
    ASSERT_EQ(CreateAutostartEntry("/p", "/w"), AutostartResult::Done);
    EXPECT_EQ(Mode(dir / "cfg"), 0755u);
    EXPECT_EQ(Mode(dir / "cfg/autostart"), 0700u);
}

TEST(Autostart, ReportsWhatFailed) {
    TempDir dir;
    Touch(dir / "file", "not a folder");
    {
        // The path leads through a plain file, so no folder can be made below it.
        EnvValue xdg("XDG_CONFIG_HOME", dir / "file/cfg");
        EXPECT_EQ(CreateAutostartEntry("/p", "/w"), AutostartResult::CannotCreateFolder);
    }
    {
        // A non-empty folder where the entry belongs can be neither replaced nor removed.
        EnvValue xdg("XDG_CONFIG_HOME", dir / "cfg");
        fs::create_directories(dir / "cfg/autostart/isopow.desktop");
        Touch(dir / "cfg/autostart/isopow.desktop/x", "");
        EXPECT_EQ(CreateAutostartEntry("/p", "/w"), AutostartResult::CannotWriteEntry);
        EXPECT_FALSE(RemoveAutostartEntry());
        // Neither failed call may leave a temporary file beside the blocked name.
        EXPECT_EQ(Names(dir / "cfg/autostart"), std::vector<std::string>{"isopow.desktop"});
    }
}

TEST(Autostart, ExecLineQuoting) {
    // The expected texts are the bytes of the file, where two layers of escaping meet: quoting
    // puts a backslash before a special character, and the file format doubles that backslash. So
    // a quote in the path becomes two backslashes and a quote, and a backslash becomes four. A
    // percent sign is doubled but needs no quotes, and an empty folder is written as a pair of
    // quotes so that -w keeps its argument.
    struct Case {
        std::string program, workdir, expected;
    } cases[] = {
        {"/usr/bin/isopow", "/home/a/isopow", R"(/usr/bin/isopow -w /home/a/isopow)"},
        {"/opt/my apps/isopow", "/w", R"("/opt/my apps/isopow" -w /w)"},
        {"/usr/bin/isopow", "/home/a/my work", R"(/usr/bin/isopow -w "/home/a/my work")"},
        {"/opt/it's/isopow", "/w", R"("/opt/it's/isopow" -w /w)"},
        {R"(/opt/a"b/isopow)", "/w", R"("/opt/a\\"b/isopow" -w /w)"},
        {"/opt/$HOME/isopow", "/w", R"("/opt/\\$HOME/isopow" -w /w)"},
        {"/opt/`x`/isopow", "/w", R"("/opt/\\`x\\`/isopow" -w /w)"},
        {"/opt/100%/isopow", "/w", R"(/opt/100%%/isopow -w /w)"},
        {"/opt/a b%/isopow", "/w%d", R"("/opt/a b%%/isopow" -w /w%%d)"},
        {R"(/opt/back\slash/isopow)", "/w", R"("/opt/back\\\\slash/isopow" -w /w)"},
        {"/usr/bin/isopow", "/w;rm", R"(/usr/bin/isopow -w "/w;rm")"},
        {"/usr/bin/isopow", "~/w", R"(/usr/bin/isopow -w "~/w")"},
        {"/usr/bin/isopow", "", R"(/usr/bin/isopow -w "")"},
        {"/opt/line\nbreak", "/w", R"("/opt/line\nbreak" -w /w)"},
    };
    for (const auto& c : cases) EXPECT_EQ(AutostartExecLine(c.program, c.workdir), c.expected) << c.program;
}

// ---- system ----

TEST(ProxyValue, ReducesToHostAndPort) {
    struct Case {
        std::string value;
        std::optional<std::string> host;
        std::string port;
    } cases[] = {
        {"http://proxy.example:8080/", "proxy.example", "8080"},
        {"user:pw@host:3128", "host", "3128"},
        {"host", "host", ""},
        {"[::1]:8080", "::1", "8080"},
        {"http://[2001:db8::2]/", "2001:db8::2", ""},
        {"", std::nullopt, ""},
        {"   ", std::nullopt, ""},
        {"http://", std::nullopt, ""},
        {"http://user@", std::nullopt, ""},
        {":8080", std::nullopt, ""},
        // A malformed port is no port, never a part of one.
        {"host:1234567", "host", ""},
        {"host:80x1/path", "host", ""},
        {"host:8080:9090", "host", ""},
        {"host:0", "host", ""},
        {"host:65536", "host", ""},
        {"host:65535", "host", "65535"},
        {"host:+80", "host", ""},
        {"host: 80", "host", ""},
        {"[::1]x:80", "::1", ""},
        {"[::1]:80:81", "::1", ""},
        {"[::1", std::nullopt, ""},
        {"http://u:p@h:81?x=1", "h", "81"},
        {"http://h:82#top", "h", "82"},
        {"HTTP://Proxy.Example:3128", "Proxy.Example", "3128"},
        {"  http://a@b:c@proxy:81/x@y  ", "proxy", "81"},
        {"socks5://proxy.example", "proxy.example", ""},
        {"proxy.example/path", "proxy.example", ""},
        {"host:", "host", ""},
    };
    for (const auto& c : cases) {
        const auto got = ParseProxyValue(c.value);
        // Asserted, because the lines below read both optionals and may do so only when each holds
        // a value.
        ASSERT_EQ(got.has_value(), c.host.has_value()) << '"' << c.value << '"';
        if (!got) continue;
        EXPECT_EQ(got->host, *c.host) << c.value;
        EXPECT_EQ(got->port, c.port) << c.value;
    }
}

TEST(SystemProxy, LowerCaseVariableFirstThenUpperCase) {
    using Value = std::optional<std::string>;
    // An empty lower-case variable counts as not set: with "" and "b:2" the host is "b". When both
    // have a value, the lower-case one wins.
    struct Case {
        Value lower, upper, host;
    } cases[] = {
        {"http://a:1", "http://b:2", "a"},
        {std::nullopt, "http://b:2", "b"},
        {"", "b:2", "b"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EnvValue lower("http_proxy", c.lower);
        EnvValue upper("HTTP_PROXY", c.upper);
        const auto got = SystemProxy();
        ASSERT_EQ(got.has_value(), c.host.has_value()) << c.lower.value_or("-");
        if (got) {
            EXPECT_EQ(got->host, *c.host);
        }
    }
}

TEST(RegisteredOwner, IsTheFullNameOrTheLoginName) {
    const auto owner = RegisteredOwner();
    ASSERT_TRUE(owner.has_value());
    EXPECT_FALSE(owner->empty());
    EXPECT_EQ(owner->find(','), std::string::npos);
    const passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    // The account's comment field may be absent. Its first part, up to a comma, is the full name;
    // when that is empty, the login name is expected instead.
    const std::string gecos = account->pw_gecos ? account->pw_gecos : "";
    if (gecos.empty() || gecos[0] == ',')
        EXPECT_EQ(*owner, account->pw_name);
    else
        EXPECT_EQ(gecos.rfind(*owner, 0), 0u) << gecos;
}

// ---- cpu ----

// A "key : value" field of the first processor in /proc/cpuinfo.
std::optional<std::string> CpuInfoField(const std::string& key) {
    std::ifstream in("/proc/cpuinfo");
    // The first matching line wins, which is why the value is that of the first processor.
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // The keys are padded with tabs before the colon. For a key of blanks alone the search
        // gives npos, and npos + 1 is 0, so the whole name is erased, as it should be.
        name.erase(name.find_last_not_of(" \t") + 1);
        // Skips the colon and the blank after it; a line that ends at the colon gives an empty
        // value rather than a start position past its end.
        if (name == key) return colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    }
    return std::nullopt;
}

TEST(IdentifyCpu, AgreesWithTheKernel) {
    const CpuIdentity id = IdentifyCpu();
    EXPECT_TRUE(id.hasCycleCounter);
#if defined(__x86_64__) || defined(__i386__)
    // CPUID gives the vendor as three registers of four characters each.
    ASSERT_EQ(id.vendor.size(), 12u);
    EXPECT_GE(id.family, 4);
    EXPECT_LE(id.family, 15);
    const auto vendor = CpuInfoField("vendor_id");
    const auto family = CpuInfoField("cpu family");
    if (!vendor || !family) GTEST_SKIP() << "no x86 fields in /proc/cpuinfo";
    EXPECT_EQ(id.vendor, *vendor);
    // The kernel adds the extended family to a base family of 15.
    const int kernelFamily = std::stoi(*family);
    // The identity keeps the base family, a four-bit field, so a kernel family of 25, which is 15
    // + 10, is expected as 15.
    EXPECT_EQ(id.family, kernelFamily < 15 ? kernelFamily : 15);
#else
    EXPECT_EQ(id.family, 0);
    EXPECT_TRUE(id.vendor.empty());
#endif
}

TEST(ReadCycleCounter, MovesForward) {
    const uint64_t first = ReadCycleCounter();
    // Volatile keeps the compiler from dropping the loop, so that time really passes between the
    // two readings.
    volatile uint64_t sink = 0;
    for (int i = 0; i < 100000; ++i) sink = sink + i;
    EXPECT_GT(ReadCycleCounter(), first);
}

TEST(CpuCount, ProcessCountWithinSystemCount) {
    const int system = SystemCpuCount();
    // A process may be confined to some of the processors but never has more than the system, and
    // it has at least the one it runs on.
    const int process = ProcessCpuCount();
    EXPECT_GE(system, 1);
    EXPECT_LE(system, 32);
    EXPECT_GE(process, 1);
    EXPECT_LE(process, system);
}

// ---- threads ----

TEST(NiceFor, MapsClassAndPriority) {
    // In the normal class a step of priority is worth two of nice with the sign turned, held
    // within -20 to 19: 9 gives -18, 15 would give -30 and is held at -20, and -12 would give 24
    // and is held at 19. In the idle class the priority does not matter.
    struct Case {
        PriorityClass cls;
        int priority, nice;
    } cases[] = {
        {PriorityClass::Normal, ThreadIdle, 19},
        {PriorityClass::Normal, ThreadLowest, 4},
        {PriorityClass::Normal, ThreadBelowNormal, 2},
        {PriorityClass::Normal, ThreadNormal, 0},
        {PriorityClass::Normal, ThreadAboveNormal, -2},
        {PriorityClass::Normal, ThreadHighest, -4},
        {PriorityClass::Normal, -12, 19},
        {PriorityClass::Normal, 9, -18},
        {PriorityClass::Normal, 15, -20},
        {PriorityClass::Idle, ThreadNormal, 19},
        {PriorityClass::Idle, ThreadHighest, 19},
        {PriorityClass::Idle, ThreadIdle, 19},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NiceFor(c.cls, c.priority), c.nice)
            << (c.cls == PriorityClass::Idle ? "idle " : "normal ") << c.priority;
}

TEST(CurrentThreadId, DiffersBetweenThreads) {
    const pid_t mine = CurrentThreadId();
    EXPECT_GT(mine, 0);
    pid_t other = 0;
    OnOwnThread([&] { other = CurrentThreadId(); });
    EXPECT_GT(other, 0);
    EXPECT_NE(other, mine);
}

TEST(SetThreadScheduling, IdleClassAppliesToThatThreadOnly) {
    const int mainPolicy = sched_getscheduler(0);
    OnOwnThread([] {
        // The id 0 stands for the calling thread.
        SetThreadScheduling(0, PriorityClass::Idle, ThreadNormal);
        const pid_t self = CurrentThreadId();
        const bool idle = sched_getscheduler(self) == SCHED_IDLE;
        errno = 0;
        // Either the idle policy or the highest nice value will do, so the test also passes where
        // the policy cannot be set.
        EXPECT_TRUE(idle || getpriority(PRIO_PROCESS, static_cast<id_t>(self)) == 19);
    });
    EXPECT_EQ(sched_getscheduler(0), mainPolicy);
}

TEST(SetThreadScheduling, NormalClassRaisesNiceByTid) {
    // Raising the nice value is allowed to any account.
    for (int priority : {ThreadLowest, ThreadBelowNormal, ThreadIdle}) {
        // The two flags form a handshake: the worker publishes its id and spins, the main thread
        // changes it from outside by that id, and only then does the worker look at its own
        // settings. It must stay alive in between, or the id would name no thread.
        std::atomic<pid_t> tid{0};
        std::atomic<bool> applied{false};
        std::thread worker([&] {
            tid = CurrentThreadId();
            while (!applied) std::this_thread::yield();
            EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
            EXPECT_EQ(getpriority(PRIO_PROCESS, 0), NiceFor(PriorityClass::Normal, priority));
        });
        while (tid == 0) std::this_thread::yield();
        SetThreadScheduling(tid, PriorityClass::Normal, priority);
        applied = true;
        worker.join();
    }
}

TEST(BindCurrentThread, PinsToOneProcessor) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    // The lowest processor this process may use, which need not be 0 when the run itself is
    // confined.
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
    ASSERT_LT(cpu, CPU_SETSIZE);

    OnOwnThread([cpu] {
        ASSERT_TRUE(BindCurrentThread(1));  // the first processor of the mask
        cpu_set_t now;
        ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
        EXPECT_EQ(CPU_COUNT(&now), 1);
        EXPECT_TRUE(CPU_ISSET(cpu, &now));
        // The process count is expected to follow the binding only for processors below 32.
        if (cpu < 32) {
            EXPECT_EQ(ProcessCpuCount(), 1);
        }
    });
    // Numbers count from 1, so 0 and -1 are refused, as is one past the largest set. Each try has
    // its own thread, so that a bind that did succeed would not pin the test's main thread.
    for (int bad : {0, -1, CPU_SETSIZE + 1}) OnOwnThread([bad] { EXPECT_FALSE(BindCurrentThread(bad)) << bad; });
}

TEST(BindCurrentThread, CountsWithinTheProcessMask) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    // With one processor the position in the mask and the processor's own number could not be told
    // apart by a second entry.
    if (cpus.size() < 2) GTEST_SKIP() << "a single processor is allowed";
    // As under "taskset -c": a child keeps the last processor, then the
    // first and the last.
    const std::vector<std::vector<int>> masks = {{cpus.back()}, {cpus.front(), cpus.back()}};
    for (const auto& mask : masks) {
        // A child takes the narrowed mask with it when it ends. Its findings come back as exit
        // codes, because a failed expectation inside it would not reach this process, and _exit
        // keeps it from running the parent's exit handlers.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int cpu : mask) CPU_SET(cpu, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(10);
            if (ProcessCpuCount() != static_cast<int>(mask.size())) _exit(11);
            for (size_t n = 1; n <= mask.size(); ++n)
                if (ProcessorOfMask(static_cast<int>(n)) != mask[n - 1]) _exit(12);
            // Positions outside the mask give -1. For a mask of processors 0 and 7, position 1 is
            // 0, position 2 is 7, and 0 and 3 are refused.
            if (ProcessorOfMask(static_cast<int>(mask.size()) + 1) != -1 || ProcessorOfMask(0) != -1) _exit(13);
            int code = 0;
            // The binding is tried on a thread of its own, which starts with the narrowed mask.
            // The code is read only after the join.
            std::thread([&] {
                cpu_set_t now;
                if (!BindCurrentThread(static_cast<int>(mask.size())) || sched_getaffinity(0, sizeof now, &now) != 0 ||
                    CPU_COUNT(&now) != 1 || !CPU_ISSET(mask.back(), &now))
                    code = 14;
                else if (BindCurrentThread(static_cast<int>(mask.size()) + 1))
                    code = 15;
            }).join();
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The exit code means something only if the child ended by itself and not by a signal.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "mask of " << mask.size() << " ending at " << mask.back();
    }
}

// ---- instance ----

std::string UniqueName(const char* what) {
    static std::atomic<int> counter{0};
    return "isopow-test-" + std::string(what) + std::string("-") + std::to_string(getpid()) + "-" +
           std::to_string(counter++);
}

TEST(InstanceChannel, SecondAcquireSeesTheHolder) {
    const std::string name = UniqueName("hold");
    // Starts with the opposite of the expected value, so the check shows that Acquire wrote it.
    bool held = true;
    auto first = InstanceChannel::Acquire(name, &held);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(held);
    auto second = InstanceChannel::Acquire(name, &held);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(held);

    const std::string tooLong(200, 'x');
    held = true;
    // A name that cannot be used also gives null, but with held false. The caller can thus tell a
    // failure from another running instance.
    EXPECT_EQ(InstanceChannel::Acquire(tooLong, &held), nullptr);
    EXPECT_FALSE(held);
}

TEST(InstanceChannel, ServeAndSendRoundTrip) {
    const std::string name = UniqueName("serve");
    bool held = false;
    auto channel = InstanceChannel::Acquire(name, &held);
    ASSERT_NE(channel, nullptr);
    std::vector<std::string> seen;
    // Serve returns at once and the handler runs on another thread; the sends below come from this
    // one and would otherwise wait for themselves.
    channel->Serve([&](const std::string& request) {
        seen.push_back(request);
        // A reply of one megabyte, to show that an answer arrives whole even when it cannot pass
        // in one piece.
        if (request == "big") return std::string(1 << 20, 'r');
        return "reply to " + request;
    });

    struct Case {
        std::string request, reply;
    } cases[] = {
        {"show", "reply to show"},
        {"", "reply to "},
        {"with blanks  and\ttab", "reply to with blanks  and\ttab"},
    };
    for (const auto& c : cases) {
        const auto reply = InstanceChannel::Send(name, c.request, std::chrono::seconds(10));
        // An empty request is a request like the others, and a missing answer is told from an
        // empty one by the optional.
        ASSERT_TRUE(reply.has_value()) << c.request;
        EXPECT_EQ(*reply, c.reply);
    }
    const auto big = InstanceChannel::Send(name, "big", std::chrono::seconds(10));
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(*big, std::string(1 << 20, 'r'));

    // Closed before the list is read, so the handler can no longer add to it from its own thread.
    channel->Close();
    channel->Close();  // a second close does nothing
    EXPECT_EQ(seen, (std::vector<std::string>{"show", "", "with blanks  and\ttab", "big"}));
}

TEST(InstanceChannel, SendWithoutHolderGivesNone) {
    // With no holder the sender gives up with no value, also when it is given no time at all.
    EXPECT_FALSE(InstanceChannel::Send(UniqueName("nobody"), "show", std::chrono::milliseconds(120)).has_value());
    EXPECT_FALSE(InstanceChannel::Send(UniqueName("nobody"), "show", std::chrono::milliseconds(0)).has_value());
}

TEST(InstanceChannel, ClosedChannelStopsAnsweringAndReleasesOnDestruction) {
    const std::string name = UniqueName("close");
    bool held = false;
    auto channel = InstanceChannel::Acquire(name, &held);
    ASSERT_NE(channel, nullptr);
    std::atomic<int> calls{0};
    channel->Serve([&](const std::string&) {
        ++calls;
        return std::string("yes");
    });
    ASSERT_EQ(InstanceChannel::Send(name, "a", std::chrono::seconds(10)), "yes");
    // Closing ends the serving but not the hold on the name; only destroying the channel releases
    // it for the next Acquire.
    channel->Close();

    // Still bound but not served: the request is never answered.
    EXPECT_FALSE(InstanceChannel::Send(name, "b", std::chrono::milliseconds(150)).has_value());
    EXPECT_EQ(calls, 1);

    channel.reset();
    auto again = InstanceChannel::Acquire(name, &held);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(held);
    again->Serve([](const std::string& r) { return "again " + r; });
    EXPECT_EQ(InstanceChannel::Send(name, "c", std::chrono::seconds(10)), "again c");
}

// The holder drops the connection unread, which the sender sees as no answer.
TEST(InstanceChannel, OtherAccountsGetNoAnswer) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another account";
    const std::string name = UniqueName("peer");
    // The second argument may be null when the caller does not care why an Acquire fails.
    auto channel = InstanceChannel::Acquire(name, nullptr);
    ASSERT_NE(channel, nullptr);
    std::atomic<int> calls{0};
    channel->Serve([&](const std::string&) {
        ++calls;
        return std::string("secret");
    });
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // Only the forking thread goes on in the child, so an answer could come only from the parent's
    // serving thread. The exit code tells the outcomes apart: 0 for no answer, 1 for an empty one,
    // 2 when the account could not be changed and 3 for a text.
    if (child == 0) {
        if (setuid(65534) != 0) _exit(2);
        const auto reply = InstanceChannel::Send(name, "show", std::chrono::seconds(10));
        _exit(!reply ? 0 : reply->empty() ? 1 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The handler was not even called for the other account, and the refusal has not stopped the
    // service: the next request from this account is answered.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(InstanceChannel::Send(name, "show", std::chrono::seconds(10)), "secret");
}

TEST(InstanceChannel, DestroyingAServedChannelStopsIt) {
    const std::string name = UniqueName("destroy");
    auto channel = InstanceChannel::Acquire(name, nullptr);
    ASSERT_NE(channel, nullptr);
    channel->Serve([](const std::string& r) { return r; });
    ASSERT_EQ(InstanceChannel::Send(name, "x", std::chrono::seconds(10)), "x");
    // Destroyed without a Close before it, so the destructor itself has to stop the serving thread
    // and give up the name.
    channel.reset();
    EXPECT_FALSE(InstanceChannel::Send(name, "x", std::chrono::milliseconds(100)).has_value());
}

}  // namespace
