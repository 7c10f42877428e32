// End-to-end tests of the network client: the program talks to a scripted
// work server on a loopback port chosen at run time, fetches Resta ranges,
// computes them and delivers their done lines.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/e2e/sandbox.h"

namespace isopow::test {
namespace {

using namespace std::chrono_literals;

// CRC-32 of the line stamps, written out here rather than taken from the
// program: reflected polynomial 0xEDB88320, start value 0 and no final
// inversion.
uint32_t StampCrc(std::string_view text) {
    uint32_t crc = 0;
    for (const unsigned char c : text) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

std::string Hex8(uint32_t value, bool upper) {
    char text[9];
    std::snprintf(text, sizeof text, upper ? "%08X" : "%08x", static_cast<unsigned>(value));
    return text;
}

// `text` with its stamp.
std::string Stamped(const std::string& text) { return text + " S3:" + Hex8(StampCrc(text), true); }

// True when `line` holds " S3:" and eight digits that are the CRC of
// everything before them.
bool StampIsRight(const std::string& line) {
    const size_t at = line.find(" S3:");
    return at != std::string::npos && line.size() >= at + 12 &&
           line.substr(at + 4, 8) == Hex8(StampCrc(std::string_view(line).substr(0, at)), true);
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// One connection as the server saw it.
struct Contact {
    std::vector<std::string> lines;  // every line received, without its line feed
    bool over = false;               // the connection has been closed
};

// A work server on 127.0.0.1 and a port of the system's choice, on its own
// thread. Each received line is recorded and answered by the rule: a reply
// (sent with a line feed), or nothing to close the connection. One
// connection at a time, as the client makes them.
class ScriptedServer {
public:
    using Rule = std::function<std::optional<std::string>(const std::string& line)>;

    explicit ScriptedServer(Rule rule) : rule_(std::move(rule)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no loopback listener: " << std::strerror(errno);
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    ~ScriptedServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }

    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int Port() const { return port_; }

    std::vector<Contact> Contacts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return contacts_;
    }

    // Waits until `condition` holds for the contacts so far; false when
    // `timeout` passes first.
    bool WaitFor(const std::function<bool(const std::vector<Contact>&)>& condition,
                 std::chrono::milliseconds timeout) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return condition(contacts_); });
    }

private:
    void Serve() {
        while (!stop_) {
            pollfd fd{listener_, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0) continue;
            const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) continue;
            size_t index;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                contacts_.emplace_back();
                index = contacts_.size() - 1;
            }
            Talk(peer, index);
            ::close(peer);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                contacts_[index].over = true;
            }
            changed_.notify_all();
        }
    }

    void Talk(int peer, size_t index) {
        std::string pending;
        while (!stop_) {
            pollfd fd{peer, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0) continue;
            char buffer[4096];
            const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            pending.append(buffer, static_cast<size_t>(got));
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    contacts_[index].lines.push_back(line);
                }
                changed_.notify_all();
                const std::optional<std::string> reply = rule_(line);
                if (!reply) return;
                const std::string text = *reply + "\n";
                if (::send(peer, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return;
            }
        }
    }

    Rule rule_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Contact> contacts_;
    std::thread thread_;
};

// The rule of a plain work server: OK to the identification, the results
// and the confirmations, the next of `work` (replies as they are sent) to
// each GETWORK and "Err=-985 (No more work)" once they are all given out;
// END closes the connection.
ScriptedServer::Rule WorkServer(std::vector<std::string> work) {
    auto left = std::make_shared<std::deque<std::string>>(work.begin(), work.end());
    return [left](const std::string& line) -> std::optional<std::string> {
        if (line == "END") return std::nullopt;
        if (StartsWith(line, "GETWORK=")) {
            if (left->empty()) return "Err=-985 (No more work)";
            std::string reply = left->front();
            left->pop_front();
            return reply;
        }
        return "OK";
    };
}

// The settings of a client of `server`, reached as `serverName`.
std::string ClientSettings(const ScriptedServer& server, int workPower, const std::string& serverName = "127.0.0.1") {
    return MeasuredSettings + InstalledSettings + "DIALUP=2\r\nWorkPower=" + std::to_string(workPower) +
           "\r\nRanges=4\r\nUserID=17\r\nPassword=secret\r\nUserName=Test User\r\n"
           "UserEmailAddr=test@example.org\r\nTeamName=Testers\r\nServerName=" +
           serverName + "\r\nServerPort=" + std::to_string(server.Port()) + "\r\n";
}

// The identification that opens every contact of a client with those
// settings.
void ExpectIdentification(const Contact& contact) {
    ASSERT_GE(contact.lines.size(), 6u);
    EXPECT_EQ(contact.lines[0], "ID=17");
    EXPECT_EQ(contact.lines[1], "PASS=" + Hex8(StampCrc("secret"), false));
    // The processor figures are those of the settings (none measured).
    EXPECT_EQ(contact.lines[2], "INFO=1,2,1000,0,0");
    EXPECT_EQ(contact.lines[3], "USER=Test User");
    EXPECT_EQ(contact.lines[4], "MAIL=test@example.org");
    EXPECT_EQ(contact.lines[5], "TEAM=Testers");
}

// Every line received with `prefix`, the prefix taken off.
std::vector<std::string> LinesWith(const std::vector<Contact>& contacts, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& contact : contacts)
        for (const auto& line : contact.lines)
            if (StartsWith(line, prefix)) found.push_back(line.substr(prefix.size()));
    return found;
}

// The contacts as the server saw them, for failure messages.
std::string DialogueText(const std::vector<Contact>& contacts) {
    std::string text;
    for (const auto& contact : contacts) {
        text += "-- contact" + std::string(contact.over ? "" : " (open)") + "\n";
        for (const auto& line : contact.lines) text += line + "\n";
    }
    return text;
}

// Ranges that compute in a moment, and the first words of their done lines.
struct Range {
    std::string line, done;
};
const std::vector<Range> ServedRanges = {
    {"RESTA=2,10,12,0", "Resta2 10-11 done in "},
    {"RESTA=3,10,12,0", "Resta3 10-11 done in "},
    {"RESTA=4,20,21,0", "Resta4 20 done in "},
};

TEST(NetworkClient, FetchesWorkComputesItAndDeliversTheDoneLinesThenWaitsForMore) {
    // The stamps of this test are the protocol's.
    ASSERT_EQ(Stamped("abc"), "abc S3:CA6598D0");
    ASSERT_FALSE(StampIsRight("abd S3:CA6598D0 Test User"));
    std::vector<std::string> work;
    for (const auto& range : ServedRanges) work.push_back(Stamped(range.line));
    ScriptedServer server(WorkServer(work));
    Sandbox box;
    box.Seed(ClientSettings(server, 8), "");
    Process isopow(box.Isopow());
    ASSERT_TRUE(isopow.Started()) << isopow.StartError();

    // Every range is handed out and its done line comes back.
    const auto delivered = [&](const std::vector<Contact>& contacts) {
        size_t results = 0;
        for (const auto& contact : contacts)
            if (contact.over)
                for (const auto& line : contact.lines) results += StartsWith(line, "RESULT=");
        return results >= ServedRanges.size();
    };
    ASSERT_TRUE(server.WaitFor(delivered, EventDeadline)) << isopow.Stdout() << DialogueText(server.Contacts());
    ASSERT_TRUE(WaitUntil([&] { return box.Read("LOG.TXT").empty(); }, EventDeadline)) << box.Read("LOG.TXT");
    std::vector<Contact> contacts = server.Contacts();

    ASSERT_FALSE(contacts.empty());
    for (const auto& contact : contacts) ExpectIdentification(contact);
    ASSERT_GE(contacts[0].lines.size(), 7u);
    EXPECT_EQ(contacts[0].lines[6], "GETWORK=8");
    const std::vector<std::string> asked = LinesWith(contacts, "GETWORK=");
    EXPECT_GT(asked.size(), ServedRanges.size());  // the last one got no work
    for (const auto& power : asked) EXPECT_EQ(power, "8");
    for (const auto& confirmed : LinesWith(contacts, "CONFIRM="))
        EXPECT_TRUE(StampIsRight("CONFIRM=" + confirmed)) << confirmed;

    // Each done line once, stamped, in SOLUTION.TXT, and no other result.
    const std::vector<std::string> results = LinesWith(contacts, "RESULT=");
    const std::vector<std::string> solutions = SplitLines(box.Read("SOLUTION.TXT"), "\r\n");
    EXPECT_EQ(results.size(), ServedRanges.size());
    for (const auto& range : ServedRanges) {
        size_t seen = 0;
        for (const auto& result : results) {
            if (!StartsWith(result, range.done)) continue;
            ++seen;
            EXPECT_TRUE(StampIsRight(result)) << result;
            EXPECT_TRUE(std::regex_match(result, std::regex(".* S3:[0-9A-F]{8} Test User, test@example.org")))
                << result;
            EXPECT_EQ(std::count(solutions.begin(), solutions.end(), result), 1) << result;
        }
        EXPECT_EQ(seen, 1u) << range.done;
    }
    EXPECT_EQ(box.Read("WORKSUM.INI"), "");

    // The program waits for more with its queue empty: past the end of the
    // queue and the contact after it, it still answers requests (the same
    // request with no instance ends with code 1).
    EXPECT_TRUE(isopow.WaitForOutput("There are no more work to do.\n", EventDeadline)) << isopow.Stdout();
    const Finished request = RunToEnd(box.Isopow({"--continue"}));
    EXPECT_EQ(request.code, 0) << request.err;
    EXPECT_FALSE(request.out.empty()) << request.out;
    EXPECT_TRUE(isopow.Running()) << isopow.Stdout();

    ASSERT_TRUE(isopow.Signal(SIGTERM));
    EXPECT_EQ(isopow.Wait(EventDeadline), 0) << isopow.Stdout() << isopow.Stderr();
    const auto settings = SettingsOf(box.Read("ISOPOW.INI"));
    ASSERT_TRUE(settings.count("LastConnection")) << box.Read("ISOPOW.INI");
    EXPECT_TRUE(std::regex_match(settings.at("LastConnection"), std::regex("[0-9a-f]{8}")))
        << settings.at("LastConnection");
    EXPECT_EQ(box.Read("LOG.TXT"), "");
}

TEST(NetworkClient, AWorkLineWithoutItsRightStampIsNotQueued) {
    const std::string line = "RESTA=2,10,12,0";
    const std::string stamp = Stamped(line).substr(line.size());
    std::string wrongDigit = stamp;
    wrongDigit.back() = wrongDigit.back() == '0' ? '1' : '0';
    std::string version2 = stamp;
    version2[2] = '2';
    struct Case {
        std::string reply, error;
    };
    const Case cases[] = {
        {line + wrongDigit, "Client error: -989 (Bad checksum)\n"},
        {"RESTA=2,10,13,0" + stamp, "Client error: -989 (Bad checksum)\n"},
        {line + version2, "Client error: -990 (Bad version)\n"},
        {line, "Client error: -991 (No checksum)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedServer server(WorkServer({c.reply}));
        Sandbox box;
        box.Seed(ClientSettings(server, 8), "");
        Process isopow(box.Isopow());
        ASSERT_TRUE(isopow.Started()) << isopow.StartError();
        // The queue is watched until the error shows: the line never lands.
        bool queued = false;
        EXPECT_TRUE(WaitUntil(
            [&] {
                queued = queued || box.Read("WORKSUM.INI").find("RESTA") != std::string::npos;
                return isopow.Stdout().find(c.error) != std::string::npos;
            },
            EventDeadline))
            << isopow.Stdout();
        EXPECT_FALSE(queued);
        ASSERT_TRUE(
            server.WaitFor([](const std::vector<Contact>& now) { return !now.empty() && now[0].over; }, EventDeadline));
        const std::vector<Contact> contacts = server.Contacts();
        ASSERT_EQ(contacts.size(), 1u);
        ExpectIdentification(contacts[0]);
        // The dialogue ends at the bad line: no more work asked for, no
        // confirmation, no END.
        EXPECT_EQ(LinesWith(contacts, "GETWORK=").size(), 1u);
        EXPECT_EQ(contacts[0].lines.back(), "GETWORK=8");

        EXPECT_TRUE(isopow.Running());
        ASSERT_TRUE(isopow.Signal(SIGTERM));
        EXPECT_EQ(isopow.Wait(EventDeadline), 0) << isopow.Stdout();
        EXPECT_EQ(box.Read("WORKSUM.INI"), "");
        EXPECT_EQ(box.Read("SOLUTION.TXT").find("Resta2"), std::string::npos);
    }
}

TEST(NetworkClient, AServerNameWithNoAddressIsNotTakenForThisComputer) {
    // The port is the one of a server here: a name that gives no address
    // must not reach it by way of the address 0.0.0.0.
    ScriptedServer server(WorkServer({}));
    Sandbox box;
    box.Seed(ClientSettings(server, 8, ""), "");
    Process isopow(box.Isopow());
    ASSERT_TRUE(isopow.Started()) << isopow.StartError();
    EXPECT_TRUE(WaitUntil(
        [&] {
            return isopow.Stdout().find("Client: connect failed\n") != std::string::npos || !server.Contacts().empty();
        },
        EventDeadline))
        << isopow.Stdout();
    EXPECT_NE(isopow.Stdout().find("Client: connect failed\n"), std::string::npos) << isopow.Stdout();
    EXPECT_TRUE(server.Contacts().empty());
    ASSERT_TRUE(isopow.Signal(SIGTERM));
    EXPECT_EQ(isopow.Wait(EventDeadline), 0) << isopow.Stdout();
}

// A busy test host of the work server whose WorkPower is -1: its client
// does not start by itself.
class IdleClientInstance : public RunningInstance {
protected:
    std::string Settings() const override { return ClientSettings(server_, -1); }

    ScriptedServer server_{WorkServer({})};
};

TEST_F(IdleClientInstance, ConnectMakesTheInstanceContactTheServer) {
    EXPECT_TRUE(server_.Contacts().empty());
    const Finished f = Ask({"--connect"});
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_FALSE(f.out.empty());
    EXPECT_EQ(f.err, "");
    ASSERT_TRUE(
        server_.WaitFor([](const std::vector<Contact>& now) { return !now.empty() && now[0].over; }, EventDeadline))
        << host_->Stdout();
    const Contact contact = server_.Contacts()[0];
    ExpectIdentification(contact);
    // No work is asked for, and the user's own SUM line is not offered to
    // the server (which would answer REMOVE= for it).
    EXPECT_TRUE(LinesWith({contact}, "GETWORK=").empty());
    EXPECT_TRUE(LinesWith({contact}, "CONFIRM=").empty());
    EXPECT_EQ(contact.lines.back(), "END");
    EXPECT_TRUE(host_->Running());
}

TEST(NetworkClient, ConnectWithoutARunningInstanceFailsWithItsReason) {
    ScriptedServer server(WorkServer({}));
    Sandbox box;
    box.Seed(ClientSettings(server, 8), "");
    const Finished f = RunToEnd(box.Isopow({"--connect"}));
    EXPECT_EQ(f.code, 1);
    EXPECT_EQ(f.out, "");
    ASSERT_FALSE(f.err.empty());
    EXPECT_EQ(f.err.find('\n'), f.err.size() - 1) << f.err;
    EXPECT_NE(f.err.find("no contact"), std::string::npos) << f.err;
    EXPECT_TRUE(server.Contacts().empty());
}

}  // namespace
}  // namespace isopow::test
