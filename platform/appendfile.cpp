#include "platform/appendfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace isopow::platform {

AppendResult KeptAppendFile::Append(std::string_view content) {
    struct stat now;
    const bool named = ::stat(path_.c_str(), &now) == 0;
    if (fd_ >= 0 && (!named || now.st_dev != device_ || now.st_ino != inode_ || now.st_mode != mode_ ||
                     now.st_uid != owner_ || now.st_gid != group_))
        Close();
    bool sized = fd_ >= 0;
    if (fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return AppendResult::NotOpened;
        sized = ::fstat(fd_, &now) == 0;
        if (sized) {
            device_ = now.st_dev;
            inode_ = now.st_ino;
            mode_ = now.st_mode;
            owner_ = now.st_uid;
            group_ = now.st_gid;
        }
    }
    if (WriteAll(fd_, content)) {
        // A file that cannot be told apart from its successor is not kept.
        if (!sized) Close();
        return AppendResult::Written;
    }
    // The size before this append: no part of the text stays.
    if (sized && S_ISREG(now.st_mode)) {
        [[maybe_unused]] const int cut = ::ftruncate(fd_, now.st_size);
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
