/*
 * Checks how a CPU family and vendor string become a display name and a numeric type, then how the
 * running machine is identified. NameProcessor is compared with a literal table first. The second
 * test calls IdentifyProcessor and compares the two lines it prints, and the globals it fills,
 * with fresh queries to the platform layer.
 */
#include <regex>

#include "core/format.h"
#include "core/processor.h"
#include "platform/cpu.h"
#include "tests/support/corefixture.h"

namespace isopow::test {
namespace {

TEST(NameProcessor, FollowsTheFamilyAndMakerTable) {
    struct Case {
        int family;
        const char* vendor;
        const char* name;
        int type;
    };
    // The vendor must match as a whole, so "GenuineIntelX" is unknown, and so is family 15 of a
    // listed vendor. Type 8 does not by itself mean unknown: the "Centaur Hauls" row has it too.
    const Case cases[] = {
        {3, "", "386", 1},
        {4, "GenuineIntel", "486", 1},
        {5, "GenuineIntel", "Pentium", 2},
        {6, "AuthenticAMD", "AMD", 6},
        {5, "CyrixInstead", "Cyrix", 5},
        {6, "CentaurHauls", "Centaur Hauls", 8},
        {6, "GenuineIntelX", "Unknown CPU", 8},
        {5, "HygonGenuine", "Unknown CPU", 8},
        {15, "AuthenticAMD", "Unknown CPU", 8},
        {0, "", "Unknown CPU", 8},
    };
    for (const auto& c : cases) {
        const ProcessorName n = NameProcessor(c.family, c.vendor);
        EXPECT_STREQ(n.name, c.name) << c.family << c.vendor;
        EXPECT_EQ(n.cpuType, c.type) << c.family << c.vendor;
    }
}

using ProcessorTest = CoreTest;

TEST_F(ProcessorTest, IdentificationPrintsAndFillsTheSettings) {
    IdentifyProcessor();
    const auto lines = frontend.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(.+ performing at \d+\.\d\d Mhz detected)"))) << lines[0];
    EXPECT_EQ(lines[1], Format("Running processor %d out of %d processors", platform::ProcessCpuCount(),
                               platform::SystemCpuCount()));
    EXPECT_EQ(CpuNumber, platform::ProcessCpuCount());
    EXPECT_EQ(Cpus, platform::SystemCpuCount());
    EXPECT_GT(CpuSpeed, 0);
    const platform::CpuIdentity id = platform::IdentifyCpu();
    EXPECT_EQ(CpuType, NameProcessor(id.family, id.vendor.c_str()).cpuType);
    // Position 0 means that the line starts with the name, which the pattern above leaves open.
    EXPECT_EQ(lines[0].find(NameProcessor(id.family, id.vendor.c_str()).name), 0u);
}

}  // namespace
}  // namespace isopow::test
