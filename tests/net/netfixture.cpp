/*
 * Puts the net client's global state into a known form for a test and takes it back afterwards.
 * The order to keep is SetUp, then Configure, then the client's own calls, because the settings
 * are loaded from a file that Configure writes into the test's directory. Clock, timing, reader
 * limits and online check outlive a test object, so TearDown resets them for the next test.
 */
#include "tests/net/netfixture.h"

#include "core/settings.h"
#include "net/packedtime.h"
#include "net/stamp.h"

namespace isopow::test {

namespace {

// Sleeps in steps of 1 ms until another thread sets StopRequested in workSignals; without that
// signal it would hang.
int HoldLine(WorkItem&) {
    while (!(Computation.workSignals.load() & StopRequested)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

}  // namespace

void NetTest::SetUp() {
    CoreTest::SetUp();
    RegisterSearch(WorkResta, HoldLine);
    net::SetReaderLimits({Scaled(std::chrono::milliseconds(400)), Scaled(std::chrono::milliseconds(1500))});
    net::ResetConnectionGuard();
    net::ResetClientSchedule();
    net::SetOnlineCheck(nullptr);
}

void NetTest::TearDown() {
    ShuttingDown = 1;
    // The base class goes down with ShuttingDown set and HoldLine still registered; unregistering
    // first could take the search away from a thread that is still at work.
    CoreTest::TearDown();
    RegisterSearch(WorkResta, nullptr);
    net::SetReaderLimits({});
    net::SetClientTiming({});
    net::SetPackedClock(nullptr);
    net::SetOnlineCheck(nullptr);
    ResetLineFiles();
}

void NetTest::Configure(int port, const std::string& extra) {
    // The first line of a key counts: `extra` comes first.
    Write("ISOPOW.INI", extra + Format("AutoInstall=1\r\nDialup=2\r\nServerName=127.0.0.1\r\nServerPort=%d\r\n"
                                       "UserName=Ann\r\nPassword=pw\r\nCpuType=4\r\nCpuSpeed=450\r\nCpuNumber=1\r\n"
                                       "Cpus=1\r\nVerbose=1\r\n",
                                       port));
    LoadSettings();
}

std::vector<std::string> NetTest::QueueLines() const { return GetLineFile(WorkFileName)->Lines(); }

std::vector<std::string> NetTest::OutboxLines() const { return GetLineFile(OutboxFileName)->Lines(); }

std::vector<std::string> NetTest::LinesWith(const std::string& text) {
    std::vector<std::string> found;
    for (const auto& line : frontend.Lines())
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

std::string PassLine(const std::string& password) { return Format("PASS=%08x", net::PasswordCheckValue(password)); }

}  // namespace isopow::test
