#include "platform/appendfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace isopow::platform {

namespace {

// A file's identity, asked without its times: a query of the times would
// make the file system stamp every later write with a fine-grained time of
// its own, a cost as large as that of the write.
bool Identify(int folder, const char* path, int flags, FileIdentity* id) {
    struct statx x;
    constexpr unsigned Fields = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO | STATX_SIZE;
    if (::statx(folder, path, flags, Fields, &x) == 0) {
        id->device = makedev(x.stx_dev_major, x.stx_dev_minor);
        id->inode = x.stx_ino;
        id->mode = x.stx_mode;
        id->owner = x.stx_uid;
        id->group = x.stx_gid;
        id->size = static_cast<off_t>(x.stx_size);
        return true;
    }
    if (errno != ENOSYS) return false;
    struct stat st;
    if (::fstatat(folder, path, &st, flags) != 0) return false;
    id->device = st.st_dev;
    id->inode = st.st_ino;
    id->mode = st.st_mode;
    id->owner = st.st_uid;
    id->group = st.st_gid;
    id->size = st.st_size;
    return true;
}

bool Same(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.mode == b.mode && a.owner == b.owner && a.group == b.group;
}

}  // namespace

AppendResult KeptAppendFile::Append(std::string_view content) {
    FileIdentity now;
    const bool named = Identify(AT_FDCWD, path_.c_str(), 0, &now);
    if (fd_ >= 0 && !(named && Same(now, held_))) Close();
    bool known = fd_ >= 0;
    if (fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return AppendResult::NotOpened;
        known = Identify(fd_, "", AT_EMPTY_PATH, &now);
        if (known) held_ = now;
    }
    if (WriteAll(fd_, content)) {
        // A file that cannot be told apart from its successor is not kept.
        if (!known) Close();
        return AppendResult::Written;
    }
    // The size before this append: no part of the text stays.
    if (known && S_ISREG(now.mode)) {
        [[maybe_unused]] const int cut = ::ftruncate(fd_, now.size);
    }
    Close();
    return AppendResult::NotWritten;
}

void KeptAppendFile::Close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

}  // namespace isopow::platform
