// What the client does with what it cannot take from a server, and how it
// keeps its account: results refused for good set aside, replies shown
// tamed, user numbers out of range refused, and a password of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <memory>

#include "core/contact.h"
#include "core/linefile.h"
#include "core/settings.h"
#include "net/client.h"
#include "net/errors.h"
#include "net/stamp.h"
#include "platform/secret.h"
#include "tests/net/netfixture.h"

namespace isopow::test {
namespace {

using ClientGuard = NetTest;

// The four lines that these tests expect from the client after its password, in the order it sends
// them. Expected lists copy them whole, so a change to what the client says about itself changes
// many tests at once.
const std::vector<std::string> Identity = {"INFO=1,4,450,1,1", "USER=Ann", "MAIL=", "TEAM="};

// Gives the steps of a contact up to the point where user 17 is identified. With the default that
// is six: the number, one password line and the four of Identity. Callers append their own steps,
// such as a RESULT line, and pass two password lines where an old password must come before the
// new one.
std::vector<ScriptStep> Identified(const std::vector<std::string>& passLines = {PassLine("pw")}) {
    std::vector<ScriptStep> steps{{"ID=17", "OK\n"}};
    for (const auto& pass : passLines) steps.push_back({pass, "OK\n"});
    for (const auto& line : Identity) steps.push_back({line, "OK\n"});
    return steps;
}

// Each connection follows the next table.
ScriptedPeer::Session Contacts(ScriptedPeer& peer, std::vector<std::vector<ScriptStep>> contacts) {
    // The counter must outlive this call and be one for all copies of the session, so it is held
    // by shared_ptr. It is atomic so that it does not matter which thread runs a connection. A
    // connection after the last table gets no answer and is not recorded. The peer is held by
    // reference and must outlive the session.
    auto next = std::make_shared<std::atomic<size_t>>(0);
    return [&peer, contacts, next](PeerConnection& c) {
        const size_t i = (*next)++;
        if (i < contacts.size()) TableSession(peer, contacts[i])(c);
    };
}

// A session that answers each line with `answer` (OK unless it says
// otherwise; none closes), until END.
ScriptedPeer::Session Answering(ScriptedPeer& peer,
                                std::function<std::optional<std::string>(const std::string&)> answer) {
    return [&peer, answer](PeerConnection& c) {
        while (const auto line = c.ReadLine()) {
            // The line is recorded before the test for END, so END itself appears in Received()
            // and the expected lists must name it.
            peer.Record(*line);
            if (*line == "END") return;
            const std::optional<std::string> reply = answer(*line);
            if (!reply) return;
            c.Send(*reply + "\n");
        }
    };
}

// Reads the old passwords from index 0 until GetOldPassword gives none. The loop tests the
// optional and not its text, so an empty old password is an entry like any other and does not end
// the list.
std::vector<std::string> OldPasswords() {
    std::vector<std::string> found;
    for (size_t i = 0; auto old = GetOldPassword(i); ++i) found.push_back(*old);
    return found;
}

TEST_F(ClientGuard, AResultRefusedForGoodIsSetAsideAndTheNextContactGoesOn) {
    struct Case {
        const char* reply;
        bool forGood;
    };
    // The first six codes mean that the same result would be refused again. The others must leave
    // it waiting. Err=-9890 and Err=-989x both begin with the text of a final refusal, so a test
    // of the prefix alone would lose a good result; the code has to be compared whole.
    const Case cases[] = {
        {"Err=-989 (Bad checksum)", true},
        {"Err=-990 (Bad version)", true},
        {"Err=-991 (No checksum)", true},
        {"Err=-988 (Unknown work)", true},
        {"Err=-987 (Bad result)", true},
        {"Err=-999 (Line too long)", true},
        {"Err=-986 (Timeout)", false},
        {"Err=-982 (Server error)", false},
        {"Err=-1000 (Client error)", false},
        {"Err=-9890 (Bad checksum)", false},
        {"Err=-989x", false},
        {"NO", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // The second table serves only the refusals for good; in the other cases the loop goes on
        // after one contact. R2 stands in the second table because a refusal ends the contact: the
        // client must not send R2 after R1 in the first one.
        std::vector<ScriptStep> first = Identified(), second = Identified();
        first.push_back({"RESULT=R1 S3:00000000 Ann", std::string(c.reply) + "\n"});
        second.push_back({"RESULT=R2 S3:00000000 Ann", "OK\n"});
        second.push_back({"GETWORK=0", "Err=-985 (No more work)\n"});
        ScriptedPeer server;
        server.Start(Contacts(server, {first, second}));
        ResetLineFiles();
        // The cases share one directory, so each writes its outbox anew and removes REFUSED.TXT.
        // Otherwise the file of an earlier case would still be there when a later case expects
        // none.
        Write("LOG.TXT", "R1 S3:00000000 Ann\r\nR2 S3:00000000 Ann\r\n");
        Write("WORKSUM.INI", "");
        ::unlink(dir.File("REFUSED.TXT").c_str());
        // WorkPower=0 lets the second contact go on to GETWORK=0. The tests with WorkPower=-1
        // expect END after the identity instead.
        Configure(server.Port(), "UserID=17\r\nWorkPower=0\r\n");
        Ranges = 1;
        ClearOutput();

        EXPECT_EQ(net::ConnectToServer(), 0);
        if (!c.forGood) {
            // A passing refusal keeps both results in their order, so the next contact would start
            // with R1 again.
            EXPECT_EQ(OutboxLines(), (std::vector<std::string>{"R1 S3:00000000 Ann", "R2 S3:00000000 Ann"}));
            EXPECT_FALSE(FileExists(dir.File("REFUSED.TXT")));
            EXPECT_EQ(LinesWith("Client error: -977").size(), 1u);
            continue;
        }
        EXPECT_EQ(Read("REFUSED.TXT"), "R1 S3:00000000 Ann\r\n");
        EXPECT_EQ(OutboxLines(), std::vector<std::string>{"R2 S3:00000000 Ann"});
        EXPECT_EQ(LinesWith("it is set aside in REFUSED.TXT").size(), 1u);
        EXPECT_NE(Read("SOLUTION.TXT").find("set aside in REFUSED.TXT"), std::string::npos);
        EXPECT_EQ(net::LastOutcome(), net::Outcome::Clean);
        // The next contact delivers the next result and asks for work.
        EXPECT_EQ(net::ConnectToServer(), 0);
        EXPECT_TRUE(OutboxLines().empty());
        // Both tables in a row are the whole traffic: R1 was sent once only, and R2 once in the
        // contact after it.
        std::vector<std::string> expected;
        for (const auto& s : first) expected.push_back(s.expect);
        for (const auto& s : second) expected.push_back(s.expect);
        EXPECT_EQ(server.Received(), expected);
        EXPECT_EQ(Read("REFUSED.TXT"), "R1 S3:00000000 Ann\r\n");
    }
}

TEST_F(ClientGuard, ARefusedPasswordShowsOnlyAShortPrintableReplyMarkedAsTheServers) {
    const std::string reply = "Err=-994 \x1b]0;owned\x07\t" + std::string(300, 'A');
    ScriptedPeer server;
    server.Start(TableSession(server, {{"ID=17", "OK\n"}, {PassLine("pw"), reply + "\n"}}));
    Configure(server.Port(), "UserID=17\r\nWorkPower=-1\r\n");

    EXPECT_EQ(net::ConnectToServer(), 0);
    // 200 characters of the reply, then a mark that it was cut.
    const std::string shown = "Server said: Err=-994 ?]0;owned??" + std::string(200 - 20, 'A') + "...";
    ASSERT_EQ(LinesWith("Server said:").size(), 1u);
    // The line on the screen may be cut shorter, so it only has to be a beginning of the expected
    // text. SOLUTION.TXT must have the text in full.
    EXPECT_EQ(shown.rfind(LinesWith("Server said:")[0], 0), 0u);
    const std::string solution = Read("SOLUTION.TXT");
    EXPECT_NE(solution.find("Wrong password: unauthorized access\r\n" + shown + "\r\n"), std::string::npos);
    EXPECT_EQ(solution.find('\x1b'), std::string::npos);
    EXPECT_EQ(solution.find('\x07'), std::string::npos);
}

TEST_F(ClientGuard, AUserNumberOutOfRangeIsNotStored) {
    struct Case {
        const char* reply;
        bool taken;
    };
    // The limit is the largest signed 32-bit number: 2147483647 is taken and one more is not. A
    // number with a letter after it is refused as a whole, not read as 12.
    const Case cases[] = {{"ID=99999999999", false}, {"ID=2147483648", false}, {"ID=0", false},        {"ID=", false},
                          {"ID=12x", false},         {"ID=-5", false},         {"ID=2147483647", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        std::vector<ScriptStep> steps{{"ID=0", std::string(c.reply) + "\n"}};
        // A client that takes the number sends it back as its next line, which the server refuses
        // here. So even the good number must not be stored: it counts only once the server has
        // accepted it.
        if (c.taken) steps.push_back({std::string(c.reply), "Err=-982 (Server error)\n"});
        ScriptedPeer server;
        server.Start(TableSession(server, steps));
        Write("ISOPOW.INI", "");
        Configure(server.Port(), "WorkPower=-1\r\n");
        ClearOutput();

        EXPECT_EQ(net::ConnectToServer(), 0);
        std::vector<std::string> expected;
        for (const auto& s : steps) expected.push_back(s.expect);
        EXPECT_EQ(server.Received(), expected);
        EXPECT_EQ(LinesWith(Format("Client error: %d", net::ErrUnknownCommand1)).size(), 1u);
        if (!c.taken) {
            EXPECT_EQ(LinesWith(std::string("Internal Error D ") + c.reply).size(), 1u);
        }
        EXPECT_EQ(UserID.load(), 0);
        EXPECT_EQ(Read("ISOPOW.INI").find("UserID="), std::string::npos);
    }
}

// The password a client makes is ten letters or digits, kept enciphered.
void ExpectMadePassword(const std::string& ini) {
    const std::string made = Password.Get();
    ASSERT_EQ(made.size(), 10u);
    for (const char c : made) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << made;
    const size_t at = ini.find("Password=~1");
    ASSERT_NE(at, std::string::npos) << ini;
    // "Password=" has 9 characters, so the stored value starts at the ~1 mark, which Decipher gets
    // as part of it, and runs to the end of the line.
    const std::string stored = ini.substr(at + 9, ini.find("\r\n", at) - at - 9);
    EXPECT_EQ(platform::Decipher(stored), std::optional<std::string>(made));
}

TEST_F(ClientGuard, AClientWithoutAPasswordMakesOneBeforeItsFirstContact) {
    // A new user: the server takes the first value of the dialogue that
    // made the user.
    ScriptedPeer server;
    server.Start(Answering(server, [](const std::string& line) -> std::optional<std::string> {
        return line == "ID=0" ? "ID=4711" : "OK";
    }));
    Configure(server.Port(), "Password=\r\nWorkPower=-1\r\n");
    ASSERT_EQ(Password.Get(), "");

    EXPECT_EQ(net::ConnectToServer(), 0);
    ExpectMadePassword(Read("ISOPOW.INI"));
    // The password is made at random, so the expected line can be built only after the contact.
    std::vector<std::string> expected{"ID=0", "ID=4711", PassLine(Password.Get())};
    expected.insert(expected.end(), Identity.begin(), Identity.end());
    expected.push_back("END");
    EXPECT_EQ(server.Received(), expected);
    EXPECT_EQ(UserID.load(), 4711);
    EXPECT_TRUE(OutboxLines().empty());
    EXPECT_EQ(LinesWith("A password for IsopowNet was made").size(), 1u);
}

TEST_F(ClientGuard, AUserMadeWithoutAPasswordPresentsTheEmptyOneBeforeItsNewPassword) {
    ScriptedPeer server;
    server.Start(Answering(server, [](const std::string&) -> std::optional<std::string> { return "OK"; }));
    Configure(server.Port(), "Password=\r\nUserID=17\r\nWorkPower=-1\r\n");

    EXPECT_EQ(net::ConnectToServer(), 0);
    ExpectMadePassword(Read("ISOPOW.INI"));
    std::vector<std::string> expected{"ID=17", "PASS=00000000", PassLine(Password.Get())};
    expected.insert(expected.end(), Identity.begin(), Identity.end());
    expected.push_back("END");
    EXPECT_EQ(server.Received(), expected);
    EXPECT_TRUE(OutboxLines().empty());

    // The next contact has nothing more to present.
    EXPECT_EQ(net::ConnectToServer(), 0);
    // The first contact recorded 8 lines, at 0 to 7. The second has ID=17 at 8, so the new
    // password must be at 9, with no PASS=00000000 before it.
    EXPECT_EQ(server.Received()[expected.size() + 1], PassLine(Password.Get()));
}

TEST_F(ClientGuard, AnOldPasswordStaysUntilTheServerHasTakenTheValueAfterIt) {
    // The server accepts the old password, then the contact breaks before
    // it answers the new one: it still holds the old one, and so does the
    // outbox.
    ScriptedPeer server;
    // The empty answer to the new password leaves the client without a verdict on it. The second
    // contact must therefore present both passwords again, the old one first.
    server.Start(Contacts(server, {{{"ID=17", "OK\n"}, {PassLine("first"), "OK\n"}, {PassLine("pw"), ""}},
                                   Identified({PassLine("first"), PassLine("pw")})}));
    Configure(server.Port(), "UserID=17\r\nWorkPower=-1\r\n");
    Write("LOG.TXT", "PASSWORD=first\r\n");

    EXPECT_EQ(net::ConnectToServer(), 0);
    EXPECT_EQ(OldPasswords(), std::vector<std::string>{"first"});
    EXPECT_EQ(net::ConnectToServer(), 0);
    EXPECT_TRUE(OldPasswords().empty());
}

TEST_F(ClientGuard, ANewUserWhoseContactBreaksBeforeItsPasswordPresentsTheEmptyOneNext) {
    // The server made user 4711 and has no password for it yet.
    ScriptedPeer server;
    server.Start(Contacts(server, {{{"ID=0", "ID=4711\n"}, {"ID=4711", "OK\n"}, {PassLine("pw"), ""}},
                                   {{"ID=4711", "OK\n"}, {"PASS=00000000", "OK\n"}, {PassLine("pw"), "OK\n"}}}));
    Configure(server.Port(), "WorkPower=-1\r\n");

    net::ConnectToServer();
    EXPECT_EQ(UserID.load(), 4711);
    // One entry with an empty text, not an empty list: the client has noted that the server may
    // still hold no password.
    EXPECT_EQ(OldPasswords(), std::vector<std::string>{""});
    net::ConnectToServer();
    // The second table has no step for the INFO line, so that contact ends there. The old password
    // is gone all the same, because it is dropped when the new one is accepted and not at the end
    // of the contact.
    EXPECT_EQ(server.Received(), (std::vector<std::string>{"ID=0", "ID=4711", PassLine("pw"), "ID=4711",
                                                           "PASS=00000000", PassLine("pw"), Identity[0]}));
    EXPECT_TRUE(OldPasswords().empty());
}

}  // namespace
}  // namespace isopow::test
