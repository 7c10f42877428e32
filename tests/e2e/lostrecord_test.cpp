// A line that records a found identity and that SOLUTION.TXT does not take
// once (a full disk for one write, made by the preloaded library of
// tests/support/failwrite.cpp): the run stops before the identity, ends
// non-zero, and the next run records it.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/e2e/sandbox.h"

namespace isopow::test {
namespace {

// The environment that makes the first write to SOLUTION.TXT holding
// `marker` fail with ENOSPC. A sanitized program needs its sanitizer's
// runtime first in the preload list.
Environment OneWriteFails(const std::string& marker) {
    const std::string first = ISOPOW_PRELOAD_FIRST;
    const std::string library = ISOPOW_FAILWRITE;
    return {{"LD_PRELOAD", first.empty() ? library : first + ":" + library}, {"ISOPOW_FAIL_WRITE_MARKER", marker}};
}

bool HasLine(const std::string& out, const std::string& line) {
    for (const auto& l : SplitLines(out))
        if (l == line) return true;
    return false;
}

TEST(LostRecord, AnIdentityLineThatCannotBeWrittenStopsTheRunBeforeItsValue) {
    struct Case {
        const char* name;
        std::string queue;
        std::string marker;                 // the line whose write fails
        std::string kept;                   // the queue line afterwards: its start in the group
        int highestStart;                   // where it may stand at most: the value of the identity
        std::string later;                  // a record past that value, which the first run must not make
        std::vector<std::string> recorded;  // what the next run records
    };
    const Case cases[] = {
        {"the collision of 1729 = 12^3 + 1^3",
         "ADD=3,2,30,2,64\r\n",
         "(3,2,2) at 1729",
         R"(ADD=3,([0-9]+),30,2,64\r\n)",
         12,
         "(3,2) 13 done in ",
         {"(3,2,2) at 1729", "1729=12+1", "1729=10+9", "Found 2 sums of 1729 with 2 terms", "(3,2,2) 12+1=10+9"}},
        {"the verified identity of 1141",
         "RESTA=0,1141,1142,0\r\n",
         "Verified solution: 1141=",
         R"(RESTA=0,([0-9]+),1142,0\r\n)",
         1141,
         "Resta0 1141 done in ",
         {"Verified solution: 1141=1077+894+702+474+402+234+74"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.Seed(MeasuredSettings + InstalledSettings, c.queue);
        const Finished lost = RunToEnd(box.Isopow({}, OneWriteFails(c.marker)), Scaled(std::chrono::seconds(60)));
        EXPECT_EQ(lost.code, 1) << lost.out << lost.err;
        EXPECT_EQ(lost.err,
                  "isopow: a result could not be recorded (disk full?): the computation stopped with 1 work line left "
                  "in WORKSUM.INI\n");
        EXPECT_TRUE(HasLine(lost.out, "Error writing the results file.")) << lost.out;
        EXPECT_TRUE(HasLine(lost.out,
                            "A result could not be recorded (disk full?): the computation stops, its work "
                            "line is kept."))
            << lost.out;
        EXPECT_TRUE(HasLine(lost.out, "Execution halted.")) << lost.out;
        const std::string results = box.Read("SOLUTION.TXT");
        EXPECT_EQ(results.find(c.marker), std::string::npos) << results;
        EXPECT_EQ(results.find(c.later), std::string::npos) << results;
        const std::string queue = box.Read("WORKSUM.INI");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(queue, m, std::regex(c.kept))) << queue;
        EXPECT_LE(std::stoi(m[1]), c.highestStart) << queue;

        // With room again, the value is searched again and its lines recorded.
        const Finished again = RunToEnd(box.Isopow(), Scaled(std::chrono::seconds(60)));
        EXPECT_EQ(again.code, 0) << again.out << again.err;
        const std::string all = box.Read("SOLUTION.TXT");
        for (const auto& line : c.recorded) EXPECT_NE(all.find("\r\n" + line + "\r\n"), std::string::npos) << line;
        EXPECT_EQ(box.Read("WORKSUM.INI"), "");
    }
}

}  // namespace
}  // namespace isopow::test
