// The connection layer: the line reader's limits and codes, the proxy
// tunnel, ports, stamps and the error table.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <thread>

#include "core/settings.h"
#include "net/errors.h"
#include "net/packedtime.h"
#include "net/stamp.h"
#include "tests/net/netfixture.h"

namespace isopow::test {
namespace {

using Reader = NetTest;

// After the client's first line the server sends `bytes` and then acts.
TEST_F(Reader, EndsTheContactWithItsCodeOnWhatTheServerSends) {
    // Wait keeps the connection open and says nothing more. Trickle sends characters without ever
    // ending a line, so each read brings something and only a limit on the whole contact can stop
    // it.
    enum Then { Wait, Close, Reset, Trickle };
    struct Case {
        const char* name;
        std::string bytes;
        Then then;
        int32_t code;
        std::string said;
    };
    // A line of 4095 characters still fits and fails later, as an unknown answer; one more is too
    // long. A close by the server counts as a timeout, a reset as a server error. The last string
    // is given its length, 4, because it would otherwise end before its NUL.
    const Case cases[] = {
        {"silence", "", Wait, net::ErrTimeout, "Client: too long delay"},
        {"closed", "", Close, net::ErrTimeout, "Client: too long delay"},
        {"trickle", "", Trickle, net::ErrTimeout, "Client: too long connection"},
        {"4096 characters", std::string(4096, 'A') + "\n", Wait, net::ErrLineTooLong, "Client: Input line too long"},
        {"4095 characters", std::string(4095, 'A') + "\n", Wait, net::ErrUnknownCommand1, "Internal Error D AAAA"},
        {"reset", "", Reset, net::ErrServer, "Internal Error A "},
        // A carriage return is dropped and a NUL ends a line: "OK" passes.
        {"CR and NUL", std::string("O\rK\0", 4), Wait, net::ErrTimeout, "Client: too long delay"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer server;
        server.Start([&server, &c](PeerConnection& p) {
            if (auto line = p.ReadLine()) server.Record(*line);
            p.Send(c.bytes);
            if (c.then == Reset) return p.Reset();
            if (c.then == Close) return;
            // Twice the client's whole time limit.
            const long rounds = 2 * Scaled(std::chrono::milliseconds(1500)).count() / 100;
            for (long i = 0; i < rounds; ++i) {
                if (c.then == Trickle) p.Send("x");
                // The timed read sets the pace of the loop and also records what the client still
                // sends, such as the password after an accepted OK.
                if (auto line = p.ReadLine(std::chrono::milliseconds(100))) server.Record(*line);
            }
        });
        Configure(server.Port(), "UserID=17\r\n");
        ClearOutput();
        EXPECT_EQ(net::ConnectToServer(), 0);
        EXPECT_EQ(LinesWith(Format("Client error: %d (%s)", c.code, net::ErrorText(c.code))).size(), 1u);
        EXPECT_EQ(LinesWith(c.said).size(), 1u) << c.said;
        const auto received = server.Received();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received[0], "ID=17");
        // The password line proves that the client read the four bytes as OK. The timeout alone
        // would not show it, since silence ends in the same code.
        if (std::string(c.name) == "CR and NUL") {
            EXPECT_EQ(received, (std::vector<std::string>{"ID=17", PassLine("pw")}));
        }
    }
}

// A proxy that answers `status` to the CONNECT request.
ScriptedPeer::Session Proxy(ScriptedPeer& peer, std::string status) {
    return [&peer, status](PeerConnection& p) {
        // The request is two lines, CONNECT and the blank one that ends it. Both are read before
        // the status goes out.
        for (int i = 0; i < 2; ++i)
            if (auto line = p.ReadLine()) peer.Record(*line);
        p.Send(status);
        if (status.find(" 200 ") == std::string::npos) return;
        // The tunnel is open: the work server's part.
        for (const char* reply : {"OK\n", "OK\n", "OK\n", "OK\n", "OK\n", "OK\n", ""}) {
            // Six lines get OK: the number, the password and the four of the identity. The seventh
            // is END, which gets no answer.
            if (auto line = p.ReadLine()) peer.Record(*line);
            p.Send(reply);
        }
    };
}

TEST_F(Reader, TunnelsThroughAProxyThatAnswers200) {
    ScriptedPeer proxy;
    proxy.Start(Proxy(proxy, "HTTP/1.0 200 Connection established\r\nProxy-agent: test\r\n\r\n"));
    // Only the proxy is a real peer here. The name of the work server goes to it as text in the
    // CONNECT line, so the client must not need to resolve that name itself.
    Configure(0, Format("ProxyName=127.0.0.1\r\nProxyPort=%d\r\nServerName=work.example\r\nServerPort=2121\r\n"
                        "UserID=17\r\nWorkPower=-1\r\n",
                        proxy.Port()));
    EXPECT_EQ(net::ConnectToServer(), 0);
    const std::vector<std::string> expected{"CONNECT work.example:2121 HTTP/1.0",
                                            "",
                                            "ID=17",
                                            PassLine("pw"),
                                            "INFO=1,4,450,1,1",
                                            "USER=Ann",
                                            "MAIL=",
                                            "TEAM=",
                                            "END"};
    EXPECT_EQ(proxy.Received(), expected);
    EXPECT_TRUE(LinesWith("Client error").empty());
}

TEST_F(Reader, AProxyRefusalIsReportedOnceUntilATunnelOpens) {
    // One refusal has a status code, the other has none. Both must be taken as a proxy that opens
    // no tunnel.
    for (const char* status : {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", "HTTP/1.0 forbidden\r\n"}) {
        SCOPED_TRACE(status);
        ScriptedPeer proxy;
        proxy.Start(Proxy(proxy, status));
        Configure(0, Format("ProxyName=127.0.0.1\r\nProxyPort=%d\r\nUserID=17\r\n", proxy.Port()));
        // Each case expects the message once, so the guard is reset and the output cleared before
        // it. Without that, the first case could silence the second.
        net::ResetConnectionGuard();
        ClearOutput();
        EXPECT_EQ(net::ConnectToServer(), net::ErrProxy);
        EXPECT_EQ(net::ConnectToServer(), net::ErrProxy);
        EXPECT_EQ(LinesWith("Proxy server does not support HTTP tunnelling").size(), 1u);
        // The cut at the line feed leaves the carriage return at the end, and the size less one
        // drops it: the client shows "HTTP/1.0 forbidden" without its line end.
        const std::string first = std::string(status).substr(0, std::string(status).find('\n'));
        EXPECT_EQ(LinesWith("Received from proxy: " + first.substr(0, first.size() - 1)).size(), 1u);
        EXPECT_TRUE(LinesWith("Client: Closing connection").empty());
    }
}

TEST_F(Reader, AnOfflineComputerSaysSoOnlyOnce) {
    Configure(1, "Dialup=1\r\n");
    // The test answers the online check itself, so the result does not depend on the network of
    // the machine.
    net::SetOnlineCheck([] { return false; });
    EXPECT_EQ(net::ConnectToServer(), net::ErrNotConnected);
    EXPECT_EQ(net::ConnectToServer(), net::ErrNotConnected);
    EXPECT_EQ(LinesWith("This computer is not connected to the Internet, will try to connect every 2 minutes").size(),
              1u);
    net::SetOnlineCheck([] { return true; });
    EXPECT_TRUE(net::InternetAvailable());
}

TEST_F(Reader, FindsTheComputersOwnAddressOnlyWhenNoneIsGiven) {
    sockaddr_in given{};
    given.sin_addr.s_addr = htonl(0x7F000002);
    net::FindLocalAddress(given);
    EXPECT_EQ(ntohl(given.sin_addr.s_addr), 0x7F000002u);
    sockaddr_in own{};
    net::FindLocalAddress(own);
    // Either an address was found or the server says it has none.
    EXPECT_NE(own.sin_addr.s_addr == 0, LinesWith("Server: unable to get local IP").empty());
}

TEST(NetText, ErrorTextsPortsAndPackedTimes) {
    // -1000 and -965 are the two ends of the table; -1001 and -964 lie just outside and must give
    // the general text, as 0 does.
    EXPECT_STREQ(net::ErrorText(-1000), "Client error");
    EXPECT_STREQ(net::ErrorText(-965), "Unknown command 9");
    EXPECT_STREQ(net::ErrorText(-985), "No more work");
    EXPECT_STREQ(net::ErrorText(-974), "Unknown command 10");
    EXPECT_STREQ(net::ErrorText(-964), "Unknown error");
    EXPECT_STREQ(net::ErrorText(-1001), "Unknown error");
    EXPECT_STREQ(net::ErrorText(0), "Unknown error");

    // Text that gives no port from 1 to 65535 falls back to 21. A blank before the digits is
    // allowed.
    const std::pair<const char*, int> ports[] = {{"", 21},       {"0", 21},   {"-5", 21},       {"abc", 21},
                                                 {"8021", 8021}, {" 99", 99}, {"65535", 65535}, {"65536", 21}};
    for (const auto& [text, port] : ports) EXPECT_EQ(net::ParsePort(text), port) << text;

    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 19;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 58;
    const uint32_t packed = net::PackTime(t);
    // From the lowest bit: day in 5 bits, month in 4, hour in 5, minute and second in 6 each, and
    // the year since 2000 in the top 6. The month is stored from 1, so tm_mon 11 becomes 12; the
    // year 2026 becomes 26.
    EXPECT_EQ(packed, 19u | 12u << 5 | 23u << 9 | 59u << 14 | 58u << 20 | 26u << 26);
    EXPECT_EQ(net::PackedDay(packed), 19);
    EXPECT_EQ(net::PackedMonth(packed), 12);
    EXPECT_EQ(net::PackedHour(packed), 23);
    EXPECT_EQ(net::PackedYear(packed), 2026);
}

TEST(NetText, StampsAreCheckedAsEveryPeerChecksThem) {
    EXPECT_EQ(net::StampLine("RESTA=1,13,14,0"), "RESTA=1,13,14,0 S3:89B60AB6\n");
    EXPECT_EQ(net::StampLine("CONFIRM=RESTA=1,14,15,0"), "CONFIRM=RESTA=1,14,15,0 S3:D364C063\n");
    // The stamp is looked for at its blank and needs at least 11 characters from there; what
    // follows the eight digits is ignored. The order of the checks shows in the codes: too short
    // comes first, then unreadable digits, then the version. Digits may be in either case.
    const std::pair<const char*, int32_t> cases[] = {
        {"RESTA=1,13,14,0 S3:89B60AB6", 0},
        {"RESTA=1,13,14,0 S3:89b60ab6", 0},
        {"Resta1 12 done in 3600 seconds S3:B1F2E55C Ann", 0},
        {"", net::ErrNoChecksum},
        {"RESTA=1,13,14,0", net::ErrNoChecksum},
        {"RESTA=1,13,14,0 S3:89B60A", net::ErrNoChecksum},    // 10 characters from the blank
        {"RESTA=1,13,14,0 S3:89B60AB", net::ErrBadChecksum},  // 11: the eighth digit is missing
        {"RESTA=1,13,14,0 S3:89B60AB6x", 0},
        {"RESTA=1,13,14,0 S3:89B60AG6", net::ErrBadChecksum},
        {"RESTA=1,13,14,0 S3:89B60AB7", net::ErrBadChecksum},
        {"RESTA=1,13,14,0 S4:89B60AB6", net::ErrBadVersion},
        {"RESTA=1,13,14,0 S4:89B60AZ6", net::ErrBadChecksum},  // the digits are read first
        {"RESTA=1,13,14,0 S3:89B60AB6 ", 0},
    };
    for (const auto& [line, code] : cases) EXPECT_EQ(net::CheckLineStamp(line), code) << line;
    EXPECT_EQ(net::PasswordCheckValue(""), 0u);
    EXPECT_EQ(net::PasswordCheckValue("abc"), 0xCA6598D0u);
}

}  // namespace
}  // namespace isopow::test
