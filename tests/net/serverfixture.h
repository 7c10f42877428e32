#pragma once
// The work server in-process: work files and user records written as the
// tests need them, a settable clock, and the real server on a loopback port
// with a plain TCP client to talk to it.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/compute.h"
#include "net/errors.h"
#include "net/linereader.h"
#include "net/packedtime.h"
#include "net/server.h"
#include "net/serverrecords.h"
#include "net/serverstate.h"
#include "platform/littleendian.h"
#include "tests/net/netfixture.h"

namespace isopow::test {

// A PackedTime of a UTC date and time.
inline uint32_t Packed(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return net::PackTime(t);
}

inline int32_t Le32(const std::string& bytes, size_t offset) {
    return offset + 4 <= bytes.size() ? platform::GetLittleEndian32(bytes.data() + offset) : INT32_MIN;
}

// One entry of a work file.
struct Entry {
    uint32_t time = 0;
    uint32_t user = 0;
};

// The image of a work file: a 64-byte header with `count` at offset 4 (and
// `filler` in the bytes nobody interprets), then the entries.
inline std::string WorkFileImage(const std::vector<Entry>& entries, std::optional<int32_t> count = std::nullopt,
                                 char filler = '\0') {
    std::string image(net::WorkHeaderSize + net::WorkEntrySize * entries.size(), '\0');
    for (size_t i = 0; i < net::WorkHeaderSize; ++i) image[i] = filler;
    platform::SetLittleEndian32(image.data() + 4, count ? *count : static_cast<int32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        char* at = image.data() + net::WorkHeaderSize + net::WorkEntrySize * i;
        platform::SetLittleEndian32(at, static_cast<int32_t>(entries[i].time));
        platform::SetLittleEndian32(at + 4, static_cast<int32_t>(entries[i].user));
    }
    return image;
}

// The user field of entry i in a work file image (INT32_MIN past its end).
inline int32_t EntryUserOf(const std::string& image, int32_t i) {
    return Le32(image, net::WorkHeaderSize + net::WorkEntrySize * static_cast<size_t>(i) + 4);
}
inline uint32_t EntryTimeOf(const std::string& image, int32_t i) {
    return static_cast<uint32_t>(Le32(image, net::WorkHeaderSize + net::WorkEntrySize * static_cast<size_t>(i)));
}

// A user file of blank records 0 to passwords.size() - 1, record n with the
// password value passwords[n] (record 0's is ignored).
inline std::string UsersImage(const std::vector<uint32_t>& passwords) {
    std::string image(net::UserRecordSize * passwords.size(), '\0');
    for (size_t n = 1; n < passwords.size(); ++n)
        platform::SetLittleEndian32(image.data() + net::UserRecordSize * n, static_cast<int32_t>(passwords[n]));
    return image;
}

// A plain loopback TCP client of the server, from 127.0.0.1 or from the
// loopback address `from` (127.x.y.z).
class ServerClient {
public:
    explicit ServerClient(int port, const char* from = nullptr) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        bool bound = true;
        if (from) {
            ::inet_pton(AF_INET, from, &a.sin_addr);
            bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        connected_ = bound && fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        connection_ = PeerConnection(fd);
    }
    ~ServerClient() {
        if (connection_.Fd() >= 0) ::close(connection_.Fd());
    }
    ServerClient(const ServerClient&) = delete;
    ServerClient& operator=(const ServerClient&) = delete;

    bool Connected() const { return connected_; }
    int Fd() const { return connection_.Fd(); }
    void Send(const std::string& bytes) { connection_.Send(bytes); }
    std::optional<std::string> ReadLine() { return connection_.ReadLine(std::chrono::seconds(20)); }
    // Every line until the server closes.
    std::vector<std::string> ReadToEnd() {
        std::vector<std::string> lines;
        while (auto line = ReadLine()) lines.push_back(*line);
        return lines;
    }

private:
    bool connected_ = false;
    PeerConnection connection_{-1};
};

// "Err=%d (%s)" of a code, as the server sends it.
inline std::string ErrLine(int32_t code) { return Format("Err=%d (%s)", code, net::ErrorText(code)); }

// One line of ERRORS.LOG: "2027-01-01 03:20:00 127.0.0.1 user 5: Err=-994
// (Wrong password)", the user "-" when the dialogue named none.
struct ErrorsLine {
    std::string peer, user, text;
    bool operator==(const ErrorsLine&) const = default;
};
inline std::vector<ErrorsLine> ParseErrorsLog(const std::string& log) {
    static const std::regex form(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) (\S+) user (-|\d+): (.*))");
    std::vector<ErrorsLine> lines;
    size_t at = 0;
    for (size_t end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
        std::smatch m;
        const std::string line = log.substr(at, end - at);
        // A line of another form stands whole in `text`, where a test sees it.
        if (std::regex_match(line, m, form))
            lines.push_back({m[2], m[3], m[4]});
        else
            lines.push_back({"", "", line});
    }
    if (at < log.size()) lines.push_back({"", "", log.substr(at)});
    return lines;
}
// The texts of ERRORS.LOG's lines ("Err=..."), each line checked for its form.
inline std::vector<std::string> ErrorTexts(const std::string& log) {
    std::vector<std::string> texts;
    for (const ErrorsLine& line : ParseErrorsLog(log)) texts.push_back(line.peer.empty() ? "?" + line.text : line.text);
    return texts;
}

class ServerTest : public NetTest {
protected:
    static std::atomic<uint32_t> clockNow;
    static uint32_t TestClock() { return clockNow.load(); }

    void SetUp() override {
        NetTest::SetUp();
        clockNow = Packed(2026, 3, 10);
        net::SetPackedClock(&TestClock);
        // Roomy limits for a dialogue that a sanitized build serves slowly;
        // a test of the time limit shortens them.
        net::SetReaderLimits({std::chrono::milliseconds(5000), std::chrono::milliseconds(60000)});
    }
    void TearDown() override {
        StopServer();
        net::ServerSide.Reset();
        NetTest::TearDown();
    }

    // Starts the real server on a free loopback port; its port, or 0.
    int StartServer() {
        Configure(0, "Server=1\r\n");
        net::SetServerTestBinding(0);
        // A server stopped by the test before may still be clearing its
        // running flags after its activity flags: start until it runs.
        if (!WaitFor([] {
                net::StartServer();
                return Computation.serverActive.load() != 0;
            }))
            return 0;
        started_ = true;
        if (!WaitFor([] { return net::ServerBoundPort() != 0 || Computation.serverActive.load() == 0; })) return 0;
        return net::ServerBoundPort();
    }
    void StopServer() {
        if (!started_) return;
        ShuttingDown = 1;
        EXPECT_TRUE(
            WaitFor([] { return Computation.serverActive.load() == 0 && Computation.serverClockActive.load() == 0; }));
        ShuttingDown = 0;
        net::SetServerTestBinding(std::nullopt);
        started_ = false;
    }

    // One dialogue: sends the lines (each with a line feed) one by one,
    // each after the reply to the one before, and returns every reply until
    // the server closes. A line that is not answered (END, a failing one)
    // is followed by reading to the end. `from`: the loopback address the
    // client connects from (127.0.0.1 when none).
    std::vector<std::string> Talk(int port, const std::vector<std::string>& lines, const char* from = nullptr) {
        ServerClient client(port, from);
        EXPECT_TRUE(client.Connected());
        std::vector<std::string> replies;
        for (const auto& line : lines) {
            client.Send(line + "\n");
            if (line == "END") break;
            auto reply = client.ReadLine();
            if (!reply) return replies;
            replies.push_back(*reply);
            if (reply->rfind("Err=", 0) == 0) break;
        }
        for (const auto& rest : client.ReadToEnd()) replies.push_back(rest);
        return replies;
    }

    bool started_ = false;
};

inline std::atomic<uint32_t> ServerTest::clockNow{0};

}  // namespace isopow::test
