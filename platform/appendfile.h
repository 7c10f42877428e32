#pragma once
// A file that many appends go to, kept open between them. Each append is
// one write of the whole text with O_APPEND, so that lines of other
// processes appending to the same file stay whole between ours; a short
// write is cut back as AppendWhole does. Before every append the path is
// looked up again: when it names another file than the one held (replaced,
// removed, renamed away, its mode or owner changed), the held one is closed
// and the path opened anew, as a fresh open for each append would find it.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/files.h"

namespace isopow::platform {

// What tells a file from another, and its size.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    off_t size = 0;
};

class KeptAppendFile {
public:
    explicit KeptAppendFile(std::string path) : path_(std::move(path)) {}
    ~KeptAppendFile() { Close(); }
    KeptAppendFile(const KeptAppendFile&) = delete;
    KeptAppendFile& operator=(const KeptAppendFile&) = delete;

    // Appends `content` whole or not at all, creating the file (0644) when
    // it is missing. After a failed write the file is closed: the next
    // append opens it again.
    AppendResult Append(std::string_view content);
    // Closes the held file, if any.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

private:
    std::string path_;
    int fd_ = -1;
    // What the held file was when it was opened.
    FileIdentity held_;
};

}  // namespace isopow::platform
