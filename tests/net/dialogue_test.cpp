// The client's dialogue with a scripted server, line for line.
#include <gtest/gtest.h>

#include "core/contact.h"
#include "core/settings.h"
#include "net/errors.h"
#include "net/stamp.h"
#include "tests/net/netfixture.h"

namespace isopow::test {
namespace {

using Dialogue = NetTest;

// The lines that follow PASS= once Configure's settings are loaded: 4, 450, 1 and 1 in INFO= are
// its CpuType, CpuSpeed, CpuNumber and Cpus. MAIL= and TEAM= go out empty, since Configure sets
// neither. A change to the settings there must be made here too.
const std::string Identity[] = {"INFO=1,4,450,1,1", "USER=Ann", "MAIL=", "TEAM="};

// The identification steps of user 17 with password "pw", all answered OK.
std::vector<ScriptStep> Identified(int32_t id = 17) {
    // With the four lines of Identity these are six steps, numbered 0 to 5, and
    // EveryUnexpectedReplyEndsTheContactWithItsCode counts on that order. The password has to
    // match the one that Configure writes.
    std::vector<ScriptStep> steps{{Format("ID=%d", id), "OK\n"}, {PassLine("pw"), "OK\n"}};
    for (const auto& line : Identity) steps.push_back({line, "OK\n"});
    return steps;
}

// Turns a script into what server.Received() must hold, so that one table serves as script and as
// expectation. Pass "END" as `last` where the client closes the dialogue itself, and an empty
// string where it breaks off after the last step.
std::vector<std::string> Expected(const std::vector<ScriptStep>& steps, const std::string& last) {
    std::vector<std::string> lines;
    for (const auto& s : steps) lines.push_back(s.expect);
    if (!last.empty()) lines.push_back(last);
    return lines;
}

// With Ranges at 3 the two queued lines call for one more, so GETWORK=8 is sent before the
// confirmations. The REMOVE= answer takes the count from 3 back to 2, which brings the second
// GETWORK=8, and the two lines just received are confirmed last.
TEST_F(Dialogue, ReplaysTheExampleContactLineForLine) {
    const std::string result = "Resta1 12 done in 3600 seconds S3:B1F2E55C Ann";
    std::vector<ScriptStep> steps = Identified();
    steps.insert(steps.end(), {
                                  {"RESULT=" + result, "OK\n"},
                                  {"GETWORK=8", "RESTA=1,13,14,0 S3:89B60AB6\n"},
                                  {"CONFIRM=RESTA=1,10,11,0 S3:4FFC2AA9", "OK\n"},
                                  {"CONFIRM=RESTA=1,11,12,0 S3:86E64755", "REMOVE=RESTA=1,11,12,0\n"},
                                  {"GETWORK=8", "RESTA=1,14,15,0 S3:95715039\n"},
                                  {"CONFIRM=RESTA=1,13,14,0 S3:CFA39AEC", "OK\n"},
                                  {"CONFIRM=RESTA=1,14,15,0 S3:D364C063", "OK\n"},
                              });
    ScriptedPeer server;
    server.Start(TableSession(server, steps));
    Configure(server.Port(), "UserID=17\r\nWorkPower=8\r\n");
    Ranges = 3;
    Write("WORKSUM.INI", "RESTA=1,10,11,0\r\nRESTA=1,11,12,0\r\n");
    Write("LOG.TXT", result + "\r\n");

    EXPECT_EQ(net::ConnectToServer(), 0);
    EXPECT_EQ(server.Received(), Expected(steps, "END"));
    EXPECT_EQ(QueueLines(), (std::vector<std::string>{"RESTA=1,10,11,0", "RESTA=1,13,14,0", "RESTA=1,14,15,0"}));
    EXPECT_TRUE(OutboxLines().empty());
    EXPECT_EQ(net::LastOutcome(), net::Outcome::Clean);
    EXPECT_TRUE(LinesWith("Client error").empty());
    // Verbose: every line received is in DEBUG.TXT.
    EXPECT_NE(Read("DEBUG.TXT").find("C:RESTA=1,14,15,0 S3:95715039\r\n"), std::string::npos);
}

// Without UserID= in the settings the client opens with ID=0, takes its number from the reply and
// must repeat it: Identified(4711) begins with ID=4711. WorkPower=-1 keeps GETWORK= out, so END
// follows the identification.
TEST_F(Dialogue, ANewUserStoresTheNumberTheServerAssigns) {
    std::vector<ScriptStep> steps{{"ID=0", "ID=4711\n"}};
    for (const auto& s : Identified(4711)) steps.push_back(s);
    ScriptedPeer server;
    server.Start(TableSession(server, steps));
    Configure(server.Port(), "WorkPower=-1\r\n");

    EXPECT_EQ(net::ConnectToServer(), 0);
    EXPECT_EQ(server.Received(), Expected(steps, "END"));
    EXPECT_EQ(UserID.load(), 4711);
    EXPECT_NE(Read("ISOPOW.INI").find("UserID=4711\r\n"), std::string::npos);
}

// The outbox holds a result between two PASSWORD= lines. Both passwords are sent ahead of the
// current one, in file order and as check values, and the result waits until the identification is
// through.
TEST_F(Dialogue, OldPasswordsGoFirstAndLeaveTheOutboxOnTheirOk) {
    std::vector<ScriptStep> steps{{"ID=17", "OK\n"},
                                  {PassLine("first"), "OK\n"},
                                  {PassLine("second"), "OK\n"},
                                  {PassLine("pw"), "OK\n"}};
    for (const auto& line : Identity) steps.push_back({line, "OK\n"});
    steps.push_back({"RESULT=Resta2 5 done in 1 seconds S3:00000000 Ann", "Err=-986 (Timeout)\n"});
    ScriptedPeer server;
    server.Start(TableSession(server, steps));
    Configure(server.Port(), "UserID=17\r\nWorkPower=-1\r\n");
    Write("LOG.TXT", "PASSWORD=first\r\nResta2 5 done in 1 seconds S3:00000000 Ann\r\nPASSWORD=second\r\n");

    EXPECT_EQ(net::ConnectToServer(), 0);
    EXPECT_EQ(server.Received(), Expected(steps, ""));
    // The passwords are through; the result that met a passing fault of
    // the server stays for the next contact.
    EXPECT_EQ(OutboxLines(), std::vector<std::string>{"Resta2 5 done in 1 seconds S3:00000000 Ann"});
    EXPECT_EQ(LinesWith("Client error: -977 (Unknown command 6)").size(), 1u);
}

// Each failing reply ends the contact with its code and its messages.
TEST_F(Dialogue, EveryUnexpectedReplyEndsTheContactWithItsCode) {
    struct Case {
        size_t step;  // the step of Identified() + tail whose reply is wrong
        const char* reply;
        int32_t code;
        std::vector<std::string> said;
    };
    const std::string contact = ContactAddress;
    // Steps 0 to 5 are the identification, 6 is RESULT=, 7 GETWORK= and 8 CONFIRM=. The near
    // misses "OK ", "ok", "" and "OKAY" show that OK must match exactly, in case and in length.
    const Case cases[] = {
        {0,
         "Err=-994 (Wrong password)",
         net::ErrUnknownCommand1,
         {"Wrong identification, please send an email to " + contact, "Internal Error D Err=-994 (Wrong password)"}},
        {1, "NO", net::ErrUnknownCommand2, {"Wrong password: unauthorized access", "Server said: NO"}},
        {2, "OK ", net::ErrUnknownCommand11, {"Bad informations"}},
        {3, "ok", net::ErrUnknownCommand3, {}},
        {4, "", net::ErrUnknownCommand4, {}},
        {5, "OKAY", net::ErrUnknownCommand5, {}},
        {6,
         "Err=-982 (Server error)",
         net::ErrUnknownCommand6,
         {"Cannot send line to the server", "Please contact " + contact}},
        {7, "Err=-985 (No more work)", net::ErrUnknownCommand7, {"Internal Error E Err=-985 (No more work)"}},
        {8, "ERR", net::ErrUnknownCommand8, {"Internal Error B ERR"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        std::vector<ScriptStep> steps = Identified();
        steps.push_back({"RESULT=R S3:00000000 Ann", "OK\n"});
        steps.push_back({"GETWORK=0", net::StampLine("RESTA=4,17,18,0")});
        steps.push_back({Stamped("CONFIRM=RESTA=4,17,18,0"), "OK\n"});
        // The script is cut after the step under test and the reply of that step replaced: for
        // step 3 four steps remain, and USER=Ann is answered "ok".
        steps.resize(c.step + 1);
        steps.back().reply = std::string(c.reply) + "\n";
        ScriptedPeer server;
        server.Start(TableSession(server, steps));
        ResetLineFiles();
        Write("WORKSUM.INI", "");
        Write("LOG.TXT", "R S3:00000000 Ann\r\n");
        Configure(server.Port(), "UserID=17\r\nWorkPower=0\r\n");
        Ranges = 1;
        ClearOutput();

        EXPECT_EQ(net::ConnectToServer(), 0);
        EXPECT_EQ(server.Received(), Expected(steps, ""));
        EXPECT_EQ(LinesWith(Format("Client error: %d (%s)", c.code, net::ErrorText(c.code))).size(), 1u);
        for (const auto& line : c.said) EXPECT_EQ(LinesWith(line).size(), 1u) << line;
        EXPECT_NE(Read("SOLUTION.TXT").find(Format("Client error: %d", c.code)), std::string::npos);
        ShuttingDown = 1;
        WaitForThreads();
        ShuttingDown = 0;
        // HoldLine returns as soon as StopRequested is set here. A bit left over from this round
        // would end the next round's search at once, and its line might not stay in the queue.
        Computation.workSignals = 0;
    }
}

TEST_F(Dialogue, AWorkLineEntersTheQueueOnlyWithItsStamp) {
    const std::string line = "RESTA=4,17,18,0";
    const std::string good = net::StampLine(line);
    std::string bad = good;
    // StampLine ends its text with a line feed, so the last checksum digit is at size() - 2.
    // Swapping it for another hexadecimal digit spoils the checksum and leaves the form intact.
    bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
    struct Case {
        std::string reply;
        int32_t code;
    };
    // The S2 row reuses the last nine characters of the good line, eight checksum digits and the
    // line feed, so that it differs from the good one in the version digit alone.
    const Case cases[] = {{bad, net::ErrBadChecksum},
                          {line + "\n", net::ErrNoChecksum},
                          {line + " S2:" + good.substr(good.size() - 9), net::ErrBadVersion},
                          {good, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        std::vector<ScriptStep> steps = Identified();
        steps.push_back({"GETWORK=4", c.reply});
        ScriptedPeer server;
        server.Start(TableSession(server, steps));
        Write("WORKSUM.INI", "");
        Configure(server.Port(), "UserID=17\r\nWorkPower=4\r\n");
        Ranges = 1;
        ClearOutput();

        EXPECT_EQ(net::ConnectToServer(), 0);
        if (c.code == 0) {
            EXPECT_EQ(QueueLines(), std::vector<std::string>{line});
            // The script has no step for a confirmation, so the dialogue stops there; the CONFIRM=
            // that arrives last still proves that the line was accepted.
            EXPECT_EQ(server.Received().back().rfind("CONFIRM=" + line + " S3:", 0), 0u);
        } else {
            EXPECT_TRUE(QueueLines().empty());
            EXPECT_EQ(LinesWith(Format("Client error: %d", c.code)).size(), 1u);
        }
        ShuttingDown = 1;
        WaitForThreads();
        ShuttingDown = 0;
        Computation.workSignals = 0;
    }
}

TEST_F(Dialogue, OnlyRangesTheServerHandsOutAreConfirmed) {
    // The user's own lines stay out of the server's hands.
    std::vector<ScriptStep> steps = Identified();
    steps.push_back({Stamped("CONFIRM=RESTA=1,10,11,0"), "OK\n"});
    steps.push_back({Stamped("CONFIRM=RESTA=4,0,1,0"), "REMOVE=RESTA=4,0,1,0\n"});
    ScriptedPeer server;
    server.Start(TableSession(server, steps));
    Configure(server.Port(), "UserID=17\r\nWorkPower=-1\r\n");
    // These four get no confirmation: a SUM= line, a range five wide, one whose last field is 3
    // and one with a fifth field. RESTA=6,5,7,0 below is left out as well, being two wide. The two
    // lines confirmed have four fields, a width of one and a final 0.
    const std::string own = "SUM=4,100,200,2,2\r\nRESTA=20,1000,1005,0\r\nRESTA=2,7,8,3\r\nRESTA=3,7,8,0,5\r\n";
    Write("WORKSUM.INI", own + "RESTA=1,10,11,0\r\nRESTA=6,5,7,0\r\nRESTA=4,0,1,0\r\n");

    EXPECT_EQ(net::ConnectToServer(), 0);
    EXPECT_EQ(server.Received(), Expected(steps, "END"));
    EXPECT_EQ(QueueLines(), (std::vector<std::string>{"SUM=4,100,200,2,2", "RESTA=20,1000,1005,0", "RESTA=2,7,8,3",
                                                      "RESTA=3,7,8,0,5", "RESTA=1,10,11,0", "RESTA=6,5,7,0"}));
}

TEST_F(Dialogue, ARemoveTakesTheConfirmedLineOnly) {
    // The server takes the second range back; a third line that reads the
    // same as no confirmed line stays.
    std::vector<ScriptStep> steps = Identified();
    steps.push_back({"CONFIRM=RESTA=1,10,11,0 S3:4FFC2AA9", "OK\n"});
    steps.push_back({"CONFIRM=RESTA=1,11,12,0 S3:86E64755", "REMOVE=RESTA=1,11,12,0\n"});
    // Removing the second line must not make the client skip the third as it goes through the
    // queue.
    steps.push_back({Stamped("CONFIRM=RESTA=1,12,13,0"), "OK\n"});
    ScriptedPeer server;
    server.Start(TableSession(server, steps));
    Configure(server.Port(), "UserID=17\r\nWorkPower=-1\r\n");
    Ranges = 4;
    Write("WORKSUM.INI", "RESTA=1,10,11,0\r\nRESTA=1,11,12,0\r\nRESTA=1,12,13,0\r\n");

    EXPECT_EQ(net::ConnectToServer(), 0);
    EXPECT_EQ(server.Received(), Expected(steps, "END"));
    EXPECT_EQ(QueueLines(), (std::vector<std::string>{"RESTA=1,10,11,0", "RESTA=1,12,13,0"}));
}

}  // namespace
}  // namespace isopow::test
