/*
 * Writes, reads and inspects files by direct system calls and reports failure through return
 * values, in several functions with errno telling why. The replacing writers share one order: fill
 * a temporary file beside the target, flush it, close it, rename it over the target, then flush
 * the folder so that the rename itself lasts. The atomic writer puts its process and thread id
 * into the temporary name, which keeps concurrent writers apart and lets the later cleanup ask
 * whether the owning process still exists. The state shared between calls is a pair of atomic
 * counters of successful flushes.
 */
#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace isopow::platform {
namespace {

std::atomic<uint64_t> g_fileSyncs{0}, g_folderSyncs{0};

// Splits `path` into its folder ("." when there is none) and its last part.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
    // The last slash divides the path: "a/b.txt" gives "a" and "b.txt", "/x" gives "/" and "x",
    // and "a/" gives an empty name, which the callers reject.
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder->assign(1, '.');
        *name = path;
    } else {
        *folder = slash == 0 ? "/" : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

// The temporary file of a replacement of `name` in `folder`, made by this
// thread.
std::string TemporaryName(const std::string& folder, const std::string& name) {
    // The root folder is dropped here because the next step adds the slash: name "x" in "/"
    // becomes "/.x.tmp12.15" for process 12 and thread 15. TemporaryFileProcess parses this form,
    // so the two must change together.
    std::string temp = folder == "/" ? std::string() : folder;
    temp += "/.";
    temp += name;
    temp += ".tmp";
    temp += std::to_string(getpid());
    temp += '.';
    temp += std::to_string(static_cast<long>(syscall(SYS_gettid)));
    return temp;
}

}  // namespace

bool WriteAll(int fd, std::string_view content) {
    const char* p = content.data();
    size_t left = content.size();
    // A single write may take only part of the content, so the loop goes on from where it stopped.
    // Empty content succeeds without a write.
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Without this test a write that takes nothing and reports no error would loop forever.
        if (n == 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

void SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The result is only counted, not returned: by the time the writers call this, the rename has
    // happened and cannot be taken back.
    if (fsync(fd) == 0) ++g_folderSyncs;
    close(fd);
}

bool SyncFile(int fd) {
    if (fsync(fd) != 0) return false;
    ++g_fileSyncs;
    return true;
}

// The two counters are loaded one after the other, so a flush on another thread may fall between
// them.
SyncCounts Syncs() { return {g_fileSyncs.load(), g_folderSyncs.load()}; }

AppendResult AppendWhole(const std::string& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return AppendResult::NotOpened;
    struct stat before;
    const bool sized = ::fstat(fd, &before) == 0;
    bool written = WriteAll(fd, content);
    // Only a regular file whose earlier size is known can be cut back; a pipe or a device has no
    // length to restore.
    if (!written && sized && S_ISREG(before.st_mode)) {
        [[maybe_unused]] const int cut = ::ftruncate(fd, before.st_size);
    }
    // Closing can report a write error that came late, so it counts as a failure too.
    if (::close(fd) != 0 && errno != EINTR) written = false;
    return written ? AppendResult::Written : AppendResult::NotWritten;
}

bool WriteFileFlushed(const std::string& path, std::string_view content) {
    // The mode applies only when the file is created; an existing file is emptied but keeps its
    // permissions.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, content) && SyncFile(fd);
    if (close(fd) != 0) ok = false;
    return ok;
}

bool ReplaceKeepingBackup(const std::string& name, const std::string& backup, std::string_view content) {
    const std::string temp = name + ".TMP";
    if (!WriteFileFlushed(temp, content)) {
        unlink(temp.c_str());
        return false;
    }
    unlink(backup.c_str());
    // `kept` is false when there was no old file to move, and then there is nothing to put back if
    // the next rename fails.
    const bool kept = rename(name.c_str(), backup.c_str()) == 0;
    if (rename(temp.c_str(), name.c_str()) != 0) {
        if (kept) rename(backup.c_str(), name.c_str());
        unlink(temp.c_str());
        return false;
    }
    const size_t slash = name.rfind('/');
    // The folder is cut out of the name: "a/b" gives "a", "/b" keeps the one slash and gives "/",
    // and a bare name stands for the current folder.
    SyncFolder(slash == std::string::npos ? std::string(".") : name.substr(0, slash == 0 ? 1 : slash));
    return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view content) {
    std::string folder, name;
    SplitPath(path, &folder, &name);
    if (name.empty()) return false;
    const std::string temp = TemporaryName(folder, name);

    // O_EXCL makes the open fail if anything already has this name, so the content goes only into
    // a file created by this call.
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Left over by an earlier process that had the same id and crashed.
        unlink(temp.c_str());
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) return false;

    // The umask may have taken bits from the mode given to open, so fchmod sets it exactly. The
    // flush must come before the rename, or a crash could leave the new name on incomplete data.
    bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, content) && SyncFile(fd);
    if (close(fd) != 0) ok = false;
    if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        // unlink may change errno, and the caller should see the error of the step that failed.
        const int saved = errno;
        unlink(temp.c_str());
        errno = saved;
        return false;
    }
    SyncFolder(folder);
    return true;
}

// The size is not asked for first, so files that report a size of 0 but have content, as many
// under /proc do, are read in full.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

BoundedRead ReadRegularFile(const std::string& path, size_t maxBytes) {
    BoundedRead read;
    // O_NOCTTY keeps a terminal found at this path from becoming the controlling terminal of the
    // process.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        read.problem = errno == ENOENT ? ReadProblem::Missing : ReadProblem::Unreadable;
        return read;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        read.problem = ReadProblem::Unreadable;
    } else if (!S_ISREG(st.st_mode)) {
        read.problem = ReadProblem::NotRegular;
    } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        read.problem = ReadProblem::TooLarge;
    } else {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                read.problem = ReadProblem::Unreadable;
                break;
            }
            if (n == 0) break;
            // A file that grows while it is read is bounded all the same.
            if (read.content.size() + static_cast<size_t>(n) > maxBytes) {
                read.problem = ReadProblem::TooLarge;
                break;
            }
            read.content.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    // What was read before an error or the limit is dropped, so partial content cannot be taken
    // for the whole file.
    if (!read.Ok()) read.content.clear();
    return read;
}

std::string ReadProblemText(ReadProblem problem, size_t maxBytes) {
    switch (problem) {
        case ReadProblem::None: return "was read";
        case ReadProblem::Missing: return "does not exist";
        case ReadProblem::NotRegular: return "is not a regular file";
        case ReadProblem::TooLarge: return "is larger than " + std::to_string(maxBytes) + " bytes";
        case ReadProblem::Unreadable: break;
    }
    return "cannot be read";
}

bool CanReplace(const std::string& path) {
    std::string folder, name;
    SplitPath(path, &folder, &name);
    struct stat st;
    // A failing stat is no obstacle here: a file that does not exist yet can still be made.
    if (name.empty() || (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        errno = EISDIR;
        return false;
    }
    if (IsReadOnlyFile(path)) {
        errno = EACCES;
        return false;
    }
    const std::string temp = TemporaryName(folder, name);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(temp.c_str());
    return true;
}

bool IsReadOnlyFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    // The mode is looked at as well: the superuser may write any file.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
    // Only a refusal for lack of permission or a read-only file system counts; a file that
    // vanished since the stat is not read-only.
    return ::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS);
}

namespace {

bool AllDigits(const std::string& s, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// ".<name>.tmp<pid>.<tid>": the process id, or 0 when the name is not one.
pid_t TemporaryFileProcess(const std::string& entry) {
    if (entry.size() < 2 || entry[0] != '.') return 0;
    // The search runs from the end, so a name that itself contains ".tmp" still works. In
    // ".a.tmp12.15" the mark is at 2, the digits start at 6, the dot is at 8 and the result is 12.
    // An index below 2 would mean an empty name.
    const size_t tmp = entry.rfind(".tmp");
    if (tmp == std::string::npos || tmp < 2) return 0;
    const size_t dot = entry.find('.', tmp + 4);
    if (dot == std::string::npos || !AllDigits(entry, tmp + 4, dot) || !AllDigits(entry, dot + 1, entry.size()))
        return 0;
    const long pid = std::strtol(entry.c_str() + tmp + 4, nullptr, 10);
    // 0 must stay the answer for "no process", as kill with 0 would address the caller's own
    // process group.
    return pid > 0 && pid <= INT32_MAX ? static_cast<pid_t>(pid) : 0;
}

// A capital letter, digits, "-", digits, optionally "." and digits, ".TMP".
bool IsCheckpointTemporary(const std::string& entry) {
    const std::string suffix = ".TMP";
    if (entry.size() < 7 || entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    const std::string name = entry.substr(0, entry.size() - suffix.size());
    if (name[0] < 'A' || name[0] > 'Z') return false;
    const size_t dash = name.find('-');
    if (dash == std::string::npos || !AllDigits(name, 1, dash)) return false;
    // For "S2-158.4" the dash is at 2 and the dot at 6, so the digit runs tested are "2", "158"
    // and "4". An empty run fails in AllDigits, so "S2-158." is turned down.
    const size_t dot = name.find('.', dash);
    if (dot == std::string::npos) return AllDigits(name, dash + 1, name.size());
    return AllDigits(name, dash + 1, dot) && AllDigits(name, dot + 1, name.size());
}

}  // namespace

int RemoveStaleTemporaryFiles(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return 0;
    std::vector<std::string> stale;
    const time_t now = time(nullptr);
    // Paths are collected first and deleted after the folder is closed, so the listing does not
    // change while it is read. lstat leaves symbolic links alone, whatever they point to.
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string path = folder + "/" + name;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // A name with a process id is judged by that process alone, however old the file is.
        // Checkpoint names carry no id, so their age has to decide.
        if (const pid_t pid = TemporaryFileProcess(name)) {
            // Signal 0 sends nothing and only tests for existence. Any error but ESRCH, such as
            // EPERM for another user's process, means that the process is there.
            if (kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(path);
        } else if (IsCheckpointTemporary(name) && now - info.st_mtime > 60) {
            stale.push_back(path);
        }
    }
    closedir(dir);
    int removed = 0;
    for (const auto& path : stale) removed += unlink(path.c_str()) == 0 ? 1 : 0;
    return removed;
}

std::string ProgramPath() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        // readlink cuts a long path silently and adds no final NUL. A result that fills the buffer
        // may be cut, so 256 bytes in a buffer of 256 lead to a retry with 512.
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

std::string CurrentDirectory() {
    std::vector<char> buffer(128);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
        // Only ERANGE means that the buffer was too small; retrying after another error would
        // never end.
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
}

bool ChangeDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

std::string UserConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    std::string home;
    if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
        home = env;
    } else {
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf gives -1 when it knows no limit, so 1024 is a first guess that the loop below
        // doubles as long as the lookup asks for more.
        std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 1024);
        passwd entry{};
        passwd* found = nullptr;
        while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
            buffer.resize(buffer.size() * 2);
        if (found != nullptr && found->pw_dir != nullptr) home = found->pw_dir;
    }
    return home.empty() ? std::string() : home + "/.config";
}

bool MakePrivateFolders(const std::string& path, std::string* failed) {
    if (path.empty()) {
        errno = ENOENT;
        if (failed) *failed = path;
        return false;
    }
    // Each prefix that ends before a slash or at the end is made in turn, parents first: "/a/b"
    // gives "/a", then "/a/b". Starting at 1 skips a leading slash, which would give an empty
    // prefix.
    for (size_t end = 1; end <= path.size(); ++end) {
        if (end != path.size() && path[end] != '/') continue;
        const std::string part = path.substr(0, end);
        if (mkdir(part.c_str(), 0700) == 0) continue;
        int error = errno;
        if (error == EEXIST) {
            struct stat info {};
            // EEXIST is also reported for a plain file. stat follows links, so a link to a folder
            // is accepted; anything else becomes ENOTDIR.
            if (stat(part.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
            error = ENOTDIR;
        }
        if (failed) *failed = part;
        errno = error;
        return false;
    }
    return true;
}

}  // namespace isopow::platform
