// A kind of work line of the test's own, registered as a search's folder
// registers its kinds: the queue, the Status listing and the computation
// thread take it with no other change.
#include "core/workkind.h"

#include <atomic>
#include <tuple>

#include "core/arith.h"
#include "core/dialogs.h"
#include "core/format.h"
#include "tests/support/corefixture.h"

namespace isopow::test {
namespace {

using WorkKindTest = CoreTest;

constexpr int32_t ToyType = 42;

const char* CheckToyLine(WorkItem& w) {
    if (w.terms < 1) return "Illegal number of terms in INI file: %s\n";
    if (U(w.end) > 100) w.end = 100;
    return U(w.start) < U(w.end) ? nullptr : "No range in INI file: %s\n";
}

void ToyStatus(const WorkItem& w, StatusListing& listing) {
    listing.Line(Format("Toy k=%d, %d terms, from %d to %d\n", w.power, w.terms, w.start, w.end));
}

// Searches five values of its line, stores its progress and asks the thread
// to end.
std::atomic<int> g_toyRuns{0};
int ToySearch(WorkItem& item) {
    ++g_toyRuns;
    item.start += 5;
    UpdateWorkItem(item);
    return 1;
}

DialogResult ToyLine(const std::vector<std::string>& f) {
    return {NumberLine("TOY", {FieldNumber(f[0]), FieldNumber(f[1]), FieldNumber(f[2]), FieldNumber(f[3])}), {}};
}

WorkKind ToyKind() {
    using W = WorkItem;
    return {
        .type = ToyType,
        .keyword = "TOY",
        .fields = {&W::power, &W::start, &W::end, &W::terms},
        .identity = {&W::power, &W::end},
        .check = CheckToyLine,
        .status = ToyStatus,
        .entry = ToySearch,
        .result = SearchResult::EndsThread,
        .addWorkName = "toy",
        .addWorkFields = {"power", "start", "end", "terms"},
        .makeLine = ToyLine,
    };
}

// The kind stays registered for the rest of the process; no other test
// knows its keyword.
TEST_F(WorkKindTest, ANewKindIsOneRegistration) {
    RegisterWorkKind(ToyKind());
    g_toyRuns = 0;

    WorkItem w;
    std::string error;
    EXPECT_EQ(CheckWorkLine("toy=3,10,500,2", w, error), ToyType) << error;
    EXPECT_EQ(std::tie(w.power, w.start, w.end, w.terms), std::make_tuple(3, 10, 100, 2));
    EXPECT_EQ(CheckWorkLine("TOY=3,10,20", w, error), 0);
    EXPECT_EQ(error, "Illegal number of terms in INI file: TOY=3,10,20\n");

    const WorkKind* kind = FindAddWorkKind("toy");
    ASSERT_NE(kind, nullptr);
    ASSERT_TRUE(AppendWorkLine(kind->makeLine({"3", "10", "20", "2"}).line));
    ASSERT_TRUE(AppendWorkLine("TOY=4,1,5,1"));
    EXPECT_EQ(QueueStatusText(),
              "You have 2 queued works.\n\nToy k=3, 2 terms, from 10 to 20\nToy k=4, 1 terms, from 1 to 5\n");

    StartComputation();
    ASSERT_TRUE(WaitFor([] { return AnyThreadActive() == 2; }));
    JoinComputationThreads();
    // Its result ends the thread: the second line waits.
    EXPECT_EQ(g_toyRuns, 1);
    EXPECT_EQ(Read("WORKSUM.INI"), "TOY=3,15,20,2\r\nTOY=4,1,5,1\r\n");
}

}  // namespace
}  // namespace isopow::test
