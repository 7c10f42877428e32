// The server's accounts over loopback: who may bind a password, how
// guessing is slowed, when a new user is made, and the totals it keeps.
#include <gtest/gtest.h>

#include "net/authguard.h"
#include "net/stamp.h"
#include "tests/net/serverfixture.h"
#include "tests/support/timescale.h"

namespace isopow::test {
namespace {

using ServerAccounts = ServerTest;

uint32_t PasswordOf(const std::string& users, int n) {
    return static_cast<uint32_t>(Le32(users, 512 * static_cast<size_t>(n)));
}

// The sign-in tables' clock, set by the test, for as long as it lives.
struct GuardClockHold {
    static inline std::atomic<int64_t> now{1000000};
    GuardClockHold() {
        net::SetGuardClock(+[] { return now.load(); });
    }
    ~GuardClockHold() { net::SetGuardClock(nullptr); }
};

TEST_F(ServerAccounts, ARecordWithoutPasswordTakesOnlyTheEmptyOneFirstExceptInTheDialogueThatMadeIt) {
    Write("USERS.DAT", UsersImage({0, 0, 0}));
    const int port = StartServer();
    ASSERT_NE(port, 0);

    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<std::string> replies;
        int32_t code;
        int user;
        uint32_t password;  // the user's value afterwards
    };
    const Case cases[] = {
        {"another first value", {"ID=1", PassLine("taken")}, {"OK"}, net::ErrWrongPassword, 1, 0},
        {"the empty password, then a new one",
         {"ID=1", "PASS=00000000", PassLine("mine"), "END"},
         {"OK", "OK", "OK"},
         0,
         1,
         net::PasswordCheckValue("mine")},
        {"then only the new one",
         {"ID=1", "PASS=00000000"},
         {"OK"},
         net::ErrWrongPassword,
         1,
         net::PasswordCheckValue("mine")},
        {"a new user's first value",
         {"ID=0", "ID=3", PassLine("new"), "END"},
         {"ID=3", "OK", "OK"},
         0,
         3,
         net::PasswordCheckValue("new")},
        {"the new user's own, later",
         {"ID=3", PassLine("new"), "END"},
         {"OK", "OK"},
         0,
         3,
         net::PasswordCheckValue("new")},
        {"a record without password still needs no PASS=", {"ID=2", "INFO=1,4,450,1,2", "END"}, {"OK", "OK"}, 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> expected = c.replies;
        if (c.code != 0) expected.push_back(ErrLine(c.code));
        EXPECT_EQ(Talk(port, c.lines), expected);
        EXPECT_EQ(PasswordOf(Read("USERS.DAT"), c.user), c.password);
    }
}

TEST_F(ServerAccounts, RepeatedWrongPasswordsAreRefusedForADoublingTime) {
    GuardClockHold clock;
    Write("USERS.DAT", UsersImage({0, net::PasswordCheckValue("pw"), net::PasswordCheckValue("pw2")}));
    const int port = StartServer();
    ASSERT_NE(port, 0);
    // The guesses come from 127.0.0.2.
    const auto signIn = [&](int user, const std::string& password, const char* from = "127.0.0.2") {
        const std::vector<std::string> replies = Talk(port, {Format("ID=%d", user), PassLine(password), "END"}, from);
        return replies.size() == 2 && replies[1] == "OK";
    };
    const std::string limited = "5 failed sign-ins for user 1 within a minute";

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int64_t block = round == 0 ? 60000 : 120000;
        for (int i = 0; i < net::FailureLimit; ++i) EXPECT_FALSE(signIn(1, "guess" + std::to_string(i)));
        // The right password is refused too while the block lasts, from
        // anywhere; the guessing address is refused for every user, and the
        // user's neighbour signs in from elsewhere.
        EXPECT_FALSE(signIn(1, "pw"));
        EXPECT_FALSE(signIn(1, "pw", "127.0.0.1"));
        EXPECT_FALSE(signIn(2, "pw2"));
        EXPECT_TRUE(signIn(2, "pw2", "127.0.0.1"));
        clock.now += block - 1;
        EXPECT_FALSE(signIn(1, "pw"));
        clock.now += 1;
        EXPECT_TRUE(signIn(1, "pw"));
        // One line for each block, when it starts.
        EXPECT_EQ(LinesWith(limited).size(), static_cast<size_t>(round + 1));
        const std::string errors = Read("ERRORS.LOG");
        size_t said = 0;
        for (size_t at = errors.find(limited); at != std::string::npos; at = errors.find(limited, at + 1)) ++said;
        EXPECT_EQ(said, static_cast<size_t>(round + 1));
        clock.now += 1000;
    }
}

TEST_F(ServerAccounts, ANewUserIsMadeOnlyWhenItsClientRepeatsItsNumber) {
    net::SetReaderLimits({Scaled(std::chrono::milliseconds(300)), Scaled(std::chrono::milliseconds(3000))});
    Write("USERS.DAT", UsersImage({0, 0}));
    const int port = StartServer();
    ASSERT_NE(port, 0);

    // A client that leaves after its number, and one that falls silent:
    // no record, and the number goes to the next.
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent);
        ServerClient client(port);
        ASSERT_TRUE(client.Connected());
        client.Send("ID=0\n");
        EXPECT_EQ(client.ReadLine(), std::optional<std::string>("ID=2"));
        if (!silent) client.Send("END\n");
        EXPECT_EQ(client.ReadToEnd(), std::vector<std::string>{ErrLine(silent ? net::ErrTimeout : net::ErrNoId)});
        EXPECT_EQ(Read("USERS.DAT").size(), 2 * 512u);
    }
    EXPECT_EQ(Talk(port, {"ID=0", "ID=2", "END"}), (std::vector<std::string>{"ID=2", "OK"}));
    const std::string users = Read("USERS.DAT");
    ASSERT_EQ(users.size(), 3 * 512u);
    EXPECT_EQ(static_cast<uint32_t>(Le32(users, 2 * 512 + 8)), clockNow.load());
    EXPECT_EQ(Talk(port, {"ID=0", "ID=3", "END"}), (std::vector<std::string>{"ID=3", "OK"}));
    EXPECT_EQ(Read("USERS.DAT").size(), 4 * 512u);
}

TEST_F(ServerAccounts, TheSecondsTotalStaysAtItsLargestValue) {
    std::vector<Entry> entries(3, Entry{clockNow.load(), 1});
    Write("RESTA1", WorkFileImage(entries));
    Write("USERS.DAT", UsersImage({0, 0}));
    net::LoadServerData();
    for (const auto& [position, seconds] : {std::pair{0, "2147483647"}, {1, "2147483647"}, {2, "3"}}) {
        const std::string text = Stamped(Format("Resta1 %d done in %s seconds", position, seconds)) + " Ann";
        EXPECT_EQ(net::RecordResult(text, 1), 0);
    }
    EXPECT_EQ(Le32(Read("USERS.DAT"), 512 + 4), INT32_MAX);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(static_cast<uint32_t>(EntryUserOf(Read("RESTA1"), i)), 1 | net::DoneBit);
}

}  // namespace
}  // namespace isopow::test
