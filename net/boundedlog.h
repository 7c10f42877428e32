#pragma once
// Logs that a stranger cannot make grow without end: a file that stops at a
// size with one line saying so, ERRORS.LOG held to that rule with the time,
// peer and user before each line, and the notices of the server's bounds,
// said at most once a minute for each kind so that they cannot flood the
// output or the log themselves.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace isopow::net {

// The most ERRORS.LOG grows to.
inline constexpr uint64_t ErrorsLogLimit = uint64_t{16} << 20;
// A notice of one kind is said at most once in this time.
inline constexpr std::chrono::seconds NoticeInterval{60};

// A text log of the working directory (CR LF on disk) that takes no line
// that would bring it past `limit` bytes: the first line it refuses is
// replaced by a closing line, and from then on it takes nothing until it is
// found shorter than it was then (emptied by hand). Safe from any thread.
class BoundedLog {
public:
    // The closing line says that `name` has reached `limit` bytes.
    BoundedLog(std::string name, uint64_t limit);
    enum class Result { Written, Refused, Filled };
    // `text`: whole lines, each ending in a line feed. `fullPrefix` goes
    // before the closing line when this is the line it replaces.
    Result Append(const std::string& text, const std::string& fullPrefix = {});

private:
    std::mutex mutex_;
    const std::string name_, fullLine_;
    const uint64_t limit_;
    bool full_ = false;
    uint64_t closedAt_ = 0;  // the size once the closing line was written
};

// "2027-01-01 03:20:00 127.0.0.1 user 5: ", the local time now; user "-"
// for a number below 0.
std::string ErrorsLinePrefix(const std::string& peer, int32_t user);
// Appends lines to ERRORS.LOG within ErrorsLogLimit.
void AppendErrorsLog(const std::string& text);

// The kinds of bound whose notices are held to one a minute.
enum class Bound {
    Connections,      // connections open at once
    PeerConnections,  // connections open at once from one address
    Accept,           // no descriptor left to accept with
    DialogueRanges,   // ranges one dialogue may reserve
    UserRanges,       // ranges one user may hold at once
    Replies,          // replies a peer leaves unread
    Silent,           // connections that end before they send a byte
    DebugDialogue,    // DEBUG.TXT's share of one dialogue
    DebugFile,        // DEBUG.TXT's size
    ErrorsFile,       // ERRORS.LOG's size
    Count
};
// Prints the line `text` (and, with `errorsLog`, appends it to ERRORS.LOG
// after the time, the peer's address and the user: "-" for none) unless a
// notice of its kind was said less than NoticeInterval ago; the notices held
// back since the last one are counted in the next.
void NoticeBound(Bound kind, const std::string& text, bool errorsLog = true, const std::string& peer = "-",
                 int32_t user = -1);
// Forgets the notices said (tests).
void ResetBoundNotices();

}  // namespace isopow::net
