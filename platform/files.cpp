#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace isopow::platform {
namespace {

// Splits `path` into its folder ("." when there is none) and its last part.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        *folder = ".";
        *name = path;
    } else {
        *folder = slash == 0 ? "/" : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

}  // namespace

bool WriteAll(int fd, std::string_view content) {
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

void SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

bool WriteFileFlushed(const std::string& path, std::string_view content) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, content) && fsync(fd) == 0;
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
    const bool kept = rename(name.c_str(), backup.c_str()) == 0;
    if (rename(temp.c_str(), name.c_str()) != 0) {
        if (kept) rename(backup.c_str(), name.c_str());
        unlink(temp.c_str());
        return false;
    }
    const size_t slash = name.rfind('/');
    SyncFolder(slash == std::string::npos ? std::string(".") : name.substr(0, slash == 0 ? 1 : slash));
    return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view content) {
    std::string folder, name;
    SplitPath(path, &folder, &name);
    if (name.empty()) return false;
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    const std::string temp = prefix + "." + name + ".tmp" + std::to_string(getpid()) + "." +
                             std::to_string(static_cast<long>(syscall(SYS_gettid)));

    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Left over by an earlier process that had the same id and crashed.
        unlink(temp.c_str());
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) return false;

    bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        const int saved = errno;
        unlink(temp.c_str());
        errno = saved;
        return false;
    }
    SyncFolder(folder);
    return true;
}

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

std::string ProgramPath() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

std::string CurrentDirectory() {
    std::vector<char> buffer(128);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
}

bool ChangeDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

}  // namespace isopow::platform
