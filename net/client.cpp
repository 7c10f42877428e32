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
#include "core/settings.h"
#include "core/state.h"
#include "core/workqueue.h"
#include "net/connection.h"
#include "net/errors.h"
#include "net/linereader.h"
#include "net/packedtime.h"
#include "net/stamp.h"
#include "net/text.h"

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

// The user number in "ID=...": its decimal digits, wrapping as a 32-bit
// number would.
int32_t AssignedId(const std::string& line) {
    uint32_t value = 0;
    for (size_t i = 3; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        value = value * 10u + static_cast<uint32_t>(line[i] - '0');
    return static_cast<int32_t>(value);
}

// A line of the form the server hands out: "RESTA=t,s,s+1,0".
bool IsServerRange(const std::string& line) {
    int t, s, e, d, used = 0;
    if (std::sscanf(line.c_str(), "RESTA=%d,%d,%d,%d%n", &t, &s, &e, &d, &used) != 4) return false;
    return static_cast<size_t>(used) == line.size() && d == 0 && s >= 0 && e == s + 1 &&
           line == Format("RESTA=%d,%d,%d,0", t, s, e);
}

// One contact's dialogue.
class Dialogue {
public:
    explicit Dialogue(int socket) : socket_(socket), reader_(Side::Client) {}

    int32_t Run() {
        reader_.Begin();
        Send(Format("ID=%d\n", GetSettingInt("UserID", 0)));
        state_ = 0;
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
        if (code == 0) g_outcome = Outcome::Clean;
        else if (state_ == 7 && code == ErrUnknownCommand7) g_outcome = Outcome::NoWork;
        else g_outcome = Outcome::Failed;
        return code;
    }

    int32_t Fail(int32_t code, const std::string& first, const std::string& second = {}) {
        if (!first.empty()) PrintAndLog(first);
        if (!second.empty()) PrintAndLog(second);
        return code;
    }

    // The password check value: the oldest password still to be passed on,
    // else the current one.
    void SendPassword() {
        std::optional<std::string> old = GetOldPassword();
        fromOldPassword_ = old.has_value();
        const std::string password = old ? *old : Password.Get();
        Send(Format("PASS=%08x\n", PasswordCheckValue(password)));
        state_ = 1;
    }

    // Acts on one reply; a value ends the dialogue with that code.
    std::optional<int32_t> Handle(const std::string& reply) {
        switch (state_) {
            case 0:
                if (BeginsWith(reply, "ID=")) {
                    const int32_t id = AssignedId(reply);
                    StoreSettingInt(UserID, "UserID", id);
                    Send(Format("ID=%d\n", id));
                    return std::nullopt;
                }
                if (IsOk(reply)) {
                    SendPassword();
                    return std::nullopt;
                }
                return Fail(ErrUnknownCommand1,
                            Format("Wrong identification, please send an email to %s\n", ContactAddress),
                            Format("Internal Error D %s\n", reply.c_str()));
            case 1:
                if (!IsOk(reply)) return Fail(ErrUnknownCommand2, "Wrong password: unauthorized access\n", reply);
                if (fromOldPassword_) {
                    RemoveOldPassword();
                    SendPassword();
                    return std::nullopt;
                }
                Send(Format("INFO=%d,%d,%d,%d,%d\n", 1, CpuType.load(), CpuSpeed.load(), CpuNumber.load(),
                            Cpus.load()));
                state_ = 2;
                return std::nullopt;
            case 2:
                if (!IsOk(reply)) return Fail(ErrUnknownCommand11, "Bad informations\n");
                Send("USER=" + UserName.Get() + "\n");
                state_ = 3;
                return std::nullopt;
            case 3:
                if (!IsOk(reply)) return ErrUnknownCommand3;
                Send("MAIL=" + UserEmailAddr.Get() + "\n");
                state_ = 4;
                return std::nullopt;
            case 4:
                if (!IsOk(reply)) return ErrUnknownCommand4;
                Send("TEAM=" + TeamName.Get() + "\n");
                state_ = 5;
                return std::nullopt;
            case 5:
                if (!IsOk(reply)) return ErrUnknownCommand5;
                return NextRequest();
            case 6:
                if (!IsOk(reply))
                    return Fail(ErrUnknownCommand6, "Cannot send line to the server\n",
                                Format("Please contact %s\n", ContactAddress));
                RemoveFirstPendingResult();
                return NextRequest();
            case 7:
                if (BeginsWith(reply, "RESTA=")) {
                    if (const int32_t bad = CheckLineStamp(reply)) return bad;
                    // A line that the queue would not take: ask for no more
                    // in this contact (each answer reserves a range).
                    if (!AddWorkItem(reply.substr(0, reply.find(' ')))) workRefused_ = true;
                    return NextRequest();
                }
                return Fail(ErrUnknownCommand7, Format("Internal Error E %s\n", reply.c_str()));
            case 8:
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
                return Fail(ErrUnknownCommand8, Format("Internal Error B %s\n", reply.c_str()));
            default:
                return Fail(ErrUnknownCommand9, Format("Internal Error C %s\n", reply.c_str()));
        }
    }

    std::optional<int32_t> NextRequest() {
        if (std::optional<std::string> result = FirstPendingResult()) {
            Send("RESULT=" + *result + "\n");
            state_ = 6;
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
            state_ = 7;
            return std::nullopt;
        }
        if (line) {
            confirming_ = *line;
            Send(StampLine("CONFIRM=" + *line));
            state_ = 8;
            return std::nullopt;
        }
        Send("END\n");
        return 0;
    }

    int socket_;
    LineReader reader_;
    int state_ = 0;
    int confirmIndex_ = 0;
    bool fromOldPassword_ = false;
    bool workRefused_ = false;
    std::string confirming_;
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
    ClientActive = 1;
    ApplyThreadPriority();
    ConnectionDue();
    for (;;) {
        const ClientTiming timing = Timing();
        for (int tick = 0; tick < timing.ticksPerCycle; ++tick) {
            std::this_thread::sleep_for(timing.tick);
            if (g_workPause > 0) --g_workPause;
            if (ConnectRequested) {
                if (g_pause > 0) --g_pause;
                else Attempt(timing);
            }
            if (ShuttingDown) {
                ClientActive = 0;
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
    // ClientActive.
    ClientActive = 1;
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
