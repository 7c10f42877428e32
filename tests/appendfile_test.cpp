// The results file kept open between appends: each append reaches the file
// that the path names at that moment, whole, as an open for each would.
#include "platform/appendfile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using namespace isopow::platform;

namespace {

class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "isopow-append-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

TEST(KeptAppendFile, EachLineGoesToTheFileThePathNamesThen) {
    struct Case {
        const char* name;
        // Done to the folder between the first line and the second.
        std::function<void(const Folder&)> change;
        // SOLUTION.TXT at the end, and the file the first line stayed in.
        std::string results, aside;
    };
    const Case cases[] = {
        {"left alone", [](const Folder&) {}, "one\ntwo\n", ""},
        {"removed", [](const Folder& f) { ASSERT_EQ(::unlink((f / "SOLUTION.TXT").c_str()), 0); }, "two\n", ""},
        {"replaced by a rename",
         [](const Folder& f) {
             Write(f / "new", "fresh\n");
             ASSERT_EQ(::rename((f / "new").c_str(), (f / "SOLUTION.TXT").c_str()), 0);
         },
         "fresh\ntwo\n", ""},
        {"renamed away",
         [](const Folder& f) { ASSERT_EQ(::rename((f / "SOLUTION.TXT").c_str(), (f / "aside").c_str()), 0); }, "two\n",
         "one\n"},
        {"appended to by another writer",
         [](const Folder& f) { std::ofstream(f / "SOLUTION.TXT", std::ios::app) << "other\n"; }, "one\nother\ntwo\n",
         ""},
        {"emptied in place", [](const Folder& f) { Write(f / "SOLUTION.TXT", ""); }, "two\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        KeptAppendFile file(folder / "SOLUTION.TXT");
        ASSERT_EQ(file.Append("one\n"), AppendResult::Written);
        EXPECT_TRUE(file.IsOpen());
        c.change(folder);
        ASSERT_EQ(file.Append("two\n"), AppendResult::Written);
        EXPECT_EQ(Read(folder / "SOLUTION.TXT"), c.results);
        EXPECT_EQ(Read(folder / "aside"), c.aside);
        file.Close();
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST(KeptAppendFile, APathThatTakesNoLineFailsEachTimeAndThenRecovers) {
    Folder folder;
    const std::string path = folder / "SOLUTION.TXT";
    KeptAppendFile file(path);
    ASSERT_EQ(file.Append("one\n"), AppendResult::Written);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(file.Append("two\n"), AppendResult::NotOpened);
    EXPECT_FALSE(file.IsOpen());
    ASSERT_EQ(::rmdir(path.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
    EXPECT_EQ(file.Append("three\n"), AppendResult::NotWritten);
    EXPECT_EQ(file.Append("four\n"), AppendResult::NotWritten);
    EXPECT_FALSE(file.IsOpen());
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_EQ(file.Append("five\n"), AppendResult::Written);
    EXPECT_EQ(Read(path), "five\n");
}

TEST(KeptAppendFile, AWriteCutShortLeavesNoPartOfItsText) {
    // A file size limit stands for a disk that fills up in the middle of a
    // line: the write stops short, and then fails.
    Folder folder;
    const std::string path = folder / "SOLUTION.TXT";
    KeptAppendFile file(path);
    ASSERT_EQ(file.Append("first\n"), AppendResult::Written);
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit limit = {}, saved = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    limit.rlim_cur = 16;
    limit.rlim_max = saved.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const AppendResult cut = file.Append("a line longer than ten characters\n");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_EQ(cut, AppendResult::NotWritten);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(Read(path), "first\n");
    EXPECT_EQ(file.Append("next\n"), AppendResult::Written);
    EXPECT_EQ(Read(path), "first\nnext\n");
}

TEST(KeptAppendFile, AFileWhoseModeChangesIsOpenedAnew) {
    // As an open for each line would, an append after the file was made
    // read-only opens it again: for an account the mode binds, that fails.
    Folder folder;
    const std::string path = folder / "SOLUTION.TXT";
    KeptAppendFile file(path);
    ASSERT_EQ(file.Append("one\n"), AppendResult::Written);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const AppendResult second = file.Append("two\n");
    if (::geteuid() == 0) {
        EXPECT_EQ(second, AppendResult::Written);
    } else {
        EXPECT_EQ(second, AppendResult::NotOpened);
        EXPECT_EQ(Read(path), "one\n");
    }
}

}  // namespace
