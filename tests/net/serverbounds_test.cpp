// The work server under peers that would hold it: connections that close at
// once, a peer that never stops sending, many idle connections, a dialogue
// that asks for more ranges than it may have, and logs that must not grow
// without end. Each runs on loopback beside a normal client, who must be
// served meanwhile, and the records must change only as that client's
// dialogue changes them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "net/boundedlog.h"
#include "net/stamp.h"
#include "tests/net/serverfixture.h"
#include "tests/support/timescale.h"

namespace isopow::test {
namespace {

using namespace std::chrono_literals;
using ServerBounds = ServerTest;

constexpr uint32_t Done = net::DoneBit;

// Connects from `from` and closes at once; false when the connect failed.
bool ConnectAndClose(int port, const std::string& from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &a.sin_addr);
    bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ok = ok && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

// True when nothing has come on the socket and it is still open.
bool Quiet(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

// The lines of ERRORS.LOG from `peer` whose text is `text`.
size_t ErrorsFrom(const std::string& log, const std::string& peer, const std::string& text) {
    size_t n = 0;
    for (const ErrorsLine& line : ParseErrorsLog(log)) n += line.peer == peer && line.text == text;
    return n;
}

// The last `n` bytes of a file.
std::string Tail(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto size = static_cast<size_t>(in.tellg());
    in.seekg(static_cast<std::streamoff>(size > n ? size - n : 0));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

uint64_t SizeOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<uint64_t>(in.tellg()) : 0;
}

// A normal dialogue of user 1 that takes one range of power 8.
const std::vector<std::string> TakeOne = {"ID=1", "GETWORK=8", "END"};
const std::vector<std::string> TookOne = {"OK", Stamped("RESTA=1,0,1,0")};

class ServerUnderLoad : public ServerBounds {
protected:
    void SetUp() override {
        ServerBounds::SetUp();
        net::ResetBoundNotices();
        now = clockNow.load();
        Write("RESTA1", WorkFileImage(std::vector<Entry>(8)));
        Write("USERS.DAT", UsersImage({0, 0}));
    }
    // The records after the normal dialogue alone.
    void ExpectOnlyTheNormalDialogue() {
        std::vector<Entry> entries(8);
        entries[0] = {now, 1};
        EXPECT_EQ(Read("RESTA1"), WorkFileImage(entries));
        EXPECT_EQ(Read("USERS.DAT"), UsersImage({0, 0}));
        EXPECT_EQ(Read("WORKDONE.TXT"), "");
    }
    uint32_t now = 0;
};

TEST_F(ServerUnderLoad, ConnectionsThatCloseAtOnceHoldNobody) {
    // The silence limit is far above what the test waits for a reply: a
    // server that waited for silence after an end of file would fail it.
    net::SetReaderLimits({60s, 120s});
    const int port = StartServer();
    ASSERT_NE(port, 0);

    // From eight addresses, so that the bound per address never refuses one.
    const auto attacker = [](int i) { return Format("127.0.1.%d", 1 + i % 8); };
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(ConnectAndClose(port, attacker(i)));
    // Answered with those still waiting to be read, and more coming.
    std::thread more([&] {
        for (int i = 100; i < 200; ++i) EXPECT_TRUE(ConnectAndClose(port, attacker(i)));
    });
    ServerClient client(port);
    ASSERT_TRUE(client.Connected());
    for (size_t i = 0; i + 1 < TakeOne.size(); ++i) {
        client.Send(TakeOne[i] + "\n");
        EXPECT_EQ(client.ReadLine(), std::optional<std::string>(TookOne[i]));
    }
    client.Send("END\n");
    EXPECT_TRUE(client.ReadToEnd().empty());
    more.join();

    // Each was closed at once, and counted in one notice rather than logged
    // one by one.
    EXPECT_TRUE(WaitFor([&] { return LinesWith("Closing connection from 127.0.1.").size() == 200; }))
        << LinesWith("Closing connection from 127.0.1.").size();
    const std::vector<ErrorsLine> errors = ParseErrorsLog(Read("ERRORS.LOG"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].peer, "127.0.1.1");
    EXPECT_EQ(errors[0].text.rfind("Server: a connection from 127.0.1.1 ended before it sent anything", 0), 0u);
    ExpectOnlyTheNormalDialogue();
}

TEST_F(ServerUnderLoad, TheLinesBeforeAnEndOfFileAreHandledThenTheDialogueEnds) {
    net::SetReaderLimits({60s, 120s});
    const int port = StartServer();
    ASSERT_NE(port, 0);

    ServerClient client(port);
    ASSERT_TRUE(client.Connected());
    client.Send("ID=1\nGETWORK=8\nGETW");
    ASSERT_EQ(::shutdown(client.Fd(), SHUT_WR), 0);
    EXPECT_EQ(client.ReadToEnd(), (std::vector<std::string>{"OK", Stamped("RESTA=1,0,1,0"), ErrLine(net::ErrClient)}));
    EXPECT_EQ(ErrorTexts(Read("ERRORS.LOG")), std::vector<std::string>{ErrLine(net::ErrClient)});
    ExpectOnlyTheNormalDialogue();
}

TEST_F(ServerUnderLoad, APeerThatKeepsSendingIsCutAtTheTotalLimit) {
    net::SetReaderLimits({Scaled(1000ms), Scaled(2000ms)});
    const int port = StartServer();
    ASSERT_NE(port, 0);

    std::atomic<bool> answered{false}, cut{false};
    std::thread sender([&] {
        ServerClient peer(port, "127.0.0.7");
        EXPECT_TRUE(peer.Connected());
        peer.Send("ID=1\n");
        answered = peer.ReadLine() == std::optional<std::string>("OK");
        // A line every few milliseconds, the replies read, never END; a
        // bound far past the limit ends the test if nothing cuts it.
        const auto giveUp = std::chrono::steady_clock::now() + Scaled(60s);
        char buffer[4096];
        while (std::chrono::steady_clock::now() < giveUp) {
            if (::send(peer.Fd(), "VERSION=1\n", 10, MSG_NOSIGNAL) != 10) break;
            ssize_t got;
            while ((got = ::recv(peer.Fd(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {}
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
            std::this_thread::sleep_for(3ms);
        }
        cut = true;
    });
    ASSERT_TRUE(WaitFor([&] { return answered.load() || cut.load(); }));
    EXPECT_TRUE(answered);
    EXPECT_EQ(Talk(port, TakeOne), TookOne);
    EXPECT_FALSE(cut) << "the sender was cut before the other dialogue ended";
    sender.join();

    EXPECT_TRUE(WaitFor([&] { return ErrorsFrom(Read("ERRORS.LOG"), "127.0.0.7", ErrLine(net::ErrTimeout)) == 1; }));
    EXPECT_EQ(LinesWith("Server: too long connection").size(), 1u);
    EXPECT_TRUE(LinesWith("Server: too long delay").empty());
    ExpectOnlyTheNormalDialogue();
}

TEST_F(ServerUnderLoad, IdleConnectionsAreHeldWhileOthersAreServedAndOneAddressHasItsBound) {
    net::SetReaderLimits({Scaled(10s), Scaled(60s)});
    const int port = StartServer();
    ASSERT_NE(port, 0);

    // 256 idle connections from four addresses, and 64 from a fifth, the
    // most from one address.
    std::vector<std::unique_ptr<ServerClient>> idle;
    for (int i = 0; i < 256; ++i)
        idle.push_back(std::make_unique<ServerClient>(port, Format("127.0.2.%d", 1 + i / 64).c_str()));
    for (int i = 0; i < net::MaxConnectionsPerAddress; ++i)
        idle.push_back(std::make_unique<ServerClient>(port, "127.0.3.1"));
    for (const auto& c : idle) ASSERT_TRUE(c->Connected());
    ASSERT_TRUE(WaitFor([&] { return LinesWith("Receiving data from 127.0.").size() == idle.size(); }));

    EXPECT_EQ(Talk(port, TakeOne), TookOne);
    // One more from the fifth address is closed at once, with one notice;
    // the others from it stay.
    for (int i = 0; i < 3; ++i) {
        ServerClient over(port, "127.0.3.1");
        ASSERT_TRUE(over.Connected());
        EXPECT_EQ(over.ReadToEnd(), std::vector<std::string>{});
    }
    for (const auto& c : idle) EXPECT_TRUE(Quiet(c->Fd()));
    EXPECT_EQ(LinesWith("connections from 127.0.3.1 are open").size(), 1u);
    const std::vector<ErrorsLine> errors = ParseErrorsLog(Read("ERRORS.LOG"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].peer, "127.0.3.1");
    EXPECT_EQ(errors[0].text.rfind("Server: 64 connections from 127.0.3.1 are open", 0), 0u) << errors[0].text;
    ExpectOnlyTheNormalDialogue();
}

TEST_F(ServerBounds, ADialogueAndAUserGetAtMostTheirRanges) {
    Write("RESTA1", WorkFileImage(std::vector<Entry>(300)));
    Write("USERS.DAT", UsersImage({0, 0, 0}));
    const int port = StartServer();
    ASSERT_NE(port, 0);
    const auto work = [](int i) { return Stamped(Format("RESTA=1,%d,%d,0", i, i + 1)); };
    const auto heldBy = [this](uint32_t user) {
        const std::string image = Read("RESTA1");
        std::vector<int> held;
        for (int i = 0; i < 300; ++i)
            if (static_cast<uint32_t>(EntryUserOf(image, i)) == user) held.push_back(i);
        return held;
    };
    const auto upTo = [](int n) {
        std::vector<int> v;
        for (int i = 0; i < n; ++i) v.push_back(i);
        return v;
    };

    // One dialogue asks for 130: it gets 128, then no more work.
    std::vector<std::string> lines{"ID=1"}, expected{"OK"};
    for (int i = 0; i < 130; ++i) lines.push_back("GETWORK=8");
    for (int i = 0; i < net::MaxRangesPerDialogue; ++i) expected.push_back(work(i));
    expected.push_back(ErrLine(net::ErrNoMoreWork));
    EXPECT_EQ(Talk(port, lines), expected);
    EXPECT_EQ(heldBy(1), upTo(128));

    // The user holds 128: the next dialogue gets none, and may not take a
    // free range by confirming it; its own it keeps.
    EXPECT_EQ(Talk(port, {"ID=1", Stamped("CONFIRM=RESTA=1,200,201,0"), Stamped("CONFIRM=RESTA=1,5,6,0"), "GETWORK=8"}),
              (std::vector<std::string>{"OK", "REMOVE=RESTA=1,200,201,0", "OK", ErrLine(net::ErrNoMoreWork)}));
    EXPECT_EQ(heldBy(1), upTo(128));
    // One reported done: one more.
    EXPECT_EQ(Talk(port,
                   {"ID=1", "RESULT=" + Stamped("Resta1 3 done in 9 seconds") + " Ann", "GETWORK=8", "GETWORK=8"}),
              (std::vector<std::string>{"OK", "OK", work(128), ErrLine(net::ErrNoMoreWork)}));
    EXPECT_EQ(static_cast<uint32_t>(EntryUserOf(Read("RESTA1"), 3)), 1 | Done);
    EXPECT_EQ(heldBy(1).size(), 128u);
    // Another user is served as before.
    EXPECT_EQ(Talk(port, {"ID=2", "GETWORK=8", "END"}), (std::vector<std::string>{"OK", work(129)}));
    EXPECT_EQ(heldBy(2), std::vector<int>{129});
    EXPECT_EQ(heldBy(0).size(), 300u - 130u);

    // One notice of each kind, with the user.
    const std::string log = Read("ERRORS.LOG");
    EXPECT_EQ(ErrorsFrom(log, "127.0.0.1", ErrLine(net::ErrNoMoreWork)), 3u);
    size_t dialogue = 0, user = 0;
    for (const ErrorsLine& line : ParseErrorsLog(log)) {
        EXPECT_EQ(line.user, "1") << line.text;
        dialogue += line.text.find("reserved 128 ranges, the most one dialogue may") != std::string::npos;
        user += line.text.find("holds 128 ranges not done, the most one user may") != std::string::npos;
    }
    EXPECT_EQ(dialogue, 1u);
    EXPECT_EQ(user, 1u);
}

TEST_F(ServerBounds, DebugTxtTakesAtMostItsShareOfADialogueAndStopsAtItsSize) {
    // The fixture runs with Verbose 1.
    Write("USERS.DAT", UsersImage({0, 0}));
    const int port = StartServer();
    ASSERT_NE(port, 0);

    const std::string user = "USER=" + std::string(4000, 'u');
    std::vector<std::string> lines{"ID=1"}, replies{"OK"};
    for (int i = 0; i < 300; ++i) {
        lines.push_back(user);
        replies.push_back("OK");
    }
    lines.push_back("END");
    EXPECT_EQ(Talk(port, lines), replies);
    const std::string debug = Read("DEBUG.TXT");
    const std::string cut = "Server: this dialogue's lines past 1048576 bytes are not logged\r\n";
    ASSERT_GE(debug.size(), cut.size());
    EXPECT_EQ(debug.substr(debug.size() - cut.size()), cut);
    EXPECT_LE(debug.size(), net::DebugDialogueLimit + 2 * (lines.size() + 1) + cut.size());
    EXPECT_GT(debug.size(), net::DebugDialogueLimit - user.size() - 8);
    // The next dialogue has a share of its own.
    EXPECT_EQ(Talk(port, {"ID=1", "END"}), std::vector<std::string>{"OK"});
    EXPECT_EQ(Read("DEBUG.TXT"), debug + "S:ID=1\r\nS:END\r\n");

    // A file near its bound (sparse) takes what fits, then one line, then
    // nothing.
    const uint64_t start = net::DebugFileLimit - 3 * user.size();
    ASSERT_EQ(::truncate(dir.File("DEBUG.TXT").c_str(), static_cast<off_t>(start)), 0);
    EXPECT_EQ(Talk(port, {"ID=1", user, user, user, user, "END"}),
              (std::vector<std::string>{"OK", "OK", "OK", "OK", "OK"}));
    const std::string full = "DEBUG.TXT has reached 67108864 bytes: no more lines are added to it\r\n";
    const uint64_t size = SizeOf(dir.File("DEBUG.TXT"));
    EXPECT_LE(size, net::DebugFileLimit);
    EXPECT_EQ(Tail(dir.File("DEBUG.TXT"), size - start), "S:ID=1\r\nS:" + user + "\r\nS:" + user + "\r\n" + full);
    EXPECT_EQ(Talk(port, {"ID=1", "END"}), std::vector<std::string>{"OK"});
    EXPECT_EQ(SizeOf(dir.File("DEBUG.TXT")), size);
    EXPECT_EQ(LinesWith("DEBUG.TXT has reached 67108864 bytes").size(), 1u);
}

TEST_F(ServerBounds, ErrorsLogLinesTellTimePeerAndUserAndTheLogStopsAtItsSize) {
    Write("USERS.DAT", UsersImage({0, 0, net::PasswordCheckValue("pw")}));
    const int port = StartServer();
    ASSERT_NE(port, 0);

    struct Case {
        const char* from;
        std::vector<std::string> lines;
        ErrorsLine logged;
    };
    const Case cases[] = {
        {nullptr, {"ID=2", "PASS=00000001"}, {"127.0.0.1", "2", ErrLine(net::ErrWrongPassword)}},
        {"127.0.0.9", {"USER=Ann"}, {"127.0.0.9", "-", ErrLine(net::ErrNoId)}},
        {"127.0.0.9", {"ID=0", "ID=0"}, {"127.0.0.9", "3", ErrLine(net::ErrWrongId2)}},
    };
    std::vector<ErrorsLine> expected;
    for (const Case& c : cases) {
        ServerClient client(port, c.from);
        ASSERT_TRUE(client.Connected());
        for (const auto& line : c.lines) client.Send(line + "\n");
        // The client gets the bare error line.
        const std::vector<std::string> got = client.ReadToEnd();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), c.logged.text);
        expected.push_back(c.logged);
        EXPECT_EQ(ParseErrorsLog(Read("ERRORS.LOG")), expected);
    }

    // Near its bound (sparse), the log takes one line saying so, then none.
    const uint64_t start = net::ErrorsLogLimit - 100;
    ASSERT_EQ(::truncate(dir.File("ERRORS.LOG").c_str(), static_cast<off_t>(start)), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Talk(port, {"ID=2", "PASS=00000001"}),
                  (std::vector<std::string>{"OK", ErrLine(net::ErrWrongPassword)}));
    const uint64_t size = SizeOf(dir.File("ERRORS.LOG"));
    EXPECT_LE(size, net::ErrorsLogLimit);
    const std::vector<ErrorsLine> tail = ParseErrorsLog(Tail(dir.File("ERRORS.LOG"), size - start));
    ASSERT_EQ(tail.size(), 1u);
    EXPECT_EQ(tail[0].peer, "-");
    EXPECT_EQ(tail[0].text, "ERRORS.LOG has reached 16777216 bytes: no more lines are added to it");
    EXPECT_EQ(LinesWith("ERRORS.LOG has reached 16777216 bytes").size(), 1u);
}

}  // namespace
}  // namespace isopow::test
