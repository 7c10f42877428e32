// End-to-end tests of the line files: settings and queue files that cannot
// be read or stored stop the program and stay as they are; a byte-order
// mark before the first line is no part of it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/e2e/process.h"
#include "tests/e2e/sandbox.h"
#include "tests/support/tempdir.h"

namespace isopow::test {
namespace {

const std::string SeedQueue = "SUM=4,2,30,2,2\r\n";
const std::string SeedSettings = MeasuredSettings + InstalledSettings;

enum class Kind { Fifo, ZeroLink, Folder, TooLarge };

// Puts a file of `kind` in place of `name`; returns what the file held.
std::string Replace(const Sandbox& box, const std::string& name, Kind kind) {
    const std::string path = box.File(name);
    std::string content;
    EXPECT_EQ(::unlink(path.c_str()), 0);
    switch (kind) {
        case Kind::Fifo: EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Kind::ZeroLink: EXPECT_EQ(::symlink("/dev/zero", path.c_str()), 0); break;
        case Kind::Folder: EXPECT_EQ(::mkdir(path.c_str(), 0700), 0); break;
        case Kind::TooLarge:
            // Lines the program reads, more of them than a start takes.
            content = name == "WORKSUM.INI" ? SeedQueue : SeedSettings;
            while (content.size() <= 131072) content += "Padding=" + std::string(200, 'x') + "\r\n";
            box.Write(name, content);
            break;
    }
    return content;
}

// The file is still what Replace made.
void ExpectKept(const Sandbox& box, const std::string& name, Kind kind, const std::string& content) {
    struct stat st {};
    ASSERT_EQ(::lstat(box.File(name).c_str(), &st), 0);
    switch (kind) {
        case Kind::Fifo: EXPECT_TRUE(S_ISFIFO(st.st_mode)); break;
        case Kind::ZeroLink: EXPECT_TRUE(S_ISLNK(st.st_mode)); break;
        case Kind::Folder: EXPECT_TRUE(S_ISDIR(st.st_mode)); break;
        case Kind::TooLarge: EXPECT_EQ(box.Read(name), content); break;
    }
}

TEST(LineFiles, ASettingsOrQueueFileThatCannotBeReadStopsTheStartAndIsLeftAsItIs) {
    struct Case {
        const char* name;
        std::string file, title;  // the file, and what it is for
        Kind kind;
        std::string problem;
    };
    const std::string settings = "settings file ISOPOW.INI", queue = "work queue file WORKSUM.INI";
    const std::string notRegular = "is not a regular file", tooLarge = "is larger than 131072 bytes";
    const Case cases[] = {
        {"queue FIFO", "WORKSUM.INI", queue, Kind::Fifo, notRegular},
        {"queue links to /dev/zero", "WORKSUM.INI", queue, Kind::ZeroLink, notRegular},
        {"queue folder", "WORKSUM.INI", queue, Kind::Folder, notRegular},
        {"queue too large", "WORKSUM.INI", queue, Kind::TooLarge, tooLarge},
        {"settings FIFO", "ISOPOW.INI", settings, Kind::Fifo, notRegular},
        {"settings link to /dev/zero", "ISOPOW.INI", settings, Kind::ZeroLink, notRegular},
        {"settings folder", "ISOPOW.INI", settings, Kind::Folder, notRegular},
        {"settings too large", "ISOPOW.INI", settings, Kind::TooLarge, tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.Seed(SeedSettings, SeedQueue);
        const std::string content = Replace(box, c.file, c.kind);
        const std::string why = c.title + " " + c.problem + ": it is left as it is, and the program stops";
        const Finished f = RunToEnd(box.Isopow());
        EXPECT_EQ(f.code, 1);
        EXPECT_EQ(f.err, "isopow: the " + why + "\n");
        EXPECT_EQ(f.out, "The " + why + ".\n");
        ExpectKept(box, c.file, c.kind, content);
        const std::string other = c.file == "WORKSUM.INI" ? "ISOPOW.INI" : "WORKSUM.INI";
        EXPECT_EQ(box.Read(other), other == "WORKSUM.INI" ? SeedQueue : SeedSettings);
        EXPECT_FALSE(FileExists(box.File("SOLUTION.TXT")));
    }
}

// True once the process `pid` catches SIGTERM (it turns the signal into a
// request to close).
bool CatchesSigterm(pid_t pid) {
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("\nSigCgt:");
    if (at == std::string::npos) return false;
    const unsigned long long mask = std::strtoull(status.c_str() + at + 9, nullptr, 16);
    return (mask >> (SIGTERM - 1) & 1) != 0;
}

TEST(LineFiles, ASignalEndsAStartThatMeetsAFifo) {
    for (const std::string name : {"WORKSUM.INI", "ISOPOW.INI"}) {
        SCOPED_TRACE(name);
        Sandbox box;
        box.Seed(SeedSettings, SeedQueue);
        Replace(box, name, Kind::Fifo);
        Process p(box.Isopow());
        ASSERT_TRUE(p.Started()) << p.StartError();
        // Sent once the program handles it itself (unless it has ended by
        // then): a start held up by the FIFO would never act on it.
        WaitUntil([&] { return !p.Running() || CatchesSigterm(p.Pid()); }, EventDeadline);
        p.Signal(SIGTERM);
        EXPECT_NE(p.Wait(EventDeadline), -1) << p.Stdout();
        ExpectKept(box, name, Kind::Fifo, "");
    }
}

TEST(LineFiles, AQueueThatCannotBeStoredIsNotRun) {
    struct Case {
        const char* name;
        bool folder;  // the working folder is read-only, else the queue file
    };
    for (const Case& c : {Case{"read-only queue file", false}, Case{"read-only working folder", true}}) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.Seed(SeedSettings, SeedQueue);
        ProcessOptions options = box.Isopow();
        if (c.folder) {
            // Permissions do not hold back root: run as an ordinary account.
            if (::geteuid() == 0) {
                const passwd* nobody = ::getpwnam("nobody");
                options.user = nobody ? nobody->pw_uid : 65534;
                options.group = nobody ? nobody->pw_gid : 65534;
                box.GiveTo(*options.user, *options.group);
            }
            ASSERT_EQ(::chmod(box.Dir().c_str(), 0555), 0);
        } else {
            // The mode holds for every account, root too.
            ASSERT_EQ(::chmod(box.File("WORKSUM.INI").c_str(), 0444), 0);
        }
        Process p(options);
        if (!p.Started() && options.user)
            GTEST_SKIP() << "cannot run the program as another account: " << p.StartError();
        ASSERT_TRUE(p.Started()) << p.StartError();
        EXPECT_EQ(p.Wait(EventDeadline), 3);
        const std::string why = "work queue file WORKSUM.INI cannot be written (Permission denied)";
        EXPECT_EQ(p.Stderr(),
                  "isopow: the " + why + ": the computation stopped with 1 work line left in WORKSUM.INI\n");
        const auto out = SplitLines(p.Stdout());
        EXPECT_EQ(out, (std::vector<std::string>{"The " + why + ": the computation stops.", "Execution halted.",
                                                 "Choose Test/Continue to restart."}));
        EXPECT_EQ(box.Read("WORKSUM.INI"), SeedQueue);
        EXPECT_FALSE(FileExists(box.File("SOLUTION.TXT")));
    }
}

TEST(LineFiles, AByteOrderMarkBeforeTheFirstLineIsSkippedAndNotWrittenBack) {
    const std::string mark = "\xEF\xBB\xBF";
    Sandbox box;
    box.Seed(mark + "UserName=marked\r\n" + SeedSettings, mark + "SUM=4,158,160,2,2\r\n");
    // An added line rewrites the queue: without the mark.
    const Finished add = RunToEnd(box.Isopow({"--add", "SUM=4,2,30,2,2"}));
    EXPECT_EQ(add.code, 0) << add.err;
    EXPECT_EQ(box.Read("WORKSUM.INI"), "SUM=4,158,160,2,2\r\nSUM=4,2,30,2,2\r\n");
    box.Write("WORKSUM.INI", mark + box.Read("WORKSUM.INI"));
    // The first line runs, and the first setting holds.
    const Finished f = RunToEnd(box.Isopow());
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.out.find("Illegal line"), std::string::npos) << f.out;
    const std::string results = box.Read("SOLUTION.TXT");
    EXPECT_NE(results.find("\r\n(4,2,2) 158+59=134+133\r\n"), std::string::npos) << results;
    EXPECT_NE(results.find(" marked\r\n"), std::string::npos) << results;
    EXPECT_EQ(box.Read("WORKSUM.INI"), "");
}

}  // namespace
}  // namespace isopow::test
