// The work server in-process on a loopback port, talked to by a plain TCP
// client line by line: every row of the dialogue, its error replies, the
// logs, and the expiry pass under a test clock.
#include <gtest/gtest.h>

#include <poll.h>

#include <functional>

#include "net/stamp.h"
#include "tests/net/serverfixture.h"
#include "tests/support/timescale.h"

namespace isopow::test {
namespace {

using Server = ServerTest;

constexpr uint32_t Done = net::DoneBit;

std::string StampedText(const std::string& text) { return Stamped(text); }
// The stamp covers the text alone, and the user's name follows it: RESULT=, the text, S3: with its
// digits, Ann. In Confirm the stamp covers CONFIRM= as well.
std::string Result(const std::string& text) { return "RESULT=" + Stamped(text) + " Ann"; }
std::string Confirm(const std::string& range) { return Stamped("CONFIRM=" + range); }

// `stamped` with the version digit or a checksum digit changed.
std::string WithVersion(std::string stamped, char version) {
    // The last " S3:" in the line is the stamp itself; the version digit stands two characters on,
    // past the space and the S.
    stamped[stamped.rfind(" S3:") + 2] = version;
    return stamped;
}
std::string WithBadChecksum(std::string stamped) {
    char& digit = stamped.back();
    digit = digit == '0' ? '1' : '0';
    return stamped;
}

// USERS.DAT: record n at 512 * n.
std::string UserBytes(const std::string& users, int n, size_t offset, size_t size) {
    return users.substr(512 * static_cast<size_t>(n) + offset, size);
}

// One server and one set of files serve the whole table, so the rows build on one another: a range
// handed out in one row is confirmed in a later one and reported done after that. Moving, adding
// or dropping a row can change what later rows find.
TEST_F(Server, AnswersEveryRowOfTheDialogue) {
    const uint32_t now = clockNow.load();
    // Sixteen positions, of which user 2 holds number 2 and has finished number 3; the rest are
    // free.
    std::vector<Entry> entries(16);
    entries[2] = {now, 2};
    entries[3] = {now, 2 | Done};
    Write("RESTA1", WorkFileImage(entries));
    // Three records: user 1 has no password, user 2 has "pw", and 3 is the next number for a new
    // user.
    Write("USERS.DAT", UsersImage({0, 0, net::PasswordCheckValue("pw")}));
    const int port = StartServer();
    ASSERT_NE(port, 0);

    // Both helpers read the file afresh at each call. The user number comes back with Done still
    // in it, so a finished range of user 1 compares as 1 | Done. The seconds stand at offset 4 of
    // a user's record.
    const auto entryUser = [this](int32_t i) { return static_cast<uint32_t>(EntryUserOf(Read("RESTA1"), i)); };
    const auto seconds = [this](int n) { return Le32(Read("USERS.DAT"), 512 * static_cast<size_t>(n) + 4); };
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<std::string> replies;  // before the error reply, if any
        // The error that ends the dialogue, expected as its last reply; 0 where no error is
        // expected.
        int32_t code;
        std::function<void()> check;
    };
    const std::string longLine = "USER=" + std::string(5000, 'a');
    const Case cases[] = {
        {"a non-digit in ID=", {"ID=1x"}, {}, net::ErrWrongId1, {}},
        // A number whose client did not repeat it makes no record and is
        // handed out again.
        {"ID=0 twice",
         {"ID=0", "ID=0"},
         {"ID=3"},
         net::ErrWrongId2,
         [&] { EXPECT_EQ(Read("USERS.DAT").size(), 3 * 512u); }},
        {"a new user must repeat its number",
         {"ID=0", "INFO=1,4,450,1,2"},
         {"ID=3"},
         net::ErrNoId,
         [&] { EXPECT_EQ(Read("USERS.DAT").size(), 3 * 512u); }},
        {"ID= with no digits is a new user",
         {"ID=", "ID=3", "END"},
         {"ID=3", "OK"},
         0,
         [&] { EXPECT_EQ(Read("USERS.DAT").size(), 4 * 512u); }},
        {"the new user's number, then ID=0", {"ID=3", "ID=0"}, {"OK"}, net::ErrWrongId2, {}},
        {"another user's number", {"ID=1", "ID=2"}, {"OK"}, net::ErrUnmatchingId, {}},
        {"the same number again", {"ID=1", "ID=1", "END"}, {"OK", "OK"}, 0, {}},
        {"no such user", {"ID=99"}, {}, net::ErrWrongId3, {}},
        {"a number past every limit", {"ID=" + std::string(30, '9')}, {}, net::ErrWrongId3, {}},
        {"a line before ID=", {"USER=Ann"}, {}, net::ErrNoId, {}},
        {"END before ID=", {"END"}, {}, net::ErrNoId, {}},
        {"a non-hexadecimal password", {"ID=2", "PASS=12g4"}, {"OK"}, net::ErrBadPasswordCharacter, {}},
        {"a wrong password", {"ID=2", "PASS=00000001"}, {"OK"}, net::ErrWrongPassword, {}},
        {"INFO= before PASS=", {"ID=2", "INFO=1,4,450,1,2"}, {"OK"}, net::ErrNoPassword, {}},
        {"END before PASS=", {"ID=2", "END"}, {"OK"}, net::ErrNoPassword, {}},
        {"the password, in upper case",
         {"ID=2", "PASS=" + Format("%08X", net::PasswordCheckValue("pw")), "END"},
         {"OK", "OK"},
         0,
         {}},
        {"a record without password needs no PASS=",
         {"ID=1", "INFO=1,4,450,1,2", "END"},
         {"OK", "OK"},
         0,
         [&] {
             // INFO=1,4,450,1,2 fills six bytes from offset 400: 450 is 0x01c2 and takes two, low
             // byte first, the other fields one each. The 106 bytes from 406 to the end of the
             // record at 512 stay zero.
             EXPECT_EQ(UserBytes(Read("USERS.DAT"), 1, 400, 6), std::string("\x01\x04\xc2\x01\x01\x02", 6));
             EXPECT_EQ(UserBytes(Read("USERS.DAT"), 1, 406, 106), std::string(106, '\0'));
         }},
        {"INFO= with four fields", {"ID=1", "INFO=1,4,450,1"}, {"OK"}, net::ErrUnknownCommand12, {}},
        {"INFO= with a trailing comma", {"ID=1", "INFO=1,4,450,1,2,"}, {"OK"}, net::ErrUnknownCommand12, {}},
        {"INFO= with a letter", {"ID=1", "INFO=1,4,4x0,1,2"}, {"OK"}, net::ErrUnknownCommand12, {}},
        {"INFO= with empty fields",
         {"ID=1", "INFO=1,,450,1,", "END"},
         {"OK", "OK"},
         0,
         [&] { EXPECT_EQ(UserBytes(Read("USERS.DAT"), 1, 400, 6), std::string("\x01\x00\xc2\x01\x01\x00", 6)); }},
        {"PASS= replaces the password once verified",
         {"ID=2", "PASS=" + Format("%08x", net::PasswordCheckValue("pw")),
          "PASS=" + Format("%08x", net::PasswordCheckValue("new")), "END"},
         {"OK", "OK", "OK"},
         0,
         [&] { EXPECT_EQ(static_cast<uint32_t>(Le32(Read("USERS.DAT"), 1024)), net::PasswordCheckValue("new")); }},
        {"the old password no longer", {"ID=2", PassLine("pw")}, {"OK"}, net::ErrWrongPassword, {}},
        {"the new password, and the texts",
         {"ID=2", PassLine("new"), "USER=Bob", "MAIL=bob@example.org", "TEAM=" + std::string(200, 'T'), "END"},
         {"OK", "OK", "OK", "OK", "OK"},
         0,
         [&] {
             // The texts have 128 bytes each: the name at 16, the mail at 144 and the team at 272,
             // up to the INFO= bytes at 400. The 200 letters of the team are cut to 127 so that
             // the closing NUL fits.
             const std::string users = Read("USERS.DAT");
             EXPECT_EQ(UserBytes(users, 2, 16, 4), std::string("Bob\0", 4));
             EXPECT_EQ(UserBytes(users, 2, 144, 16), std::string("bob@example.org\0", 16));
             EXPECT_EQ(UserBytes(users, 2, 272, 128), std::string(127, 'T') + '\0');
             EXPECT_EQ(static_cast<uint32_t>(Le32(users, 1024 + 12)), clockNow.load());
         }},
        {"a letter in VERSION=", {"ID=1", "VERSION=3a"}, {"OK"}, net::ErrBadVersion, {}},
        {"VERSION=", {"ID=1", "VERSION=3", "END"}, {"OK", "OK"}, 0, {}},
        {"a letter in GETWORK=", {"ID=1", "GETWORK=8a"}, {"OK"}, net::ErrBadWork, {}},
        {"no file of the power", {"ID=1", "GETWORK=10"}, {"OK"}, net::ErrNoMoreWork, {}},
        {"a power past every limit", {"ID=1", "GETWORK=" + std::string(30, '8')}, {"OK"}, net::ErrNoMoreWork, {}},
        {"GETWORK= hands out the first free ranges",
         {"ID=1", "GETWORK=8", "GETWORK=8", "GETWORK=8", "END"},
         {"OK", StampedText("RESTA=1,0,1,0"), StampedText("RESTA=1,1,2,0"), StampedText("RESTA=1,4,5,0")},
         0,
         [&] {
             // Positions 2 and 3 belong to user 2, so the third request passes over them to 4.
             // Each range handed out carries user 1 and the time of the clock.
             for (const int32_t i : {0, 1, 4}) {
                 EXPECT_EQ(entryUser(i), 1u) << i;
                 EXPECT_EQ(EntryTimeOf(Read("RESTA1"), i), now) << i;
             }
         }},
        {"CONFIRM= without a stamp", {"ID=1", "CONFIRM=RESTA=1,0,1,0"}, {"OK"}, net::ErrNoChecksum, {}},
        {"CONFIRM= of another stamp version",
         {"ID=1", WithVersion(Confirm("RESTA=1,0,1,0"), '4')},
         {"OK"},
         net::ErrBadVersion,
         {}},
        {"CONFIRM= with a wrong checksum",
         {"ID=1", WithBadChecksum(Confirm("RESTA=1,0,1,0"))},
         {"OK"},
         net::ErrBadChecksum,
         {}},
        {"CONFIRM= keeps what the sender may hold",
         {"ID=1", Confirm("RESTA=1,0,1,0"), Confirm("RESTA=1,2,3,0"), Confirm("RESTA=1,3,4,0"),
          Confirm("RESTA=1,10,11,0"), Confirm("RESTA=1,5,7,0"), Confirm("RESTA=7,0,1,0"), Confirm("RESTA=1,16,17,0"),
          Confirm("RESTA=1,99999999999,100000000000,0"), Confirm("RESTA=1,11,12"), "END"},
         {"OK", "OK", "REMOVE=RESTA=1,2,3,0", "REMOVE=RESTA=1,3,4,0", "OK", "REMOVE=RESTA=1,5,7,0",
          "REMOVE=RESTA=7,0,1,0", "REMOVE=RESTA=1,16,17,0", "REMOVE=RESTA=1,99999999999,100000000000,0",
          "REMOVE=RESTA=1,11,12"},
         0,
         [&] {
             // A sender keeps a range it holds (0) or one that is free (10), and the free one
             // becomes its own. Refused are ranges of another user (2 and 3), one two wide (5 to
             // 7), a file that is not there, a position past the sixteenth, numbers far too large
             // and a line without its last field; that last one leaves 11 free.
             EXPECT_EQ(entryUser(2), 2u);
             EXPECT_EQ(entryUser(3), 2 | Done);
             EXPECT_EQ(entryUser(10), 1u);
             EXPECT_EQ(entryUser(11), 0u);
         }},
        // What the server cannot place is logged and answered OK, so that it
        // never holds up the client's next lines.
        {"results that the server cannot place",
         {"ID=1", Result("Resta7 5 done in 1 seconds"), Result("Resta1x 5 done in 1 seconds"), Result("Found 1 2 3"),
          Result("Scher13:        1^5 +        2^5 +        3^5 +        4^5 "), Result("Resta1 7 finished"),
          Result("Resta1 x done in 1 seconds"), Result("Resta1 9-8 done in 1 seconds"), "END"},
         {"OK", "OK", "OK", "OK", "OK", "OK", "OK", "OK"},
         0,
         [&] {
             // Position 7 was free and stays so, and 0 is held but not marked done: a line that
             // cannot be placed changes neither the range it names nor the seconds of the user.
             EXPECT_EQ(entryUser(7), 0u);
             EXPECT_EQ(entryUser(0), 1u);
             EXPECT_EQ(seconds(1), 0);
             const std::string done = Read("WORKDONE.TXT");
             for (const char* text : {"Resta7 5 done", "Found 1 2 3", "Scher13:", "Resta1 7 finished", "Resta1 9-8"})
                 EXPECT_NE(done.find(std::string(", 1: ") + text), std::string::npos) << text;
         }},
        {"a result without a stamp",
         {"ID=1", "RESULT=Resta1 8 done in 5 seconds"},
         {"OK"},
         net::ErrNoChecksum,
         [&] {
             // The refused line is missing from WORKDONE.TXT but present in the user's log, which
             // thus also shows what was turned down for want of a stamp.
             EXPECT_EQ(entryUser(8), 0u);
             EXPECT_EQ(Read("WORKDONE.TXT").find("Resta1 8"), std::string::npos);
             EXPECT_NE(Read("USER1.LOG").find("RESULT=Resta1 8 done in 5 seconds\r\n"), std::string::npos);
         }},
        // Done lines count for the sender's own ranges only: a free range
        // (5), another user's (2) or a done one (3) is left as it is. A
        // block marks each of its positions that the sender holds (1 and 4
        // from GETWORK=, 10 from CONFIRM=), however far it claims to reach.
        {"results count for the sender's own ranges only",
         {"ID=1", Result("Resta1 5 done in 100 seconds"), Result("Resta1 2 done in 50 seconds"),
          Result("Resta1 3 done in 7 seconds"), Result("Resta1 0 done in 20 seconds"),
          Result("Resta1 0 done in 20 seconds"), Result("Resta1 1-4 done in 9 seconds"),
          Result("Resta1 6-99999999999 done in 5 seconds"), "END"},
         {"OK", "OK", "OK", "OK", "OK", "OK", "OK", "OK"},
         0,
         [&] {
             EXPECT_EQ(entryUser(5), 0u);
             EXPECT_EQ(entryUser(2), 2u);
             EXPECT_EQ(entryUser(3), 2 | Done);
             for (const int32_t i : {0, 1, 4, 10}) EXPECT_EQ(entryUser(i), 1 | Done) << i;
             EXPECT_EQ(entryUser(6), 0u);
             // Position 0 counts its 20 once, since the repeat finds it done. The block 1-4 adds
             // its 9 a single time though it marks both 1 and 4, and the block from 6 adds 5 for
             // position 10. The 100, 50 and 7 seconds add nothing.
             EXPECT_EQ(seconds(1), 20 + 9 + 5);
             EXPECT_EQ(seconds(2), 0);
         }},
        {"a found identity is logged",
         {"ID=1", Result("(1,2,3) 6.1.7 x^6 found"), "END"},
         {"OK", "OK"},
         0,
         [&] {
             const std::string line = Result("(1,2,3) 6.1.7 x^6 found");
             const std::string done = Read("WORKDONE.TXT");
             // WORKDONE.TXT has the time, then the user number, then the line without its RESULT=,
             // which is the 7 characters cut here; the user's log keeps the line whole.
             const std::string tail = ", 1: " + line.substr(7) + "\r\n";
             ASSERT_GE(done.size(), tail.size() + 24);
             EXPECT_EQ(done.substr(done.size() - tail.size()), tail);
             // The ctime form: "Sat Dec 19 03:26:39 2026".
             const std::string when = done.substr(done.size() - tail.size() - 24, 24);
             EXPECT_EQ(when[3], ' ');
             EXPECT_EQ(when[13], ':');
             EXPECT_EQ(when[16], ':');
             const std::string log = Read("USER1.LOG");
             EXPECT_EQ(log.substr(log.size() - line.size() - 2), line + "\r\n");
         }},
        {"an unknown command",
         {"ID=1", "HELLO"},
         {"OK"},
         net::ErrUnknownCommand10,
         [&] {
             const std::string log = Read("USER1.LOG");
             EXPECT_EQ(log.substr(log.size() - 7), "HELLO\r\n");
         }},
        {"an over-long line", {"ID=1", longLine}, {"OK"}, net::ErrLineTooLong, {}},
        {"a NUL ends a line", {std::string("ID=1\0END", 8)}, {"OK"}, 0, {}},
        {"a NUL ends an ID= line",
         {std::string("ID=1\0"
                      "HELLO",
                      10)},
         {"OK"},
         net::ErrUnknownCommand10,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // ERRORS.LOG grows from row to row, so its state before the dialogue is the base. A
        // failing row must add exactly its own error, and a good one nothing.
        std::vector<std::string> errors = ErrorTexts(Read("ERRORS.LOG"));
        std::vector<std::string> expected = c.replies;
        if (c.code != 0) expected.push_back(ErrLine(c.code));
        EXPECT_EQ(Talk(port, c.lines), expected);
        if (c.code != 0) errors.push_back(ErrLine(c.code));
        EXPECT_EQ(ErrorTexts(Read("ERRORS.LOG")), errors);
        if (c.check) c.check();
    }
    EXPECT_EQ(net::ServerBoundPort(), port);
}

TEST_F(Server, HandsOutFromTheMostNearlyFinishedFileOfThePower) {
    const uint32_t now = clockNow.load();
    // The free shares are 2 of 4 in RESTA0, none in RESTA1 and 1 of 4 in RESTA2 and RESTA3. The
    // smallest share above zero goes first and a tie goes to the lower number, so the order is
    // RESTA2, RESTA3, then RESTA0.
    Write("RESTA0", WorkFileImage({{now, 0}, {now, 0}, {now, 5}, {now, 5}}));         // power 6, half free
    Write("RESTA1", WorkFileImage({{now, 5 | Done}, {now, 5}}));                      // power 8, none free
    Write("RESTA2", WorkFileImage({{now, 5}, {now, 5}, {now, 5 | Done}, {now, 0}}));  // power 6, a quarter
    Write("RESTA3", WorkFileImage({{now, 0}, {now, 5 | Done}, {now, 5}, {now, 5}}));  // power 6, a quarter
    Write("USERS.DAT", UsersImage({0, 0}));
    const int port = StartServer();
    ASSERT_NE(port, 0);

    // Power 8 has no free range left, and the free ranges of power 6 are not offered in its place.
    const std::vector<std::string> eight = Talk(port, {"ID=1", "GETWORK=8"});
    EXPECT_EQ(eight, (std::vector<std::string>{"OK", ErrLine(net::ErrNoMoreWork)}));
    // GETWORK=6 and the GETWORK=0 after it take the two free ranges of RESTA0, position 0 before
    // 1; the last request finds nothing.
    EXPECT_EQ(Talk(port, {"ID=1", "GETWORK=0", "GETWORK=0", "GETWORK=6", "GETWORK=0", "GETWORK=0"}),
              (std::vector<std::string>{"OK", StampedText("RESTA=2,3,4,0"), StampedText("RESTA=3,0,1,0"),
                                        StampedText("RESTA=0,0,1,0"), StampedText("RESTA=0,1,2,0"),
                                        ErrLine(net::ErrNoMoreWork)}));
    for (const auto& [file, entry] : {std::pair{"RESTA2", 3}, {"RESTA3", 0}, {"RESTA0", 0}, {"RESTA0", 1}}) {
        EXPECT_EQ(EntryUserOf(Read(file), entry), 1) << file << " " << entry;
        EXPECT_EQ(EntryTimeOf(Read(file), entry), now) << file << " " << entry;
    }
    EXPECT_EQ(Read("RESTA1"), WorkFileImage({{now, 5 | Done}, {now, 5}}));
}

TEST_F(Server, ASilentClientTimesOutAndAnotherIsServedMeanwhile) {
    // The limits have to leave room for another client's whole dialogue before the silent one is
    // timed out; with shorter ones the poll below could find the error already there.
    net::SetReaderLimits({Scaled(std::chrono::milliseconds(1000)), Scaled(std::chrono::milliseconds(5000))});
    Write("USERS.DAT", UsersImage({0, 0}));
    const int port = StartServer();
    ASSERT_NE(port, 0);

    ServerClient silent(port);
    ASSERT_TRUE(silent.Connected());
    silent.Send("ID=1\n");
    EXPECT_EQ(silent.ReadLine(), std::optional<std::string>("OK"));
    // Served while the silent one is still open: nothing has come to it.
    EXPECT_EQ(Talk(port, {"ID=1", "END"}), std::vector<std::string>{"OK"});
    pollfd fd{silent.Fd(), POLLIN, 0};
    // With a wait of 0, poll just asks whether something is there now. Nothing is, so the second
    // dialogue was over before the first one timed out.
    EXPECT_EQ(::poll(&fd, 1, 0), 0);
    EXPECT_EQ(silent.ReadToEnd(), std::vector<std::string>{ErrLine(net::ErrTimeout)});
    EXPECT_EQ(ErrorTexts(Read("ERRORS.LOG")), std::vector<std::string>{ErrLine(net::ErrTimeout)});
    EXPECT_EQ(LinesWith("Server: too long delay").size(), 1u);
}

TEST_F(Server, ADialogueLogsAtMostOneMebibyte) {
    Write("USERS.DAT", UsersImage({0, 0}));
    const int port = StartServer();
    ASSERT_NE(port, 0);

    // Long lines reach the limit in about 130 rounds, but each must stay below LineBufferSize, or
    // it would be refused for its length instead.
    const std::string line = Result("(" + std::string(3960, '7') + ") found");
    ASSERT_LT(line.size(), net::LineBufferSize);
    ServerClient client(port);
    ASSERT_TRUE(client.Connected());
    client.Send("ID=1\n");
    ASSERT_EQ(client.ReadLine(), std::optional<std::string>("OK"));
    size_t accepted = 0;
    std::optional<std::string> reply;
    for (int i = 0; i < 1000; ++i) {
        client.Send(line + "\n");
        reply = client.ReadLine();
        if (reply != std::optional<std::string>("OK")) break;
        ++accepted;
    }
    EXPECT_EQ(reply, std::optional<std::string>(ErrLine(net::ErrClient)));
    EXPECT_TRUE(client.ReadToEnd().empty());
    const size_t logged = Read("USER1.LOG").size() + Read("WORKDONE.TXT").size();
    // Each accepted line went to both logs; the budget stopped them near
    // the limit and not beyond it (a line feed on disk is two bytes).
    // The line that broke the budget may be in the user's log alone.
    const size_t perLine = 2 * line.size() - 7 + 2 + 2 + 24 + 5;
    // With a line of 3991 characters perLine is 8008: 3993 in the user's log, with CR and LF, and
    // 4015 in WORKDONE.TXT, where the 7 of RESULT= are missing and the time (24), ", 1: " (5) and
    // CR and LF are added. This must hold before the next check, whose unsigned subtraction would
    // wrap around if `logged` were smaller.
    ASSERT_GE(logged, accepted * perLine);
    EXPECT_TRUE(logged - accepted * perLine == 0 || logged - accepted * perLine == line.size() + 2)
        << logged << " " << accepted;
    EXPECT_LE(logged, net::DialogueLogLimit + 1024);
    EXPECT_GE(logged, net::DialogueLogLimit - 2 * (line.size() + 40));
    EXPECT_EQ(ErrorTexts(Read("ERRORS.LOG")), std::vector<std::string>{ErrLine(net::ErrClient)});

    // The next dialogue has a budget of its own.
    EXPECT_EQ(Talk(port, {"ID=1", line, "END"}), (std::vector<std::string>{"OK", "OK"}));
}

TEST_F(Server, TheFirstExpiryPassRunsBeforeTheFirstConnection) {
    clockNow = Packed(2026, 3, 10);
    // Days are counted with 31 to a month: from 10 February to 10 March is 31, from 11 February
    // 30, and the limit lies between the two. The finished range of 1 January is 2 * 31 + 9 = 71
    // days old and stays, since done ranges do not expire.
    Write("RESTA1", WorkFileImage({{Packed(2026, 2, 1), 2},   // 40 counted days: released
                                   {Packed(2026, 2, 9), 2},   // 31 + 1 = 32: released
                                   {Packed(2026, 2, 10), 2},  // 31: released
                                   {Packed(2026, 2, 11), 2},  // 30: kept
                                   {Packed(2026, 3, 11), 2},  // ahead of now: released
                                   {Packed(2026, 1, 1), 2 | Done}},
                                  std::nullopt, 'x'));
    Write("USERS.DAT", UsersImage({0, 0, 0}));
    const int port = StartServer();
    ASSERT_NE(port, 0);

    // User 1 takes the first released range; user 2 loses it, gets back
    // one that nobody took, and keeps the one that had not expired.
    EXPECT_EQ(Talk(port, {"ID=1", "GETWORK=8", "END"}), (std::vector<std::string>{"OK", StampedText("RESTA=1,0,1,0")}));
    // Range 0 now belongs to user 1. Range 1 is free, so the confirmation takes it back, and range
    // 3 was not released at all.
    EXPECT_EQ(Talk(port, {"ID=2", Confirm("RESTA=1,0,1,0"), Confirm("RESTA=1,1,2,0"), Confirm("RESTA=1,3,4,0"), "END"}),
              (std::vector<std::string>{"OK", "REMOVE=RESTA=1,0,1,0", "OK", "OK"}));
    // The confirmations set the times of 1 and 3 to the clock's. The released ranges 2 and 4,
    // which nobody took, have user 0 but keep their old times.
    EXPECT_EQ(Read("RESTA1"), WorkFileImage({{clockNow, 1},
                                             {clockNow, 2},
                                             {Packed(2026, 2, 10), 0},
                                             {clockNow, 2},
                                             {Packed(2026, 3, 11), 0},
                                             {Packed(2026, 1, 1), 2 | Done}},
                                            std::nullopt, 'x'));
    EXPECT_EQ(LinesWith("Computing statistics").size(), 1u);
}

}  // namespace
}  // namespace isopow::test
