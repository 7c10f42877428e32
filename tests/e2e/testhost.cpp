// The program with SUM lines running the polling test search instead,
// so that end-to-end tests can keep an instance busy for as long as they
// need. ISOPOW_TEST_MS_PER_VALUE sets the time spent on each value;
// ISOPOW_TEST_NO_SEARCH=<work type> leaves that type without a search;
// ISOPOW_TEST_HOLD_STOP=<file> holds the search at a stop: it makes the
// file and goes on to its stop only once the file is gone (or after five
// minutes), so that a test can act while the program is closing.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/network.h"
#include "app/options.h"
#include "app/searches.h"
#include "core/compute.h"
#include "platform/files.h"
#include "tests/support/testsearch.h"

namespace {

std::string g_holdFile;

void HoldTheStop() {
    if (!isopow::platform::WriteFileFlushed(g_holdFile, "")) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (::access(g_holdFile.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* ms = std::getenv("ISOPOW_TEST_MS_PER_VALUE")) isopow::test::TestSearchMsPerValue = std::atoi(ms);
    if (const char* hold = std::getenv("ISOPOW_TEST_HOLD_STOP")) {
        g_holdFile = hold;
        isopow::test::TestSearchOnStop = HoldTheStop;
    }
    isopow::app::RegisterSearches();
    isopow::app::RegisterNetwork();
    isopow::RegisterSearch(isopow::WorkSum, isopow::test::PollingTestSearch);
    if (const char* type = std::getenv("ISOPOW_TEST_NO_SEARCH")) isopow::RegisterSearch(std::atoi(type), nullptr);
    return isopow::app::RunIsopow(argc, argv);
}
