/*
 * Plays the server side of a connection for tests. The constructor listens on a loopback port,
 * Start launches a thread, and Serve accepts one connection at a time and runs the session on it.
 * Sessions talk through PeerConnection and leave their findings with Record, which the test thread
 * collects through Received. The mutex covers the recorded lines, and atomics carry the remaining
 * state between the two threads.
 */
#include "tests/support/scriptedpeer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/stamp.h"

namespace isopow::test {

std::optional<std::string> PeerConnection::ReadLine(std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so a client that sends single bytes slowly cannot extend the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // One recv can bring several lines, so the rest stays in pending_ and is searched before
        // the socket is read again.
        const size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check above.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        pending_.append(buf, static_cast<size_t>(n));
    }
}

void PeerConnection::Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the
        // whole test process.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void PeerConnection::Reset() {
    // Lingering switched on with a time of 0 makes close discard unsent data and send a reset.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    // Tells Serve that the descriptor is already closed, so it does not close a number that may be
    // in use again.
    fd_ = -1;
}

ScriptedPeer::ScriptedPeer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    // The port stays 0 in the address, so the system picks a free one and getsockname reads it
    // back. If a step fails, port_ remains 0 and Start launches no thread.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    port_ = ntohs(a.sin_port);
}

void ScriptedPeer::Start(Session session) {
    session_ = std::move(session);
    if (port_ != 0) thread_ = std::thread([this] { Serve(); });
}

ScriptedPeer::~ScriptedPeer() {
    // Serve looks at this flag between polls of 20 ms, but a running session is finished first, so
    // the join can take as long as that session.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) ::close(listen_);
}

std::vector<std::string> ScriptedPeer::Received() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (inSession_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void ScriptedPeer::Record(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(line);
}

void ScriptedPeer::Serve() {
    while (!stop_) {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        inSession_ = true;
        ++connections_;
        PeerConnection connection(fd);
        session_(connection);
        if (connection.Fd() >= 0) ::close(connection.Fd());
        inSession_ = false;
    }
}

std::string Stamped(const std::string& text) {
    std::string line = net::StampLine(text);
    line.pop_back();
    return line;
}

ScriptedPeer::Session TableSession(ScriptedPeer& peer, std::vector<ScriptStep> steps) {
    // The peer is captured by reference and must outlive the session; the steps are copied.
    return [&peer, steps](PeerConnection& c) {
        for (const ScriptStep& step : steps) {
            const auto line = c.ReadLine();
            if (!line) {
                peer.Record("MISSING: " + step.expect);
                return;
            }
            // A mismatch is recorded but still answered, so the client can go on and later lines
            // are checked too. A missing line ends the session.
            peer.Record(*line == step.expect ? *line : "MISMATCH: " + *line + " != " + step.expect);
            if (!step.reply.empty()) c.Send(step.reply);
        }
        if (const auto last = c.ReadLine(std::chrono::seconds(2))) peer.Record(*last);
    };
}

}  // namespace isopow::test
