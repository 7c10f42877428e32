#pragma once
// The IsopowNet client: a thread that keeps the work queue supplied with
// Resta ranges from the work server and delivers the outbox, one dialogue
// of text lines per contact.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace isopow::net {

// Where the client sets aside results that the server refused for good (CR
// LF lines, only ever appended).
inline constexpr const char* RefusedFileName = "REFUSED.TXT";

// A contact is due; set by ConnectionDue and by the user, cleared by the
// client thread after a finished attempt.
extern std::atomic<int> ConnectRequested;
// PackedTime of the last finished attempt (the setting LastConnection).
extern std::atomic<uint32_t> LastContact;

// Starts the client thread unless it runs.
void StartClient();
// Evaluates the schedule; may set ConnectRequested.
void ConnectionDue();
// Reads LastConnection into LastContact.
void LoadLastConnection();
// LastContact = now, stored as LastConnection ("%08x").
void RecordConnection();
// The dialogue on a connected non-blocking socket: 0 or an error code.
int32_t ClientDialogue(int socket);
// A contact now, as the Enter IsopowNet dialog asks: the answer for the
// user. Starts the client thread when needed.
std::string RequestContact();

// How the last attempt ended, for the schedule.
enum class Outcome {
    NoDialogue,  // no connection was made (connect or socket option failed)
    Clean,       // the dialogue reached END (or the program is closing)
    NoWork,      // the server had no work for a GETWORK=
    Failed,      // the dialogue ended with any other error
};
Outcome LastOutcome();

// The schedule's tick; tests shorten it (and set the clock with
// SetPackedClock).
struct ClientTiming {
    std::chrono::milliseconds tick{100};
    int ticksPerCycle = 600;  // one minute
    int pauseTicks = 1200;    // two minutes
};
void SetClientTiming(const ClientTiming& timing);
// Ticks left of the pause after an attempt that reached no server, and of
// the pause in asking for work after a dialogue that brought none.
int PauseTicksLeft();
int WorkPauseTicksLeft();
// Forgets the pauses (tests).
void ResetClientSchedule();

}  // namespace isopow::net
