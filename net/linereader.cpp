/*
 * Cuts a byte stream into dialogue lines. NextLine fills the receive buffer from a socket and
 * NextLineFromBytes fills it from memory; both then let TakeBytes move bytes into the growing
 * line, so the line rules are the same. An unfinished line stays in the LineReader between calls,
 * and bytes after a finished one wait in the buffer. Begin must run before a dialogue over a
 * socket, since the time limits count from its clocks.
 */
#include "net/linereader.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/format.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/state.h"
#include "net/errors.h"
#include "net/text.h"
#include "platform/files.h"

namespace isopow::net {

namespace {

// Guards the two limits as a pair, so that no reader sees one old and one new value.
std::mutex g_limitsMutex;
ReaderLimits g_limits;

const char* SideName(Side side) { return side == Side::Client ? "Client" : "Server"; }

// Hands out the bytes of the receive buffer until a line is complete or the
// line would grow past its buffer; false when the buffer was used up first.
bool TakeBytes(LineReader& reader, ReadResult& out) {
    while (reader.position < reader.count) {
        // Tested before the next byte is looked at: with 4096 characters held, even a line feed
        // gives the error, so the longest line handed out has 4095.
        if (reader.line.size() >= LineBufferSize) {
            PrintAndLog(Format("%s: Input line too long\n", SideName(reader.side)));
            out = {ReadResult::Error, ErrLineTooLong, {}};
            return true;
        }
        const char c = reader.received[reader.position++];
        // Dropped wherever it stands, not just before a line feed.
        if (c == '\r') continue;
        if (c == '\n' || c == '\0') {
            out = {ReadResult::Line, 0, std::move(reader.line)};
            // A moved-from string has no guaranteed content; the next line must start empty.
            reader.line.clear();
            if (Verbose != 0) LogReceivedLine(reader.side, out.text);
            return true;
        }
        reader.line += c;
    }
    // A count of 0 is the sign for both callers to fetch more bytes.
    reader.count = reader.position = 0;
    return false;
}

}  // namespace

ReaderLimits CurrentReaderLimits() {
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    return g_limits;
}

void SetReaderLimits(ReaderLimits limits) {
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    g_limits = limits;
}

void LineReader::Begin() {
    count = position = 0;
    line.clear();
    closed = false;
    // Unset, both clocks would stand at the steady clock's epoch, and the limits could seem long
    // past.
    start = lastData = std::chrono::steady_clock::now();
}

void AppendLog(const std::string& name, const std::string& text) {
    platform::AppendWhole(name, WithCrLf(text));
}

void LogReceivedLine(Side side, const std::string& line) {
    AppendLog("DEBUG.TXT", (side == Side::Client ? "C:" : "S:") + line + "\n");
}

ReadResult NextLine(LineReader& reader, int socket) {
    using Clock = std::chrono::steady_clock;
    const ReaderLimits limits = CurrentReaderLimits();
    ReadResult out;
    for (;;) {
        if (ShuttingDown) return {ReadResult::Stop, 0, {}};
        // Buffered bytes come before the socket: "A\nB\n" received at once gives "A" now and "B"
        // on the next call, with no recv between. When the buffer proves used up, TakeBytes sets
        // count to 0 and the loop goes on to receive.
        if (reader.count > 0) {
            if (TakeBytes(reader, out)) return out;
            continue;
        }
        ssize_t got = 0;
        if (!reader.closed) {
            got = ::recv(socket, reader.received, ReceiveBufferSize, MSG_DONTWAIT);
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                if (reader.side == Side::Client) {
                    PrintAndLog(Format("Internal Error A %d\n", errno));
                    return {ReadResult::Error, ErrServer, {}};
                }
                return {ReadResult::Error, ErrClient, {}};
            }
            // The peer's close is no error by itself: the reader stops receiving and waits until a
            // time limit gives ErrTimeout.
            if (got == 0) reader.closed = true;
        }
        const auto now = Clock::now();
        if (got > 0) {
            reader.count = static_cast<size_t>(got);
            reader.position = 0;
            // Any data, even without a line end, starts the delay limit anew; the total limit
            // keeps counting from Begin.
            reader.lastData = now;
            continue;
        }
        if (now - reader.start >= limits.total) {
            PrintText(Format("%s: too long connection\n", SideName(reader.side)));
            return {ReadResult::Error, ErrTimeout, {}};
        }
        if (now - reader.lastData >= limits.delay) {
            PrintText(Format("%s: too long delay\n", SideName(reader.side)));
            return {ReadResult::Error, ErrTimeout, {}};
        }
        // Wait for data, at most until the nearer limit, and look at
        // ShuttingDown at least ten times a second.
        const auto until = std::min(reader.start + limits.total, reader.lastData + limits.delay);
        const auto wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(until - now),
                                     std::chrono::milliseconds(1), std::chrono::milliseconds(100));
        // A socket at its end always polls as readable, so poll would return at once and the loop
        // would spin; sleeping keeps the pace.
        if (reader.closed) {
            std::this_thread::sleep_for(wait);
        } else {
            pollfd fd{socket, POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(wait.count()));
        }
    }
}

ReadResult NextLineFromBytes(LineReader& reader, const char* data, size_t size, size_t* used) {
    ReadResult out{ReadResult::Stop, 0, {}};
    size_t taken = 0;
    for (;;) {
        if (reader.count == 0) {
            if (taken == size) break;
            const size_t n = std::min(ReceiveBufferSize, size - taken);
            std::memcpy(reader.received, data + taken, n);
            reader.count = n;
            reader.position = 0;
            taken += n;
        }
        if (TakeBytes(reader, out)) break;
    }
    // Bytes still in the receive buffer were not handed out: they are left
    // to the caller, who feeds them again.
    if (used) *used = taken - (reader.count - reader.position);
    reader.count = reader.position = 0;
    return out;
}

}  // namespace isopow::net
