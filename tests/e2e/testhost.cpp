// The program with SUM lines running the polling test search instead,
// so that end-to-end tests can keep an instance busy for as long as they
// need. ISOPOW_TEST_MS_PER_VALUE sets the time spent on each value;
// ISOPOW_TEST_NO_SEARCH=<work type> leaves that type without a search.
#include <cstdlib>

#include "app/network.h"
#include "app/options.h"
#include "app/searches.h"
#include "core/compute.h"
#include "tests/support/testsearch.h"

int main(int argc, char** argv) {
    if (const char* ms = std::getenv("ISOPOW_TEST_MS_PER_VALUE")) isopow::test::TestSearchMsPerValue = std::atoi(ms);
    isopow::app::RegisterSearches();
    isopow::app::RegisterNetwork();
    isopow::RegisterSearch(isopow::WorkSum, isopow::test::PollingTestSearch);
    if (const char* type = std::getenv("ISOPOW_TEST_NO_SEARCH")) isopow::RegisterSearch(std::atoi(type), nullptr);
    return isopow::app::RunIsopow(argc, argv);
}
