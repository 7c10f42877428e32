/*
 * Checks each search kernel against brute force: for small positions, the identities a kernel
 * reports must equal those that plain enumeration finds. Kernels are called directly, without the
 * driver's loop, so the test itself sets up the shared Resta, Search and Computation state before
 * each call. Results come back only as printed lines, which are parsed into a set and compared
 * with the oracle's.
 */
#include "tests/resta/oracle.h"

#include "resta/driver.h"
#include "resta/kernels.h"
#include "resta/members.h"
#include "resta/restatypes.h"
#include "resta/state.h"
#include "search/state.h"
#include "tests/resta/restafixture.h"

namespace isopow::test {
namespace {

class RestaOracleTest : public RestaTest {
protected:
    void SetUp() override {
        RestaTest::SetUp();
        Computation.workSignals = 0;
    }
    // The identities of the last kernel call, as verified.
    std::set<std::string> VerifiedSet() {
        // A set makes the comparison independent of the order and repetition of reports.
        std::set<std::string> out;
        for (const auto& line : frontend.Lines()) {
            EXPECT_EQ(line.rfind("Invalid", 0), std::string::npos) << line;
            // The prefix is 19 characters long, so substr(19) leaves just the identity, in the
            // form the oracle writes.
            if (line.rfind("Verified solution: ", 0) == 0) out.insert(line.substr(19));
        }
        return out;
    }
};

struct PositionsCase {
    size_t member;      // index into RestaMembers
    uint32_t from, to;  // positions searched
    int32_t end;        // End of the work item (sizes the tables)
};

TEST_F(RestaOracleTest, EveryMemberReportsWhatPlainEnumerationFinds) {
    // Small positions of every kernel; type 6's four-word kernel needs a
    // table of 65536 entries.
    const PositionsCase cases[] = {
        {0, 2, 24, 25},  {1, 2, 22, 23},  {2, 2, 22, 23},  {3, 2, 20, 21},     {4, 2, 18, 19},  {5, 2, 17, 18},
        {6, 2, 16, 17},  {7, 2, 15, 16},  {8, 2, 14, 15},  {9, 2, 14, 15},     {10, 2, 80, 81}, {11, 2, 60, 61},
        {12, 2, 90, 91}, {13, 2, 60, 61}, {14, 2, 45, 46}, {15, 2, 40, 58400}, {16, 2, 50, 51}, {17, 2, 40, 41},
        {18, 2, 30, 31}, {19, 2, 26, 27}, {20, 2, 22, 23},
    };
    static_assert(std::size(cases) == std::size(RestaMembers));
    for (const auto& c : cases) {
        const RestaMember& member = RestaMembers[c.member];
        WorkItem item;
        item.type = WorkResta;
        item.variant = member.type;
        item.start = static_cast<int32_t>(c.from);
        item.end = c.end;
        InitResta(item);
        ASSERT_EQ(Computation.searchError, 0) << member.type;
        ASSERT_EQ(Resta.valueWords, member.words) << member.type;
        // Type 6 has two members, so its type number alone cannot select the four-word kernel.
        const RestaKernel kernel =
            member.type == 6 && member.words == 4 ? RestaKernel6Wide : RestaKernels[static_cast<size_t>(member.type)];
        // With several left terms, right terms may exceed x1, so the oracle must stop at the same
        // table bound as the kernel.
        RestaOracle oracle(member.k, member.m, member.n, static_cast<uint32_t>(Resta.powerCount));
        Search.depth = 0;
        for (uint32_t x1 = c.from; x1 <= c.to; ++x1) {
            frontend.lines.clear();
            Search.position = static_cast<int32_t>(x1);
            // Zero makes the kernel start the position from its beginning, not from stored terms.
            Search.resumeFlag = 0;
            kernel();
            ASSERT_EQ(Computation.searchError, 0) << member.type << " at " << x1;
            EXPECT_EQ(VerifiedSet(), oracle.Position(x1)) << member.type << " at " << x1;
        }
        FreeResta();
    }
}

}  // namespace
}  // namespace isopow::test
