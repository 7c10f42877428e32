/*
 * Appends text to a file up to a byte limit, closes it with one last line, and prints notices of
 * reached bounds with repeats held back. NoticeBound can pass its line on to AppendErrorsLog,
 * which calls NoticeBound in turn when the log fills. The log and the notices have separate
 * mutexes, and neither is held while the other is taken.
 */
#include "net/boundedlog.h"

#include <sys/stat.h>

#include <array>
#include <ctime>

#include "core/format.h"
#include "core/output.h"
#include "net/serverrecords.h"
#include "platform/files.h"

namespace isopow::net {

namespace {

uint64_t FileSize(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

BoundedLog& ErrorsLog() {
    static BoundedLog log(ErrorsFileName, ErrorsLogLimit);
    return log;
}

struct NoticeState {
    // Needed beside `last`, whose default is the clock's epoch: a first notice within
    // NoticeInterval of it would be held back.
    bool said = false;
    std::chrono::steady_clock::time_point last{};
    uint64_t heldBack = 0;
};
std::mutex g_noticeMutex;
std::array<NoticeState, static_cast<size_t>(Bound::Count)> g_notices;

}  // namespace

// name_ is declared before fullLine_ and so is ready for it; the parameter has been moved from by
// then.
BoundedLog::BoundedLog(std::string name, uint64_t limit)
    : name_(std::move(name)),
      fullLine_(Format("%s has reached %llu bytes: no more lines are added to it\n", name_.c_str(),
                       static_cast<unsigned long long>(limit))),
      limit_(limit) {}

BoundedLog::Result BoundedLog::Append(const std::string& text, const std::string& fullPrefix) {
    const std::string disk = WithCrLf(text);
    const std::string fullDisk = WithCrLf(fullPrefix + fullLine_);
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t size = FileSize(name_);
    // Once closed, the log stays closed unless it was made shorter.
    if (full_ && size >= closedAt_) return Result::Refused;
    // Room is kept for the closing line, so that it fits when it comes.
    if (size + disk.size() + fullDisk.size() <= limit_) {
        full_ = false;
        platform::AppendWhole(name_, disk);
        return Result::Written;
    }
    // With a limit of 1000, 900 bytes on disk and a closing line of 60, a text of 40 is still
    // written; one of 41 is dropped and the file closes at 960.
    full_ = true;
    platform::AppendWhole(name_, fullDisk);
    closedAt_ = FileSize(name_);
    return Result::Filled;
}

std::string ErrorsLinePrefix(const std::string& peer, int32_t user) {
    return LocalNow() + " " + peer + (user >= 0 ? Format(" user %d: ", user) : std::string(" user -: "));
}

void AppendErrorsLog(const std::string& text) {
    // The false below keeps the notice out of the log that has just closed.
    if (ErrorsLog().Append(text, ErrorsLinePrefix("-", -1)) == BoundedLog::Result::Filled)
        NoticeBound(Bound::ErrorsFile,
                    Format("Server: ERRORS.LOG has reached %llu bytes and takes no more lines\n",
                           static_cast<unsigned long long>(ErrorsLogLimit)),
                    false);
}

void NoticeBound(Bound kind, const std::string& text, bool errorsLog, const std::string& peer, int32_t user) {
    const auto now = std::chrono::steady_clock::now();
    std::string line;
    {
        // The lock must end before the output: AppendErrorsLog may call NoticeBound again on this
        // thread, which would deadlock on a mutex still held.
        std::lock_guard<std::mutex> lock(g_noticeMutex);
        NoticeState& state = g_notices[static_cast<size_t>(kind)];
        if (state.said && now - state.last < NoticeInterval) {
            // `last` does not move here, so a steady stream still gets through: said at 0 s, held
            // back at 20 and 40 s, said at 60 s with 2 more.
            ++state.heldBack;
            return;
        }
        line = text;
        if (state.heldBack > 0) {
            // "...\n" -> "... (and 7 more like it since the last such line)\n"
            if (!line.empty() && line.back() == '\n') line.pop_back();
            line += Format(" (and %llu more like it since the last such line)\n",
                           static_cast<unsigned long long>(state.heldBack));
        }
        state = {true, now, 0};
    }
    PrintText(line);
    if (errorsLog) AppendErrorsLog(ErrorsLinePrefix(peer, user) + line);
}

void ResetBoundNotices() {
    std::lock_guard<std::mutex> lock(g_noticeMutex);
    g_notices = {};
}

}  // namespace isopow::net
