// A shared search end to end: the program run as a work server and as two
// clients, three processes in folders of their own, on a loopback port
// chosen at run time. The clients compute the ranges the server hands out
// and report them; the server's files must end with every range done once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/e2e/sandbox.h"
#include "tests/support/tempdir.h"

namespace isopow::test {
namespace {

using namespace std::chrono_literals;

// ISOPOW.INI of these key=value lines.
void WriteSettings(const Sandbox& box, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    box.Write("ISOPOW.INI", text);
}

// A loopback port that was free a moment ago.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (fd >= 0) ::close(fd);
    return ok ? ntohs(a.sin_port) : 0;
}

uint32_t Le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

// The user fields of a work file's entries (its header's count of them).
std::vector<uint32_t> UserFields(const std::string& image) {
    std::vector<uint32_t> users;
    if (image.size() < 64) return users;
    const uint32_t count = Le32(image, 4);
    for (uint32_t i = 0; i < count && 64 + 8 * (i + 1) <= image.size(); ++i) users.push_back(Le32(image, 68 + 8 * i));
    return users;
}

constexpr uint32_t DoneFlag = 0x80000000u;

// The clients search their ranges on one thread or on several: the server
// counts each range once either way.
class SharedSearch : public ::testing::TestWithParam<int> {};

TEST_P(SharedSearch, TwoClientsDoEveryRangeOfTheServerOnceAndNothingIsLost) {
    // Type 1 is a known type (its ranges end at once); type 0 is searched.
    const std::vector<int> types = {1, 0};
    constexpr int Entries = 8;
    const std::vector<std::string> names = {"alice", "bob"};

    Sandbox server;
    for (int t : types) {
        Process make(server.Command(Program, {"--make-work-file", std::to_string(t), std::to_string(Entries)}));
        ASSERT_TRUE(make.Started()) << make.StartError();
        ASSERT_EQ(make.Wait(Scaled(20s)), 0) << make.Stderr();
    }

    // The server, on a port found free; another program may take it in
    // between, so a failed bind is tried again on a new port.
    std::unique_ptr<Process> serving;
    int port = 0;
    for (int attempt = 0; attempt < 5 && !serving; ++attempt) {
        port = FreePort();
        ASSERT_NE(port, 0);
        WriteSettings(server, {"Server=1", "ServerPort=" + std::to_string(port), "AutoInstall=1", "CpuType=2",
                               "CpuSpeed=100", "UserName=server"});
        auto p = std::make_unique<Process>(server.Isopow());
        ASSERT_TRUE(p->Started()) << p->StartError();
        bool listening = false, failed = false;
        WaitUntil(
            [&] {
                const std::string out = p->Stdout();
                listening = out.find("Server: local IP address is") != std::string::npos;
                failed = out.find("Server: bind failed") != std::string::npos;
                return listening || failed;
            },
            Scaled(20s));
        if (listening)
            serving = std::move(p);
        else
            ASSERT_TRUE(failed) << "the server neither listens nor fails to bind:\n" << p->Stdout();
    }
    ASSERT_TRUE(serving) << "no port could be bound";

    std::vector<std::unique_ptr<Sandbox>> folders;
    std::vector<std::unique_ptr<Process>> clients;
    for (const auto& name : names) {
        folders.push_back(std::make_unique<Sandbox>());
        WriteSettings(*folders.back(), {"Dialup=2", "WorkPower=0", "Ranges=4", "ServerName=127.0.0.1",
                                        "ServerPort=" + std::to_string(port), "AutoInstall=1", "CpuType=2",
                                        "CpuSpeed=100", "UserName=" + name, "Threads=" + std::to_string(GetParam())});
        clients.push_back(std::make_unique<Process>(folders.back()->Isopow()));
        ASSERT_TRUE(clients.back()->Started()) << clients.back()->StartError();
    }

    // Until every entry is done and no client holds a result still to send.
    const bool finished = WaitUntil(
        [&] {
            for (int t : types)
                for (uint32_t u : UserFields(server.Read("RESTA" + std::to_string(t))))
                    if ((u & DoneFlag) == 0) return false;
            for (const auto& f : folders)
                if (!f->Read("LOG.TXT").empty()) return false;
            return true;
        },
        Scaled(60s));
    for (auto& c : clients) EXPECT_TRUE(c->Signal(SIGTERM));
    for (size_t i = 0; i < clients.size(); ++i) EXPECT_EQ(clients[i]->Wait(Scaled(20s)), 0) << names[i];
    EXPECT_TRUE(serving->Signal(SIGTERM));
    EXPECT_EQ(serving->Wait(Scaled(20s)), 0);
    ASSERT_TRUE(finished) << "server:\n"
                          << serving->Stdout() << "\nclient " << names[0] << ":\n"
                          << clients[0]->Stdout() << "\nclient " << names[1] << ":\n"
                          << clients[1]->Stdout();

    // USERS.DAT: the blank record and one record per client, named by it; a
    // client keeps the number it was given.
    const std::string users = server.Read("USERS.DAT");
    ASSERT_EQ(users.size(), 3u * 512u);
    std::map<uint32_t, std::string> nameOf;
    for (uint32_t n = 1; n <= 2; ++n) nameOf[n] = std::string(users.c_str() + 512 * n + 16);
    EXPECT_EQ((std::set<std::string>{nameOf[1], nameOf[2]}), (std::set<std::string>(names.begin(), names.end())));
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string ini = folders[i]->Read("ISOPOW.INI");
        const uint32_t id = nameOf[1] == names[i] ? 1 : 2;
        EXPECT_NE(ini.find("\r\nUserID=" + std::to_string(id) + "\r\n"), std::string::npos) << names[i] << ini;
        EXPECT_EQ(folders[i]->Read("LOG.TXT"), "") << names[i];
    }

    // WORKDONE.TXT: each range's done line exactly once, from the user who
    // holds the entry, signed with that user's name.
    const std::regex doneLine(R"(^.{24}, (\d+): Resta(\d+) (\d+) done in (\d+) seconds S3:[0-9A-F]{8} (.*)\r?$)");
    std::map<std::pair<int, int>, uint32_t> doneBy;
    std::map<uint32_t, int64_t> secondsOf;
    const std::string workdone = server.Read("WORKDONE.TXT");
    size_t lines = 0;
    for (size_t at = 0; at < workdone.size(); ++lines) {
        const size_t end = workdone.find('\n', at);
        const std::string line = workdone.substr(at, end - at);
        at = end == std::string::npos ? workdone.size() : end + 1;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, doneLine)) << line;
        const uint32_t user = static_cast<uint32_t>(std::stoul(m[1]));
        const auto range = std::make_pair(std::stoi(m[2]), std::stoi(m[3]));
        EXPECT_TRUE(doneBy.emplace(range, user).second) << "sent twice: " << line;
        EXPECT_EQ(m[5].str(), nameOf[user]) << line;
        secondsOf[user] += std::stoll(m[4]);
    }
    EXPECT_EQ(lines, types.size() * Entries) << workdone;

    // The work files: every entry done by the user of its done line.
    for (int t : types) {
        SCOPED_TRACE("RESTA" + std::to_string(t));
        const std::string image = server.Read("RESTA" + std::to_string(t));
        ASSERT_EQ(image.size(), 64u + 8u * Entries);
        const std::vector<uint32_t> fields = UserFields(image);
        ASSERT_EQ(fields.size(), static_cast<size_t>(Entries));
        for (int i = 0; i < Entries; ++i) {
            const auto found = doneBy.find({t, i});
            ASSERT_NE(found, doneBy.end()) << "entry " << i << " has no done line";
            EXPECT_EQ(fields[static_cast<size_t>(i)], DoneFlag | found->second) << "entry " << i;
        }
    }

    // Each user's seconds: the sum of its done lines.
    for (uint32_t n = 1; n <= 2; ++n)
        EXPECT_EQ(static_cast<int32_t>(Le32(users, 512 * n + 4)), secondsOf[n]) << "user " << n;
}

INSTANTIATE_TEST_SUITE_P(Threads, SharedSearch, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace isopow::test
