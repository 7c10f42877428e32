// Which front-end a start gets: the window where a display is named, the
// console with --console or without one.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/e2e/process.h"
#include "tests/e2e/sandbox.h"

namespace isopow::test {
namespace {

using namespace std::chrono_literals;

// The window's start: a display named (drawn offscreen here), no --console.
ProcessOptions WindowStart(const Sandbox& box) {
    ProcessOptions o = box.Command(Program, {}, {{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "offscreen"}});
    o.environment.erase("WAYLAND_DISPLAY");
    return o;
}

#if ISOPOW_GUI
TEST(Frontend, ADisplayGetsTheWindowWhichStaysUntilClosedAndKeepsItsPlace) {
    Sandbox box;
    box.Seed(MeasuredSettings + InstalledSettings +
                 "UserName=tester\r\nLeft=40\r\nTop=30\r\nRight=640\r\nBottom=430\r\n",
             "");
    Process isopow(WindowStart(box));
    ASSERT_TRUE(isopow.Started()) << isopow.StartError();
    // The console would end at once with nothing queued; the window waits.
    std::this_thread::sleep_for(Scaled(1500ms));
    ASSERT_TRUE(isopow.Running()) << isopow.Stdout() << isopow.Stderr();
    // A line handed over runs in the window's instance.
    const Finished add = RunToEnd(box.Command(Program, {"--add", "SUM=4,100,120,2,2"}));
    EXPECT_EQ(add.code, 0) << add.err;
    EXPECT_TRUE(WaitUntil([&] { return box.Read("SOLUTION.TXT").find("(4,2,2) 119 done in") != std::string::npos; },
                          EventDeadline))
        << box.Read("SOLUTION.TXT");
    ASSERT_TRUE(isopow.Signal(SIGTERM));
    EXPECT_EQ(isopow.Wait(EventDeadline), 0) << isopow.Stderr();
    // Only the window keeps a placement: the one it was given.
    const std::string settings = box.Read("ISOPOW.INI");
    for (const char* line : {"Left=40\r\n", "Top=30\r\n", "Right=640\r\n", "Bottom=430\r\n"})
        EXPECT_NE(settings.find(line), std::string::npos) << line << settings;
    EXPECT_EQ(isopow.Stdout(), "");
}
#else
// A program built without the window runs the console where the window would
// have opened, and says so on standard error; --console asks for no note.
TEST(Frontend, ADisplayWithoutTheWindowBuiltInGetsTheConsoleAndANote) {
    for (const bool consoleAsked : {false, true}) {
        SCOPED_TRACE(consoleAsked ? "--console" : "no option");
        Sandbox box;
        box.Seed(MeasuredSettings + InstalledSettings + "UserName=tester\r\n", "SUM=4,100,110,2,2\r\n");
        ProcessOptions o = WindowStart(box);
        if (consoleAsked) o.argv.push_back("--console");
        const Finished f = RunToEnd(o);
        EXPECT_EQ(f.code, 0) << f.err;
        EXPECT_NE(f.out.find("(4,2,2) 109 done in"), std::string::npos) << f.out;
        // The note comes first, before anything the start says.
        const size_t note = f.err.find("isopow: this program was built without its window");
        EXPECT_EQ(note, consoleAsked ? std::string::npos : 0) << f.err;
    }
}
#endif

TEST(Frontend, ConsoleIsAskedForOrTheOnlyChoice) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool display;
    };
    const Case cases[] = {{"--console on a display", {"--console"}, true}, {"no display", {}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.Seed(MeasuredSettings + InstalledSettings + "UserName=tester\r\n", "SUM=4,100,110,2,2\r\n");
        ProcessOptions o = c.display ? WindowStart(box) : box.Command(Program, {});
        o.argv.insert(o.argv.end(), c.args.begin(), c.args.end());
        if (!c.display) {
            o.environment.erase("DISPLAY");
            o.environment.erase("WAYLAND_DISPLAY");
        }
        const Finished f = RunToEnd(o);
        EXPECT_EQ(f.code, 0) << f.err;
        // The console prints the lines and ends by itself once the queue is done.
        EXPECT_NE(f.out.find("(4,2,2) 109 done in"), std::string::npos) << f.out;
    }
}

// Standard output into a pipe that nobody reads fills it with the lines of
// some hundreds of values (about 100 bytes each in 64 KiB); the search must
// go on far past that, and SIGTERM must still end the program.
TEST(Frontend, AConsoleWhoseOutputIsNotReadKeepsSearchingAndEndsOnSignal) {
    Sandbox box;
    box.Seed(MeasuredSettings + InstalledSettings + "UserName=tester\r\n", "SUM=5,2,1000000,1,2\r\n");
    ProcessOptions o = box.Isopow();
    o.unreadStdout = true;
    Process isopow(o);
    ASSERT_TRUE(isopow.Started()) << isopow.StartError();
    const auto valuesDone = [&] {
        const std::string results = box.Read("SOLUTION.TXT");
        size_t count = 0;
        for (size_t at = 0; (at = results.find(" done in ", at)) != std::string::npos; at += 9) ++count;
        return count;
    };
    constexpr size_t Wanted = 5000;
    EXPECT_TRUE(WaitUntil([&] { return valuesDone() >= Wanted; }, EventDeadline)) << valuesDone();
    ASSERT_TRUE(isopow.Signal(SIGTERM));
    EXPECT_EQ(isopow.Wait(EventDeadline), 0) << isopow.Stderr();
}

}  // namespace
}  // namespace isopow::test
