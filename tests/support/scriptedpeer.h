#pragma once
// A scripted TCP peer on a loopback port chosen at run time: each accepted
// connection runs the test's session function on the peer's own thread.
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace isopow::test {

// One accepted connection, seen from the scripted side.
class PeerConnection {
public:
    explicit PeerConnection(int fd) : fd_(fd) {}
    // The next line without its "\n" (a "\r" before it is dropped); none
    // when the other side closed or nothing came within `timeout`.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void Send(const std::string& bytes);
    // Closes with a reset instead of an orderly end.
    void Reset();
    int Fd() const { return fd_; }

private:
    int fd_;
    std::string pending_;
};

class ScriptedPeer {
public:
    using Session = std::function<void(PeerConnection&)>;
    // Listens at once; connections are served once Start gives the session.
    ScriptedPeer();
    explicit ScriptedPeer(Session session) : ScriptedPeer() { Start(std::move(session)); }
    void Start(Session session);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int Port() const { return port_; }
    int Connections() const { return connections_.load(); }
    // The lines that the sessions recorded, in order, once no session runs
    // (waiting at most five seconds for the one that runs).
    std::vector<std::string> Received() const;
    void Record(const std::string& line);

private:
    void Serve();

    int listen_ = -1;
    int port_ = 0;
    Session session_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<bool> inSession_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
};

// `text` with its stamp, without the line feed.
std::string Stamped(const std::string& text);

// A session that answers by a table: each line read must be `expect` (the
// session records a mismatch as the line "MISMATCH: <got> != <expect>") and
// is answered with `reply` (nothing when empty); after the table it reads
// one more line (the client's last) and closes.
struct ScriptStep {
    std::string expect;
    std::string reply;
};
ScriptedPeer::Session TableSession(ScriptedPeer& peer, std::vector<ScriptStep> steps);

}  // namespace isopow::test
