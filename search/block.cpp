#include "search/block.h"

#include <unistd.h>

#include <string_view>

#include "core/arith.h"
#include "core/format.h"
#include "core/output.h"
#include "platform/files.h"
#include "platform/littleendian.h"
#include "search/checkpoint.h"

namespace isopow {

namespace {

constexpr int32_t BlockFileVersion = 1;
constexpr size_t BlockFields = 5;  // version, first, next, seconds, results

}  // namespace

std::string BlockFile::Name(int32_t first) const { return Format("%s-%d.BLK", prefix_.c_str(), first); }

std::optional<FinishedBlock> BlockFile::Load(int32_t first, int32_t end) {
    const std::string name = Name(first);
    const auto data = ReadCheckpointFile(name);
    if (!data) return std::nullopt;
    std::string_view bytes = *data;
    if (!TakeCheckWord(&bytes) || bytes.size() != 4 * BlockFields ||
        platform::GetLittleEndian32(bytes.data()) != BlockFileVersion) {
        SetAsideCheckpoint(name, std::string("fails its check"));
        return std::nullopt;
    }
    FinishedBlock block;
    int32_t* fields[] = {&block.first, &block.next, &block.seconds, &block.results};
    for (size_t i = 0; i < 4; ++i) *fields[i] = platform::GetLittleEndian32(bytes.data() + 4 * (i + 1));
    // The positions must lie in the line as it stands now.
    if (block.first != first || U(block.next) <= U(first) || U(block.next) > U(end) || block.seconds < 0 ||
        block.results < 0) {
        SetAsideCheckpoint(name, std::string("does not fit its work line"));
        return std::nullopt;
    }
    return block;
}

bool BlockFile::Keep(const FinishedBlock& block, bool now) {
    const auto time = std::chrono::steady_clock::now();
    if (!now && written_ && time - *written_ < std::chrono::seconds(1)) return true;
    std::string data;
    for (int32_t field : {BlockFileVersion, block.first, block.next, block.seconds, block.results})
        platform::PutLittleEndian32(&data, field);
    AppendCheckWord(&data);
    if (!platform::WriteFileAtomically(Name(block.first), data)) {
        PrintAndLog("Cannot save data: write protected or disk full ?\n");
        return false;
    }
    written_ = time;
    return true;
}

void BlockFile::Forget(int32_t first) {
    ::unlink(Name(first).c_str());
    written_.reset();
}

}  // namespace isopow
