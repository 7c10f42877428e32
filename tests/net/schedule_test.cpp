// When the client thread makes contact: the schedule, the pauses, the
// stored time of the last contact.
#include <gtest/gtest.h>

#include "core/settings.h"
#include "net/packedtime.h"
#include "tests/net/netfixture.h"

namespace isopow::test {
namespace {

std::atomic<uint32_t> g_now{0};
uint32_t FakeNow() { return g_now.load(); }
// Packs the day into bits 0 to 4, the month, fixed at 6, from bit 5 and the hour from bit 9. At(7,
// 13) is 7 + 192 + 6656 = 6855, or 00001ac7 in hexadecimal.
uint32_t At(int day, int hour) { return static_cast<uint32_t>(day) | static_cast<uint32_t>(hour) << 9 | 6u << 5; }

// Ticks of a millisecond, cycles of 50 ticks, the test's clock.
void FastTiming(int pauseTicks) {
    net::ClientTiming timing;
    timing.tick = std::chrono::milliseconds(1);
    timing.ticksPerCycle = 50;
    timing.pauseTicks = pauseTicks;
    net::SetClientTiming(timing);
    net::SetPackedClock(FakeNow);
}

class Schedule : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        // At 1 ms a tick this pause outlasts a test, so a failed attempt is not followed by
        // another unless the test sets a shorter pause.
        FastTiming(1000000);
    }
    // ShuttingDown is lowered again once the client thread has gone; lowered sooner, the thread
    // might miss it and run on.
    void StopClient() {
        ShuttingDown = 1;
        ASSERT_TRUE(WaitFor([] { return Computation.clientActive == 0; }));
        ShuttingDown = 0;
    }
};

TEST_F(Schedule, AShortQueueADayAndAChangeOfMonthMakeAContactDue) {
    struct Case {
        uint32_t last, now;
        int queued, ranges, power;
        bool due;
    };
    // The hours are 24 times the difference in days plus the difference in hours: the first row
    // gives 24 * -30 - 23 = -743. For the queue, 8 / 2 = 4 makes 3 lines too few, while 9 / 2 = 4
    // makes 4 lines enough.
    const Case cases[] = {
        {At(31, 23), At(1, 0), 4, 8, 0, true},    // a new month: negative hours
        {At(5, 10), At(6, 9), 4, 8, 0, false},    // 23 hours
        {At(5, 10), At(6, 10), 4, 8, 0, true},    // 24 hours
        {At(5, 10), At(5, 11), 3, 8, 0, true},    // fewer than half of Ranges
        {At(5, 10), At(5, 11), 4, 9, 3, false},   // 4 is half of 9, rounded down
        {At(5, 10), At(9, 11), 0, 8, -1, false},  // never, while no work is wanted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << net::PackedDay(c.last) << " " << net::PackedDay(c.now) << " " << c.queued);
        std::string queue;
        for (int i = 0; i < c.queued; ++i) queue += Format("RESTA=1,%d,%d,0\r\n", 10 + i, 11 + i);
        Write("WORKSUM.INI", queue);
        Configure(1, Format("WorkPower=%d\r\nRanges=%d\r\n", c.power, c.ranges));
        // ConnectionDue raises this flag, so one left over from the row before would pass for a
        // result. LastContact and the clock are set after Configure, which loads the settings.
        net::ConnectRequested = 0;
        net::LastContact = c.last;
        g_now = c.now;
        net::ConnectionDue();
        EXPECT_EQ(net::ConnectRequested.load() != 0, c.due);
    }
}

TEST_F(Schedule, TheLastContactIsReadAsHexadecimalAndStoredAfterEachAttempt) {
    // Characters that are not hexadecimal digits are skipped, so x1y2 reads as 0x12, and reading
    // stops after eight digits: the 9 of 123456789 is dropped.
    const std::pair<const char*, uint32_t> texts[] = {{"0a1b2c3dXYZ", 0x0a1b2c3du},
                                                      {"x1y2", 0x12u},
                                                      {"", 0u},
                                                      {"123456789", 0x12345678u},
                                                      {"FFFFFFFF", 0xFFFFFFFFu}};
    for (const auto& [text, value] : texts) {
        Write("ISOPOW.INI", std::string("LastConnection=") + text + "\r\n");
        net::LoadLastConnection();
        EXPECT_EQ(net::LastContact.load(), value) << text;
    }
    ScriptedPeer server;
    server.Start(TableSession(server, {{"ID=0", "NO\n"}}));
    Configure(server.Port(), "WorkPower=-1\r\n");
    g_now = At(7, 13);
    net::ConnectRequested = 1;
    net::StartClient();
    // The request is cleared as the attempt begins; the time is stored once
    // it has ended.
    const std::string stored = Format("LastConnection=%08x\r\n", At(7, 13));
    EXPECT_TRUE(WaitFor([&] { return Read("ISOPOW.INI").find(stored) != std::string::npos; }));
    StopClient();
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(Schedule, AnAttemptThatReachesNoServerPausesTheSchedule) {
    // Static, so that a lambda without captures can count in it; set to 0 by hand, since a static
    // keeps its value if the test is run again.
    static std::atomic<int> checks{0};
    checks = 0;
    net::SetOnlineCheck([] {
        ++checks;
        return false;
    });
    FastTiming(300);
    Configure(1, "Dialup=1\r\nWorkPower=0\r\n");
    net::StartClient();  // an empty queue: due at once
    ASSERT_TRUE(WaitFor([] { return checks == 1; }));
    // The pause counts down from 300 ticks while the contact stays due.
    ASSERT_TRUE(WaitFor([] { return net::PauseTicksLeft() > 0 && net::PauseTicksLeft() < 250; }));
    EXPECT_EQ(checks.load(), 1);
    EXPECT_NE(net::ConnectRequested.load(), 0);
    ASSERT_TRUE(WaitFor([] { return checks == 2; }));
    StopClient();
    EXPECT_EQ(LinesWith("This computer is not connected to the Internet").size(), 1u);
}

TEST_F(Schedule, ARequestMadeDuringAContactLeadsToAnother) {
    // The user asks for a contact while one runs (as --connect may).
    ScriptedPeer server;
    server.Start([&server](PeerConnection& p) {
        while (auto line = p.ReadLine(std::chrono::seconds(2))) {
            server.Record(*line);
            if (*line == "END") return;
            // Raised after the first contact has cleared the flag, and on the first connection
            // alone, so that one more contact is owed. Raised on each connection, it would bring
            // contacts without end.
            if (line->rfind("ID=", 0) == 0 && server.Connections() == 1) net::ConnectRequested = 1;
            p.Send("OK\n");
        }
    });
    Configure(server.Port(), "UserID=17\r\nWorkPower=-1\r\n");
    g_now = At(7, 13);
    // The last contact is now and no work is wanted, so the schedule gives no cause for a contact;
    // both contacts come from the flag.
    net::LastContact = At(7, 13);
    net::ConnectRequested = 1;
    net::StartClient();
    ASSERT_TRUE(WaitFor([&server] { return server.Connections() == 2 && net::ConnectRequested == 0; }));
    // Four cycles of 50 ms, enough for a third contact to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    StopClient();
    EXPECT_EQ(server.Connections(), 2);
}

// A server without work: OK to everything, "Err=-985" to GETWORK=.
void NoWorkSession(ScriptedPeer& peer, PeerConnection& p) {
    while (auto line = p.ReadLine(std::chrono::seconds(2))) {
        peer.Record(*line);
        if (*line == "END") return;
        p.Send(line->rfind("GETWORK=", 0) == 0 ? "Err=-985 (No more work)\n" : "OK\n");
    }
}

TEST_F(Schedule, AServerWithoutWorkIsNotAskedAgainAtOnceButResultsStillGo) {
    ScriptedPeer server;
    server.Start([&server](PeerConnection& p) { NoWorkSession(server, p); });
    Configure(server.Port(), "UserID=17\r\nWorkPower=0\r\n");
    g_now = At(7, 13);
    net::StartClient();
    ASSERT_TRUE(WaitFor([&server] { return server.Connections() == 1 && net::WorkPauseTicksLeft() > 0; }));
    // Hundreds of ticks with a short queue: no second contact.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(net::LastOutcome(), net::Outcome::NoWork);

    const size_t before = server.Received().size();
    ASSERT_TRUE(QueueForSending("Resta4 17 done in 1 seconds S3:00000000 Ann\n"));
    ASSERT_TRUE(WaitFor([&server] {
        return server.Connections() == 2 && !server.Received().empty() && server.Received().back() == "END";
    }));
    StopClient();
    const auto received = server.Received();
    // Skips the six identification lines of the second contact. What is left has no GETWORK=
    // although the queue is empty: the work pause holds back the request for work, not the
    // results.
    const std::vector<std::string> second(received.begin() + static_cast<long>(before) + 6, received.end());
    EXPECT_EQ(second, (std::vector<std::string>{"RESULT=Resta4 17 done in 1 seconds S3:00000000 Ann", "END"}));
    EXPECT_TRUE(OutboxLines().empty());
    EXPECT_EQ(server.Connections(), 2);
}

}  // namespace
}  // namespace isopow::test
