// What the Resta kernels find and how they walk, against a recorded run:
// for every member, one position searched with every progress check
// watched (how many checks, a checksum of the terms fixed at each, the
// verified identities) and a short range through the driver (its verified
// identities and done lines). A kernel made faster must leave all of it as
// it is. To record anew after a change that is meant to change results:
//   ISOPOW_RECORD_RESTA=tests/resta/recorded_runs.txt
//   build/resta_test --gtest_filter='RestaRecordedRun.*'
// (both on one line, from the source folder; the test is then skipped and
// the file written anew).
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/crc32.h"
#include "core/format.h"
#include "core/workqueue.h"
#include "resta/driver.h"
#include "resta/kernel.h"
#include "resta/kernels.h"
#include "resta/members.h"
#include "resta/state.h"
#include "search/state.h"
#include "tests/resta/watched.h"
#include "tests/resta/restafixture.h"

#ifndef ISOPOW_SOURCE_DIR
#error "ISOPOW_SOURCE_DIR names the source folder"
#endif

namespace isopow::test {
namespace {

// Per member, in member order: the watched position and the End of its line
// (which sizes the tables: type 6's second member is its four-word kernel),
// then the range run through the driver (none for the four-word member,
// whose tables only a far End asks for).
struct RecordedCase {
    uint32_t position;
    int32_t end;
    int32_t from, to;
};
constexpr RecordedCase Cases[] = {
    {20, 21, 2, 21}, {18, 19, 2, 19}, {20, 21, 2, 21}, {18, 19, 2, 19},   {14, 15, 2, 15},     {13, 14, 2, 14},
    {10, 11, 2, 11}, {10, 11, 2, 11}, {8, 9, 2, 9},    {8, 9, 2, 9},      {1837, 1838, 2, 60}, {1141, 1142, 1141, 1142},
    {24, 25, 2, 25}, {20, 21, 2, 21}, {18, 19, 2, 19}, {18, 58400, 0, 0}, {131, 132, 2, 60},   {131, 132, 2, 60},
    {20, 21, 2, 21}, {18, 19, 2, 19}, {14, 15, 2, 15},
};
static_assert(std::size(Cases) == std::size(RestaMembers));

class RestaRecordedRun : public RestaTest {
protected:
    std::vector<std::string> SortedVerified() {
        std::vector<std::string> out = Verified();
        std::sort(out.begin(), out.end());
        return out;
    }
    // One position of member i with every check watched.
    std::string Watch(size_t i) {
        const RestaMember& member = RestaMembers[i];
        WorkItem item;
        item.type = WorkResta;
        item.variant = member.type;
        item.start = static_cast<int32_t>(Cases[i].position);
        item.end = Cases[i].end;
        frontend.lines.clear();
        InitResta(item);
        EXPECT_EQ(Computation.searchError, 0) << member.type;
        EXPECT_EQ(Resta.valueWords, member.words) << member.type;
        Search.depth = 0;
        Checks = {};
        Computation.workSignals = DisplayDue;
        Computation.elapsedSeconds = 0;
        Search.position = static_cast<int32_t>(Cases[i].position);
        LoadRestaCheckpoint();
        Watched[i]();
        EXPECT_EQ(Computation.searchError, 0) << member.type;
        Computation.workSignals = 0;
        std::string walk;
        for (const auto& prefix : Checks.prefixes) walk += prefix + ";";
        std::string report = Format("member %zu type %d words %d position %u: %zu checks, crc %08X\n", i, member.type,
                                    member.words, Cases[i].position, Checks.prefixes.size(), Crc32(walk));
        for (const auto& line : SortedVerified()) report += "  " + line + "\n";
        DeleteRestaCheckpoint();
        FreeResta();
        return report;
    }
    // A range of member i's type through the driver.
    std::string Drive(size_t i) {
        const RecordedCase& c = Cases[i];
        if (c.from >= c.to) return {};
        const int type = RestaMembers[i].type;
        frontend.lines.clear();
        WorkItem item = Queue(type, c.from, c.to);
        EXPECT_EQ(RunResta(item), 0) << type;
        EXPECT_EQ(Computation.searchError, 0) << type;
        size_t done = 0;
        for (const auto& line : Lines())
            if (line.find(" done in ") != std::string::npos && line.rfind(Format("Resta%d ", type), 0) == 0) ++done;
        std::string report = Format("type %d positions %d-%d: %zu done lines\n", type, c.from, c.to, done);
        for (const auto& line : SortedVerified()) report += "  " + line + "\n";
        return report;
    }
};

TEST_F(RestaRecordedRun, EveryMemberFindsAndWalksAsRecorded) {
    std::string report;
    for (size_t i = 0; i < std::size(RestaMembers); ++i) report += Watch(i) + Drive(i);

    const std::string recordedPath = std::string(ISOPOW_SOURCE_DIR) + "/tests/resta/recorded_runs.txt";
    if (const char* out = std::getenv("ISOPOW_RECORD_RESTA")) {
        std::ofstream(out, std::ios::binary) << report;
        GTEST_SKIP() << "recorded to " << out;
    }
    std::ifstream in(recordedPath, std::ios::binary);
    ASSERT_TRUE(in) << recordedPath;
    std::stringstream recorded;
    recorded << in.rdbuf();
    // Line by line, so that a difference names its member.
    std::istringstream want(recorded.str()), got(report);
    std::string w, g;
    int line = 0;
    while (true) {
        const bool moreWant = static_cast<bool>(std::getline(want, w));
        const bool moreGot = static_cast<bool>(std::getline(got, g));
        ++line;
        if (!moreWant && !moreGot) break;
        ASSERT_EQ(g, w) << "line " << line << " of " << recordedPath;
    }
}

}  // namespace
}  // namespace isopow::test
