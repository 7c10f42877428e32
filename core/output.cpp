#include "core/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/compute.h"
#include "core/crc32.h"
#include "core/format.h"
#include "core/frontend.h"
#include "core/linefile.h"
#include "core/settings.h"
#include "core/state.h"
#include "platform/appendfile.h"
#include "platform/files.h"

namespace isopow {

std::atomic<int> OverwriteLastLine{0};

namespace {

// A ring: line i of the store is g_lines[(g_first + i) % OutputLineCount],
// so that a completed line moves no other.
char g_lines[OutputLineCount][OutputLineWidth];
int g_first = 0;
std::mutex g_linesMutex;
// Held from a print's change of the store until the front-end has been told;
// a front-end that prints from its callback comes back in.
std::recursive_mutex g_notifyMutex;
std::mutex g_resultsMutex;
// Under g_resultsMutex: the results file of the living ResultsKeptOpen.
platform::KeptAppendFile g_keptResults(ResultsFileName);
int g_keepers = 0;
// Seconds of the last stamp that reached the file; 0 makes the next write stamp again.
long long g_lastStampTime = 0;
std::atomic<time_t (*)()> g_resultsClock{nullptr};

constexpr int MaxChars = OutputLineWidth - 1;

}  // namespace

namespace {

// Under g_linesMutex.
char* StoreLine(int i) { return g_lines[(g_first + i) % OutputLineCount]; }

void Print(const std::string& text) {
    // The front-end hears of the lines in the order they entered the store,
    // but not under the store's lock: it may read the lines meanwhile.
    std::lock_guard<std::recursive_mutex> notifying(g_notifyMutex);
    std::unique_lock<std::mutex> lock(g_linesMutex);
    const bool overwrite = OverwriteLastLine.load() != 0;
    OutputUpdate update;
    update.overwrite = overwrite;
    char* line = overwrite ? StoreLine(1) : StoreLine(0);
    int pos = overwrite ? 0 : static_cast<int>(std::strlen(line));
    bool pending = false;  // characters written since the last line end
    for (char c : text) {
        if (c == '\n') {
            line[pos] = '\0';
            update.completed.emplace_back(line);
            if (!overwrite) {
                g_first = (g_first + OutputLineCount - 1) % OutputLineCount;
                line = StoreLine(0);
                line[0] = '\0';
            }
            pos = 0;
            pending = false;
        } else if (pos < MaxChars) {
            // Characters past the width are dropped until the next line feed; they do not run on
            // into another line.
            line[pos++] = c;
            pending = true;
        }
    }
    if (!overwrite || pending) line[pos] = '\0';
    OverwriteLastLine = 0;
    lock.unlock();
    if (Frontend* fe = CurrentFrontend(); fe && !update.completed.empty()) fe->OutputChanged(update);
}

}  // namespace

void PrintText(const std::string& text) {
    if (!ShuttingDown) Print(text);
}

// Unlike PrintText this also prints during shutdown, so that recorded text still shows.
void PrintRecordedText(const std::string& text) { Print(text); }

void PrintAndLog(const std::string& text) {
    PrintRecordedText(text);
    AppendToResults(text);
}

bool RecordLine(const std::string& text) {
    PrintRecordedText(text);
    if (AppendToResults(text)) return true;
    LatchRecordFailure();
    return false;
}

// Failures are told with PrintText, because PrintAndLog would come back here and wait for
// g_resultsMutex, which this thread already holds.
bool AppendToResults(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_resultsMutex);
    std::string data;
    time_t (*clock)() = g_resultsClock.load();
    const time_t now = clock ? clock() : std::time(nullptr);
    // Strictly more than 300 seconds: after a stamp at 1000, a write at 1300 gets none and one at
    // 1301 does.
    const bool stamp = now - g_lastStampTime > 300;
    if (stamp) {
        struct tm local;
        localtime_r(&now, &local);
        data = '[';
        data += StampDate(local);
        data += "]\n";
    }
    data += text;
    // Stamp and text go out in one append, so a stamp is not written apart from the text it
    // belongs to.
    const std::string bytes = WithCrLf(data);
    switch (g_keepers > 0 ? g_keptResults.Append(bytes) : platform::AppendWhole(ResultsFileName, bytes)) {
        case platform::AppendResult::Written: break;
        case platform::AppendResult::NotOpened: PrintText("Error opening the results file.\n"); return false;
        case platform::AppendResult::NotWritten: PrintText("Error writing the results file.\n"); return false;
    }
    // Set only after a successful write; otherwise a stamp that never reached the file would
    // suppress the next one.
    if (stamp) g_lastStampTime = now;
    return true;
}

ResultsKeptOpen::ResultsKeptOpen() {
    std::lock_guard<std::mutex> lock(g_resultsMutex);
    ++g_keepers;
}

ResultsKeptOpen::~ResultsKeptOpen() {
    std::lock_guard<std::mutex> lock(g_resultsMutex);
    // Keepers may overlap, so only the last one to go closes the file.
    if (--g_keepers == 0) g_keptResults.Close();
}

bool ResultsFileHeld() {
    std::lock_guard<std::mutex> lock(g_resultsMutex);
    return g_keptResults.IsOpen();
}

std::string StampDate(const struct tm& t) {
    // The C library's English names, whatever the locale.
    static constexpr const char* Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* day = t.tm_wday >= 0 && t.tm_wday < 7 ? Days[t.tm_wday] : "???";
    const char* month = t.tm_mon >= 0 && t.tm_mon < 12 ? Months[t.tm_mon] : "???";
    return Format("%s %s %2d %02d:%02d:%02d %d", day, month, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  1900 + t.tm_year);
}

std::string ResultLine(const std::string& text) {
    // The checksum covers `text` alone, not the user name and mail address that follow it.
    std::string line = Format("%s S%d:%08X %s", text.c_str(), 3, Crc32(text), UserName.Get().c_str());
    const std::string mail = UserEmailAddr.Get();
    if (!mail.empty()) line += ", " + mail;
    // Cut before the line feed is added, so even the longest line, 8191 characters with it, still
    // ends in one.
    if (line.size() > 8190) line.resize(8190);
    return line + "\n";
}

bool ReportResult(const std::string& text) {
    const std::string line = ResultLine(text);
    PrintRecordedText(line);
    bool recorded = AppendToResults(line);
    // QueueForSending stands on the left so that it runs even when the results file failed. With
    // the operands swapped, the result would then not be queued either.
    if (DIALUP == 1 || DIALUP == 2) recorded = QueueForSending(line) && recorded;
    if (!recorded) LatchRecordFailure();
    return recorded;
}

void SetStatusTitle(const std::string& text) {
    Frontend* fe = CurrentFrontend();
    if (ShuttingDown || !fe) return;
    std::string title = "Isopow - " + text;
    if (title.size() > 255) title.resize(255);
    UpdateTrayIcon(TrayModify, title);
    fe->TitleChanged(title);
}

void UpdateTrayIcon(int action, const std::string& tip) {
    Frontend* fe = CurrentFrontend();
    if (TrayIcon == 0 || !fe) return;
    // During shutdown only the removal of the icon still gets through.
    if (ShuttingDown && action != TrayDelete) return;
    fe->TrayChanged(action, AnyThreadActive() == 1, tip.substr(0, 63));
}

std::string OutputLine(int i) {
    if (i < 0 || i >= OutputLineCount) return {};
    std::lock_guard<std::mutex> lock(g_linesMutex);
    return StoreLine(i);
}

// The two mutexes are taken one after the other, never nested. A results file that is kept open
// stays open.
void ResetOutput() {
    {
        std::lock_guard<std::mutex> lock(g_linesMutex);
        std::memset(g_lines, 0, sizeof g_lines);
        g_first = 0;
    }
    OverwriteLastLine = 0;
    std::lock_guard<std::mutex> lock(g_resultsMutex);
    g_lastStampTime = 0;
    g_resultsClock = nullptr;
}

void SetLastStampTimeForTest(long long seconds) {
    std::lock_guard<std::mutex> lock(g_resultsMutex);
    g_lastStampTime = seconds;
}

// Null goes back to the system's time.
void SetResultsClockForTest(time_t (*clock)()) { g_resultsClock = clock; }

}  // namespace isopow
