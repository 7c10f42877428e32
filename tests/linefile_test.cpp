/*
 * Checks how files of settings, queued work and waiting results are split into lines, cached,
 * rewritten and refused. Most tests write a file into the fixture's folder, take its object from
 * GetLineFile, change it, then compare the bytes on disk and the messages the frontend collected.
 * The object stays cached between calls, so a test that needs the disk read again calls
 * ResetLineFiles first. The outbox tests go through QueueForSending, which keeps its lines in
 * LOG.TXT and holds a lock meanwhile.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "core/format.h"
#include "core/linefile.h"
#include "tests/support/corefixture.h"

namespace isopow::test {
namespace {

struct SplitCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

TEST(SplitFileLines, KeepsWhatAReadOfTheFileYields) {
    const std::string longLine(300, 'x');
    // The literals with the mark are split before a or b, which would otherwise be read as further
    // hex digits of \xBF. Strings that hold a nul are given with their length, since a plain
    // literal would end there: the 10 bytes of the first stop after "ef\r". With 253 characters
    // the CR is byte 254, so that case sits right at the cut and must not give an extra line.
    const std::vector<SplitCase> cases = {
        {"crlf", "a=1\r\nb=2\r\n", {"a=1", "b=2"}},
        {"lf only", "a=1\nb=2", {"a=1", "b=2"}},
        {"blank lines dropped", "\r\n\na\r\n\r\n\nb\n", {"a", "b"}},
        {"cr only stays inside one line", "a\rb\r", {"a\rb"}},
        {"long line split at 254", longLine + "\r\n", {std::string(254, 'x'), std::string(46, 'x')}},
        {"253 characters and crlf", std::string(253, 'y') + "\r\nz\r\n", {std::string(253, 'y'), "z"}},
        {"text after a nul ignored", std::string("ab\0cd\r\nef\r\n", 10), {"ab", "ef"}},
        {"leading nul gives nothing", std::string("\0xyz\nq\n", 7), {"q"}},
        {"binary bytes kept", "\x01\xff\x7f\n", {"\x01\xff\x7f"}},
        {"byte-order mark skipped",
         "\xEF\xBB\xBF"
         "a=1\r\nb=2\r\n",
         {"a=1", "b=2"}},
        {"only the mark", "\xEF\xBB\xBF", {}},
        {"a mark later is text",
         "a\n\xEF\xBB\xBF"
         "b\n",
         {"a",
          "\xEF\xBB\xBF"
          "b"}},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected answer, so the test fails if SplitFileLines
        // leaves the flag untouched.
        bool overflow = true;
        EXPECT_EQ(SplitFileLines(c.bytes, &overflow), c.lines) << c.name;
        EXPECT_FALSE(overflow) << c.name;
    }
}

TEST(SplitFileLines, StopsAt128Lines) {
    std::string bytes;
    // Blank lines do not count towards the limit: 130 lines with a blank after each still give
    // line0 to line127, where counting the blanks would end at line63.
    for (int i = 0; i < 130; ++i) bytes += Format("line%d\r\n\r\n", i);
    bool overflow = false;
    const auto lines = SplitFileLines(bytes, &overflow);
    ASSERT_EQ(lines.size(), 128u);
    EXPECT_EQ(lines.back(), "line127");
    EXPECT_TRUE(overflow);
}

using LineFileTest = CoreTest;

TEST_F(LineFileTest, OverlongFileLoadsOnceWithOneMessageAndLosesTheRestAtRewrite) {
    std::string bytes;
    for (int i = 0; i < 130; ++i) bytes += Format("L%d\n\n", i);
    Write("WORKSUM.INI", bytes);
    LineFile* f = GetLineFile("WORKSUM.INI");
    EXPECT_EQ(f->Count(), 128);
    EXPECT_EQ(GetLineFile("WORKSUM.INI"), f);  // cached: not read again
    EXPECT_EQ(frontend.Lines(), std::vector<std::string>{"More than 128 lines in WORKSUM.INI file"});
    EXPECT_NE(Read("SOLUTION.TXT").find("More than 128 lines in WORKSUM.INI file\r\n"), std::string::npos);
    ASSERT_TRUE(f->Remove(0));
    // Remove rewrites the file from the 128 lines in memory, so L0 goes, and L128 and L129, which
    // were not loaded, are gone from the disk too. The blank lines and bare LFs of the source
    // become plain CR LF lines.
    const std::string text = Read("WORKSUM.INI");
    EXPECT_EQ(text.substr(0, 8), "L1\r\nL2\r\n");
    EXPECT_EQ(text.find("L128"), std::string::npos);
    EXPECT_NE(text.find("L127\r\n"), std::string::npos);
}

TEST_F(LineFileTest, TheOutboxKeepsEveryLineWhole) {
    // Results wait in LOG.TXT until the server has them: however many, and
    // however long (a cut line would fail its stamp at the server).
    const std::string longResult = ResultLine("(6,2,3) " + std::string(400, '7'));
    std::string bytes;
    for (int i = 0; i < 200; ++i) bytes += Format("R%d\r\n", i);
    bytes += longResult.substr(0, longResult.size() - 1) + "\r\n";
    Write("LOG.TXT", bytes);
    EXPECT_EQ(GetLineFile("LOG.TXT")->Count(), 201);
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(QueueForSending(Format("Q%d\n", i))) << i;
    EXPECT_TRUE(QueueForSending(longResult));
    EXPECT_TRUE(frontend.Lines().empty());
    const std::string expected = bytes +
                                 [] {
                                     std::string q;
                                     for (int i = 0; i < 100; ++i) q += Format("Q%d\r\n", i);
                                     return q;
                                 }() +
                                 longResult.substr(0, longResult.size() - 1) + "\r\n";
    EXPECT_EQ(Read("LOG.TXT"), expected);
    // Dropping the cache makes the next call read the disk, which shows that 201 + 100 + 1 = 302
    // lines load whole, well past the 128 of the work queue.
    ResetLineFiles();
    EXPECT_EQ(GetLineFile("LOG.TXT")->Count(), 302);
    EXPECT_EQ(GetLineFile("LOG.TXT")->Line(200), longResult.substr(0, longResult.size() - 1));
    // The settings and the queue keep their limits.
    EXPECT_EQ(LineLimitsFor("WORKSUM.INI").lines, 128u);
    EXPECT_EQ(LineLimitsFor("ISOPOW.INI").length, 254u);
}

TEST_F(LineFileTest, AppendToAFullFileKeepsItAndSaysSo) {
    std::string bytes;
    for (int i = 0; i < 128; ++i) bytes += Format("W%d\r\n", i);
    Write("WORKSUM.INI", bytes);
    EXPECT_FALSE(LineFileAppend("WORKSUM.INI", "SUM=5,2,100,2,2"));
    EXPECT_EQ(GetLineFile("WORKSUM.INI")->Count(), 128);
    EXPECT_EQ(Read("WORKSUM.INI"), bytes);
    EXPECT_TRUE(frontend.HasLine("More than 128 lines in WORKSUM.INI file"));
    // Removing W0 leaves 127 lines, so there is room again and the new line lands right after
    // W127.
    EXPECT_TRUE(GetLineFile("WORKSUM.INI")->Remove(0));
    EXPECT_TRUE(LineFileAppend("WORKSUM.INI", "SUM=5,2,100,2,2"));
    EXPECT_NE(Read("WORKSUM.INI").find("W127\r\nSUM=5,2,100,2,2\r\n"), std::string::npos);
}

TEST_F(LineFileTest, MissingFileIsEmptyAndCreatedByTheFirstWrite) {
    EXPECT_EQ(GetLineFile("LOG.TXT")->Count(), 0);
    EXPECT_FALSE(FileExists(dir.File("LOG.TXT")));
    EXPECT_TRUE(LineFileAppend("LOG.TXT", "x"));
    EXPECT_EQ(Read("LOG.TXT"), "x\r\n");
}

TEST_F(LineFileTest, AFileThatCannotBeWrittenSaysSo) {
    Write("WORKSUM.INI", "A\r\nB\r\n");
    // The file is loaded while it is still a regular file, so the failures below come from writing
    // and not from loading.
    LineFile* f = GetLineFile("WORKSUM.INI");
    ASSERT_EQ(f->Count(), 2);
    // A folder in the file's place: no change reaches the disk.
    ASSERT_EQ(::unlink(dir.File("WORKSUM.INI").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.File("WORKSUM.INI").c_str(), 0700), 0);
    // A line that cannot be written is not stored at all.
    EXPECT_FALSE(f->Append("C"));
    EXPECT_FALSE(LineFileAppend("WORKSUM.INI", "C"));
    EXPECT_EQ(f->Lines(), (std::vector<std::string>{"A", "B"}));
    // The other changes stay in memory, but are not reported as written.
    EXPECT_FALSE(f->Replace(0, "A2"));
    EXPECT_FALSE(f->Remove(1));
    EXPECT_FALSE(
        f->Store([](const std::string& l) { return l == "A2"; }, "A3", [](const std::string&) { return false; }));
    EXPECT_FALSE(f->RemoveFirst([](const std::string& l) { return l == "A3"; }));
    // In memory the lines went from A, B to A2, B, then A2, then A3, then none, although each call
    // returned false.
    EXPECT_EQ(f->Count(), 0);
    EXPECT_TRUE(frontend.Lines().empty());
}

TEST_F(LineFileTest, AFileThatCannotBeReadIsLeftAsItIsAndNeverWritten) {
    enum class Kind { Fifo, ZeroLink, Folder, TooLarge };
    // Opening a FIFO for reading can wait for a writer without end, and /dev/zero never reaches an
    // end of file, so a load that simply read the path would hang here.
    const struct {
        const char* name;
        Kind kind;
        std::string problem;
    } kinds[] = {
        {"FIFO", Kind::Fifo, "is not a regular file"},
        {"link to /dev/zero", Kind::ZeroLink, "is not a regular file"},
        {"folder", Kind::Folder, "is not a regular file"},
        {"too large", Kind::TooLarge, "is larger than "},
    };
    const std::pair<std::string, std::string> files[] = {{"WORKSUM.INI", "The work queue file WORKSUM.INI "},
                                                         {"ISOPOW.INI", "The settings file ISOPOW.INI "},
                                                         {"LOG.TXT", "The outbox file LOG.TXT "}};
    for (const auto& [name, title] : files) {
        for (const auto& k : kinds) {
            SCOPED_TRACE(name + " " + k.name);
            const std::string path = dir.File(name);
            const size_t bound = LineLimitsFor(name).bytes;
            switch (k.kind) {
                case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
                case Kind::ZeroLink: ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); break;
                case Kind::Folder: ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); break;
                case Kind::TooLarge:
                    Write(name, "");
                    // truncate sets the size without writing data. One byte over the limit of this
                    // file is the smallest size that must be refused.
                    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bound + 1)), 0);
                    break;
            }
            // The same name was loaded for the previous kind, so the cached object has to go
            // before the new file is looked at.
            ResetLineFiles();
            frontend.lines.clear();
            LineFile* f = GetLineFile(name);
            EXPECT_EQ(f->Count(), 0);
            const std::string problem =
                title + k.problem + (k.kind == Kind::TooLarge ? Format("%zu bytes", bound) : "");
            EXPECT_EQ(f->LoadProblem(), problem);
            EXPECT_EQ(LineFileProblem(name), problem);
            EXPECT_FALSE(f->Append("x"));
            EXPECT_FALSE(f->Storable());
            // The outbox says so when it is first needed; the start refuses
            // the others.
            if (name == "LOG.TXT") {
                EXPECT_FALSE(QueueForSending("result"));
                EXPECT_TRUE(frontend.HasLine(problem + ": it is left as it is, and its results are not sent."));
            } else {
                EXPECT_TRUE(frontend.Lines().empty());
            }
            struct stat st {};
            // lstat looks at the link itself; stat would follow it to /dev/zero and S_ISLNK would
            // never hold.
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_EQ(S_ISFIFO(st.st_mode), k.kind == Kind::Fifo);
            EXPECT_EQ(S_ISLNK(st.st_mode), k.kind == Kind::ZeroLink);
            EXPECT_EQ(S_ISDIR(st.st_mode), k.kind == Kind::Folder);
            if (k.kind == Kind::TooLarge) {
                EXPECT_EQ(static_cast<size_t>(st.st_size), bound + 1);
            }
            // The path must be free for the next kind, since mkfifo, symlink and mkdir fail on an
            // existing name. remove_all deletes the link and not what it points to.
            std::filesystem::remove_all(path);
        }
    }
}

TEST_F(LineFileTest, AReadOnlyFileIsNotReplaced) {
    Write("WORKSUM.INI", "A\r\n");
    ASSERT_EQ(::chmod(dir.File("WORKSUM.INI").c_str(), 0444), 0);
    LineFile* f = GetLineFile("WORKSUM.INI");
    EXPECT_TRUE(f->LoadProblem().empty());
    // Reading is allowed, so the load succeeds. Replacing a file by rename needs rights on the
    // folder only, so mode 0444 would not stop that by itself and the refusal has to come from the
    // code.
    EXPECT_FALSE(f->Storable());
    EXPECT_EQ(f->WriteError(), EACCES);
    EXPECT_FALSE(f->Append("B"));
    EXPECT_EQ(Read("WORKSUM.INI"), "A\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("WORKSUM.INI").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST_F(LineFileTest, AByteOrderMarkIsNotWrittenBack) {
    Write("ISOPOW.INI", "\xEF\xBB\xBFUserName=a\r\n");
    EXPECT_EQ(GetLineFile("ISOPOW.INI")->Lines(), std::vector<std::string>{"UserName=a"});
    EXPECT_TRUE(LineFileAppend("ISOPOW.INI", "TeamName=b"));
    EXPECT_EQ(Read("ISOPOW.INI"), "UserName=a\r\nTeamName=b\r\n");
}

TEST_F(LineFileTest, TheOutboxGrowsNoLargerThanAStartReads) {
    // One line short of the bound, with its CR LF.
    const std::string line(999, 'r');
    // Each line takes 999 + 2 = 1001 bytes. The loop stops once two more lines would not fit,
    // which leaves room for exactly one: the first append below succeeds and the second fails with
    // EFBIG.
    std::string bytes;
    while (bytes.size() + 2 * (line.size() + 2) <= MaxOutboxBytes) bytes += line + "\r\n";
    Write("LOG.TXT", bytes);
    EXPECT_TRUE(LineFileAppend("LOG.TXT", line));
    EXPECT_FALSE(LineFileAppend("LOG.TXT", line));
    EXPECT_EQ(Read("LOG.TXT"), bytes + line + "\r\n");
    EXPECT_EQ(GetLineFile("LOG.TXT")->WriteError(), EFBIG);
}

TEST_F(LineFileTest, AnOutboxThatCannotBeWrittenRefusesTheLine) {
    // The folder is there before the first lookup, so the outbox starts out empty, and the refused
    // line must not stay in memory as if it were waiting.
    ASSERT_EQ(::mkdir(dir.File("LOG.TXT").c_str(), 0700), 0);
    EXPECT_FALSE(QueueForSending("result"));
    EXPECT_EQ(GetLineFile("LOG.TXT")->Count(), 0);
    EXPECT_TRUE(frontend.HasLine("Error writing the outbox file LOG.TXT."));
}

TEST_F(LineFileTest, RewriteLeavesNoTemporaryFiles) {
    for (int i = 0; i < 5; ++i) LineFileAppend("LOG.TXT", "line");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(LineFileTest, OutboxSeparatesPasswordsFromResults) {
    QueueForSending("PASSWORD=old1\n");
    EXPECT_EQ(FirstPendingResult(), std::nullopt);
    QueueForSending("result one\n");
    // Only lines that begin with PASSWORD= in capitals count as passwords, so this one is a
    // result.
    QueueForSending("password=not a password line");
    QueueForSending("PASSWORD=old2");
    EXPECT_EQ(Read("LOG.TXT"), "PASSWORD=old1\r\nresult one\r\npassword=not a password line\r\nPASSWORD=old2\r\n");
    EXPECT_EQ(GetOldPassword(), "old1");
    EXPECT_EQ(FirstPendingResult(), "result one");
    // The first pending result is not the first line: PASSWORD=old1 stands before it and has to
    // stay.
    RemoveFirstPendingResult();
    EXPECT_EQ(FirstPendingResult(), "password=not a password line");
    RemoveOldPassword();
    EXPECT_EQ(GetOldPassword(), "old2");
    RemoveOldPassword();
    RemoveOldPassword();  // none left: nothing happens
    EXPECT_EQ(Read("LOG.TXT"), "password=not a password line\r\n");
}

TEST_F(LineFileTest, QueueForSendingRunsTheConnectionCheckUnderTheLock) {
    // Static, because the handler captures nothing and could not reach plain locals. They are set
    // to 0 by hand since their values outlast one run of the test.
    static std::atomic<int> calls, lockSeen;
    calls = 0;
    lockSeen = 0;
    SetConnectionDueHandler([] {
        ++calls;
        lockSeen = OutboxLock.load();
    });
    QueueForSending("r");
    // Taken out again so that QueueForSending in later tests does not call it.
    SetConnectionDueHandler(nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(lockSeen, 1);
    EXPECT_EQ(OutboxLock.load(), 0);
}

TEST(Locks, KeepOutEveryOtherThread) {
    std::atomic<int32_t> word{0};
    // These are plain ints, so only LockHolder keeps the threads apart. If two got in together,
    // updates could be lost and total fall short of 4 * 20000 = 80000, or maxInside could reach 2.
    int inside = 0, maxInside = 0, total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                LockHolder hold(word);
                maxInside = std::max(maxInside, ++inside);
                ++total;
                --inside;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(total, 80000);
    EXPECT_EQ(maxInside, 1);
    EXPECT_EQ(word.load(), 0);
}

}  // namespace
}  // namespace isopow::test
