#pragma once
// Small text files kept in memory and written back whole after every change:
// the settings file and the work queue as at most 128 lines of at most 254
// characters, and the outbox, which keeps every line whole, however many
// there are, until the server has it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace isopow {

inline constexpr int MaxLines = 128;
inline constexpr int MaxLineLength = 254;
inline constexpr int LineFileSlots = 6;

inline constexpr const char* SettingsFileName = "ISOPOW.INI";
inline constexpr const char* WorkFileName = "WORKSUM.INI";
inline constexpr const char* OutboxFileName = "LOG.TXT";

// The most bytes a line file may hold to be read (and, written by the
// program, grow to): the settings and the queue four times 128 lines of 254
// characters and CR LF, room for blank lines and over-long lines that are
// split; the outbox, whose lines wait for the server, 16 MiB.
inline constexpr size_t MaxLineFileBytes = 4 * MaxLines * (MaxLineLength + 2);
inline constexpr size_t MaxOutboxBytes = size_t{16} << 20;

// How many lines of what length a line file keeps, in at most `bytes`.
struct LineLimits {
    size_t lines = MaxLines;
    size_t length = MaxLineLength;
    size_t bytes = MaxLineFileBytes;
};
// The outbox has no line limits (a stamped result line that was cut would
// fail its check at the server); the other files keep 128 lines of 254.
LineLimits LineLimitsFor(const std::string& name);

class LineFile;
using LinePredicate = std::function<bool(const std::string&)>;

// The slot bound to `name` (loaded from disk on first use); nullptr when all
// six slots are bound to other names.
LineFile* GetLineFile(const std::string& name);

// Frees every cached line (at exit).
void FreeLineFiles();

// Forgets every slot so that the next use reads the files again (used when
// the working directory changes, and by tests). Deferred changes are dropped,
// as a kill would drop them.
void ResetLineFiles();

class LineFile {
public:
    int Count() const;
    std::optional<std::string> Line(int i) const;
    std::vector<std::string> Lines() const;
    const std::string& Name() const { return name_; }
    // Why the file could not be read when it was bound, as a sentence that
    // names it ("The work queue file WORKSUM.INI is not a regular file");
    // empty when it was read or does not exist. Such a file is left as it
    // is: it is never written, and every change below reports failure.
    std::string LoadProblem() const;
    // The errno of the last write that failed (0 when none has).
    int WriteError() const;

    // Adds `text` as the last line and rewrites the file; false when the
    // line is not stored: at the line limit (with the overflow message), or
    // when the file cannot be written (then the line is not kept in memory
    // either).
    bool Append(const std::string& text);
    // The changes below are kept in memory even when the file cannot be
    // written; they return false then (and when there is nothing to change).
    // Replaces line i (appends when i == Count()) and rewrites the file.
    bool Replace(int i, const std::string& text);
    // Deletes line i and rewrites the file; false when i is out of range.
    bool Remove(int i);
    // Deletes the first line for which `match` is true.
    bool RemoveFirst(const LinePredicate& match);
    // The first line for which `match` holds, with its index.
    std::optional<std::pair<int, std::string>> Find(const LinePredicate& match) const;
    // Replaces the first line for which `match` holds by `text`, or appends
    // `text` when none does; `unchanged` tells when the matching line already
    // equals `text` in the caller's sense, and then nothing is written.
    bool Store(const LinePredicate& match, const std::string& text, const LinePredicate& unchanged);

    // A change that may wait: replaces line i (0 <= i < Count()) in memory
    // only. It reaches the file with the next rewrite, whatever causes it,
    // or with FlushDeferred; until then the file keeps its last content.
    bool ReplaceDeferred(int i, const std::string& text);
    // Whether the next rewrite could store the file (it is not written);
    // false, with WriteError set, when it could not.
    bool Storable();
    // Writes the deferred changes, when there are some and the file was last
    // written `age` ago or longer. When `barred` (asked under the file's lock)
    // says that nothing may be written now, they are dropped instead. False
    // when the write failed (the changes stay deferred).
    bool FlushDeferred(std::chrono::milliseconds age = std::chrono::milliseconds(0), bool (*barred)() = nullptr);
    bool HasDeferred() const;
    // How often the file has been written since it was bound (tests).
    uint64_t Writes() const;

private:
    friend LineFile* GetLineFile(const std::string&);
    friend void FreeLineFiles();
    friend void ResetLineFiles();
    void Load();
    bool RewriteLocked();
    void ClearLocked();

    std::string name_;
    LineLimits limits_;
    std::string loadProblem_;
    int writeError_ = 0;
    std::vector<std::string> lines_;
    // While changes are deferred: the lines as the file holds them.
    bool deferred_ = false;
    std::vector<std::string> written_;
    std::chrono::steady_clock::time_point lastWrite_{};
    uint64_t writes_ = 0;
    mutable std::mutex mutex_;
};

// Cuts a line to what a cached line can hold: the text up to its first NUL,
// at most `length` (254) characters.
std::string FitLine(const std::string& text, size_t length = MaxLineLength);

// Splits a file's bytes into the lines that are kept (after a UTF-8
// byte-order mark at the start, which is skipped): pieces of at most 254
// (limits.length) characters up to each line feed, one trailing LF and then
// one CR removed, text after a NUL ignored, empty pieces skipped. `overflow`
// is set when more than 128 (limits.lines) lines were found (only the first
// ones are returned).
std::vector<std::string> SplitFileLines(const std::string& bytes, bool* overflow, LineLimits limits = {});

// Busy-wait locks guarding the work queue and the outbox. Never re-entrant,
// never held together.
extern std::atomic<int32_t> WorkQueueLock;
extern std::atomic<int32_t> OutboxLock;
void AcquireLock(std::atomic<int32_t>& word);
void ReleaseLock(std::atomic<int32_t>& word);

class LockHolder {
public:
    explicit LockHolder(std::atomic<int32_t>& word) : word_(word) { AcquireLock(word_); }
    ~LockHolder() { ReleaseLock(word_); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    std::atomic<int32_t>& word_;
};

// Appends a copy of `text` to file `name`; false when it was not stored (the
// file is full or cannot be written).
bool LineFileAppend(const std::string& name, const std::string& text);

// LoadProblem of the file `name` (bound on first use).
std::string LineFileProblem(const std::string& name);

// Outbox (LOG.TXT). QueueForSending is false (with a message line) when the
// line could not be stored.
bool QueueForSending(std::string text);
std::optional<std::string> FirstPendingResult();
void RemoveFirstPendingResult();
// The old password `index` places after the oldest one still queued (0:
// the oldest), or none.
std::optional<std::string> GetOldPassword(size_t index = 0);
void RemoveOldPassword();

// Called after each line queued for sending; the network client installs its
// connection check here.
void SetConnectionDueHandler(void (*handler)());
void RunConnectionDue();

}  // namespace isopow
