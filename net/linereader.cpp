/*
 * Cuts a byte stream into lines and, when Verbose is set, logs each one to DEBUG.TXT within its
 * bounds. ScanBytes holds the line rules for both ways in: NextLine, which receives from a socket
 * under the time limits, and NextLineFromBytes, which is handed its bytes. A partial line waits in
 * the reader between calls. Begin has to run before NextLine, since both limits are measured from
 * the clocks it sets.
 */
#include "net/linereader.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "core/format.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/state.h"
#include "net/boundedlog.h"
#include "net/errors.h"
#include "net/text.h"
#include "platform/files.h"

namespace isopow::net {

namespace {

std::mutex g_limitsMutex;
ReaderLimits g_limits;

const char* SideName(Side side) { return side == Side::Client ? "Client" : "Server"; }

// Takes bytes from data[*position, size) until a line is complete or the
// line would grow past its buffer (true, `out` set); false when the bytes
// ran out first.
bool ScanBytes(LineReader& reader, const char* data, size_t size, size_t& position, ReadResult& out) {
    // The length is tested before the next byte is looked at: a line of 4095 characters can still
    // be ended, but at 4096 any further byte, even a line feed, gives the error. The line is then
    // left as it is, so the error repeats until Begin.
    while (position < size) {
        if (reader.line.size() >= LineBufferSize) {
            PrintAndLog(Format("%s: Input line too long\n", SideName(reader.side)));
            out = {ReadResult::Error, ErrLineTooLong, {}};
            return true;
        }
        const char c = data[position++];
        // Dropped wherever it stands, not only before a line feed.
        if (c == '\r') continue;
        if (c == '\n' || c == '\0') {
            out = {ReadResult::Line, 0, std::move(reader.line)};
            reader.line.clear();
            if (Verbose != 0) LogReceivedLine(reader, out.text);
            return true;
        }
        reader.line += c;
    }
    return false;
}

// Hands out the bytes of the receive buffer; false when it was used up
// first (it is then empty).
bool TakeBytes(LineReader& reader, ReadResult& out) {
    // Bytes after the line stay for the next call: of "A\nB\n" the first call returns A with
    // position at 2, the second returns B.
    if (ScanBytes(reader, reader.received, reader.count, reader.position, out)) return true;
    reader.count = reader.position = 0;
    return false;
}

BoundedLog& DebugLog() {
    static BoundedLog log("DEBUG.TXT", DebugFileLimit);
    return log;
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
    debugLogged = 0;
    debugCut = false;
    start = lastData = std::chrono::steady_clock::now();
}

void AppendLog(const std::string& name, const std::string& text) { platform::AppendWhole(name, WithCrLf(text)); }

void LogReceivedLine(LineReader& reader, const std::string& line) {
    // Once cut, the dialogue logs nothing more, not even a short line that would still fit, so the
    // notice below is given once.
    if (reader.debugCut) return;
    const std::string text = (reader.side == Side::Client ? "C:" : "S:") + line + "\n";
    const bool server = reader.side == Side::Server;
    if (reader.debugLogged + text.size() > DebugDialogueLimit) {
        reader.debugCut = true;
        const std::string cut = Format("%s: this dialogue's lines past %zu bytes are not logged\n",
                                       SideName(reader.side), DebugDialogueLimit);
        DebugLog().Append(cut);
        NoticeBound(Bound::DebugDialogue, "DEBUG.TXT: " + cut, server);
        return;
    }
    reader.debugLogged += text.size();
    if (DebugLog().Append(text) == BoundedLog::Result::Filled)
        NoticeBound(Bound::DebugFile,
                    Format("DEBUG.TXT has reached %llu bytes and takes no more lines\n",
                           static_cast<unsigned long long>(DebugFileLimit)),
                    server);
}

ReadResult NextLine(LineReader& reader, int socket) {
    using Clock = std::chrono::steady_clock;
    const ReaderLimits limits = CurrentReaderLimits();
    ReadResult out;
    for (;;) {
        if (ShuttingDown) return {ReadResult::Stop, 0, {}};
        if (reader.count > 0) {
            if (TakeBytes(reader, out)) return out;
            continue;
        }
        ssize_t got = 0;
        if (!reader.closed) {
            got = ::recv(socket, reader.received, ReceiveBufferSize, MSG_DONTWAIT);
            // These three only mean that nothing came this time; the loop goes on to the time
            // limits.
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                if (reader.side == Side::Client) {
                    PrintAndLog(Format("Internal Error A %d\n", errno));
                    return {ReadResult::Error, ErrServer, {}};
                }
                return {ReadResult::Error, ErrClient, {}};
            }
            // A close is no error here: without further bytes the loop runs on until a time limit
            // or a shutdown.
            if (got == 0) reader.closed = true;
        }
        const auto now = Clock::now();
        if (got > 0) {
            reader.count = static_cast<size_t>(got);
            reader.position = 0;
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
        // Both limits still lie ahead here, so the difference is positive. With 0.3 ms left it
        // waits 1 ms instead of spinning, with 60 ms left 60, and with 5 s left 100.
        const auto wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(until - now),
                                     std::chrono::milliseconds(1), std::chrono::milliseconds(100));
        // A socket closed by the peer polls as readable at once, which would turn this loop into a
        // busy one, so it sleeps instead.
        if (reader.closed) {
            std::this_thread::sleep_for(wait);
        } else {
            pollfd fd{socket, POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(wait.count()));
        }
    }
}

// `out` starts as a Stop, which ScanBytes replaces only by a line or an error. Given "AB\nC" it
// returns AB with `used` 3; given the remaining "C" it returns a Stop with `used` 1, and C waits
// in the reader.
ReadResult NextLineFromBytes(LineReader& reader, const char* data, size_t size, size_t* used) {
    ReadResult out{ReadResult::Stop, 0, {}};
    size_t position = 0;
    ScanBytes(reader, data, size, position, out);
    if (used) *used = position;
    return out;
}

}  // namespace isopow::net
