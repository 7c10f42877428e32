#pragma once
// The output lines, the results file SOLUTION.TXT and result reporting.
#include <atomic>
#include <string>

namespace isopow {

inline constexpr int OutputLineCount = 48;
inline constexpr int OutputLineWidth = 128;  // 127 characters and a terminator
inline constexpr const char* ResultsFileName = "SOLUTION.TXT";

// When set, the next PrintText writes over the newest completed line.
extern std::atomic<int> OverwriteLastLine;

// Appends text to the output lines ("\n" completes a line). Any thread.
void PrintText(const std::string& text);
// PrintText, then AppendToResults.
void PrintAndLog(const std::string& text);
// Appends text to SOLUTION.TXT, after a date stamp line when the last one is
// more than 300 seconds old.
void AppendToResults(const std::string& text);
// Stamps, prints, logs and (when the network takes part) queues a result.
void ReportResult(const std::string& text);
// The result line ReportResult builds for `text` (with its final "\n").
std::string ResultLine(const std::string& text);

// Title "Isopow - %s" and the same tray tip.
void SetStatusTitle(const std::string& text);
// action 0 add, 1 modify, 2 delete.
void UpdateTrayIcon(int action, const std::string& tip);

// Line i of the store (0 = the line being composed, 1 = newest completed).
std::string OutputLine(int i);
// Clears the store and the stamp clock (start of a run; tests).
void ResetOutput();

// The date stamp clock: seconds of the last stamp written.
void SetLastStampTimeForTest(long long seconds);

}  // namespace isopow
