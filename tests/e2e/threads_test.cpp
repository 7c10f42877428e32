// Lines searched on several threads (the Threads setting): the same
// identities and done lines as on one, whole and each once, a start that
// never passes a value without its done line, and stops and kills that lose
// nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/e2e/sandbox.h"

namespace isopow::test {
namespace {

using namespace std::chrono_literals;

std::string SettingsWith(int threads) {
    return MeasuredSettings + InstalledSettings +
           "UserName=tester\r\nDisplayFrequency=1\r\nThreads=" + std::to_string(threads) + "\r\n";
}

// The values of the done lines "(k,m,n) v done in s seconds" in `text`
// (SOLUTION.TXT or the console's output), each as often as it is there.
std::multiset<int> DoneValues(const std::string& text) {
    static const std::regex done(R"(\(\d+,\d+,\d+\) (\d+) done in \d+ seconds)");
    std::multiset<int> values;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), done); it != std::sregex_iterator(); ++it)
        values.insert(std::stoi((*it)[1]));
    return values;
}

std::set<int> Range(int from, int to) {
    std::set<int> values;
    for (int v = from; v < to; ++v) values.insert(v);
    return values;
}

// The files the line's search left in the folder besides the queue, the
// settings and the results.
std::vector<std::string> LeftOver(const Sandbox& box) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(box.Dir())) {
        const std::string name = entry.path().filename().string();
        if (name != "WORKSUM.INI" && name != "ISOPOW.INI" && name != "SOLUTION.TXT" && name != "LOG.TXT")
            names.push_back(name);
    }
    return names;
}

// The line ran to its end: its queue is empty and no file of its search is
// left.
void ExpectLineEnded(const Sandbox& box) {
    EXPECT_EQ(box.Read("WORKSUM.INI"), "");
    EXPECT_EQ(LeftOver(box), std::vector<std::string>{});
}

// Every value or position from `from` to `to` - 1 in `done`, each once.
void ExpectEachOnce(const std::multiset<int>& done, int from, int to, const std::string& context = "") {
    EXPECT_EQ(std::set<int>(done.begin(), done.end()), Range(from, to)) << context;
    EXPECT_EQ(done.size(), static_cast<size_t>(to - from)) << context;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// The line's start in the queue; -1 when the queue is empty.
int QueuedStart(const Sandbox& box) {
    const std::string queue = box.Read("WORKSUM.INI");
    std::smatch m;
    if (!std::regex_search(queue, m, std::regex(R"(^[A-Z]+=\d+,(\d+),)"))) return -1;
    return std::stoi(m[1]);
}

// The lines of `a` not in `b` (as often as they are more often there).
std::string Missing(const std::multiset<std::string>& a, const std::multiset<std::string>& b) {
    std::vector<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    std::string text;
    for (const auto& line : out) text += line + "\n";
    return text;
}

struct Line {
    const char* text;
    int from, to;
    bool doneLinesRecorded;  // SUM's done lines go to SOLUTION.TXT, FAST's and PRIME's to the console
};

TEST(ThreadedLines, GiveTheIdentitiesAndDoneLinesOfOneThreadEachOnce) {
    const Line lines[] = {
        {"SUM=3,2,400,2,2", 2, 400, true},
        {"FAST=4,120,150,1,6,2", 120, 150, false},
        {"PRIME=3,500,560,2,5,2", 500, 560, false},
    };
    for (const Line& line : lines) {
        SCOPED_TRACE(line.text);
        std::multiset<std::string> oneThread;
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            Sandbox box;
            box.Seed(SettingsWith(threads), std::string(line.text) + "\r\n");
            const Finished f = RunToEnd(box.Isopow(), Scaled(120s));
            ASSERT_EQ(f.code, 0) << f.err;
            const std::string results = box.Read("SOLUTION.TXT");
            const std::multiset<std::string> identities = RecordedIdentityLines(results);
            EXPECT_GT(identities.size(), 20u);
            if (threads == 1) oneThread = identities;
            EXPECT_EQ(identities, oneThread) << "only here:\n"
                                             << Missing(identities, oneThread) << "only on one thread:\n"
                                             << Missing(oneThread, identities) << f.out;
            const std::multiset<int> done = DoneValues(line.doneLinesRecorded ? results : f.out);
            ExpectEachOnce(done, line.from, line.to);
            ExpectLineEnded(box);
        }
    }
}

// Kills at moments placed by the done lines the run has recorded: the line's
// start never stands past a value without its done line, and the restarts
// finish the line with every identity and every value's done line.
TEST(ThreadedLines, KillsAtRandomMomentsLoseNothingAndTheRestartFinishes) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::string line = "SUM=5,2,900,1,4,2";

    Sandbox whole;
    whole.Seed(SettingsWith(1), line + "\r\n");
    Process uninterrupted(whole.Isopow());

    Sandbox box;
    box.Seed(SettingsWith(8), line + "\r\n");
    for (int kill = 0; kill < 3 && !box.Read("WORKSUM.INI").empty(); ++kill) {
        Process p(box.Isopow());
        const size_t before = DoneValues(box.Read("SOLUTION.TXT")).size();
        const size_t target = before + std::uniform_int_distribution<size_t>(1, 300)(random);
        SCOPED_TRACE("kill after " + std::to_string(target) + " done lines");
        ASSERT_TRUE(WaitUntil([&] { return DoneValues(box.Read("SOLUTION.TXT")).size() >= target || !p.Running(); },
                              RunDeadline));
        p.Signal(SIGKILL);
        p.Wait(EventDeadline);
        const int start = QueuedStart(box);
        const std::multiset<int> done = DoneValues(box.Read("SOLUTION.TXT"));
        for (int v = 2; v < (start < 0 ? 900 : start); ++v) EXPECT_GT(done.count(v), 0u) << v;
    }
    // The rest on one thread, from the files the threads left.
    ASSERT_TRUE(box.ChangeSetting("Threads", "1"));
    const Finished rest = RunToEnd(box.Isopow(), Scaled(120s));
    EXPECT_EQ(rest.code, 0) << rest.err;
    ExpectLineEnded(box);

    ASSERT_EQ(uninterrupted.Wait(Scaled(120s)), 0);
    const std::set<std::string> expected = RecordedIdentities(whole.Read("SOLUTION.TXT"));
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(RecordedIdentities(box.Read("SOLUTION.TXT")), expected);
    const std::multiset<int> done = DoneValues(box.Read("SOLUTION.TXT"));
    EXPECT_EQ(std::set<int>(done.begin(), done.end()), Range(2, 900));
}

// A stop with eight threads in their values: every thread ends (each value
// keeps its checkpoint), and the next start searches each value once more
// at most from where it stood, reporting each done line once.
TEST(ThreadedLines, AStopEndsEveryThreadAndTheNextStartRepeatsNothing) {
    const std::string line = "FAST=4,120,200,1,6,2";
    Sandbox whole;
    whole.Seed(SettingsWith(1), line + "\r\n");
    Process uninterrupted(whole.Isopow());

    Sandbox box;
    box.Seed(SettingsWith(8), line + "\r\n");
    std::string first;
    {
        Process p(box.Isopow());
        // Twelve values announced: every one of the eight threads is in one.
        ASSERT_TRUE(
            WaitUntil([&] { return Count(p.Stdout(), "Searching (4,1,6) at ") >= 12 || !p.Running(); }, RunDeadline))
            << p.Stdout();
        ASSERT_TRUE(p.Running()) << p.Stdout();
        ASSERT_EQ(RunToEnd(box.Isopow({"--stop"})).out, "Stopping the computation.\n");
        ASSERT_TRUE(p.WaitForOutput("Choose Test/Continue to restart.\n", EventDeadline)) << p.Stdout();
        ASSERT_TRUE(p.Signal(SIGTERM));
        EXPECT_EQ(p.Wait(EventDeadline), 0);
        first = p.Stdout();
    }
    const int start = QueuedStart(box);
    ASSERT_GE(start, 120);
    const std::multiset<int> doneFirst = DoneValues(first);
    for (int v = 120; v < start; ++v) EXPECT_EQ(doneFirst.count(v), 1u) << v;

    const Finished rest = RunToEnd(box.Isopow(), Scaled(120s));
    EXPECT_EQ(rest.code, 0) << rest.err;
    ExpectLineEnded(box);
    std::multiset<int> done = DoneValues(rest.out);
    done.insert(doneFirst.begin(), doneFirst.end());
    ExpectEachOnce(done, 120, 200);

    ASSERT_EQ(uninterrupted.Wait(Scaled(120s)), 0);
    EXPECT_EQ(RecordedIdentities(box.Read("SOLUTION.TXT")), RecordedIdentities(whole.Read("SOLUTION.TXT")));
}

// The positions of the done lines "... a-b done in s seconds" in SOLUTION.TXT
// (RESTA and SCHER lines), each as often as a done line names it.
std::multiset<int> DonePositions(const std::string& results) {
    static const std::regex done(R"((\d+)-(\d+) done in \d+ seconds)");
    std::multiset<int> positions;
    for (auto it = std::sregex_iterator(results.begin(), results.end(), done); it != std::sregex_iterator(); ++it)
        for (int p = std::stoi((*it)[1]); p <= std::stoi((*it)[2]); ++p) positions.insert(p);
    return positions;
}

// The lines of SOLUTION.TXT other than done lines and date lines: the
// identities, verifications and candidates.
std::multiset<std::string> FoundLines(const std::string& results) {
    std::multiset<std::string> found;
    for (const auto& line : SplitLines(results, "\r\n"))
        if (!line.empty() && line[0] != '[' && line.find(" done in ") == std::string::npos) found.insert(line);
    return found;
}

struct Positions {
    const char* text;
    int from, to;
    const char* searching;  // the line that opens each position
};

TEST(ThreadedPositions, GiveWhatOneThreadFindsWithEachPositionInOneDoneLine) {
    const Positions lines[] = {
        {"RESTA=4,124,135,0", 124, 135, "Searching Resta4 on "},
        {"SCHER=5,1028,1036,16", 1028, 1036, "Searching 5 5's on "},
    };
    for (const Positions& line : lines) {
        SCOPED_TRACE(line.text);
        std::multiset<std::string> oneThread;
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            Sandbox box;
            box.Seed(SettingsWith(threads), std::string(line.text) + "\r\n");
            const Finished f = RunToEnd(box.Isopow(), Scaled(120s));
            ASSERT_EQ(f.code, 0) << f.err;
            const std::string results = box.Read("SOLUTION.TXT");
            const std::multiset<std::string> found = FoundLines(results);
            EXPECT_FALSE(found.empty());
            if (threads == 1) oneThread = found;
            EXPECT_EQ(found, oneThread) << results;
            const std::multiset<int> done = DonePositions(results);
            ExpectEachOnce(done, line.from, line.to, results);
            ExpectLineEnded(box);
        }
    }
}

// Kills placed by the positions the run has begun: the restarts finish the
// line, every position in exactly one done line, the identity found.
TEST(ThreadedPositions, KillsAtRandomMomentsLoseNothingAndTheRestartFinishes) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::string line = "RESTA=4,100,160,0";
    Sandbox box;
    box.Seed(SettingsWith(8), line + "\r\n");
    for (int kill = 0; kill < 3 && !box.Read("WORKSUM.INI").empty(); ++kill) {
        Process p(box.Isopow());
        const size_t target = std::uniform_int_distribution<size_t>(1, 40)(random);
        SCOPED_TRACE("kill after " + std::to_string(target) + " positions begun");
        ASSERT_TRUE(WaitUntil([&] { return Count(p.Stdout(), "Searching Resta4 on ") >= target || !p.Running(); },
                              RunDeadline));
        p.Signal(SIGKILL);
        p.Wait(EventDeadline);
    }
    // The rest on one thread, from the files the threads left.
    ASSERT_TRUE(box.ChangeSetting("Threads", "1"));
    const Finished rest = RunToEnd(box.Isopow(), Scaled(120s));
    EXPECT_EQ(rest.code, 0) << rest.err;
    ExpectLineEnded(box);
    const std::string results = box.Read("SOLUTION.TXT");
    const std::multiset<int> done = DonePositions(results);
    ExpectEachOnce(done, 100, 160, results);
    EXPECT_NE(results.find("Verified solution: 129+95=128+92+86+82+74+57+55+20"), std::string::npos) << results;
}

// A stop with eight threads in their positions: the done line it sends
// names the positions finished without a gap, those finished past them wait
// on disk, and the next start searches none of them again.
TEST(ThreadedPositions, AStopEndsEveryThreadAndTheNextStartRepeatsNoPosition) {
    const std::string line = "RESTA=20,1000,1800,0";
    Sandbox box;
    box.Seed(SettingsWith(8), line + "\r\n");
    std::string first;
    {
        Process p(box.Isopow());
        ASSERT_TRUE(
            WaitUntil([&] { return Count(p.Stdout(), "Searching Resta20 on ") >= 100 || !p.Running(); }, RunDeadline))
            << p.Stdout();
        ASSERT_TRUE(p.Running()) << p.Stdout();
        ASSERT_EQ(RunToEnd(box.Isopow({"--stop"})).out, "Stopping the computation.\n");
        ASSERT_TRUE(p.WaitForOutput("Choose Test/Continue to restart.\n", EventDeadline)) << p.Stdout();
        ASSERT_TRUE(p.Signal(SIGTERM));
        EXPECT_EQ(p.Wait(EventDeadline), 0);
        first = p.Stdout();
    }
    const std::multiset<int> stopped = DonePositions(box.Read("SOLUTION.TXT"));
    ASSERT_FALSE(stopped.empty());
    EXPECT_EQ(QueuedStart(box), *stopped.rbegin() + 1);
    const Finished rest = RunToEnd(box.Isopow(), Scaled(120s));
    EXPECT_EQ(rest.code, 0) << rest.err;
    ExpectLineEnded(box);
    // Each position searched whole once: begun at most twice (once more
    // after the stop when it was in a thread's hands then).
    const std::multiset<int> done = DonePositions(box.Read("SOLUTION.TXT"));
    ExpectEachOnce(done, 1000, 1800);
    EXPECT_LE(Count(first + rest.out, "Searching Resta20 on "), 800u + 8u);
}

}  // namespace
}  // namespace isopow::test
