#include "net/client.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "core/compute.h"
#include "core/contact.h"
#include "core/format.h"
#include "core/linefile.h"
#include "core/output.h"
#include "core/password.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/workqueue.h"
#include "net/connection.h"
#include "net/errors.h"
#include "net/linereader.h"
#include "net/packedtime.h"
#include "net/stamp.h"
#include "net/text.h"
#include "platform/files.h"
#include "platform/secret.h"

namespace isopow::net {

std::atomic<int> ConnectRequested{0};
std::atomic<uint32_t> LastContact{0};

namespace {

std::mutex g_timingMutex;
ClientTiming g_timing;
std::atomic<bool> g_running{false};
std::atomic<int> g_pause{0}, g_workPause{0};
std::atomic<Outcome> g_outcome{Outcome::NoDialogue};

ClientTiming Timing() {
    std::lock_guard<std::mutex> lock(g_timingMutex);
    return g_timing;
}

// True when the line is the two letters OK and nothing else.
bool IsOk(const std::string& line) { return line == "OK"; }

// The user number in "ID=...": decimal digits and nothing else, from 1 to
// INT32_MAX; none for anything else.
std::optional<int32_t> AssignedId(const std::string& line) {
    if (line.size() <= 3) return std::nullopt;
    int64_t value = 0;
    for (size_t i = 3; i < line.size(); ++i) {
        if (line[i] < '0' || line[i] > '9') return std::nullopt;
        value = value * 10 + (line[i] - '0');
        if (value > INT32_MAX) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<int32_t>(value);
}

// A reply of the server as the output window and SOLUTION.TXT show it:
// printable ASCII only (anything else as "?"), at most ReplyShownChars
// characters.
constexpr size_t ReplyShownChars = 200;
std::string Shown(const std::string& reply) {
    std::string text;
    for (const char c : reply.substr(0, ReplyShownChars)) text += c >= ' ' && c <= '~' ? c : '?';
    if (reply.size() > ReplyShownChars) text += "...";
    return text;
}

// The code of an "Err=<code> (<text>)" reply to a RESULT= line when it
// refuses the line itself, which no later contact would change: its stamp,
// its kind or form (as older servers refuse what they cannot place), its
// length. None for any other reply: a timeout, the server's own trouble or
// limits pass.
std::optional<int32_t> RefusedForGood(const std::string& reply) {
    if (!BeginsWith(reply, "Err=-")) return std::nullopt;
    int64_t value = 0;
    size_t i = 5;
    for (; i < reply.size() && i < 10 && reply[i] >= '0' && reply[i] <= '9'; ++i) value = value * 10 + (reply[i] - '0');
    if (i == 5 || (i < reply.size() && reply[i] != ' ')) return std::nullopt;
    switch (const auto code = static_cast<int32_t>(-value)) {
        case ErrNoChecksum:
        case ErrBadVersion:
        case ErrBadChecksum:
        case ErrUnknownWork:
        case ErrBadResult:
        case ErrLineTooLong: return code;
        default: return std::nullopt;
    }
}

// True when the outbox holds the empty password among its old ones.
bool EmptyOldPasswordQueued() {
    for (size_t i = 0;; ++i) {
        const std::optional<std::string> old = GetOldPassword(i);
        if (!old) return false;
        if (old->empty()) return true;
    }
}

// A client without a password makes one before it meets the server, since
// a user without one could be taken over by anyone who names its number;
// the user may read it, or change it, in User Information. Only a password
// that can be kept enciphered is made: one the next run did not know would
// lock the user out. A user made earlier without a password first presents
// the empty one (an old password in the outbox), so that the server takes
// the new one as a change of password.
void EnsurePassword() {
    if (!Password.Get().empty()) return;
    // A stored password that cannot be read now waits for its key.
    if (!GetSetting(Password.Key(), Password.MaxChars() + 1).empty()) return;
    if (!platform::SecretKeyProblem().empty()) return;
    if (GetSettingInt("UserID", 0) != 0 && !EmptyOldPasswordQueued() && !QueueOldPassword("")) return;
    const std::string fresh = RandomPassword();
    StorePassword(fresh);
    const std::string stored = GetSetting(Password.Key(), Password.MaxChars() + 1);
    if (!platform::IsEnciphered(stored) || platform::Decipher(stored) != fresh) {
        Password.Set("");
        PrintText("No password could be made for IsopowNet: ISOPOW.INI did not keep it.\n");
        return;
    }
    PrintText("A password for IsopowNet was made and stored; User Information shows it.\n");
}

// A line of the form the server hands out: "RESTA=t,s,s+1,0".
bool IsServerRange(const std::string& line) {
    int t, s, e, d, used = 0;
    if (std::sscanf(line.c_str(), "RESTA=%d,%d,%d,%d%n", &t, &s, &e, &d, &used) != 4) return false;
    return static_cast<size_t>(used) == line.size() && d == 0 && s >= 0 && e == s + 1 &&
           line == Format("RESTA=%d,%d,%d,0", t, s, e);
}

// One contact's dialogue.
// What the dialogue waits for: the reply to the line it sent last.
enum class Awaiting {
    Identifying,  // ID=: a user number, or OK
    Password,     // PASS=
    Info,         // INFO=
    Name,         // USER=
    Mail,         // MAIL=
    Team,         // TEAM=
    Result,       // RESULT=
    Work,         // GETWORK=
    Confirm,      // CONFIRM=
};

class Dialogue {
public:
    explicit Dialogue(int socket) : socket_(socket), reader_(Side::Client) {}

    int32_t Run() {
        reader_.Begin();
        EnsurePassword();
        Send(Format("ID=%d\n", GetSettingInt("UserID", 0)));
        state_ = Awaiting::Identifying;
        for (;;) {
            if (ShuttingDown) return Finish(0);
            ReadResult got = NextLine(reader_, socket_);
            if (got.kind == ReadResult::Stop) return Finish(0);
            if (got.kind == ReadResult::Error) return Finish(got.code);
            if (std::optional<int32_t> end = Handle(got.text)) return Finish(*end);
        }
    }

private:
    void Send(const std::string& line) { SendLine(socket_, line); }

    int32_t Finish(int32_t code) {
        if (code == 0)
            g_outcome = Outcome::Clean;
        else if (state_ == Awaiting::Work && code == ErrUnknownCommand7)
            g_outcome = Outcome::NoWork;
        else
            g_outcome = Outcome::Failed;
        return code;
    }

    int32_t Fail(int32_t code, const std::string& first, const std::string& second = {}) {
        if (!first.empty()) PrintAndLog(first);
        if (!second.empty()) PrintAndLog(second);
        return code;
    }

    // The password check value: the oldest password still to be passed on
    // (after the one the server has just accepted), else the current one.
    // A user made in this dialogue has no older password on the server.
    void SendPassword() {
        std::optional<std::string> old;
        if (!createdHere_) old = GetOldPassword(oldAccepted_ ? 1 : 0);
        fromOldPassword_ = old.has_value();
        const std::string password = old ? *old : Password.Get();
        Send(Format("PASS=%08x\n", PasswordCheckValue(password)));
        state_ = Awaiting::Password;
    }

    // Acts on one reply; a value ends the dialogue with that code.
    std::optional<int32_t> Handle(const std::string& reply) {
        switch (state_) {
            case Awaiting::Identifying:
                if (BeginsWith(reply, "ID=")) {
                    const std::optional<int32_t> id = AssignedId(reply);
                    if (!id || createdHere_) break;
                    // Kept once the server has seen it come back: the
                    // server makes the user only then.
                    assigned_ = *id;
                    createdHere_ = true;
                    Send(Format("ID=%d\n", *id));
                    return std::nullopt;
                }
                if (IsOk(reply)) {
                    if (createdHere_) {
                        StoreSettingInt(UserID, "UserID", assigned_);
                        // Until the server has taken the password, the new
                        // user has none there: a contact that breaks off
                        // before presents the empty one first next time.
                        if (!Password.Get().empty() && !EmptyOldPasswordQueued()) QueueOldPassword("");
                    }
                    SendPassword();
                    return std::nullopt;
                }
                break;
            case Awaiting::Password:
                if (!IsOk(reply))
                    return Fail(ErrUnknownCommand2, "Wrong password: unauthorized access\n",
                                "Server said: " + Shown(reply) + "\n");
                if (createdHere_) {
                    // The server has the password: older ones are of no use.
                    while (GetOldPassword()) RemoveOldPassword();
                } else {
                    // The server has taken this value in place of the old
                    // password accepted before it: that one can go.
                    if (oldAccepted_) RemoveOldPassword();
                    oldAccepted_ = false;
                    if (fromOldPassword_) {
                        oldAccepted_ = true;
                        SendPassword();
                        return std::nullopt;
                    }
                }
                Send(
                    Format("INFO=%d,%d,%d,%d,%d\n", 1, CpuType.load(), CpuSpeed.load(), CpuNumber.load(), Cpus.load()));
                state_ = Awaiting::Info;
                return std::nullopt;
            case Awaiting::Info:
                if (!IsOk(reply)) return Fail(ErrUnknownCommand11, "Bad informations\n");
                Send("USER=" + UserName.Get() + "\n");
                state_ = Awaiting::Name;
                return std::nullopt;
            case Awaiting::Name:
                if (!IsOk(reply)) return ErrUnknownCommand3;
                Send("MAIL=" + UserEmailAddr.Get() + "\n");
                state_ = Awaiting::Mail;
                return std::nullopt;
            case Awaiting::Mail:
                if (!IsOk(reply)) return ErrUnknownCommand4;
                Send("TEAM=" + TeamName.Get() + "\n");
                state_ = Awaiting::Team;
                return std::nullopt;
            case Awaiting::Team:
                if (!IsOk(reply)) return ErrUnknownCommand5;
                return NextRequest();
            case Awaiting::Result:
                if (IsOk(reply)) {
                    RemoveFirstPendingResult();
                    return NextRequest();
                }
                if (RefusedForGood(reply) && SetAside(reply)) return 0;
                return Fail(ErrUnknownCommand6, "Cannot send line to the server\n",
                            Format("Please contact %s\n", ContactAddress));
            case Awaiting::Work:
                if (BeginsWith(reply, "RESTA=")) {
                    if (const int32_t bad = CheckLineStamp(reply)) return bad;
                    // A line that the queue would not take: ask for no more
                    // in this contact (each answer reserves a range).
                    if (!AddWorkItem(reply.substr(0, reply.find(' ')))) workRefused_ = true;
                    return NextRequest();
                }
                return Fail(ErrUnknownCommand7, "Internal Error E " + Shown(reply) + "\n");
            case Awaiting::Confirm:
                if (IsOk(reply)) {
                    ++confirmIndex_;
                    return NextRequest();
                }
                if (BeginsWith(reply, "REMOVE=")) {
                    // The server took the range back. The line is found by
                    // its text: if the computation thread changed the queue
                    // meanwhile, no other line is removed in its place.
                    if (!RemoveWorkLineIfSame(confirmIndex_, confirming_)) ++confirmIndex_;
                    return NextRequest();
                }
                return Fail(ErrUnknownCommand8, "Internal Error B " + Shown(reply) + "\n");
        }
        // Waiting for the identification: neither a user number nor OK.
        return Fail(ErrUnknownCommand1, Format("Wrong identification, please send an email to %s\n", ContactAddress),
                    "Internal Error D " + Shown(reply) + "\n");
    }

    // A result the server refused for good leaves the outbox for
    // REFUSED.TXT, so that it holds up neither the results after it nor
    // the work: true once it is there. The server has ended the dialogue;
    // the next contact goes on.
    bool SetAside(const std::string& reply) {
        if (platform::AppendWhole(RefusedFileName, WithCrLf(sending_ + "\n")) != platform::AppendResult::Written) {
            PrintAndLog(Format("The server refused a result (%s), and %s could not take it: it stays in LOG.TXT\n",
                               Shown(reply).c_str(), RefusedFileName));
            return false;
        }
        RemoveFirstPendingResult();
        PrintAndLog(Format("The server refused a result for good (%s): it is set aside in %s\n", Shown(reply).c_str(),
                           RefusedFileName));
        return true;
    }

    std::optional<int32_t> NextRequest() {
        if (std::optional<std::string> result = FirstPendingResult()) {
            sending_ = *result;
            Send("RESULT=" + *result + "\n");
            state_ = Awaiting::Result;
            return std::nullopt;
        }
        int count;
        std::optional<std::string> line;
        {
            LockHolder hold(WorkQueueLock);
            count = CountWorkItems();
            // Only a range the server may have handed out is confirmed: it
            // answers REMOVE= for any other line, and the user's own work
            // would be lost.
            while ((line = GetWorkLine(confirmIndex_)) && !IsServerRange(*line)) ++confirmIndex_;
        }
        const int32_t power = WorkPower;
        if (power >= 0 && count < Ranges && !workRefused_ && g_workPause == 0) {
            Send(Format("GETWORK=%d\n", power));
            state_ = Awaiting::Work;
            return std::nullopt;
        }
        if (line) {
            confirming_ = *line;
            Send(StampLine("CONFIRM=" + *line));
            state_ = Awaiting::Confirm;
            return std::nullopt;
        }
        Send("END\n");
        return 0;
    }

    int socket_;
    LineReader reader_;
    Awaiting state_ = Awaiting::Identifying;
    int confirmIndex_ = 0;
    bool fromOldPassword_ = false;
    // The server accepted the oldest old password in this dialogue; it
    // leaves the outbox once the server has taken the next value.
    bool oldAccepted_ = false;
    // The server gave the user its number in this dialogue.
    bool createdHere_ = false;
    int32_t assigned_ = 0;
    bool workRefused_ = false;
    std::string confirming_;
    std::string sending_;  // the result line sent last
};

// One attempt to make contact, and what it means for the schedule.
void Attempt(const ClientTiming& timing) {
    // Cleared before the attempt: a request made while it runs (the
    // user's, a result queued) stays for the next one.
    ConnectRequested = 0;
    g_outcome = Outcome::NoDialogue;
    if (ConnectToServer() != 0) {
        ConnectRequested = 1;
        g_pause = timing.pauseTicks;
        return;
    }
    RecordConnection();
    switch (LastOutcome()) {
        case Outcome::Clean: break;
        // No work: results still go out at once, but the server is not
        // asked for work again before the pause is over.
        case Outcome::NoWork: g_workPause = timing.pauseTicks; break;
        // A server that cannot be reached or talked to is not called again
        // at once.
        case Outcome::NoDialogue:
        case Outcome::Failed: g_pause = timing.pauseTicks; break;
    }
    ConnectionDue();
}

void ClientThread() {
    Computation.clientActive = 1;
    ApplyThreadPriority();
    ConnectionDue();
    for (;;) {
        const ClientTiming timing = Timing();
        for (int tick = 0; tick < timing.ticksPerCycle; ++tick) {
            std::this_thread::sleep_for(timing.tick);
            if (g_workPause > 0) --g_workPause;
            if (ConnectRequested) {
                if (g_pause > 0)
                    --g_pause;
                else
                    Attempt(timing);
            }
            if (ShuttingDown) {
                Computation.clientActive = 0;
                g_running = false;
                return;
            }
        }
        if (!ConnectRequested) ConnectionDue();
    }
}

}  // namespace

Outcome LastOutcome() { return g_outcome.load(); }

void SetClientTiming(const ClientTiming& timing) {
    std::lock_guard<std::mutex> lock(g_timingMutex);
    g_timing = timing;
}

int PauseTicksLeft() { return g_pause.load(); }
int WorkPauseTicksLeft() { return g_workPause.load(); }

void ResetClientSchedule() {
    g_pause = 0;
    g_workPause = 0;
    ConnectRequested = 0;
    g_outcome = Outcome::NoDialogue;
}

void StartClient() {
    bool expected = false;
    if (!g_running.compare_exchange_strong(expected, true)) return;
    LoadLastConnection();
    // The thread ends by itself once ShuttingDown is set; shutdown waits for
    // Computation.clientActive.
    Computation.clientActive = 1;
    std::thread(ClientThread).detach();
}

void ConnectionDue() {
    const int32_t power = WorkPower;
    if (power < 0) return;
    // A short queue makes a contact due; while the server is not asked for
    // work, only a result waiting in the outbox does.
    if (CountWorkItems() < Ranges / 2 && (g_workPause == 0 || FirstPendingResult())) ConnectRequested = 1;
    const uint32_t now = PackedTimeNow();
    const uint32_t last = LastContact;
    const int hours = (PackedDay(now) - PackedDay(last)) * 24 + (PackedHour(now) - PackedHour(last));
    if (hours < 0 || hours >= 24) ConnectRequested = 1;
}

void LoadLastConnection() {
    const std::string text = GetSetting("LastConnection", 257);
    uint32_t value = 0;
    for (size_t i = 0; i < text.size() && i < 8; ++i) {
        const int digit = HexDigit(text[i]);
        if (digit >= 0) value = value << 4 | static_cast<uint32_t>(digit);
    }
    LastContact = value;
}

void RecordConnection() {
    LastContact = PackedTimeNow();
    SetSetting("LastConnection", Format("%08x", static_cast<unsigned>(LastContact.load())));
}

int32_t ClientDialogue(int socket) { return Dialogue(socket).Run(); }

std::string RequestContact() {
    if (DIALUP == 0)
        return "The connection mode is manual reservation (Dialup=0): no contact is made with the server.\n";
    ConnectRequested = 1;
    StartClient();
    return "A contact with the server is requested.\n";
}

}  // namespace isopow::net
