#pragma once
// A temporary working directory for one benchmark: entered on creation with
// empty line files and default settings, removed at the end.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/linefile.h"
#include "core/settings.h"

namespace isopow::bench {

class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/isopow-bench-XXXXXX";
        path_ = mkdtemp(pattern);
        if (chdir(path_.c_str()) != 0) std::abort();
        ResetLineFiles();
        LoadSettings();
    }
    ~Folder() {
        ResetLineFiles();
        std::filesystem::remove_all(path_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

private:
    std::string path_;
};

}  // namespace isopow::bench
