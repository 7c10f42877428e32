#include "core/output.h"

#include <fcntl.h>
#include <unistd.h>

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
#include "platform/files.h"

namespace isopow {

std::atomic<int> OverwriteLastLine{0};

namespace {

char g_lines[OutputLineCount][OutputLineWidth];
std::mutex g_linesMutex;
std::mutex g_resultsMutex;
long long g_lastStampTime = 0;

constexpr int MaxChars = OutputLineWidth - 1;

// Text files are written with CR LF line ends.
std::string WithCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

void PrintText(const std::string& text) {
    if (ShuttingDown) return;
    std::lock_guard<std::mutex> lock(g_linesMutex);
    const bool overwrite = OverwriteLastLine.load() != 0;
    OutputUpdate update;
    update.overwrite = overwrite;
    char* line = overwrite ? g_lines[1] : g_lines[0];
    int pos = overwrite ? 0 : static_cast<int>(std::strlen(g_lines[0]));
    bool pending = false;  // characters written since the last line end
    for (char c : text) {
        if (c == '\n') {
            line[pos] = '\0';
            update.completed.emplace_back(line);
            if (!overwrite) {
                std::memmove(g_lines[1], g_lines[0], sizeof(g_lines[0]) * (OutputLineCount - 1));
                g_lines[0][0] = '\0';
                line = g_lines[0];
            }
            pos = 0;
            pending = false;
        } else if (pos < MaxChars) {
            line[pos++] = c;
            pending = true;
        }
    }
    if (!overwrite || pending) line[pos] = '\0';
    OverwriteLastLine = 0;
    if (Frontend* fe = CurrentFrontend(); fe && !update.completed.empty()) fe->OutputChanged(update);
}

void PrintAndLog(const std::string& text) {
    PrintText(text);
    AppendToResults(text);
}

void AppendToResults(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_resultsMutex);
    const int fd = ::open(ResultsFileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        PrintText("Error opening the results file.\n");
        return;
    }
    std::string data;
    const time_t now = std::time(nullptr);
    if (now - g_lastStampTime > 300) {
        g_lastStampTime = now;
        char stamp[32] = {};
        struct tm local;
        localtime_r(&now, &local);
        std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y", &local);
        data = "[" + std::string(stamp, 24) + "]\n";
    }
    data += text;
    platform::WriteAll(fd, WithCrLf(data));
    ::close(fd);
}

std::string ResultLine(const std::string& text) {
    std::string line = Format("%s S%d:%08X %s", text.c_str(), 3, Crc32(text), UserName.Get().c_str());
    const std::string mail = UserEmailAddr.Get();
    if (!mail.empty()) line += ", " + mail;
    if (line.size() > 8190) line.resize(8190);
    return line + "\n";
}

void ReportResult(const std::string& text) {
    const std::string line = ResultLine(text);
    PrintText(line);
    AppendToResults(line);
    if (DIALUP == 1 || DIALUP == 2) QueueForSending(line);
}

void SetStatusTitle(const std::string& text) {
    Frontend* fe = CurrentFrontend();
    if (ShuttingDown || !fe) return;
    std::string title = "Isopow - " + text;
    if (title.size() > 255) title.resize(255);
    UpdateTrayIcon(1, title);
    fe->TitleChanged(title);
}

void UpdateTrayIcon(int action, const std::string& tip) {
    Frontend* fe = CurrentFrontend();
    if (TrayIcon == 0 || !fe) return;
    if (ShuttingDown && action != 2) return;
    fe->TrayChanged(action, AnyThreadActive() == 1, tip.substr(0, 63));
}

std::string OutputLine(int i) {
    if (i < 0 || i >= OutputLineCount) return {};
    std::lock_guard<std::mutex> lock(g_linesMutex);
    return g_lines[i];
}

void ResetOutput() {
    {
        std::lock_guard<std::mutex> lock(g_linesMutex);
        std::memset(g_lines, 0, sizeof g_lines);
    }
    OverwriteLastLine = 0;
    std::lock_guard<std::mutex> lock(g_resultsMutex);
    g_lastStampTime = 0;
}

void SetLastStampTimeForTest(long long seconds) {
    std::lock_guard<std::mutex> lock(g_resultsMutex);
    g_lastStampTime = seconds;
}

}  // namespace isopow
