/*
 * Carries one contact with the work server from the online check to the closed socket, and
 * supplies the line sending and address helpers around it. ConnectToServer drives the sequence:
 * guard, socket, name lookup, timed connect, optional proxy tunnel, then the dialogue on a
 * non-blocking socket. Waits on the socket go through WaitForSocket, which watches both a deadline
 * and ShuttingDown. The guard and the once-only message state are plain variables, so connecting
 * must stay on a single thread.
 */
#include "net/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/format.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/state.h"
#include "net/client.h"
#include "net/errors.h"
#include "net/linereader.h"
#include "platform/system.h"

namespace isopow::net {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool (*)()> g_onlineCheck{nullptr};

// The connection guard; client thread only.
bool g_busy = false;
// Attempts given up in a row before a socket existed; only the first of them prints its message.
int g_failures = 0;
// Stays set from one refused tunnel to the next, so repeated refusals are reported once, until a
// tunnel opens.
bool g_proxyRefusalReported = false;

// Waits until the socket is ready for `events`, the deadline passes or the
// program shuts down; true when ready.
bool WaitForSocket(int socket, short events, Clock::time_point deadline) {
    for (;;) {
        if (ShuttingDown) return false;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // Slices of at most 100 ms let a shutdown be noticed during a long wait. Rounding up
        // matters at the end: 0.4 ms left becomes 1 ms, where 0 would make poll return at once and
        // the loop spin.
        const auto wait =
            std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), std::chrono::milliseconds(100));
        pollfd fd{socket, events, 0};
        const int n = ::poll(&fd, 1, static_cast<int>(wait.count()));
        // An error or hang-up on the socket also counts as ready; the caller's next socket call
        // then reports it.
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

bool SetBlocking(int socket, bool blocking) {
    const int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0) return false;
    // Only O_NONBLOCK changes; the other status flags are written back as read.
    return ::fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// Connects within the reader's whole-dialogue limit (a host that never
// answers would otherwise hold the client thread for minutes) and leaves
// the socket blocking, as it was.
bool ConnectWithin(int socket, const sockaddr_in& address) {
    if (!SetBlocking(socket, false)) return false;
    int r = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (r != 0 && errno == EINPROGRESS) {
        // When this wait fails the socket is still non-blocking; the caller closes it without
        // using it further.
        if (!WaitForSocket(socket, POLLOUT, Clock::now() + CurrentReaderLimits().total)) return false;
        int error = 0;
        socklen_t len = sizeof error;
        // Writable means only that the attempt has ended. SO_ERROR tells how: 0 for connected,
        // otherwise the reason it failed.
        r = ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0 ? 0 : -1;
    }
    return SetBlocking(socket, true) && r == 0;
}

// The CONNECT handshake with the proxy: 0, or ErrProxy.
int32_t OpenTunnel(int socket) {
    const std::string server = ServerName.Get();
    const std::string port = ServerPort.Get();
    // The server's name goes to the proxy unresolved, so this computer need not be able to look it
    // up.
    SendLine(socket, "CONNECT " + server + ":" + port + " HTTP/1.0\r\n\r\n");
    std::string status;
    const int got = ReadProxyLine(socket, status, 256);
    char word[256];
    int code = 0;
    // "HTTP/1.0 200 OK" gives code 200, and 200 / 100 = 2 accepts it; 407 gives 4 and is refused.
    // The width 255 leaves room in word for the terminating zero.
    const bool numbered = got >= 0 && std::sscanf(status.c_str(), "%255s %d", word, &code) == 2;
    if (!numbered || code / 100 != 2) {
        if (!g_proxyRefusalReported) {
            PrintText("Proxy server does not support HTTP tunnelling\n");
            PrintAndLog(Format("Received from proxy: %s\n", status.c_str()));
            g_proxyRefusalReported = true;
        }
        return ErrProxy;
    }
    g_proxyRefusalReported = false;
    // Skips the remaining headers up to the blank line, which arrives as a lone carriage return or
    // as length 0. What follows it belongs to the dialogue.
    for (std::string header; ReadProxyLine(socket, header, 256) > 0 && header[0] != '\r';) {}
    return 0;
}

}  // namespace

bool InternetAvailable() {
    const int32_t mode = DIALUP;
    if (mode != 1) return true;
    // Loaded once, so the pointer tested is the one called even if SetOnlineCheck replaces it in
    // between.
    auto check = g_onlineCheck.load();
    return check ? check() : platform::NetworkOnline();
}

void SetOnlineCheck(bool (*check)()) { g_onlineCheck = check; }

int ParsePort(std::string_view text) {
    const int32_t port = DecimalValue(std::string(text));
    // A number that is no TCP port would be cut to 16 bits: the default.
    return port > 0 && port <= 65535 ? port : DefaultServerPort;
}

bool ResolveHost(const std::string& name, sockaddr_in& address) {
    address.sin_addr.s_addr = 0;
    if (name.empty()) return false;
    if (::inet_pton(AF_INET, name.c_str(), &address.sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    // The AF_INET hint is what makes this cast valid.
    address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

int ReadProxyLine(int socket, std::string& line, size_t limit) {
    line.clear();
    const ReaderLimits limits = CurrentReaderLimits();
    const auto start = Clock::now();
    auto last = start;
    for (;;) {
        char c;
        // One byte at a time, so that nothing after the line feed is taken from the socket: after
        // the last header those bytes are the server's. The socket is still blocking here, hence
        // MSG_DONTWAIT.
        const ssize_t got = ::recv(socket, &c, 1, MSG_DONTWAIT);
        if (got == 0) return ErrProxy;
        if (got < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return ErrProxy;
            // Two limits apply, and the earlier wins: total runs from the start of the line, delay
            // from the last byte received.
            if (!WaitForSocket(socket, POLLIN, std::min(start + limits.total, last + limits.delay))) return ErrProxy;
            continue;
        }
        last = Clock::now();
        if (c == '\n') return static_cast<int>(line.size());
        // With a limit of 256 a line may hold 255 characters; the line feed is tested first, so a
        // line of exactly that length still passes.
        if (line.size() + 1 >= limit) return ErrProxy;
        line += c;
    }
}

void SendLine(int socket, std::string_view text) {
    // One deadline covers the whole text; partial sends do not extend it.
    const auto deadline = Clock::now() + CurrentReaderLimits().delay;
    while (!text.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process.
        const ssize_t sent = ::send(socket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            text.remove_prefix(static_cast<size_t>(sent));
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!WaitForSocket(socket, POLLOUT, deadline)) return;
        } else {
            return;
        }
    }
}

void FindLocalAddress(sockaddr_in& address) {
    if (address.sin_addr.s_addr != 0) return;
    // Zeroed and one byte longer than gethostname is told, so a cut name is still terminated.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
            address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
            ::freeaddrinfo(found);
        }
    }
    if (address.sin_addr.s_addr == 0 && InternetAvailable()) {
        // Connecting a datagram socket sends nothing: it only picks the
        // interface that the way out leaves by.
        const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (probe >= 0) {
            sockaddr_in far{};
            far.sin_family = AF_INET;
            far.sin_port = htons(7);
            ::inet_pton(AF_INET, "128.127.50.1", &far.sin_addr);
            if (::connect(probe, reinterpret_cast<const sockaddr*>(&far), sizeof far) == 0) {
                sockaddr_in own{};
                socklen_t len = sizeof own;
                // The kernel has bound the probe to a local address by now; that address is the
                // answer.
                if (::getsockname(probe, reinterpret_cast<sockaddr*>(&own), &len) == 0) address.sin_addr = own.sin_addr;
            }
            ::close(probe);
        }
    }
    if (address.sin_addr.s_addr == 0) PrintText("Server: unable to get local IP\n");
}

void ResetConnectionGuard() {
    g_busy = false;
    g_failures = 0;
    g_proxyRefusalReported = false;
}

// Every return after the guard is taken must clear g_busy, or all later attempts would end in
// ErrAlreadyConnected.
int32_t ConnectToServer() {
    if (g_busy) return ErrAlreadyConnected;
    g_busy = true;
    const auto giveUp = [](int32_t code, const char* message) {
        if (g_failures == 0) PrintText(message);
        ++g_failures;
        g_busy = false;
        return code;
    };
    if (!InternetAvailable())
        return giveUp(ErrNotConnected,
                      "This computer is not connected to the Internet, will try to connect every 2 minutes\n");
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return giveUp(ErrNoSocket, "Client: cannot open socket\n");
    // A socket exists, so the run of failures is over and the next one prints its message again.
    g_failures = 0;
    const int on = 1;
    if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        PrintText("Client: error setting reuse flag.\n");
    PrintText("Client: connecting to server\n");
    if (Verbose == 0) OverwriteLastLine = 1;

    const std::string proxy = ProxyName.Get();
    // With a proxy name set, the connection goes to the proxy, and the server is named only in the
    // CONNECT request.
    const bool tunnel = !proxy.empty();
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(ParsePort(tunnel ? ProxyPort.Get() : ServerPort.Get())));
    // A name with no address leaves 0.0.0.0, which connect() would take
    // for this computer.
    const bool resolved = ResolveHost(tunnel ? proxy : ServerName.Get(), target);

    // Each branch runs only if the steps before it succeeded. All but the refused tunnel fall
    // through to the common close below.
    if (!resolved || !ConnectWithin(socket, target)) {
        PrintText("Client: connect failed\n");
    } else if (tunnel && OpenTunnel(socket) != 0) {
        ::close(socket);
        g_busy = false;
        return ErrProxy;
    } else if (::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
        PrintText("Client: setsockopt(SO_KEEPALIVE) failed");
    } else if (!SetBlocking(socket, false)) {
        PrintText("Client: Couldn't set non-blocking mode");
    } else {
        // The dialogue's code is only logged here; the client thread's schedule learns the result
        // from LastOutcome. After a failed connect no dialogue runs, so the outcome stays
        // NoDialogue as set before the attempt.
        const int32_t r = ClientDialogue(socket);
        if (r != 0) PrintAndLog(Format("Client error: %d (%s)\n", r, ErrorText(r)));
    }
    PrintText("Client: Closing connection...\n");
    if (Verbose == 0) OverwriteLastLine = 1;
    ::close(socket);
    g_busy = false;
    return 0;
}

}  // namespace isopow::net
