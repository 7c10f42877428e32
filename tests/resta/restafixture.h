#pragma once
// The Resta kernel tests' fixture: the kernels registered, a RESTA line
// queued alone, and the verified identities the window was shown.
#include <string>
#include <vector>

#include "core/format.h"
#include "core/workqueue.h"
#include "resta/kernels.h"
#include "tests/support/corefixture.h"

namespace isopow::test {

class RestaTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        RegisterRestaKernels();
        Search.Reset();
        Resta.Reset();
    }
    void TearDown() override {
        Search.Reset();
        Resta.Reset();
        CoreTest::TearDown();
    }
    // Puts a RESTA line alone into the queue and returns its item.
    WorkItem Queue(int32_t type, int32_t start, int32_t end, int32_t depth = 0) {
        Write("WORKSUM.INI", Format("RESTA=%d,%d,%d,%d\r\n", type, start, end, depth));
        WorkItem item;
        EXPECT_EQ(ParseWorkItem(0, item), WorkResta);
        return item;
    }
    // The window's lines, without the mark of a line that replaced the one
    // before it.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines = frontend.Lines();
        for (auto& line : lines)
            if (line.rfind('~', 0) == 0) line.erase(0, 1);
        return lines;
    }
    // The verified and the invalid identities, in the order shown.
    std::vector<std::string> Verified() {
        std::vector<std::string> out;
        for (const auto& line : Lines())
            if (line.rfind("Verified solution: ", 0) == 0 || line.rfind("Invalid", 0) == 0) out.push_back(line);
        return out;
    }
};

}  // namespace isopow::test
