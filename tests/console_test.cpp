/*
 * Checks the text that ConsoleFrontend writes and the way a whole program run behaves behind it.
 * Each test hands the front-end a temporary stream and compares what has landed there afterwards.
 * Two tests pass output to it directly; the others write settings into a temporary directory and
 * go through RunProgram. Those runs share process-wide state, namely the shutdown and work
 * signals, the line files and the registered services, so it has to be put back before the next
 * run.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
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

TEST(ConsoleOutput, PlainLinesWhenNotATerminal) {
    Capture out;
    ConsoleFrontend console(out.File(), false, false);
    console.OutputChanged({{"one", "two"}, false});
    console.OutputChanged({{"progress"}, true});
    // Neither the title nor the icon shows up in the expected text; the body is written unchanged,
    // blank line included.
    console.ShowMessage("You have 1 queued work.\n\nk=5\n", "Status", MessageIcon::Information);
    EXPECT_EQ(out.Text(), "one\ntwo\nprogress\nYou have 1 queued work.\n\nk=5\n");
}

TEST(ConsoleOutput, ProgressLinesAreRewrittenInPlaceOnATerminal) {
    Capture out;
    ConsoleFrontend console(out.File(), true, false);
    console.OutputChanged({{"start"}, false});
    console.OutputChanged({{"at 10"}, false});
    console.OutputChanged({{"at 20"}, true});
    console.OutputChanged({{"done"}, false});
    // On a terminal the line end comes before the next line, not after the last one. A replacing
    // line therefore needs only a carriage return and an erase to the end of the line: "at 20"
    // overwrites "at 10", and "done" stays open.
    EXPECT_EQ(out.Text(), "start\nat 10\r\033[Kat 20\ndone");
}

class ConsoleRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
        ShuttingDown = 0;
        WorkSignals = 0;
    }
    // Leaves the temporary directory while it still exists, as dir is destroyed only after
    // TearDown.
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
    // The client needs both WorkPower of at least 0 and a nonzero DIALUP in these cases: 0 with 1
    // starts it, while -1 with 1 and 3 with 0 do not.
    for (const auto& c : cases) {
        g_started.clear();
        ResetLineFiles();
        ShuttingDown = 0;
        WorkSignals = 0;
        test::WriteFile(dir.File("ISOPOW.INI"),
                        std::string("CpuType=2\r\nCpuSpeed=100\r\nAutoInstall=1\r\nUserName=u\r\n") + c.settings);
        Capture out;
        ConsoleFrontend console(out.File(), false, false);
        Run(console);
        EXPECT_EQ(g_started, c.started) << c.settings;
    }
    // Registrations outlive the test, and another test counts on there being no client.
    RegisterStartupService(StartupService::Server, nullptr);
    RegisterStartupService(StartupService::Client, nullptr);
}

}  // namespace
}  // namespace isopow::ui
