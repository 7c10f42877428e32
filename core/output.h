#pragma once
// The output lines, the results file SOLUTION.TXT and result reporting.
#include <atomic>
#include <ctime>
#include <string>

namespace isopow {

inline constexpr int OutputLineCount = 48;
inline constexpr int OutputLineWidth = 128;  // 127 characters and a terminator
inline constexpr const char* ResultsFileName = "SOLUTION.TXT";

// When set, the next PrintText writes over the newest completed line.
extern std::atomic<int> OverwriteLastLine;

// Appends text to the output lines ("\n" completes a line). Any thread.
// Nothing is shown while the program closes.
void PrintText(const std::string& text);
// PrintText for a line that SOLUTION.TXT holds too (a result, or what a
// search reports there): shown even while the program closes, so that every
// recorded line reaches the front-end.
void PrintRecordedText(const std::string& text);
// PrintRecordedText, then AppendToResults: for messages, whose loss costs
// nothing but the message.
void PrintAndLog(const std::string& text);
// PrintAndLog for a line that records a found identity (a collision, the
// ways of its sum, a verified identity): false when SOLUTION.TXT did not
// take it, and then, as for ReportResult, the record failure latch
// (core/compute.h) stops the computation with its work line where it was.
bool RecordLine(const std::string& text);
// Appends text to SOLUTION.TXT, after a date stamp line when the last one is
// more than 300 seconds old. The text is written whole or not at all; false
// (with a message line) when it could not be written.
bool AppendToResults(const std::string& text);
// While one lives, SOLUTION.TXT stays open between appends (the many lines
// of a computation), and it is closed when the last one ends. The appends
// are as without it: one write each, whole or not at all, to the file that
// the name gives at that moment (platform/appendfile.h).
class ResultsKeptOpen {
public:
    ResultsKeptOpen();
    ~ResultsKeptOpen();
    ResultsKeptOpen(const ResultsKeptOpen&) = delete;
    ResultsKeptOpen& operator=(const ResultsKeptOpen&) = delete;
};
// Whether SOLUTION.TXT is held open now (tests).
bool ResultsFileHeld();

// Stamps, prints, logs and (when the network takes part) queues a result.
// False when the line could not be recorded in SOLUTION.TXT or the outbox;
// then the record failure latch (core/compute.h) stops the computation.
bool ReportResult(const std::string& text);
// The 24 characters of a date stamp, "Fri Dec 18 20:50:52 2026", with the
// English day and month names whatever the locale.
std::string StampDate(const struct tm& time);
// The result line ReportResult builds for `text` (with its final "\n").
std::string ResultLine(const std::string& text);

// Title "Isopow - %s" and the same tray tip.
void SetStatusTitle(const std::string& text);
// action: a TrayAction (core/frontend.h): add, modify or delete.
void UpdateTrayIcon(int action, const std::string& tip);

// Line i of the store (0 = the line being composed, 1 = newest completed).
std::string OutputLine(int i);
// Clears the store and the stamp clock (start of a run; tests).
void ResetOutput();

// The date stamp clock: seconds of the last stamp written, and the clock
// that tells the time of an append (nullptr: the system's).
void SetLastStampTimeForTest(long long seconds);
void SetResultsClockForTest(time_t (*clock)());

}  // namespace isopow
