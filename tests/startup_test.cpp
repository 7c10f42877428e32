/*
 * Checks what a start of the program does before and instead of computing: it picks the working
 * folder from the command line, derives an instance id from it, and hands requests to a running
 * instance or carries them out on the files. The request tests call HandleRequest in the test
 * process, and the presence test goes from taking the lock through direct replies to a delivery by
 * instance id.
 */
#include <sys/stat.h>

#include "core/format.h"
#include "core/instances.h"
#include "core/startup.h"
#include "core/workqueue.h"
#include "tests/support/corefixture.h"

namespace isopow::test {
namespace {

TEST(ParseWorkingDirectory, FollowsTheSwitchRules) {
    // A switch starts with "/" or "-", its letter may have either case, and the folder may follow
    // directly, after a blank or in quotes. An unclosed quote runs to the end of the line. The
    // last folder wins ("/x /W one -w two" gives "two"), and a plain word such as "stop" ends the
    // scan. "/W" alone gives an empty folder, which differs from none.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"", std::nullopt},
        {"/W \"C Folder/with blanks\" rest", "C Folder/with blanks"},
        {"/W \"a b\" /x", "a b"},
        {"-w\"a b\" -q", "a b"},
        {"-w plain/dir more", "plain/dir"},
        {"/Wtight", "tight"},
        {"/W \"unterminated folder name", "unterminated folder name"},
        {"/x /W one -w two", "two"},
        {"/q/w three", "three"},
        {"stop /W ignored", std::nullopt},
        {"-a -b", std::nullopt},
        {"/W", ""},
        {"-", std::nullopt},
    };
    for (const auto& [line, dir] : cases) EXPECT_EQ(ParseWorkingDirectory(line), dir) << line;
}

TEST(InstanceId, HashesTheFolderAsSignedBytesWithWrapAround) {
    // Each step is h * 17 + byte, starting from 0, and the processor number is added at the end:
    // "/a" gives 47 * 17 + 97 = 896, and 898 for processor 2. The byte 0xe9 counts as 233 - 256 =
    // -23.
    EXPECT_EQ(ComputeInstanceId("/a", 0), 47 * 17 + 97);
    EXPECT_EQ(ComputeInstanceId("/a", 2), 47 * 17 + 97 + 2);
    EXPECT_EQ(ComputeInstanceId("\xe9", 0), -23);
    uint32_t h = 0;
    const std::string longDir(300, 'q');
    // Only the first 258 bytes enter the hash, so a tail after 300 characters leaves the id
    // unchanged. The sum is unsigned because signed overflow would be undefined.
    for (int i = 0; i < 258; ++i) h = h * 17u + 'q';
    EXPECT_EQ(ComputeInstanceId(longDir, 5), static_cast<int32_t>(h + 5u));
    EXPECT_EQ(ComputeInstanceId(longDir, 0), ComputeInstanceId(longDir + "tail", 0));
}

using RequestTest = CoreTest;

TEST_F(RequestTest, RequestsOnTheFilesWhenNoInstanceRuns) {
    EXPECT_EQ(EncodeRequest({Handover::Add, "SUM=5,2,9,2,2"}), "ADD SUM=5,2,9,2,2");
    EXPECT_EQ(EncodeRequest({Handover::Add, "SUM=5,2,9,2,2\nSTOP"}), "ADD SUM=5,2,9,2,2");  // one line only
    EXPECT_EQ(HandleRequest("ADD SUM=5,2,9,2,2"), "Added to the work queue: SUM=5,2,9,2,2\n");
    EXPECT_EQ(Read("WORKSUM.INI"), "SUM=5,2,9,2,2\r\n");
    EXPECT_EQ(Computation.computeActive, 0);  // nothing was started
    EXPECT_EQ(HandleRequest(EncodeRequest({Handover::Status, {}})),
              "You have 1 queued work.\n\nk=5, from 2 to 9, m=2, n=2 (current=2)\n\n");
    // Stopping when nothing runs gets an ordinary answer, while an unknown word gets a refusal.
    EXPECT_EQ(HandleRequest(EncodeRequest({Handover::Stop, {}})), "No computation is running.\n");
    EXPECT_EQ(HandleRequest("nonsense"), Refusal("Unknown request.\n"));
}

// A folder takes the place of WORKSUM.INI because opening a folder for writing fails even for
// root, whom permission bits would not stop.
TEST_F(RequestTest, AnAddThatStoresNothingIsRefused) {
    // The queue file cannot be written: nothing is added, and the answer
    // says so in a form the asking start turns into a failure.
    ASSERT_EQ(::mkdir(dir.File("WORKSUM.INI").c_str(), 0700), 0);
    const std::string answer = HandleRequest("ADD SUM=5,2,9,2,2");
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.front(), RefusalMark);
    EXPECT_NE(answer.find("WORKSUM.INI cannot be written"), std::string::npos) << answer;
    // The line must not stay in memory either, or the queue would show work that the file does not
    // hold.
    EXPECT_EQ(CountWorkItems(), 0);
    EXPECT_FALSE(AppendWorkLine("SUM=5,2,9,2,2"));
    EXPECT_FALSE(AddWorkItem("SUM=5,2,9,2,2"));
    EXPECT_EQ(CountWorkItems(), 0);
    WaitFor([] { return Computation.computeActive == 0; });

    // A full queue is refused with its own reason.
    ::rmdir(dir.File("WORKSUM.INI").c_str());
    std::string full;
    // The ends run from 10 to 137, which gives 128 different lines and fills the queue.
    for (int i = 0; i < 128; ++i) full += Format("SUM=5,2,%d,2,2\r\n", 10 + i);
    Write("WORKSUM.INI", full);
    EXPECT_EQ(HandleRequest("ADD SUM=5,2,9,2,2"), Refusal("The work queue is full.\n"));
    EXPECT_EQ(Read("WORKSUM.INI"), full);
}

}  // namespace
}  // namespace isopow::test

namespace isopow::test {
namespace {

TEST(FramedRequest, CarriesFolderProcessorAndAnyCommand) {
    // The command is whatever follows the FOLDER and CPU lines, so blanks, line feeds and the byte
    // 0xff must come back unchanged, and an empty command is valid. The folder numbers use the
    // full unsigned 64-bit range, and the processor may be negative.
    const FramedRequest cases[] = {
        {{1, 2}, 0, "SHOW"},
        {{UINT64_MAX, 77}, -5, "ADD SUM=5,2,9,2,2"},
        {{3, 4}, 32, "ADD with  blanks\tand\nlines\r\n\xff"},
        {{0, 0}, 1, ""},
    };
    for (const auto& c : cases) {
        const auto back = UnframeRequest(FrameRequest(c));
        ASSERT_TRUE(back) << c.command;
        EXPECT_EQ(back->folder, c.folder);
        EXPECT_EQ(back->cpu, c.cpu);
        EXPECT_EQ(back->command, c.command);
    }
    // Each of these breaks the header in one way: a missing line, too few or too many numbers, or
    // text where a number belongs.
    for (const char* bad : {"", "SHOW", "FOLDER 1 2\nSHOW", "FOLDER 1\nCPU 0\nSHOW", "FOLDER 1 2 3\nCPU 0\nSHOW",
                            "FOLDER 1 2\nCPU x\nSHOW", "FOLDER 1 2\nCPU 1 2\nSHOW"})
        EXPECT_FALSE(UnframeRequest(bad)) << bad;
}

TEST(Presence, AnswersOnlyItsOwnFolderAndProcessors) {
    TempDir dir;
    const auto folder = FolderKeyOf(dir.Path());
    ASSERT_TRUE(folder);
    bool held = false;
    auto presence = Presence::Take(*folder, dir.Path(), 3, false, &held);
    ASSERT_NE(presence, nullptr);
    // The lock is exact: a second one for the same folder and processor
    // cannot be had, one for another processor can.
    EXPECT_EQ(Presence::Take(*folder, dir.Path(), 3, true, &held), nullptr);
    EXPECT_TRUE(held);
    // The result is a temporary that is destroyed at the end of this statement, so only the
    // presence for processor 3 remains.
    EXPECT_NE(Presence::Take(*folder, dir.Path(), 4, true, &held), nullptr);

    presence->Serve([](const std::string& command) { return "did " + command; });
    // Only the inode differs, so the device alone must not be enough for a match.
    const FolderKey other{folder->device, folder->inode + 1};
    // Reply is called directly, without a connection. The first line says whether the request
    // belongs here, and the handler's answer follows only after MINE.
    EXPECT_EQ(presence->Reply(FrameRequest({*folder, 3, "STATUS"})), "MINE\ndid STATUS");
    EXPECT_EQ(presence->Reply(FrameRequest({*folder, 4, "STATUS"})), "NOTMINE\n");
    EXPECT_EQ(presence->Reply(FrameRequest({other, 3, "STATUS"})), "NOTMINE\n");
    EXPECT_EQ(presence->Reply("STATUS"), "NOTMINE\n");
    // One presence can answer for several processors: 5 is accepted from here on, whereas 4 was
    // turned away above.
    ASSERT_TRUE(presence->AddProcessor(5));
    EXPECT_EQ(presence->Reply(FrameRequest({*folder, 5, "STOP"})), "MINE\ndid STOP");

    // A request walks the chain of its instance id to its own holder.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const Delivery d = Deliver(ComputeInstanceId(dir.Path(), 5), {*folder, 5, "SHOW"}, deadline);
    EXPECT_EQ(d.result, Delivery::Answered);
    EXPECT_EQ(d.answer, "did SHOW");
    // The id is the right one but the folder key is not. Different folders can hash to the same
    // id, so the key decides, and the request ends as NotFound instead of reaching a wrong
    // instance.
    EXPECT_EQ(Deliver(ComputeInstanceId(dir.Path(), 5), {other, 5, "SHOW"}, deadline).result, Delivery::NotFound);
}

}  // namespace
}  // namespace isopow::test
