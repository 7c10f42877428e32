// libFuzzer target for the checkpoint readers: the input is written as the
// checkpoint of a general search (S), a MacLean search (M) and a Resta
// position (R20), and as the finished-block file of a Resta line, and each
// reader takes it up. Whatever it takes must lie within its arrays and its
// work line; a file it refuses must leave no resume behind. Any failed check
// traps; the sanitizers catch a read past the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/compute.h"
#include "core/output.h"
#include "resta/driver.h"
#include "resta/state.h"
#include "search/block.h"
#include "search/checkpoint.h"
#include "search/state.h"

namespace {

using namespace isopow;

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

void WriteFile(const std::string& name, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    Require(f != nullptr);
    if (size) Require(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
}

void Clean(const std::string& name) {
    for (const char* suffix : {"", ".BAK", ".BAD", ".TMP"}) ::unlink((name + suffix).c_str());
}

void TableSearch(char letter, const uint8_t* data, size_t size) {
    Shape = SearchShape{4, 2, 5, 6, letter == 'M' ? ModeSame : ModeExact};
    SearchPosition = 1000;
    PrepareSearchPath(Shape.m, Shape.n);
    ResumeFlag = 0;
    PathLength = 0;
    const std::string name = CheckpointName(letter, Shape.m, SearchPosition, Shape.k);
    WriteFile(name, data, size);
    LoadCheckpoint(letter);
    if (ResumeFlag) {
        Require(PathLength >= 0);
        Require(Shape.n >= Shape.m && Shape.n <= 5);
        if (letter != 'M') Require(PathLength <= ResumePathSize);
    }
    Clean(name);
}

void RestaPosition(const uint8_t* data, size_t size) {
    SearchType = 20;  // (6,2,3)
    SearchPosition = 1000;
    TermList.assign(100, 0);
    SolutionCount = 0;
    ElapsedSeconds = 0;
    WriteFile("R20-1000", data, size);
    LoadRestaCheckpoint();
    if (ResumeFlag) {
        Require(ResumeCount >= 0 && ResumeCount <= 5);
        Require(SolutionCount >= 0);
    }
    Clean("R20-1000");
}

void RestaBlock(const uint8_t* data, size_t size) {
    BlockFile blocks("R20");
    WriteFile(blocks.Name(1000), data, size);
    if (const auto block = blocks.Load(1000, 2000)) {
        Require(block->first == 1000 && block->next > 1000 && block->next <= 2000);
        Require(block->seconds >= 0 && block->results >= 0);
    }
    Clean(blocks.Name(1000));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The files go to a folder of this process's own.
    std::string folder = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/checkpoint-XXXXXX";
    Require(::mkdtemp(folder.data()) != nullptr);
    Require(::chdir(folder.c_str()) == 0);
    // Nothing is shown: the messages only go to SOLUTION.TXT, which is
    // emptied now and then.
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TableSearch('S', data, size);
    TableSearch('M', data, size);
    RestaPosition(data, size);
    RestaBlock(data, size);
    ::unlink(ResultsFileName);
    return 0;
}
