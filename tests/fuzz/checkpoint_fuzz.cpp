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
    Search.shape = SearchShape{4, 2, 5, 6, letter == 'M' ? ModeSame : ModeExact};
    Search.position = 1000;
    PrepareSearchPath(Search.shape.m, Search.shape.n);
    Search.resumeFlag = 0;
    Search.pathLength = 0;
    const std::string name = CheckpointName(letter, Search.shape.m, Search.position, Search.shape.k);
    WriteFile(name, data, size);
    LoadCheckpoint(letter);
    if (Search.resumeFlag) {
        Require(Search.pathLength >= 0);
        Require(Search.shape.n >= Search.shape.m && Search.shape.n <= 5);
        if (letter != 'M') Require(Search.pathLength <= ResumePathSize);
    }
    Clean(name);
}

void RestaPosition(const uint8_t* data, size_t size) {
    Resta.type = 20;  // (6,2,3)
    Search.position = 1000;
    Search.termList.assign(100, 0);
    Computation.solutionCount = 0;
    Computation.elapsedSeconds = 0;
    WriteFile("R20-1000", data, size);
    LoadRestaCheckpoint();
    if (Search.resumeFlag) {
        Require(Resta.resumeCount >= 0 && Resta.resumeCount <= 5);
        Require(Computation.solutionCount >= 0);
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
