#include "net/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>

#include "core/compute.h"
#include "core/format.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/state.h"
#include "net/boundedlog.h"
#include "net/connection.h"
#include "net/errors.h"
#include "net/authguard.h"
#include "net/heldranges.h"
#include "net/linereader.h"
#include "net/packedtime.h"
#include "net/serverconnection.h"
#include "net/serverloop.h"
#include "net/serverrecords.h"
#include "net/serverstate.h"
#include "net/stamp.h"
#include "net/text.h"

namespace isopow::net {

namespace {

std::atomic<bool> g_clockRunning{false}, g_listenerRunning{false};
std::mutex g_bindingMutex;
// Guarded by g_bindingMutex. The listener copies it once on its way to bind, so a later change
// waits for the next start.
std::optional<int> g_testPort;
std::atomic<int> g_boundPort{0};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True for an empty tail as well: "GETWORK=" alone passes, and DecimalAt then reads 0, which asks
// for any power.
bool AllDigits(const std::string& text, size_t from) {
    for (size_t i = from; i < text.size(); ++i)
        if (!IsDigit(text[i])) return false;
    return true;
}

// The decimal number of text[from...], stopping at a non-digit; held at
// INT64_MAX / 10 and above so that no peer's number overflows.
int64_t DecimalAt(const std::string& text, size_t from, size_t* end = nullptr) {
    int64_t value = 0;
    size_t i = from;
    // Digits past the cap are still stepped over, so `end` lands behind the whole number. With no
    // digit at `from` it equals `from`, which is how callers tell a missing number from a 0.
    for (; i < text.size() && IsDigit(text[i]); ++i)
        if (value < INT64_MAX / 100) value = value * 10 + (text[i] - '0');
    if (end) *end = i;
    return value;
}

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return StampDate(local);
}

// "RESTA=t,s,e," with e - s = 1: the row and the entry, or none.
std::optional<std::pair<int32_t, int64_t>> RangeOf(const std::string& text) {
    if (!BeginsWith(text, "RESTA=")) return std::nullopt;
    int64_t fields[3];
    size_t at = 6;
    // Each number needs a digit and a comma behind it, the third one too: "RESTA=3,7,8,0" gives
    // the pair (3, 7), while "RESTA=3,7,8" fails for want of the last comma.
    for (int64_t& field : fields) {
        size_t end;
        field = DecimalAt(text, at, &end);
        if (end == at || end >= text.size() || text[end] != ',') return std::nullopt;
        at = end + 1;
    }
    if (fields[2] - fields[1] != 1 || fields[0] > INT32_MAX) return std::nullopt;
    return std::make_pair(static_cast<int32_t>(fields[0]), fields[1]);
}

// An address in dotted form.
std::string AddressText(uint32_t address) {
    in_addr a{};
    a.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// A limit of the server that starts to hold: said in the output window and
// in ERRORS.LOG, after the time, the peer's address and the user.
void LogEvent(const std::string& text, const std::string& peer, int32_t user) {
    PrintText("Server: " + text + "\n");
    AppendErrorsLog(ErrorsLinePrefix(peer, user) + text + "\n");
}

// The most positions of a done line's block that are looked at.
inline constexpr int64_t MaxDoneSpan = 1 << 16;

// "Resta<t> <s> done in <seconds>" or "Resta<t> <s>-<e> done in <seconds>"
// (a block of positions, as a client reports the positions of a line it
// finished): the row of type t, the positions and the seconds; none for any
// other text or a type without a work file.
struct DoneLine {
    int row;
    int64_t first, last;
    int64_t seconds;
};

std::optional<DoneLine> DoneLineOf(const std::string& text) {
    if (!BeginsWith(text, "Resta")) return std::nullopt;
    size_t end;
    const int64_t type = DecimalAt(text, 5, &end);
    if (end == 5 || end >= text.size() || text[end] != ' ') return std::nullopt;
    const int row = type <= INT32_MAX ? RowOfType(static_cast<int32_t>(type)) : -1;
    if (row < 0) return std::nullopt;
    DoneLine done{row, 0, 0, 0};
    size_t at = end + 1;
    done.first = done.last = DecimalAt(text, at, &end);
    if (end == at) return std::nullopt;
    if (end < text.size() && text[end] == '-') {
        at = end + 1;
        done.last = DecimalAt(text, at, &end);
        if (end == at || done.last < done.first) return std::nullopt;
    }
    if (text.compare(end, 9, " done in ") != 0) return std::nullopt;
    done.seconds = DecimalAt(text, end + 9);
    return done;
}

class Dialogue : public LineHandler {
public:
    // `address`: the client's IPv4 address in host order, 0 when unknown
    // (no limits per address then); `peer` the same as text.
    Dialogue(std::string& replies, const std::string& peer, uint32_t address = 0)
        : replies_(replies), reservations_(peer), peer_(address) {}
    ~Dialogue() override {
        // A number handed out whose client never showed it got it.
        if (pending_ > 0) ReleaseUser(pending_);
    }
    Dialogue(const Dialogue&) = delete;
    Dialogue& operator=(const Dialogue&) = delete;

    void SetPeer(uint32_t peer) { peer_ = peer; }

private:
    void Notice(const std::string& text) const { LogEvent(text, peer_ != 0 ? AddressText(peer_) : "-", user_); }

public:
    // One line of the client, within the bounds on what one dialogue and
    // one user may reserve: past them GETWORK= is answered as when there is
    // no more work, and a CONFIRM= that would take a free range is answered
    // with REMOVE=. What a dialogue may do otherwise is Handle's.
    int32_t Line(const std::string& line, bool& ended) override {
        if (!Authorized()) return Handle(line, ended);
        if (BeginsWith(line, "GETWORK=") && AllDigits(line, 8)) {
            if (reservations_.Bounded(user_)) return ErrNoMoreWork;
            const size_t before = replies_.size();
            const int32_t code = Handle(line, ended);
            if (code == 0) reservations_.Note(user_, RangeOf(replies_.substr(before)));
            return code;
        }
        if (BeginsWith(line, "CONFIRM=") && CheckLineStamp(line) == 0) {
            const std::string text = line.substr(8, line.find(' ') - 8);
            const auto range = RangeOf(text);
            if (Reservations::Free(range)) {
                if (reservations_.Bounded(user_)) {
                    Reply("REMOVE=" + text + "\n");
                    return 0;
                }
                const int32_t code = Handle(line, ended);
                if (code == 0) reservations_.Note(user_, range);
                return code;
            }
        }
        return Handle(line, ended);
    }

    int32_t User() const override { return user_; }

private:
    void Reply(const std::string& text) { replies_ += text; }

    // The lines past PASS= are handled: a record, and its password checked
    // or none set.
    bool Authorized() const {
        const std::optional<UserRecord> record = Record();
        return record && (verified_ || record->Password() == 0);
    }

    // Looked up anew for each line, since a UserRecord points into Users.records and NewUser may
    // move that buffer.
    std::optional<UserRecord> Record() const { return hasRecord_ ? FindUser(user_) : std::nullopt; }

    // Appends to the logs within the dialogue's budget; false past it.
    bool Log(const std::string& name, const std::string& text) {
        // Counted before the write, so the line that crosses the limit is not logged.
        logged_ += text.size();
        if (logged_ > DialogueLogLimit) return false;
        AppendLog(name, text);
        return true;
    }

    // A failed sign-in from the peer (a wrong password, an unknown user);
    // a block it starts is said once.
    void PeerFailed(int64_t now) {
        if (peer_ == 0) return;
        if (const int64_t block = ServerSide.guards.peers.Fail(peer_, now))
            Notice(Format("%d failed sign-ins from %s within a minute: its passwords are refused for %lld seconds",
                          FailureLimit, AddressText(peer_).c_str(), static_cast<long long>(block / 1000)));
    }

    // ID=0: a number for a new user, within the bounds of the user file and
    // of new users per address.
    int32_t Register() {
        const int64_t now = GuardNow();
        if (peer_ != 0 && !ServerSide.guards.newUsers.Allowed(peer_, now)) {
            if (ServerSide.guards.newUsers.FirstRefusal(peer_, now))
                Notice(Format("%d new users from %s within an hour: no more are made from it this hour",
                              NewUsersPerPeerHour, AddressText(peer_).c_str()));
            return ErrServer;
        }
        const int32_t n = ReserveUser();
        if (n < 0) {
            if (!ServerSide.guards.fullTold)
                Notice(Format("%s holds %d users: no more are made", UsersFileName, MaxUsers - 1));
            ServerSide.guards.fullTold = true;
            return ErrServer;
        }
        pending_ = user_ = n;
        Reply(Format("ID=%d\n", n));
        return 0;
    }

    int32_t Identify(const std::string& line) {
        if (!AllDigits(line, 3)) return ErrWrongId1;
        const int64_t n = DecimalAt(line, 3);
        if (pending_ > 0) {
            // The line after "ID=n": the client repeats the number it got,
            // and only then is the user made.
            const int32_t number = std::exchange(pending_, -1);
            if (n == number && CommitUser(number)) {
                if (peer_ != 0) ServerSide.guards.newUsers.Count(peer_, GuardNow());
                hasRecord_ = created_ = true;
                Reply("OK\n");
                return 0;
            }
            ReleaseUser(number);
        }
        if (n == 0) {
            if (user_ >= 0) return ErrWrongId2;
            return Register();
        }
        if (user_ >= 0 && user_ != n) return ErrUnmatchingId;
        if (n > INT32_MAX || !FindUser(n)) {
            PeerFailed(GuardNow());
            return ErrWrongId3;
        }
        user_ = static_cast<int32_t>(n);
        hasRecord_ = true;
        Reply("OK\n");
        return 0;
    }

    // The first PASS= must match the record's value; a record without a
    // password (value 0) takes only 0, except in the dialogue that made the
    // user, whose first value becomes its password. Each later PASS= of a
    // verified dialogue is a new password.
    int32_t CheckPassword(const std::string& line, UserRecord& record) {
        uint32_t value = 0;
        for (size_t i = 5; i < line.size(); ++i) {
            const int d = HexDigit(line[i]);
            if (d < 0) return ErrBadPasswordCharacter;
            value = value << 4 | static_cast<uint32_t>(d);
        }
        if (!verified_ && !created_) {
            const int64_t now = GuardNow();
            const auto key = static_cast<uint32_t>(user_);
            // While blocked, nothing is tried.
            if (ServerSide.guards.users.Blocked(key, now) ||
                (peer_ != 0 && ServerSide.guards.peers.Blocked(peer_, now)))
                return ErrWrongPassword;
            if (record.Password() != value) {
                if (const int64_t block = ServerSide.guards.users.Fail(key, now))
                    Notice(
                        Format("%d failed sign-ins for user %d within a minute: its passwords are refused for "
                               "%lld seconds",
                               FailureLimit, user_, static_cast<long long>(block / 1000)));
                PeerFailed(now);
                return ErrWrongPassword;
            }
            ServerSide.guards.users.Succeeded(key);
        }
        verified_ = true;
        Reply("OK\n");
        if (value != record.Password()) {
            record.SetPassword(value);
            SaveUser(user_);
        }
        return 0;
    }

    // Takes exactly five numbers, as in "INFO=1,2,300,4,5". An empty field counts as 0, and a
    // number beyond 32 bits wraps, which is well defined for unsigned values.
    int32_t StoreInfo(const std::string& line, UserRecord& record) {
        uint32_t values[5] = {};
        int field = 0;
        for (size_t i = 5; i < line.size(); ++i) {
            const char c = line[i];
            if (c == ',') {
                // Tested before another digit is stored, so `field` never indexes past values[4].
                if (++field > 4) return ErrUnknownCommand12;
            } else if (IsDigit(c)) {
                values[field] = values[field] * 10u + static_cast<uint32_t>(c - '0');
            } else {
                return ErrUnknownCommand12;
            }
        }
        if (field != 4) return ErrUnknownCommand12;
        record.SetInfo(values);
        SaveUser(user_);
        Reply("OK\n");
        return 0;
    }

    // One line of the client; `ended` on END.
    int32_t Handle(const std::string& line, bool& ended) {
        if (BeginsWith(line, "ID=")) return Identify(line);
        if (pending_ > 0) ReleaseUser(std::exchange(pending_, -1));
        std::optional<UserRecord> record = Record();
        if (!record) return ErrNoId;
        if (BeginsWith(line, "PASS=")) return CheckPassword(line, *record);
        if (!verified_ && record->Password() != 0) return ErrNoPassword;
        if (BeginsWith(line, "INFO=")) return StoreInfo(line, *record);
        static constexpr const char* TextFields[] = {"USER=", "MAIL=", "TEAM="};
        for (int f = 0; f < 3; ++f) {
            if (!BeginsWith(line, TextFields[f])) continue;
            const std::string text = line.substr(5);
            if (text != record->Text(f)) {
                record->SetText(f, text);
                SaveUser(user_);
            }
            Reply("OK\n");
            return 0;
        }
        if (line == "END") {
            ended = true;
            return 0;
        }
        if (BeginsWith(line, "VERSION=")) {
            if (!AllDigits(line, 8)) return ErrBadVersion;
            Reply("OK\n");
            return 0;
        }
        if (BeginsWith(line, "GETWORK=")) {
            if (!AllDigits(line, 8)) return ErrBadWork;
            auto work = HandOutWork(user_, DecimalAt(line, 8));
            if (!work) return ErrNoMoreWork;
            Reply(StampLine(*work));
            return 0;
        }
        if (BeginsWith(line, "CONFIRM=")) {
            if (const int32_t bad = CheckLineStamp(line)) return bad;
            const std::string text = line.substr(8, line.find(' ') - 8);
            Reply(ConfirmRange(user_, text) ? std::string("OK\n") : "REMOVE=" + text + "\n");
            return 0;
        }
        if (!Log(Format("USER%d.LOG", user_), line + "\n")) return ErrClient;
        if (!BeginsWith(line, "RESULT=")) return ErrUnknownCommand10;
        const std::string text = line.substr(7);
        // The WORKDONE.TXT line counts against the budget too.
        if (CheckLineStamp(text) == 0 && (logged_ += text.size() + 40) > DialogueLogLimit) return ErrClient;
        if (const int32_t code = RecordResult(text, user_)) return code;
        Reply("OK\n");
        return 0;
    }

    std::string& replies_;
    Reservations reservations_;
    int32_t user_ = -1;
    // The number handed out by ID=0 that the client has yet to repeat.
    int32_t pending_ = -1;
    bool hasRecord_ = false;
    bool verified_ = false;
    // This dialogue made the user.
    bool created_ = false;
    size_t logged_ = 0;
    uint32_t peer_;
};

void Say(const std::string& text) {
    PrintText(text);
    if (Verbose == 0) OverwriteLastLine = 1;
}

void ClockThread() {
    Computation.serverClockActive = 1;
    uint32_t remembered = PackedTimeNow();
    for (;;) {
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (ShuttingDown) {
                // Not running before not active: a start that follows the
                // end of a shutdown finds both clear.
                g_clockRunning = false;
                Computation.serverClockActive = 0;
                return;
            }
        }
        const uint32_t now = PackedTimeNow();
        if (PackedHour(now) != PackedHour(remembered)) {
            ServerSide.statsDue = 1;
            remembered = now;
        }
    }
}

void ListenerThread() {
    if (!LoadServerData()) {
        g_listenerRunning = false;
        return;
    }
    Computation.serverActive = 1;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        PrintText("Server: cannot open socket\n");
    } else {
        const int on = 1;
        if (::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
            PrintText("Server: error setting reuse flag.\n");
        std::optional<int> testPort;
        {
            std::lock_guard<std::mutex> lock(g_bindingMutex);
            testPort = g_testPort;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(testPort ? INADDR_LOOPBACK : INADDR_ANY);
        address.sin_port = htons(static_cast<uint16_t>(testPort ? *testPort : ParsePort(ServerPort.Get())));
        socklen_t len = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            PrintText("Server: bind failed\n");
        } else if (::listen(listener, 128) != 0) {
            PrintText("Server: listen failed\n");
        } else if (::setsockopt(listener, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
            PrintText("Server: setsockopt(SO_KEEPALIVE) failed");
        } else if (::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL, 0) | O_NONBLOCK) != 0) {
            PrintText("Server: Couldn't set non-blocking mode");
        } else {
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len);
            g_boundPort = ntohs(address.sin_port);
            const int port = ntohs(address.sin_port);
            FindLocalAddress(address);
            char text[INET_ADDRSTRLEN] = "?";
            ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
            PrintText(Format("Server: local IP address is %s port %d...\n", text, port));
            Say("Waiting for data...\n");
            RebuildHeldRanges();
            ServeConnections(listener);
        }
        ::close(listener);
    }
    g_boundPort = 0;
    FreeServerData();
    g_listenerRunning = false;
    Computation.serverActive = 0;
}

}  // namespace

void SetServerTestBinding(std::optional<int> port) {
    std::lock_guard<std::mutex> lock(g_bindingMutex);
    g_testPort = port;
}

int ServerBoundPort() { return g_boundPort.load(); }

void StartServer() {
    if (g_clockRunning || g_listenerRunning) return;
    g_clockRunning = g_listenerRunning = true;
    ServerSide.statsDue = 1;
    // The threads end by themselves once ShuttingDown is set; shutdown
    // waits for their activity flags.
    Computation.serverClockActive = 1;
    Computation.serverActive = 1;
    std::thread(ClockThread).detach();
    std::thread(ListenerThread).detach();
}

std::unique_ptr<LineHandler> NewServerDialogue(std::string& replies, const std::string& peer) {
    // The limits per address count the IPv4 address; a peer without one
    // (a test's socket pair) has none.
    in_addr address{};
    const uint32_t host = ::inet_pton(AF_INET, peer.c_str(), &address) == 1 ? ntohl(address.s_addr) : 0;
    return std::make_unique<Dialogue>(replies, peer, host);
}

std::optional<std::string> HandOutWork(int32_t user, int64_t power) {
    int best = -1;
    float lowest = 1000.0f;
    for (size_t r = 0; r < ServerSide.workRows.size(); ++r) {
        const WorkRow& row = ServerSide.workRows[r];
        if ((power != 0 && row.power != power) || row.firstFree >= row.count) continue;
        if (row.freeFraction < lowest) {
            lowest = row.freeFraction;
            best = static_cast<int>(r);
        }
    }
    if (best < 0) return std::nullopt;
    const WorkRow& row = ServerSide.workRows[static_cast<size_t>(best)];
    if (row.kind != WorkKindResta) {
        PrintAndLog("Internal reservation bug\n");
        return std::nullopt;
    }
    const int32_t f = row.firstFree;
    if (!ReserveEntry(user, best, f, false)) return std::nullopt;
    return Format("RESTA=%d,%d,%d,0", row.restaType, f, f + 1);
}

bool ConfirmRange(int32_t user, const std::string& text) {
    const auto range = RangeOf(text);
    if (!range || range->second > INT32_MAX) return false;
    for (size_t r = 0; r < ServerSide.workRows.size(); ++r)
        if (ServerSide.workRows[r].restaType == range->first &&
            ReserveEntry(user, static_cast<int>(r), static_cast<int32_t>(range->second), false))
            return true;
    return false;
}

int32_t RecordResult(const std::string& text, int32_t user) {
    if (const int32_t bad = CheckLineStamp(text)) return bad;
    AppendLog(WorkDoneFileName, LocalTimeText() + Format(", %d: %s\n", user, text.c_str()));
    // A found identity, a line of another kind or form, a type without a
    // work file, a range that is not the sender's: kept in the logs only,
    // and answered OK, so that it never holds up the client's next lines.
    const std::optional<DoneLine> done = DoneLineOf(text);
    if (!done) return 0;
    const WorkRow& row = ServerSide.workRows[static_cast<size_t>(done->row)];
    // Only the positions that the file has count, and at most MaxDoneSpan
    // of them: a block that names billions costs no more than that.
    const int64_t last = std::min({done->last, static_cast<int64_t>(row.count) - 1, done->first + MaxDoneSpan - 1});
    int marked = 0;
    for (int64_t i = done->first; i <= last; ++i)
        if (MarkOwnEntryDone(user, done->row, static_cast<int32_t>(i))) ++marked;
    if (marked == 0) return 0;
    if (auto record = FindUser(user)) {
        // The total stays at its largest value rather than wrapping.
        const int64_t total = static_cast<int64_t>(record->Seconds()) + std::min<int64_t>(done->seconds, INT32_MAX);
        record->SetSeconds(static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX)));
        SaveUser(user);
    }
    return 0;
}

void ExpireReservations() {
    const uint32_t now = PackedTimeNow();
    for (WorkRow& row : ServerSide.workRows) {
        bool changed = false;
        for (int32_t i = 0; i < row.count; ++i) {
            if (row.EntryUser(i) <= 0) continue;
            const uint32_t t = row.EntryTime(i);
            // Counted days: 31 to a month, so 12 x 31 to a year (with 365
            // a reservation of late December would count as dated ahead
            // of the first days of January, and be released at once).
            const int days = 372 * (PackedYear(now) - PackedYear(t)) + 31 * (PackedMonth(now) - PackedMonth(t)) +
                             (PackedDay(now) - PackedDay(t));
            if (days > 30 || days < 0) {
                row.SetEntry(i, t, 0);
                changed = true;
            }
        }
        if (changed) {
            RewriteRow(row);
            UpdateRowStats(row);
        }
    }
}

}  // namespace isopow::net
