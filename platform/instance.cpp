#include "platform/instance.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace isopow::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxRequest = 4096;
constexpr int kSilenceMs = 5000;
constexpr auto kRetryPause = std::chrono::milliseconds(50);

// Abstract socket address: a leading NUL, then the name without a final NUL.
bool MakeAddress(const std::string& name, sockaddr_un* addr, socklen_t* length) {
    if (name.size() + 1 > sizeof addr->sun_path) return false;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path + 1, name.data(), name.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return true;
}

enum class Wait { Ready, Timeout, Woken, Failed };

// Waits for `events` on `fd`, or for `wakeFd` (if not -1) to become readable.
Wait WaitFor(int fd, short events, int wakeFd, int timeoutMs) {
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        const int n = poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Wait::Failed;
        if (n == 0) return Wait::Timeout;
        if (wakeFd >= 0 && (fds[1].revents & POLLIN)) return Wait::Woken;
        return Wait::Ready;
    }
}

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

struct InstanceChannel::State {
    int listenFd = -1;
    int wakeFd = -1;
    std::thread thread;
    Handler handler;

    void Run();
    void Answer(int fd);
    bool ReadRequest(int fd, std::string* request);
    bool WriteReply(int fd, const std::string& reply);
};

bool InstanceChannel::State::ReadRequest(int fd, std::string* request) {
    std::string data;
    char buffer[512];
    for (;;) {
        const auto end = data.find('\n');
        if (end != std::string::npos) {
            data.resize(end);
            break;
        }
        if (data.size() >= kMaxRequest) return false;
        if (WaitFor(fd, POLLIN, wakeFd, kSilenceMs) != Wait::Ready) return false;
        const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, kMaxRequest - data.size()), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            if (data.empty()) return false;
            break;  // a last line without its line end
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    if (!data.empty() && data.back() == '\r') data.pop_back();
    *request = std::move(data);
    return true;
}

bool InstanceChannel::State::WriteReply(int fd, const std::string& reply) {
    size_t done = 0;
    while (done < reply.size()) {
        if (WaitFor(fd, POLLOUT, wakeFd, kSilenceMs) != Wait::Ready) return false;
        const ssize_t n = send(fd, reply.data() + done, reply.size() - done,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void InstanceChannel::State::Answer(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid())
        return;
    std::string request;
    if (!ReadRequest(fd, &request)) return;
    std::string reply;
    try {
        reply = handler(request);
    } catch (...) {
        return;  // no answer rather than a broken process
    }
    WriteReply(fd, reply);
}

void InstanceChannel::State::Run() {
    for (;;) {
        const Wait w = WaitFor(listenFd, POLLIN, wakeFd, -1);
        if (w == Wait::Woken || w == Wait::Failed) return;
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory: pause instead of spinning.
            if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
                std::this_thread::sleep_for(kRetryPause);
            continue;
        }
        Answer(fd);
        close(fd);
    }
}

InstanceChannel::~InstanceChannel() {
    if (!state_) return;
    Close();
    if (state_->listenFd >= 0) close(state_->listenFd);
    if (state_->wakeFd >= 0) close(state_->wakeFd);
}

std::unique_ptr<InstanceChannel> InstanceChannel::Acquire(const std::string& name,
                                                          bool* heldByOther) {
    bool held = false;
    std::unique_ptr<InstanceChannel> channel(new InstanceChannel);
    channel->state_ = std::make_unique<State>();
    State& s = *channel->state_;
    sockaddr_un addr;
    socklen_t length;
    bool ok = MakeAddress(name, &addr, &length);
    if (ok) ok = (s.listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) >= 0;
    if (ok && bind(s.listenFd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
        held = errno == EADDRINUSE;
        ok = false;
    }
    if (ok) ok = listen(s.listenFd, 16) == 0;
    if (ok) ok = (s.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) >= 0;
    if (heldByOther != nullptr) *heldByOther = held;
    if (!ok) return nullptr;  // the destructor closes what was opened
    return channel;
}

void InstanceChannel::Serve(Handler handler) {
    if (state_->thread.joinable()) return;
    uint64_t stale;
    while (read(state_->wakeFd, &stale, sizeof stale) > 0) {
    }
    state_->handler = std::move(handler);
    state_->thread = std::thread([s = state_.get()] { s->Run(); });
}

void InstanceChannel::Close() {
    if (!state_->thread.joinable()) return;
    const uint64_t one = 1;
    while (write(state_->wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    state_->thread.join();
}

std::optional<std::string> InstanceChannel::Send(const std::string& name,
                                                 const std::string& request,
                                                 std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    sockaddr_un addr;
    socklen_t length;
    if (!MakeAddress(name, &addr, &length)) return std::nullopt;

    int fd;
    for (;;) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return std::nullopt;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0) break;
        const int error = errno;
        close(fd);
        const bool retry = error == ECONNREFUSED || error == ENOENT || error == EAGAIN ||
                           error == EINTR;
        if (!retry || Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::min<Clock::duration>(kRetryPause,
                                                              deadline - Clock::now()));
    }

    const std::string line = request + "\n";
    std::optional<std::string> reply;
    size_t done = 0;
    while (done < line.size()) {
        if (WaitFor(fd, POLLOUT, -1, MillisecondsLeft(deadline)) != Wait::Ready) break;
        const ssize_t n = send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) break;
        done += static_cast<size_t>(n);
    }
    if (done == line.size() && shutdown(fd, SHUT_WR) == 0) {
        std::string data;
        char buffer[4096];
        for (;;) {
            if (WaitFor(fd, POLLIN, -1, MillisecondsLeft(deadline)) != Wait::Ready) break;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n < 0) break;
            if (n == 0) {
                reply = std::move(data);
                break;
            }
            data.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return reply;
}

}  // namespace isopow::platform
