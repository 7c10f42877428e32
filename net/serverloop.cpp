/*
 * Serves the accepted connections from one thread with a level-triggered epoll loop. Each turn
 * runs a due expiry pass, waits for events, feeds them to the connections concerned, gives those
 * with lines left over another turn, and checks time limits when the nearest one is due. An action
 * on a connection must be followed by Settle, which closes it or brings its epoll events, its
 * place in ready_ and nextCheck_ up to date. The descriptor limit and a count per address bound
 * how many are open. The listener belongs to the caller; the accepted sockets are closed here.
 */
#include "net/serverloop.h"
#include "net/serverstate.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/format.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/state.h"
#include "net/boundedlog.h"
#include "net/server.h"
#include "net/serverconnection.h"

namespace isopow::net {

namespace {

using Clock = ServerConnection::Clock;

// Descriptors kept for what is not a connection (files, the client, ...).
constexpr rlim_t SpareDescriptors = 64;
// Connections accepted in one turn, so that the open ones go on meanwhile.
constexpr int AcceptsPerTurn = 64;
// The pause of accepting when no descriptor is left.
constexpr auto AcceptPause = std::chrono::milliseconds(100);

void Say(const std::string& text) {
    PrintText(text);
    if (Verbose == 0) OverwriteLastLine = 1;
}

// How many connections the descriptors allow, after raising their soft
// limit as far as needed and allowed.
int ConnectionsAllowed() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return MaxConnections;
    // 1024 connections and 64 spare make 1088 wanted. With a soft limit of 256 and a hard one of
    // 512, the soft limit is raised to 512 and 448 connections are allowed.
    const rlim_t want = static_cast<rlim_t>(MaxConnections) + SpareDescriptors;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < want) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? want : std::min(want, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= want) return MaxConnections;
    // A limit of 128 or less is split in half instead, as taking 64 off could leave nothing: 100
    // gives 50. The two rules meet at 128, which gives 64 either way.
    const int allowed = static_cast<int>(limit.rlim_cur > 2 * SpareDescriptors ? limit.rlim_cur - SpareDescriptors
                                                                               : limit.rlim_cur / 2);
    PrintText(Format("Server: only %d connections can be open at once (descriptor limit %llu)\n", allowed,
                     static_cast<unsigned long long>(limit.rlim_cur)));
    return allowed;
}

class Loop {
public:
    explicit Loop(int listener) : listener_(listener), allowed_(ConnectionsAllowed()) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = listener_;
        if (epoll_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event) != 0)
            PrintText("Server: cannot wait for connections\n");
    }
    // ServerConnection leaves its descriptor open, so it is closed here and in Close.
    ~Loop() {
        for (auto& [fd, open] : open_) ::close(fd);
        if (epoll_ >= 0) ::close(epoll_);
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    void Run() {
        if (epoll_ < 0) return;
        std::vector<epoll_event> events(256);
        while (!ShuttingDown) {
            // Run on this thread, between events, so the pass cannot change the records while a
            // dialogue uses them.
            if (ServerSide.statsDue) {
                PrintText("Computing statistics\n");
                ExpireReservations();
                ServerSide.statsDue = 0;
            }
            Clock::time_point now = Clock::now();
            if (paused_ && now >= resumeAt_) Listen(true);
            const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), Timeout(now));
            now = Clock::now();
            for (int i = 0; i < n; ++i) {
                const int fd = events[static_cast<size_t>(i)].data.fd;
                if (fd == listener_) {
                    Accept(now);
                    continue;
                }
                const auto found = open_.find(fd);
                if (found == open_.end()) continue;
                ServerConnection& c = *found->second.connection;
                const uint32_t what = events[static_cast<size_t>(i)].events;
                if (what & EPOLLOUT) c.Send();
                // Hang-ups and errors are reported even when not asked for. On a Closing
                // connection Send meets the failure and ends it, where ignoring the event would
                // have the loop wake for it again and again.
                if (what & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                    if (c.Talking())
                        c.Receive(now);
                    else
                        c.Send();
                }
                Settle(fd, now);
            }
            // The connections whose bytes had more lines than one turn.
            if (!ready_.empty()) {
                // A copy, because Settle inserts into and erases from ready_ while this runs.
                const std::vector<int> turn(ready_.begin(), ready_.end());
                for (const int fd : turn) {
                    const auto found = open_.find(fd);
                    if (found == open_.end()) continue;
                    found->second.connection->HandleLines(now);
                    Settle(fd, now);
                }
            }
            if (now >= nextCheck_) CheckTimes(now);
        }
    }

private:
    struct Open {
        std::unique_ptr<ServerConnection> connection;
        uint32_t address = 0;  // IPv4, network order
        std::string peer;      // "a.b.c.d port p"
        uint32_t events = 0;   // asked of epoll
    };

    // With lines waiting the timeout is 0, so new events are still picked up between their turns.
    // Otherwise it is the time to the nearest due moment: a limit 2.3 ms away gives 3, rounded up
    // so the loop does not wake just before it, and an idle server gives 100, which keeps
    // ShuttingDown and statsDue noticed.
    int Timeout(Clock::time_point now) const {
        if (!ready_.empty()) return 0;
        auto until = std::min(nextCheck_, now + std::chrono::milliseconds(100));
        if (paused_) until = std::min(until, resumeAt_);
        return static_cast<int>(
            std::clamp(std::chrono::ceil<std::chrono::milliseconds>(until - now).count(), 0L, 100L));
    }

    void Listen(bool on) {
        epoll_event event{};
        // An empty mask keeps the listener in the epoll set but silences its readiness, which
        // would otherwise end each wait at once while connections are queued.
        event.events = on ? static_cast<uint32_t>(EPOLLIN) : 0u;
        event.data.fd = listener_;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &event);
        paused_ = !on;
    }

    void Accept(Clock::time_point now) {
        for (int i = 0; i < AcceptsPerTurn; ++i) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Nothing to accept with: the waiting connections stay
                    // queued a moment rather than spin the loop.
                    NoticeBound(Bound::Accept, "Server: no descriptor is left to accept a connection with\n");
                    Listen(false);
                    resumeAt_ = now + AcceptPause;
                }
                return;
            }
            char text[INET_ADDRSTRLEN] = "?";
            ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            const uint32_t address = peer.sin_addr.s_addr;
            if (static_cast<int>(open_.size()) >= allowed_) {
                ::close(fd);
                NoticeBound(Bound::Connections,
                            Format("Server: %d connections are open, the most at once; one more from %s is closed\n",
                                   allowed_, text),
                            true, text);
                continue;
            }
            // Looked up only after the total limit, so a connection refused there adds no entry. A
            // new entry starts at 0, passes the check and is counted just below; the reference
            // stays valid as nothing else is inserted meanwhile.
            int& fromAddress = perAddress_[address];
            if (fromAddress >= MaxConnectionsPerAddress) {
                ::close(fd);
                NoticeBound(Bound::PeerConnections,
                            Format("Server: %d connections from %s are open, the most from one address; one more "
                                   "is closed\n",
                                   MaxConnectionsPerAddress, text),
                            true, text);
                continue;
            }
            ++fromAddress;
            Open open;
            open.connection = std::make_unique<ServerConnection>(fd, text, true, now);
            open.address = address;
            open.peer = Format("%s port %d", text, ntohs(peer.sin_port));
            Say(Format("Server: Receiving data from %s...\n", open.peer.c_str()));
            epoll_event event{};
            event.events = open.events = EPOLLIN;
            event.data.fd = fd;
            if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
                ::close(fd);
                if (--fromAddress == 0) perAddress_.erase(address);
                continue;
            }
            // Brought forward at once, as a peer that sends nothing causes no event and so no
            // Settle before its limit.
            nextCheck_ = std::min(nextCheck_, open.connection->Deadline());
            open_.emplace(fd, std::move(open));
        }
    }

    // After a connection acted: closed when it is over, otherwise its
    // events and its turn as it now needs them.
    void Settle(int fd, Clock::time_point now) {
        Open& open = open_.at(fd);
        ServerConnection& c = *open.connection;
        if (c.Over()) {
            Close(fd);
            return;
        }
        if (c.HasLines())
            ready_.insert(fd);
        else
            ready_.erase(fd);
        const uint32_t events = (c.Talking() ? static_cast<uint32_t>(EPOLLIN) : 0u) |
                                (c.HasReplies() ? static_cast<uint32_t>(EPOLLOUT) : 0u);
        // The mask is remembered so that epoll is called only on a change. EPOLLOUT must go once
        // the replies are sent, since a writable socket would wake the loop on each turn.
        if (events != open.events) {
            epoll_event event{};
            event.events = events;
            event.data.fd = fd;
            ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
            open.events = events;
        }
        // This only moves the check to an earlier time; CheckTimes is what resets it. A deadline
        // already past, as with a connection whose lines are still waiting, counts as now.
        nextCheck_ = std::min(nextCheck_, std::max(c.Deadline(), now));
    }

    void Close(int fd) {
        const auto found = open_.find(fd);
        Say(Format("Server: Closing connection from %s...\n", found->second.peer.c_str()));
        const auto count = perAddress_.find(found->second.address);
        if (count != perAddress_.end() && --count->second <= 0) perAddress_.erase(count);
        // ready_ must forget the descriptor too, as accept4 may give the same number to a later
        // connection.
        ready_.erase(fd);
        // Closing the socket takes it out of the epoll set.
        ::close(fd);
        open_.erase(found);
    }

    // The time limits of every connection; the next check at the nearest.
    void CheckTimes(Clock::time_point now) {
        // Settle may erase from open_, so the descriptors are gathered first and settled after the
        // walk.
        std::vector<int> fds;
        fds.reserve(open_.size());
        for (auto& [fd, open] : open_) {
            open.connection->CheckTime(now);
            fds.push_back(fd);
        }
        // Reset before settling, so that the Settle calls rebuild it from the deadlines as they
        // are now; received data moves them later without moving nextCheck_.
        nextCheck_ = Clock::time_point::max();
        for (const int fd : fds) Settle(fd, now);
    }

    int epoll_ = -1;
    const int listener_;
    const int allowed_;
    std::unordered_map<int, Open> open_;
    std::unordered_map<uint32_t, int> perAddress_;
    std::unordered_set<int> ready_;
    Clock::time_point nextCheck_ = Clock::time_point::max();
    bool paused_ = false;
    Clock::time_point resumeAt_{};
};

}  // namespace

void ServeConnections(int listener) { Loop(listener).Run(); }

}  // namespace isopow::net
