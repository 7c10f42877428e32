#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "core/compute.h"
#include "core/linefile.h"
#include "core/output.h"
#include "core/services.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/state.h"
#include "tests/support/tempdir.h"
#include "ui/console/console.h"

namespace isopow::ui {
namespace {

// Captures what the console writes.
class Capture {
public:
    Capture() : file_(std::tmpfile()) {}
    ~Capture() { std::fclose(file_); }
    std::FILE* File() { return file_; }
    std::string Text() {
        // The stream was last written to, and C requires a flush or a reposition before it may be
        // read. Rewinding also makes the text start at the first byte.
        std::fflush(file_);
        std::rewind(file_);
        std::string s;
        // c is an int because EOF must stay distinct from the byte 0xFF.
        for (int c; (c = std::fgetc(file_)) != EOF;) s += static_cast<char>(c);
        return s;
    }

private:
    std::FILE* file_;
};

// A pipe for the console to write into, read only when the test says so. It
// holds `size` bytes, whatever the system's default.
class Pipe {
public:
    explicit Pipe(int size = 4096) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        readFd_ = fds[0];
        if (::fcntl(fds[1], F_SETPIPE_SZ, size) > 0) file_ = ::fdopen(fds[1], "w");
        if (!file_) ::close(fds[1]);
    }
    ~Pipe() {
        CloseWriter();
        CloseReader();
    }
    std::FILE* File() { return file_; }
    void CloseWriter() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }
    void CloseReader() {
        if (readFd_ >= 0) ::close(readFd_);
        readFd_ = -1;
    }
    // What the pipe holds now.
    std::string Available() {
        ::fcntl(readFd_, F_SETFL, O_NONBLOCK);
        return ReadToEnd();
    }
    // Everything until the write end is closed (or, non-blocking, until
    // nothing is left).
    std::string ReadToEnd() {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(readFd_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        return text;
    }

private:
    int readFd_ = -1;
    std::FILE* file_ = nullptr;
};

// "word 1 2 ...", put together without temporaries that g++ 12 warns of.
std::string Numbered(const char* word, std::initializer_list<int> numbers) {
    std::string text = word;
    for (int n : numbers) text.append(" ").append(std::to_string(n));
    return text;
}

// The lines ended by "\n"; a terminal's rewritten line ("\r\033[K") counts
// as a line of its own.
std::vector<std::string> Lines(const std::string& text) {
    static const std::string rewrite = "\r\033[K";
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text.compare(i, rewrite.size(), rewrite) == 0) {
            lines.push_back(line);
            line.clear();
            if (text[i] != '\n') i += rewrite.size() - 1;
        } else {
            line += text[i];
        }
    }
    return lines;
}

TEST(ConsoleOutput, PlainLinesWhenNotATerminal) {
    Capture out;
    ConsoleFrontend console(out.File(), false, false);
    console.OutputChanged({{"one", "two"}, false});
    console.OutputChanged({{"progress"}, true});
    console.ShowMessage("You have 1 queued work.\n\nk=5\n", "Status", MessageIcon::Information);
    ASSERT_TRUE(console.Flush());
    EXPECT_EQ(out.Text(), "one\ntwo\nprogress\nYou have 1 queued work.\n\nk=5\n");
}

TEST(ConsoleOutput, ProgressLinesAreRewrittenInPlaceOnATerminal) {
    Capture out;
    ConsoleFrontend console(out.File(), true, false);
    console.OutputChanged({{"start"}, false});
    console.OutputChanged({{"at 10"}, false});
    console.OutputChanged({{"at 20"}, true});
    console.OutputChanged({{"done"}, false});
    ASSERT_TRUE(console.Flush());
    EXPECT_EQ(out.Text(), "start\nat 10\r\033[Kat 20\ndone");
}

// Runs of progress lines, each ended by a result, into a pipe that nobody
// reads: no call waits for the reader, and once it reads, every result is
// there in order after the newest state of its run, while the progress lines
// that piled up meanwhile were merged.
TEST(ConsoleOutput, AReaderThatDoesNotReadHoldsUpNoUpdate) {
    constexpr int RunCount = 200, UpdateCount = 1000;
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "not a terminal");
        Pipe pipe;
        ASSERT_NE(pipe.File(), nullptr);
        std::string text;
        std::thread reader;
        {
            ConsoleFrontend console(pipe.File(), terminal, false);
            for (int i = 0; i < RunCount; ++i) {
                console.OutputChanged({{Numbered("progress", {i, 0})}, false});
                for (int j = 1; j <= UpdateCount; ++j) console.OutputChanged({{Numbered("progress", {i, j})}, true});
                console.OutputChanged({{Numbered("result", {i})}, false});
            }
            reader = std::thread([&] { text = pipe.ReadToEnd(); });
            EXPECT_TRUE(console.Flush());
        }
        pipe.CloseWriter();
        reader.join();

        const std::vector<std::string> lines = Lines(text);
        int results = 0, progress = 0;
        std::string previous;
        for (const std::string& line : lines) {
            if (line.rfind("result ", 0) == 0) {
                ASSERT_EQ(line, Numbered("result", {results}));
                ASSERT_EQ(previous, Numbered("progress", {results, UpdateCount}));
                ++results;
            } else {
                ASSERT_EQ(line.rfind(Numbered("progress", {results}) + " ", 0), 0u) << line;
                ++progress;
            }
            previous = line;
        }
        EXPECT_EQ(results, RunCount);
        EXPECT_LT(progress, RunCount * UpdateCount / 10);
    }
}

// Ordinary lines past what the queue holds (16 MiB) are left out while
// nobody reads; once the reader has caught up, one line says how many.
TEST(ConsoleOutput, PastItsBoundTheQueueLeavesLinesOutAndSaysHowMany) {
    constexpr int LineCount = 150000;  // of about 110 bytes: 16 MiB and more
    const std::string padding(100, '.');
    Pipe pipe(64 * 1024);
    ASSERT_NE(pipe.File(), nullptr);
    std::string text;
    std::thread reader;
    {
        ConsoleFrontend console(pipe.File(), false, false);
        for (int i = 0; i < LineCount; ++i) console.OutputChanged({{Numbered("line", {i}).append(padding)}, false});
        reader = std::thread([&] { text = pipe.ReadToEnd(); });
        EXPECT_TRUE(console.Flush());
    }
    pipe.CloseWriter();
    reader.join();

    const std::vector<std::string> lines = Lines(text);
    ASSERT_GE(lines.size(), 2u);
    const int shown = static_cast<int>(lines.size()) - 1;
    EXPECT_LT(shown, LineCount);
    for (int i = 0; i < shown; ++i) ASSERT_EQ(lines[static_cast<size_t>(i)], Numbered("line", {i}).append(padding));
    std::string note = "(";
    note.append(std::to_string(LineCount - shown)).append(" output lines not shown: the results are in SOLUTION.TXT)");
    EXPECT_EQ(lines.back(), note);
}

class ConsoleRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
        ShuttingDown = 0;
        Computation.Reset();  // the stop of the run before
    }
    void TearDown() override {
        ResetLineFiles();
        ShuttingDown = 0;
        ::chdir("/");
    }
    int Run(ConsoleFrontend& console) {
        StartOptions options;
        options.programPath = "/nonexistent/isopow";
        options.commandLine = "-w \"" + dir.Path() + "\"";
        return RunProgram(console, options);
    }
    test::TempDir dir;
};

TEST_F(ConsoleRun, EndsByItselfWhenNothingIsQueued) {
    test::WriteFile(dir.File("ISOPOW.INI"), "CpuType=2\r\nCpuSpeed=100\r\nAutoInstall=1\r\nUserName=u\r\n");
    Capture out;
    ConsoleFrontend console(out.File(), false, false);
    EXPECT_EQ(Run(console), 0);
    EXPECT_EQ(out.Text(), "");
}

TEST_F(ConsoleRun, RunsTheQueueAndTypedCommandsReachTheCore) {
    test::WriteFile(dir.File("ISOPOW.INI"), "CpuType=2\r\nCpuSpeed=100\r\nAutoInstall=1\r\nUserName=u\r\n");
    test::WriteFile(dir.File("WORKSUM.INI"), "FOO=1\r\n");
    Capture out;
    ConsoleFrontend console(out.File(), false, false);
    // Input given before the run starts must not be lost, and the blanks around a command must not
    // matter.
    console.HandleInput("  status ");
    console.HandleInput("bogus");
    console.HandleInput("connect");
    EXPECT_EQ(Run(console), ExitWorkLeft);  // the bad line could not be run
    const std::string text = out.Text();
    EXPECT_NE(text.find("Commands: status, stop, continue, connect, quit\n"), std::string::npos) << text;
    // No client is registered in this test.
    EXPECT_NE(text.find("This program has no network client.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Illegal line in INI file: FOO=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("You have no work queued up.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("There are no more work to do.\n"), std::string::npos) << text;
}

// The end of the run gives up on an output that takes nothing more, after
// writing what it could, whole lines in order, and keeps the run's exit code
// (here that of a queue with a line no search can run).
TEST_F(ConsoleRun, EndsWithItsExitCodeWhenTheOutputCannotBeWritten) {
    for (const bool readerGone : {false, true}) {
        SCOPED_TRACE(readerGone ? "the reader has gone" : "the reader does not read");
        ResetLineFiles();
        ShuttingDown = 0;
        Computation.workSignals = 0;
        test::WriteFile(dir.File("ISOPOW.INI"), "CpuType=2\r\nCpuSpeed=100\r\nAutoInstall=1\r\nUserName=u\r\n");
        test::WriteFile(dir.File("WORKSUM.INI"), "FOO=1\r\n");
        Pipe pipe(64 * 1024);
        ASSERT_NE(pipe.File(), nullptr);
        if (readerGone) pipe.CloseReader();
        std::string lines;  // some 200 KB
        {
            ConsoleFrontend console(pipe.File(), false, false);
            for (int i = 0; i < 20000; ++i) {
                const std::string line = Numbered("line", {i});
                console.OutputChanged({{line}, false});
                lines.append(line).append("\n");
            }
            EXPECT_EQ(Run(console), ExitWorkLeft);
        }
        if (readerGone) continue;
        const std::string shown = pipe.Available();
        ASSERT_FALSE(shown.empty());
        EXPECT_LT(shown.size(), lines.size());
        EXPECT_EQ(shown, lines.substr(0, shown.size()));
        EXPECT_EQ(shown.back(), '\n');
    }
}

// Global because the registered lambdas capture nothing. The vector keeps the order of the starts,
// which the last case compares too.
std::vector<std::string> g_started;

TEST_F(ConsoleRun, StartsTheRegisteredServicesAsTheSettingsSay) {
    RegisterStartupService(StartupService::Server, [] { g_started.push_back("server"); });
    RegisterStartupService(StartupService::Client, [] { g_started.push_back("client"); });
    const struct {
        const char* settings;
        std::vector<std::string> started;
    } cases[] = {
        {"", {}},
        {"Server=1\r\n", {"server"}},
        {"WorkPower=0\r\nDIALUP=1\r\n", {"client"}},
        {"WorkPower=-1\r\nDIALUP=1\r\n", {}},
        {"WorkPower=3\r\nDIALUP=0\r\n", {}},
        {"Server=1\r\nWorkPower=0\r\nDIALUP=2\r\n", {"server", "client"}},
    };
    for (const auto& c : cases) {
        g_started.clear();
        ResetLineFiles();
        ShuttingDown = 0;
        Computation.workSignals = 0;
        test::WriteFile(dir.File("ISOPOW.INI"),
                        std::string("CpuType=2\r\nCpuSpeed=100\r\nAutoInstall=1\r\nUserName=u\r\n") + c.settings);
        Capture out;
        ConsoleFrontend console(out.File(), false, false);
        Run(console);
        EXPECT_EQ(g_started, c.started) << c.settings;
    }
    RegisterStartupService(StartupService::Server, nullptr);
    RegisterStartupService(StartupService::Client, nullptr);
}

}  // namespace
}  // namespace isopow::ui
