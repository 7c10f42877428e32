#pragma once
// Whole-file writes that survive a crash or a full disk: the new content goes
// to a temporary file in the same folder, is flushed to disk and then renamed
// over the old file, so a reader sees either the old or the new file, never
// a half-written one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace isopow::platform {

// Replaces `path` by `content`. The file gets owner read/write permission.
// Returns false (and leaves the old file untouched) when the temporary file
// cannot be created, written, flushed or renamed.
bool WriteFileAtomically(const std::string& path, std::string_view content);

// Writes all of `content` to `fd`, going on after interruptions; false on
// an error.
bool WriteAll(int fd, std::string_view content);

// Appends `content` to `path` (created with mode 0644 when missing) whole or
// not at all: after a short write (a full disk) the file is cut back to
// where it was, so that no half line is glued to the next one.
enum class AppendResult { Written, NotOpened, NotWritten };
AppendResult AppendWhole(const std::string& path, std::string_view content);

// Creates or truncates `path` (owner read/write), writes `content` and
// flushes it to the disk; false when any step fails.
bool WriteFileFlushed(const std::string& path, std::string_view content);

// Replaces the file `name` by `content` and keeps the file it replaces as
// `backup`: the new content is written to "<name>.TMP" and flushed first,
// then the old backup is deleted, the old file becomes the backup and the
// new one takes its name. On failure the old file stays where it was.
bool ReplaceKeepingBackup(const std::string& name, const std::string& backup, std::string_view content);

// Flushes the entries of `folder` (renames, new files) to the disk, as far
// as it can.
void SyncFolder(const std::string& folder);

// Flushes the data of the open file `fd` to the disk; false when it fails.
bool SyncFile(int fd);

// How many files and folders this process has flushed to the disk so far
// (successful SyncFile and SyncFolder calls): by them a test sees that a
// write was made durable.
struct SyncCounts {
    uint64_t files = 0, folders = 0;
};
SyncCounts Syncs();

// The user's configuration folder: XDG_CONFIG_HOME when it is absolute,
// else ".config" in the home folder (HOME, or the account's); empty when
// there is no home folder.
std::string UserConfigFolder();

// Creates `path` and any missing parents, new folders private to the owner
// (0700). On failure `failed` (when given) names the part that could not be
// made and errno tells why.
bool MakePrivateFolders(const std::string& path, std::string* failed = nullptr);

// The whole content of a file; none when it cannot be opened or read (a
// folder, say).
std::optional<std::string> ReadWholeFile(const std::string& path);

// Reads a file the program keeps (a line file, a checkpoint) with bounds
// that outside content cannot break: it is opened without blocking (a FIFO
// in its place holds nobody), must be a regular file, and is read only up to
// `maxBytes`. `problem` tells what kept it from being read whole.
enum class ReadProblem { None, Missing, NotRegular, TooLarge, Unreadable };
struct BoundedRead {
    std::string content;
    ReadProblem problem = ReadProblem::None;
    bool Ok() const { return problem == ReadProblem::None; }
};
BoundedRead ReadRegularFile(const std::string& path, size_t maxBytes);
// "is not a regular file", "is larger than 1048576 bytes", ... for a message
// that names the file first.
std::string ReadProblemText(ReadProblem problem, size_t maxBytes);

// True when `path` names an existing file that is marked read-only: its
// mode lets nobody write it, or this process may not. Replacing it by a
// rename would need no such permission; the program leaves it as it is.
bool IsReadOnlyFile(const std::string& path);

// Whether WriteFileAtomically could replace `path` now, without changing
// it: the path is no folder, the file is not read-only, and its folder takes
// a new file (one is made and removed again). errno tells why not.
bool CanReplace(const std::string& path);

// Removes from `folder` what writes cut short by a kill leave behind: the
// temporary files of WriteFileAtomically whose process has ended, and the
// ".TMP" files of checkpoint names ("S2-158.4.TMP", "R20-1005.TMP") that
// are older than a minute (a checkpoint's temporary file lives for one
// write). Returns how many were removed.
int RemoveStaleTemporaryFiles(const std::string& folder);

// Full path of the running program's own file ("/proc/self/exe").
std::string ProgramPath();

// The current working directory as text; empty when it cannot be read.
std::string CurrentDirectory();

// Changes the working directory; false with errno set on failure.
bool ChangeDirectory(const std::string& path);

}  // namespace isopow::platform
