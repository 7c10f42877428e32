// The way out of an instance: requests of later starts that meet it while
// it closes, and the lines it still shows on the way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/e2e/sandbox.h"

namespace isopow::test {
namespace {

const std::string WaitingNote =
    "isopow: the instance running in this folder is closing; the request waits until it has ended";

bool HasLine(const std::string& out, const std::string& line) {
    for (const auto& l : SplitLines(out))
        if (l == line) return true;
    return false;
}

TEST(Closing, AnAddThatMeetsTheInstanceClosingIsStoredOnceItHasEndedOrEndsNonZero) {
    Sandbox box;
    box.Seed(MeasuredSettings + InstalledSettings, "SUM=5,2,100000,2,2\r\n");
    // The instance's search holds its stop while this file exists.
    const std::string hold = box.Home() + "/hold";
    ProcessOptions options = box.TestHost(10);
    options.environment["ISOPOW_TEST_HOLD_STOP"] = hold;
    Process host(options);
    ASSERT_TRUE(host.WaitForOutput("Test search from 2 to 100000\n", EventDeadline)) << host.Stdout();

    struct Add {
        std::string line;
        std::unique_ptr<Process> start;
        bool whileClosing;  // started while the instance was held in its closing
    };
    std::vector<Add> adds;
    const auto fire = [&](int count, bool whileClosing) {
        for (int i = 0; i < count; ++i) {
            const std::string line = "SUM=5,2," + std::to_string(50 + adds.size()) + ",2,3";
            adds.push_back({line, std::make_unique<Process>(box.Isopow({"--add", line})), whileClosing});
            ASSERT_TRUE(adds.back().start->Started()) << adds.back().start->StartError();
        }
    };
    fire(4, false);  // around the signal
    ASSERT_TRUE(host.Signal(SIGTERM));
    ASSERT_TRUE(WaitUntil([&] { return FileExists(hold); }, EventDeadline)) << host.Stdout();
    fire(6, true);
    // Each of these has met the closing instance once it waits for its end
    // (or has ended).
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (auto& a : adds)
                if (a.whileClosing && a.start->Running() && a.start->Stderr().find(WaitingNote) == std::string::npos)
                    return false;
            return true;
        },
        EventDeadline));
    ASSERT_EQ(::unlink(hold.c_str()), 0);
    fire(4, false);  // around the end of the instance
    EXPECT_EQ(host.Wait(EventDeadline), 0) << host.Stdout();
    fire(2, false);  // after it

    std::vector<int> codes;
    for (auto& a : adds) codes.push_back(a.start->Wait(Scaled(std::chrono::seconds(60))));
    const std::string queue = "\r\n" + box.Read("WORKSUM.INI");
    for (size_t i = 0; i < adds.size(); ++i) {
        const Add& a = adds[i];
        SCOPED_TRACE(a.line);
        size_t stored = 0;
        for (size_t at = queue.find("\r\n" + a.line + "\r\n"); at != std::string::npos;
             at = queue.find("\r\n" + a.line + "\r\n", at + 1))
            ++stored;
        EXPECT_NE(codes[i], -1);
        if (codes[i] == 0) {
            EXPECT_EQ(stored, 1u) << a.start->Stdout() << a.start->Stderr() << queue;
            EXPECT_EQ(a.start->Stdout(), "Added to the work queue: " + a.line + "\n");
        }
        if (a.whileClosing) {
            // Held back until the instance had ended, then carried out on the files.
            EXPECT_EQ(codes[i], 0) << a.start->Stderr();
            EXPECT_EQ(a.start->Stderr(), WaitingNote + "\n");
        }
    }
}

TEST(Closing, ACheckpointThatCannotBeSavedOnTheWayOutIsShownAndRecorded) {
    Sandbox box;
    // One position that takes far longer than its way to a stop, and no room
    // for its checkpoint's temporary file.
    box.Seed(MeasuredSettings + InstalledSettings, "RESTA=20,50000,50001,0\r\n");
    ASSERT_EQ(::mkdir(box.File("R20-50000.TMP").c_str(), 0700), 0);
    Process p(box.Isopow());
    ASSERT_TRUE(p.WaitForOutput("Searching Resta20 on 50000\n", EventDeadline)) << p.Stdout();
    ASSERT_TRUE(p.Signal(SIGTERM));
    EXPECT_EQ(p.Wait(EventDeadline), 0);
    const std::string message = "Cannot save data: write protected or disk full ?";
    EXPECT_TRUE(HasLine(p.Stdout(), message)) << p.Stdout();
    EXPECT_NE(box.Read("SOLUTION.TXT").find("\r\n" + message + "\r\n"), std::string::npos) << box.Read("SOLUTION.TXT");
    EXPECT_EQ(box.Read("WORKSUM.INI"), "RESTA=20,50000,50001,0\r\n");
}

}  // namespace
}  // namespace isopow::test
