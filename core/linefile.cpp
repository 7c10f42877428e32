/*
 * Keeps small text files as vectors of lines in a fixed table of slots. GetLineFile binds a name
 * to a slot and reads the file once; after that readers are served from memory, and a change
 * reaches the disk through RewriteLocked, which writes the whole file. g_slotsMutex guards the
 * table and is taken before a slot's own mutex_. The outbox functions at the end keep two kinds of
 * line in one file, results and old passwords, told apart by their prefix, and hold OutboxLock
 * while they change it.
 */
#include "core/linefile.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/format.h"
#include "core/output.h"
#include "platform/files.h"
#include "platform/secret.h"

namespace isopow {

// In both words 0 means free and 1 means taken; see AcquireLock.
std::atomic<int32_t> WorkQueueLock{0};
std::atomic<int32_t> OutboxLock{0};

namespace {

// The slots never move, so a pointer from GetLineFile stays valid for the whole run. After
// ResetLineFiles, however, the same slot may be bound to another name, so the pointer must be
// fetched again.
std::array<LineFile, LineFileSlots> g_slots;
std::mutex g_slotsMutex;
// Atomic because the handler may be installed while another thread is queuing a line; null means
// that nobody is to be told.
std::atomic<void (*)()> g_connectionDue{nullptr};

constexpr const char* PasswordPrefix = "PASSWORD=";

// The 9 is the length of PasswordPrefix. A line shorter than that compares unequal, so an empty
// line is simply no password line.
bool IsPasswordLine(const std::string& line) { return line.compare(0, 9, PasswordPrefix) == 0; }

constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";

// The file with what it is for, to begin a sentence.
std::string FileTitle(const std::string& name) {
    if (name == SettingsFileName) return "The settings file " + name;
    if (name == WorkFileName) return "The work queue file " + name;
    if (name == OutboxFileName) return "The outbox file " + name;
    return "The file " + name;
}

}  // namespace

// With npos for lines and length, the byte limit is the only bound on the outbox. Other names get
// the defaults of LineLimits.
LineLimits LineLimitsFor(const std::string& name) {
    if (name == OutboxFileName) return {std::string::npos, std::string::npos, MaxOutboxBytes};
    return {};
}

// The copy through c_str() ends at the first NUL, so the length is measured on what is left before
// it.
std::string FitLine(const std::string& text, size_t length) {
    std::string s(text.c_str());
    if (s.size() > length) s.resize(length);
    return s;
}

// An over-long line becomes several: with a length of 254, a line of 300 characters and CR LF
// gives pieces of 254 and 46. A line of exactly 254 leaves only CR LF for the second piece, which
// is trimmed to nothing and skipped, so no blank line appears.
std::vector<std::string> SplitFileLines(const std::string& bytes, bool* overflow, LineLimits limits) {
    std::vector<std::string> lines;
    if (overflow) *overflow = false;
    // A mark that an editor put before the first line is no part of it.
    size_t pos = bytes.compare(0, 3, ByteOrderMark) == 0 ? 3 : 0;
    while (pos < bytes.size()) {
        // One read takes at most limits.length characters and ends after a
        // line feed.
        size_t len = 0;
        while (len < limits.length && pos + len < bytes.size()) {
            if (bytes[pos + len++] == '\n') break;
        }
        std::string piece(bytes.data() + pos, len);
        pos += len;
        // pos has already passed the whole piece, so what follows a NUL is dropped together with
        // its line feed: "AB", NUL, "CD" and a line feed give "AB".
        piece.resize(std::strlen(piece.c_str()));
        if (!piece.empty() && piece.back() == '\n') piece.pop_back();
        if (!piece.empty() && piece.back() == '\r') piece.pop_back();
        if (piece.empty()) continue;
        // Tested only once another non-empty piece is at hand, so a file with exactly the allowed
        // number of lines and blank ones after them does not overflow.
        if (lines.size() == limits.lines) {
            if (overflow) *overflow = true;
            break;
        }
        lines.push_back(std::move(piece));
    }
    return lines;
}

// All slots are searched for the name before a free one is taken, or one file could be bound twice
// and the copies overwrite each other. Loading happens under g_slotsMutex, so a second caller
// waits until the lines are there. The slot stays bound even when the read failed, and the file is
// not tried again until ResetLineFiles.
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

// The slots keep their names, so a later GetLineFile would return them empty without reading the
// file again. That is why this belongs at the exit and ResetLineFiles is the one to use in
// between.
void FreeLineFiles() {
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    for (auto& slot : g_slots) {
        std::lock_guard<std::mutex> l(slot.mutex_);
        if (slot.deferred_) slot.RewriteLocked();
        slot.ClearLocked();
    }
}

void ResetLineFiles() {
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    for (auto& slot : g_slots) {
        std::lock_guard<std::mutex> l(slot.mutex_);
        slot.ClearLocked();
        // The empty name marks the slot as free, which makes the next GetLineFile load from disk.
        slot.name_.clear();
        slot.lastWrite_ = {};
        slot.writes_ = 0;
        slot.loadProblem_.clear();
        slot.writeError_ = 0;
    }
}

// The caller holds mutex_. Deferred changes are lost here, so FreeLineFiles rewrites first.
void LineFile::ClearLocked() {
    lines_.clear();
    written_.clear();
    deferred_ = false;
}

void LineFile::Load() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    loadProblem_.clear();
    // Opened without blocking and read only when it is a regular file of a
    // bounded size: a FIFO or a device in its place holds nobody up.
    const platform::BoundedRead read = platform::ReadRegularFile(name_, limits_.bytes);
    // A missing file is no problem: the slot has no lines and loadProblem_ stays empty, so the
    // first change may create the file.
    if (read.problem == platform::ReadProblem::Missing) return;
    if (!read.Ok()) {
        loadProblem_ = FileTitle(name_) + " " + platform::ReadProblemText(read.problem, limits_.bytes);
        // Start-up refuses to run on the settings or the queue it could not
        // read; the outbox is read when first needed, and its results wait.
        if (name_ == OutboxFileName)
            PrintAndLog(loadProblem_ + ": it is left as it is, and its results are not sent.\n");
        return;
    }
    bool overflow = false;
    lines_ = SplitFileLines(read.content, &overflow, limits_);
    if (overflow) PrintAndLog(Format("More than %zu lines in %s file\n", limits_.lines, name_.c_str()));
}

int LineFile::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(lines_.size());
}

// Another thread may remove lines between Count and this call, so an index out of range is an
// ordinary answer and not an error.
std::optional<std::string> LineFile::Line(int i) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (i < 0 || i >= static_cast<int>(lines_.size())) return std::nullopt;
    return lines_[static_cast<size_t>(i)];
}

// Returns a copy, so that a caller can walk the lines without the mutex and change the file
// meanwhile, as GetOldPassword does.
std::vector<std::string> LineFile::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::string LineFile::LoadProblem() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loadProblem_;
}

int LineFile::WriteError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writeError_;
}

bool LineFile::Storable() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loadProblem_.empty()) {
        writeError_ = EPERM;
        return false;
    }
    if (platform::CanReplace(name_)) return true;
    // A failure that left errno at 0 is recorded as EIO, because 0 from WriteError means that no
    // write has failed.
    writeError_ = errno != 0 ? errno : EIO;
    return false;
}

// The caller holds mutex_ and has already changed lines_. Every refusal sets writeError_ and
// returns before deferred_ and written_ are touched, so deferred changes survive a failed write
// and can be tried again. A success does not clear writeError_.
bool LineFile::RewriteLocked() {
    // A file that could not be read is not replaced by what memory holds.
    if (!loadProblem_.empty()) {
        writeError_ = EPERM;
        return false;
    }
    std::string content;
    for (const auto& line : lines_) {
        content += line;
        content += "\r\n";
    }
    // Never more than a later start would read back.
    if (content.size() > limits_.bytes) {
        // Only the outbox can get here: 128 lines of 254 characters with CR LF make 32768 bytes, a
        // quarter of the 131072 that the other files may have.
        writeError_ = EFBIG;
        return false;
    }
    // The user's read-only mark holds, although a rename would not need it.
    if (platform::IsReadOnlyFile(name_)) {
        writeError_ = EACCES;
        return false;
    }
    if (!platform::WriteFileAtomically(name_, content)) {
        writeError_ = errno != 0 ? errno : EIO;
        return false;
    }
    // Whatever was deferred is in the file now.
    deferred_ = false;
    written_.clear();
    lastWrite_ = std::chrono::steady_clock::now();
    ++writes_;
    return true;
}

bool LineFile::ReplaceDeferred(int i, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (i < 0 || i >= static_cast<int>(lines_.size())) return false;
    std::string line = FitLine(text, limits_.length);
    auto& target = lines_[static_cast<size_t>(i)];
    if (target == line) return true;
    // The copy is made at the first deferred change only. Taken again at a later one, it would
    // hold unwritten changes, and FlushDeferred could no longer go back to what the file holds.
    if (!deferred_) {
        written_ = lines_;
        deferred_ = true;
    }
    target = std::move(line);
    return true;
}

bool LineFile::FlushDeferred(std::chrono::milliseconds age, bool (*barred)()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!deferred_) return true;
    // Asked before the age, so that barred changes are dropped even when the last write was a
    // moment ago. The callback runs under mutex_, which is not recursive, so it must not call this
    // LineFile.
    if (barred && barred()) {
        // Memory holds what the file holds again.
        lines_ = std::move(written_);
        written_.clear();
        deferred_ = false;
        return true;
    }
    // Not yet due counts as success: with an age of 5 seconds and a write 3 seconds ago, the
    // changes just stay deferred.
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
    // Printed after the mutex is released, because PrintAndLog calls the front-end, and anything
    // that asked this file for its lines from there would block.
    PrintAndLog(Format("More than %zu lines in %s file\n", limits_.lines, name_.c_str()));
    return false;
}

bool LineFile::Replace(int i, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int count = static_cast<int>(lines_.size());
    if (i < 0 || i > count) return false;
    // The index just past the end appends, but at the line limit it fails without the message that
    // Append prints.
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
    lines_.erase(lines_.begin() + i);
    return RewriteLocked();
}

// The predicate runs under mutex_ and must not call this LineFile. The loop returns right after
// the erase, which invalidates the iterator.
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

// The index may be out of date as soon as the mutex is released. Store and RemoveFirst search and
// change under one hold for that reason.
std::optional<std::pair<int, std::string>> LineFile::Find(const LinePredicate& match) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (match(lines_[i])) return std::make_pair(static_cast<int>(i), lines_[i]);
    }
    return std::nullopt;
}

bool LineFile::Store(const LinePredicate& match, const std::string& text, const LinePredicate& unchanged) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& line : lines_) {
            if (match(line)) {
                // Only the first matching line is looked at; returning here spares a rewrite of
                // the whole file.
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
    // The exchange that gets 0 back owns the lock. Waiters then only read until the word looks
    // free, which is cheaper than repeated exchanges, and try again because another thread may be
    // faster. Acquire pairs with the release in ReleaseLock, so the new holder sees the changes of
    // the last one.
    while (word.exchange(1, std::memory_order_acquire) != 0) {
        while (word.load(std::memory_order_relaxed) != 0) std::this_thread::yield();
    }
}

void ReleaseLock(std::atomic<int32_t>& word) { word.store(0, std::memory_order_release); }

bool LineFileAppend(const std::string& name, const std::string& text) {
    LineFile* file = GetLineFile(name);
    return file != nullptr && file->Append(text);
}

std::string LineFileProblem(const std::string& name) {
    const LineFile* file = GetLineFile(name);
    return file ? file->LoadProblem() : std::string();
}

void SetConnectionDueHandler(void (*handler)()) { g_connectionDue.store(handler); }

void RunConnectionDue() {
    // Loaded once, so the pointer that was tested is the one that is called.
    if (auto handler = g_connectionDue.load()) handler();
}

bool QueueForSending(std::string text) {
    // RewriteLocked ends each line itself; a line feed kept here would add a blank line to the
    // file.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    LockHolder hold(OutboxLock);
    const bool stored = LineFileAppend(OutboxFileName, text);
    if (!stored) PrintText("Error writing the outbox file LOG.TXT.\n");
    // Runs even when the line was not stored, and with OutboxLock still held. The handler must
    // therefore not take that lock, for instance through RemoveFirstPendingResult, or it would
    // spin for ever.
    RunConnectionDue();
    return stored;
}

// Leaves the line in the outbox. It goes only with RemoveFirstPendingResult, so an end of the
// program between the two calls repeats a result and does not lose it.
std::optional<std::string> FirstPendingResult() {
    auto found = GetLineFile(OutboxFileName)->Find([](const std::string& l) { return !IsPasswordLine(l); });
    if (!found) return std::nullopt;
    return found->second;
}

// Searches again with the same test as FirstPendingResult. New lines are added at the end, so they
// do not change which result is first.
void RemoveFirstPendingResult() {
    LockHolder hold(OutboxLock);
    GetLineFile(OutboxFileName)->RemoveFirst([](const std::string& l) { return !IsPasswordLine(l); });
}

// The old passwords are queued enciphered; earlier versions queued them in
// plain text, and those are passed on as they are. One that cannot be
// deciphered (made with another key, or damaged) could never be the right
// one: it is dropped and the next one is taken. While no key can be had at
// all, none is read and every line waits.
std::optional<std::string> GetOldPassword(size_t index) {
    LineFile* outbox = GetLineFile(OutboxFileName);
    // Each further round follows the removal of one unreadable line and counts from the start
    // again. With A, an unreadable one and B queued, index 1 first drops the middle line and then
    // returns B.
    for (;;) {
        std::optional<std::string> unreadable;
        size_t seen = 0;
        for (const std::string& line : outbox->Lines()) {
            if (!IsPasswordLine(line)) continue;
            std::string value = line.substr(9);
            std::optional<std::string> plain;
            if (!platform::IsEnciphered(value))
                plain = std::move(value);
            else
                plain = platform::Decipher(value);
            if (plain) {
                if (seen++ == index) return plain;
                continue;
            }
            // Without a key every enciphered line fails, so this must come before the line is
            // marked for removal, or the whole queue would be dropped.
            if (!platform::SecretKeyProblem().empty()) return std::nullopt;
            unreadable = line;
            break;
        }
        if (!unreadable) return std::nullopt;
        {
            LockHolder hold(OutboxLock);
            // Matched by its text and not by an index, since the outbox may have changed since the
            // copy was taken.
            outbox->RemoveFirst([&](const std::string& l) { return l == *unreadable; });
        }
        PrintText("An old password in LOG.TXT cannot be read and was dropped.\n");
    }
}

// Removes the first password line, readable or not. After GetOldPassword(0) has returned one, that
// is the same line, because unreadable ones before it are gone.
void RemoveOldPassword() {
    LockHolder hold(OutboxLock);
    GetLineFile(OutboxFileName)->RemoveFirst(IsPasswordLine);
}

}  // namespace isopow
