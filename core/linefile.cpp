/*
 * Keeps text files as lists of lines in memory and rewrites the whole file when a change is
 * stored. GetLineFile gives each name a slot and loads it on first use; the slot's mutex covers
 * every access to its lines. Most edits go straight to RewriteLocked, while ReplaceDeferred
 * changes memory only, until FlushDeferred or another rewrite stores it. The outbox functions at
 * the end treat one file as two queues, password lines and results, and hold OutboxLock while they
 * change it.
 */
#include "core/linefile.h"

#include <array>
#include <cstring>
#include <thread>

#include "core/format.h"
#include "core/output.h"
#include "platform/files.h"
#include "platform/secret.h"

namespace isopow {

// Lock words for AcquireLock and ReleaseLock: 0 is free, 1 is held.
std::atomic<int32_t> WorkQueueLock{0};
std::atomic<int32_t> OutboxLock{0};

namespace {

// The array never moves its elements, so pointers from GetLineFile stay valid while the program
// runs.
std::array<LineFile, LineFileSlots> g_slots;
std::mutex g_slotsMutex;
std::atomic<void (*)()> g_connectionDue{nullptr};

constexpr const char* PasswordPrefix = "PASSWORD=";

// A line shorter than nine characters simply compares unequal.
bool IsPasswordLine(const std::string& line) { return line.compare(0, 9, PasswordPrefix) == 0; }

}  // namespace

LineLimits LineLimitsFor(const std::string& name) {
    // The outbox has no limit on line length or count, so a result is neither cut nor refused for
    // its size.
    if (name == OutboxFileName) return {std::string::npos, std::string::npos};
    return {};
}

// Copying through c_str ends the text at its first NUL; what is left is then cut to the length.
std::string FitLine(const std::string& text, size_t length) {
    std::string s(text.c_str());
    if (s.size() > length) s.resize(length);
    return s;
}

// Blank lines are dropped, so line indexes count only lines with text. A line over the limit
// becomes several: with a length of 4, "abcdef\n" gives "abcd" and "ef".
std::vector<std::string> SplitFileLines(const std::string& bytes, bool* overflow, LineLimits limits) {
    std::vector<std::string> lines;
    if (overflow) *overflow = false;
    size_t pos = 0;
    while (pos < bytes.size()) {
        // One read takes at most limits.length characters and ends after a
        // line feed.
        size_t len = 0;
        while (len < limits.length && pos + len < bytes.size()) {
            if (bytes[pos + len++] == '\n') break;
        }
        std::string piece(bytes.data() + pos, len);
        pos += len;
        // A NUL hides the rest of its piece, but pos has already moved past the whole piece.
        piece.resize(std::strlen(piece.c_str()));
        // The line feed goes first, which exposes the carriage return of a CR LF end to the next
        // test.
        if (!piece.empty() && piece.back() == '\n') piece.pop_back();
        if (!piece.empty() && piece.back() == '\r') piece.pop_back();
        if (piece.empty()) continue;
        // Tested only when another line with text turns up, so a file with exactly the allowed
        // number does not overflow.
        if (lines.size() == limits.lines) {
            if (overflow) *overflow = true;
            break;
        }
        lines.push_back(std::move(piece));
    }
    return lines;
}

// Searching, claiming and loading happen under one mutex, so two threads cannot claim two slots
// for the same name. The result is null when the name is new and every slot is taken.
LineFile* GetLineFile(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    for (auto& slot : g_slots) {
        if (!slot.name_.empty() && slot.name_ == name) return &slot;
    }
    for (auto& slot : g_slots) {
        if (slot.name_.empty()) {
            slot.name_ = name;
            slot.limits_ = LineLimitsFor(name);
            slot.Load();
            return &slot;
        }
    }
    return nullptr;
}

void FreeLineFiles() {
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    for (auto& slot : g_slots) {
        std::lock_guard<std::mutex> l(slot.mutex_);
        // Deferred changes exist only in memory, so they are written before the lists are emptied.
        if (slot.deferred_) slot.RewriteLocked();
        slot.ClearLocked();
    }
}

// Unlike FreeLineFiles, this discards deferred changes unwritten and gives up the names, so the
// next GetLineFile loads from disk.
void ResetLineFiles() {
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    for (auto& slot : g_slots) {
        std::lock_guard<std::mutex> l(slot.mutex_);
        slot.ClearLocked();
        slot.name_.clear();
        slot.lastWrite_ = {};
        slot.writes_ = 0;
    }
}

void LineFile::ClearLocked() {
    lines_.clear();
    written_.clear();
    deferred_ = false;
}

void LineFile::Load() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    const auto bytes = platform::ReadWholeFile(name_);
    if (!bytes) return;
    bool overflow = false;
    lines_ = SplitFileLines(*bytes, &overflow, limits_);
    if (overflow) PrintAndLog(Format("More than %zu lines in %s file\n", limits_.lines, name_.c_str()));
}

int LineFile::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(lines_.size());
}

std::optional<std::string> LineFile::Line(int i) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (i < 0 || i >= static_cast<int>(lines_.size())) return std::nullopt;
    return lines_[static_cast<size_t>(i)];
}

std::vector<std::string> LineFile::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

// The caller must hold mutex_. All of lines_ is written, so an immediate edit also stores any
// deferred text. On failure the deferred state stays as it was and a later flush can try again.
bool LineFile::RewriteLocked() {
    std::string content;
    for (const auto& line : lines_) {
        content += line;
        content += "\r\n";
    }
    if (!platform::WriteFileAtomically(name_, content)) return false;
    // Whatever was deferred is in the file now.
    deferred_ = false;
    written_.clear();
    lastWrite_ = std::chrono::steady_clock::now();
    ++writes_;
    return true;
}

// Changes memory only; true means the text is held, not that it is on disk.
bool LineFile::ReplaceDeferred(int i, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (i < 0 || i >= static_cast<int>(lines_.size())) return false;
    std::string line = FitLine(text, limits_.length);
    auto& target = lines_[static_cast<size_t>(i)];
    if (target == line) return true;
    if (!deferred_) {
        // The copy is made at the first deferral only, so it keeps matching the file. If the file
        // holds "a" and memory becomes "b" and then "c", written_ is still "a".
        written_ = lines_;
        deferred_ = true;
    }
    target = std::move(line);
    return true;
}

bool LineFile::FlushDeferred(std::chrono::milliseconds age, bool (*barred)()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!deferred_) return true;
    // When barred, the deferred changes are given up, whatever their age.
    if (barred && barred()) {
        // Memory holds what the file holds again.
        lines_ = std::move(written_);
        written_.clear();
        deferred_ = false;
        return true;
    }
    // The age counts from the last successful rewrite, not from the change: with an age of 5 s and
    // a rewrite 3 s ago, the change waits. Waiting also returns true.
    if (std::chrono::steady_clock::now() - lastWrite_ < age) return true;
    return RewriteLocked();
}

bool LineFile::HasDeferred() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deferred_;
}

uint64_t LineFile::Writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

bool LineFile::Append(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (lines_.size() < limits_.lines) {
            lines_.push_back(FitLine(text, limits_.length));
            if (RewriteLocked()) return true;
            lines_.pop_back();  // not on disk: not stored at all
            return false;
        }
    }
    PrintAndLog(Format("More than %zu lines in %s file\n", limits_.lines, name_.c_str()));
    return false;
}

bool LineFile::Replace(int i, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int count = static_cast<int>(lines_.size());
    if (i < 0 || i > count) return false;
    // An index equal to the count appends: with three lines, 3 adds a fourth and 4 is refused.
    if (i == count) {
        if (lines_.size() >= limits_.lines) return false;
        lines_.push_back(FitLine(text, limits_.length));
    } else {
        lines_[static_cast<size_t>(i)] = FitLine(text, limits_.length);
    }
    return RewriteLocked();
}

bool LineFile::Remove(int i) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (i < 0 || i >= static_cast<int>(lines_.size())) return false;
    // The lines behind move down by one, so indexes obtained earlier no longer fit them.
    lines_.erase(lines_.begin() + i);
    return RewriteLocked();
}

bool LineFile::RemoveFirst(const LinePredicate& match) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
        if (match(*it)) {
            lines_.erase(it);
            return RewriteLocked();
        }
    }
    return false;
}

// Returns a copy, since the lines may change once the mutex is released; the index is only good
// until then.
std::optional<std::pair<int, std::string>> LineFile::Find(const LinePredicate& match) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (match(lines_[i])) return std::make_pair(static_cast<int>(i), lines_[i]);
    }
    return std::nullopt;
}

// The first matching line decides: it is kept without a write if `unchanged` accepts it, otherwise
// replaced. Without a match the text is appended. Both predicates run under mutex_ and must not
// call back into this LineFile.
bool LineFile::Store(const LinePredicate& match, const std::string& text, const LinePredicate& unchanged) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& line : lines_) {
            if (match(line)) {
                if (unchanged(line)) return true;
                line = FitLine(text, limits_.length);
                return RewriteLocked();
            }
        }
        if (lines_.size() < limits_.lines) {
            lines_.push_back(FitLine(text, limits_.length));
            return RewriteLocked();
        }
    }
    PrintAndLog(Format("More than %zu lines in %s file\n", limits_.lines, name_.c_str()));
    return false;
}

void AcquireLock(std::atomic<int32_t>& word) {
    // exchange returns the old value, so 0 means the lock was free and is now ours. While it is
    // taken, the inner loop only reads and yields. A thread that already holds the word would wait
    // forever.
    while (word.exchange(1, std::memory_order_acquire) != 0) {
        while (word.load(std::memory_order_relaxed) != 0) std::this_thread::yield();
    }
}

void ReleaseLock(std::atomic<int32_t>& word) { word.store(0, std::memory_order_release); }

bool LineFileAppend(const std::string& name, const std::string& text) {
    LineFile* file = GetLineFile(name);
    return file != nullptr && file->Append(text);
}

void SetConnectionDueHandler(void (*handler)()) { g_connectionDue.store(handler); }

void RunConnectionDue() {
    if (auto handler = g_connectionDue.load()) handler();
}

bool QueueForSending(std::string text) {
    // One trailing line feed is removed because RewriteLocked adds the line end itself.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    LockHolder hold(OutboxLock);
    const bool stored = LineFileAppend(OutboxFileName, text);
    if (!stored) PrintText("Error writing the outbox file LOG.TXT.\n");
    // Runs even when storing failed, and while OutboxLock is still held, so the handler must not
    // take that lock on this thread.
    RunConnectionDue();
    return stored;
}

std::optional<std::string> FirstPendingResult() {
    auto found = GetLineFile(OutboxFileName)->Find([](const std::string& l) { return !IsPasswordLine(l); });
    if (!found) return std::nullopt;
    return found->second;
}

void RemoveFirstPendingResult() {
    LockHolder hold(OutboxLock);
    // Uses the same test as FirstPendingResult. New lines go to the end, so this removes the
    // result that was read there.
    GetLineFile(OutboxFileName)->RemoveFirst([](const std::string& l) { return !IsPasswordLine(l); });
}

// The old passwords are queued enciphered; earlier versions queued them in
// plain text, and those are passed on as they are. One that cannot be
// deciphered (made with another key, or damaged) could never be the right
// one: it is dropped and the next one is taken. While no key can be had at
// all, none is read and every line waits.
std::optional<std::string> GetOldPassword() {
    LineFile* outbox = GetLineFile(OutboxFileName);
    for (;;) {
        auto found = outbox->Find(IsPasswordLine);
        if (!found) return std::nullopt;
        // Nine is the length of "PASSWORD=".
        std::string value = found->second.substr(9);
        if (!platform::IsEnciphered(value)) return value;
        if (auto plain = platform::Decipher(value)) return plain;
        // Asked only after deciphering failed, to tell a missing key, where the line must stay,
        // from a value that is unreadable for good.
        if (!platform::SecretKeyProblem().empty()) return std::nullopt;
        {
            LockHolder hold(OutboxLock);
            // Matches the full text instead of the index found, because Find ran without
            // OutboxLock and lines may have moved since.
            outbox->RemoveFirst([&](const std::string& l) { return l == found->second; });
        }
        PrintText("An old password in LOG.TXT cannot be read and was dropped.\n");
    }
}

// GetOldPassword drops unreadable lines ahead of the one it returns, so the first password line is
// the one it gave out.
void RemoveOldPassword() {
    LockHolder hold(OutboxLock);
    GetLineFile(OutboxFileName)->RemoveFirst(IsPasswordLine);
}

}  // namespace isopow
