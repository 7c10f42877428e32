/*
 * Lets one process hold a name by binding an abstract Unix socket, and lets others send it a
 * request and get a reply. On the holder's side one thread waits for connections, checks the
 * peer's user, sends the mark, reads the request to its end, runs the handler and writes the reply
 * with a closing NUL. Ask is the other end of this exchange, and the point it reaches decides the
 * outcome it reports. Serve and Close may alternate; an eventfd wakes the thread so that it can be
 * joined.
 */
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
#include <cstdint>
#include <thread>

namespace isopow::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t MaxRequest = 16384;
constexpr char TakenMark = '+';    // sent at once when a request is taken
constexpr char RefusedMark = '-';  // sent to another account instead
// This limits each single wait for the peer, not the whole exchange, and keeps a silent peer from
// holding the channel's one thread.
constexpr int SilenceMs = 5000;
constexpr auto RetryPause = std::chrono::milliseconds(50);

// Abstract socket address: a leading NUL, then the name without a final NUL.
bool MakeAddress(const std::string& name, sockaddr_un* addr, socklen_t* length) {
    // The leading NUL takes one byte of sun_path, so a name may be at most one byte shorter than
    // that array; a longer one is refused rather than cut.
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
        // The wake-up is tested first, so a closing channel stops even when more connections are
        // waiting.
        if (wakeFd >= 0 && (fds[1].revents & POLLIN)) return Wait::Woken;
        // A hang-up or an error on `fd` counts as ready too; the recv or send that follows then
        // reports it.
        return Wait::Ready;
    }
}

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll would take a negative time as no limit at all.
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
        // Exactly 16384 bytes pass and 16385 fail: the end of the request is only seen by a later
        // recv, and this test comes before it.
        if (data.size() > MaxRequest) return false;
        // A request that has been taken is read to its end even while the
        // channel closes.
        if (WaitFor(fd, POLLIN, -1, SilenceMs) != Wait::Ready) return false;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    *request = std::move(data);
    return true;
}

bool InstanceChannel::State::WriteReply(int fd, const std::string& reply) {
    size_t done = 0;
    while (done < reply.size()) {
        if (WaitFor(fd, POLLOUT, -1, SilenceMs) != Wait::Ready) return false;
        // The accepted socket is a blocking one, so MSG_DONTWAIT keeps a large reply from blocking
        // past the time limit. MSG_NOSIGNAL turns a peer that has gone into an error instead of a
        // SIGPIPE that would end the process.
        const ssize_t n = send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void InstanceChannel::State::Answer(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    // The kernel supplies these credentials, so the peer cannot simply claim another user id.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
        WriteReply(fd, std::string(1, RefusedMark));
        return;
    }
    // The mark goes out before the request is read, because the sender waits for it before it
    // sends anything.
    if (!WriteReply(fd, std::string(1, TakenMark))) return;
    std::string request;
    if (!ReadRequest(fd, &request)) return;
    std::string reply;
    try {
        reply = handler(request);
    } catch (...) {
        return;  // no answer rather than a broken process
    }
    reply.push_back('\0');
    WriteReply(fd, reply);
}

void InstanceChannel::State::Run() {
    for (;;) {
        const Wait w = WaitFor(listenFd, POLLIN, wakeFd, -1);
        if (w == Wait::Woken || w == Wait::Failed) return;
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory: pause instead of spinning.
            if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) std::this_thread::sleep_for(RetryPause);
            continue;
        }
        // Connections are answered one at a time, so the handler never runs twice at once on this
        // channel; later senders wait in the backlog.
        Answer(fd);
        close(fd);
    }
}

InstanceChannel::~InstanceChannel() {
    if (!state_) return;
    // The thread must be joined before the descriptors are closed, since it still polls and
    // accepts on them.
    Close();
    if (state_->listenFd >= 0) close(state_->listenFd);
    if (state_->wakeFd >= 0) close(state_->wakeFd);
}

std::unique_ptr<InstanceChannel> InstanceChannel::Acquire(const std::string& name, bool* heldByOther, bool listen) {
    bool held = false;
    std::unique_ptr<InstanceChannel> channel(new InstanceChannel);
    channel->state_ = std::make_unique<State>();
    State& s = *channel->state_;
    sockaddr_un addr;
    socklen_t length;
    bool ok = MakeAddress(name, &addr, &length);
    if (ok) ok = (s.listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) >= 0;
    if (ok && bind(s.listenFd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
        // Only this error means that the name is taken; after other failures the caller gets no
        // channel and `heldByOther` is false.
        held = errno == EADDRINUSE;
        ok = false;
    }
    if (ok && listen) ok = ::listen(s.listenFd, 64) == 0;
    if (ok) ok = (s.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) >= 0;
    if (heldByOther != nullptr) *heldByOther = held;
    if (!ok) return nullptr;  // the destructor closes what was opened
    return channel;
}

void InstanceChannel::Serve(Handler handler) {
    if (state_->thread.joinable()) return;
    uint64_t stale;
    // Empties the counter left by an earlier Close, or the new thread would see the wake-up and
    // return at once. The eventfd does not block, so the read fails when nothing is left.
    while (read(state_->wakeFd, &stale, sizeof stale) > 0) {}
    state_->handler = std::move(handler);
    // The thread keeps a plain pointer to the state, which stays valid because the destructor
    // joins before the state goes.
    state_->thread = std::thread([s = state_.get()] { s->Run(); });
}

void InstanceChannel::Close() {
    if (!state_->thread.joinable()) return;
    const uint64_t one = 1;
    while (write(state_->wakeFd, &one, sizeof one) < 0 && errno == EINTR) {}
    // A request already being answered is finished first, so this can take as long as the handler
    // and its waits do.
    state_->thread.join();
}

InstanceChannel::Exchange InstanceChannel::Ask(const std::string& name, const std::string& request,
                                               std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    Exchange result;
    sockaddr_un addr;
    socklen_t length;
    if (!MakeAddress(name, &addr, &length)) return result;

    int fd;
    for (;;) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return result;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0) break;
        // Saved at once, since close may change errno.
        const int error = errno;
        close(fd);
        // A full backlog: the holder is busy with others.
        const bool busy = error == EAGAIN || error == EINTR;
        // Other errors, such as a refused connection when nobody listens, leave the outcome at its
        // default, NoHolder.
        if (!busy) return result;
        if (Clock::now() >= deadline) {
            result.outcome = Outcome::Silent;
            return result;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(5), deadline - Clock::now()));
    }

    // Reads what the holder sends until it closes; false on a time-out.
    std::string data;
    bool closed = false;
    // Collects until `want` bytes are there or the holder closes. An early close also returns
    // true, so callers look at `data` and `closed` as well.
    const auto receive = [&](size_t want) {
        char buffer[4096];
        while (!closed && data.size() < want) {
            if (WaitFor(fd, POLLIN, -1, MillisecondsLeft(deadline)) != Wait::Ready) return false;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) {
                closed = true;  // an end or a reset alike
                break;
            }
            data.append(buffer, static_cast<size_t>(n));
        }
        return true;
    };

    if (!receive(1)) {
        result.outcome = Outcome::Silent;
    } else if (data.empty()) {
        result.outcome = Outcome::NotTaken;
    } else if (data[0] != TakenMark) {
        result.outcome = Outcome::Refused;
    } else {
        // The holder has taken the request, so any failure from here on leaves the outcome at
        // Broken.
        result.outcome = Outcome::Broken;
        size_t done = 0;
        while (done < request.size()) {
            if (WaitFor(fd, POLLOUT, -1, MillisecondsLeft(deadline)) != Wait::Ready) break;
            const ssize_t n = send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n < 0) break;
            done += static_cast<size_t>(n);
        }
        // Shutting down the sending side tells the holder that the request is complete. SIZE_MAX
        // then means reading until it closes, and the final NUL proves that the reply was not cut
        // short.
        if (done == request.size() && shutdown(fd, SHUT_WR) == 0 && receive(SIZE_MAX) && closed && data.size() >= 2 &&
            data.back() == '\0') {
            result.outcome = Outcome::Answered;
            // Strips the mark and the NUL: "+ok" with its NUL is 4 bytes, so 2 are taken from
            // index 1. An empty reply is 2 bytes and gives an empty string.
            result.reply = data.substr(1, data.size() - 2);
        }
    }
    close(fd);
    return result;
}

std::optional<std::string> InstanceChannel::Send(const std::string& name, const std::string& request,
                                                 std::chrono::milliseconds timeout) {
    Exchange exchange = Ask(name, request, timeout);
    if (exchange.outcome != Outcome::Answered) return std::nullopt;
    return std::move(exchange.reply);
}

}  // namespace isopow::platform
