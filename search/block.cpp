/*
 * Stores the progress of a block of positions in a small checkpoint file, so that a later run can
 * take it up again. Keep writes little-endian 32-bit fields followed by a check word, and Load
 * accepts them only when the check word, the size and the positions all hold; a file it rejects is
 * set aside. Firsts finds the stored blocks from the file names alone, and Forget removes one. The
 * time of the last write is shared by Keep and Forget whatever block they are called for.
 */
#include "search/block.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string_view>

#include "core/arith.h"
#include "core/format.h"
#include "core/output.h"
#include "platform/files.h"
#include "platform/littleendian.h"
#include "search/checkpoint.h"

namespace isopow {

namespace {

// Version 1: version, first, next, seconds, results. Version 2 adds the
// count of positions finished ahead, then position, seconds and results of
// each.
constexpr int32_t BlockFileVersion = 2;
constexpr size_t BlockFields = 5;
// No more positions ahead than this are taken from a file.
constexpr uint32_t MaxAhead = 1u << 20;

// Does no bounds check: the caller must know that the bytes reach to 4 * i + 4.
int32_t Field(std::string_view bytes, size_t i) { return platform::GetLittleEndian32(bytes.data() + 4 * i); }

// The positions ahead of `block` as the fields from `at` on give them;
// false when they do not fit the block and the line's end.
bool ReadAhead(std::string_view bytes, size_t at, int32_t end, FinishedBlock* block) {
    // Read as unsigned, a negative count fails the limit. With at = 5 and two positions the size
    // must be 4 * (5 + 1 + 6) = 48 bytes.
    const uint32_t count = static_cast<uint32_t>(Field(bytes, at));
    if (count > MaxAhead || bytes.size() != 4 * (at + 1 + 3 * size_t{count})) return false;
    int32_t last = block->next;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t f = at + 1 + 3 * size_t{i};
        FinishedAhead a{Field(bytes, f), Field(bytes, f + 1), Field(bytes, f + 2)};
        // Positions must rise strictly from above next and stay below the end, which also rules
        // out duplicates.
        if (U(a.position) <= U(last) || U(a.position) >= U(end) || a.seconds < 0 || a.results < 0) return false;
        last = a.position;
        block->ahead.push_back(a);
    }
    return true;
}

}  // namespace

std::string BlockFile::Name(int32_t first) const { return Format("%s-%d.BLK", prefix_.c_str(), first); }

std::optional<FinishedBlock> BlockFile::Load(int32_t first, int32_t end) {
    const std::string name = Name(first);
    const auto data = ReadCheckpointFile(name);
    if (!data) return std::nullopt;
    std::string_view bytes = *data;
    // Read before the check word is tested; a file too short for a version gets 0 and is rejected
    // below.
    const int32_t version = bytes.size() >= 4 ? Field(bytes, 0) : 0;
    if (!TakeCheckWord(&bytes) || (version == 1 && bytes.size() != 4 * BlockFields) ||
        (version == 2 && bytes.size() < 4 * (BlockFields + 1)) || version < 1 || version > BlockFileVersion) {
        SetAsideCheckpoint(name, std::string("fails its check"));
        return std::nullopt;
    }
    FinishedBlock block;
    int32_t* fields[] = {&block.first, &block.next, &block.seconds, &block.results};
    for (size_t i = 0; i < 4; ++i) *fields[i] = Field(bytes, i + 1);
    // The positions must lie in the line as it stands now.
    const bool aheadFits = version == 1 || ReadAhead(bytes, BlockFields, end, &block);
    // Next still at first is progress only if something was finished ahead, say first 100, next
    // 100 and position 103.
    const bool empty = block.next == first;
    if (block.first != first || U(block.next) < U(first) || (empty && block.ahead.empty()) || U(block.next) > U(end) ||
        block.seconds < 0 || block.results < 0 || !aheadFits) {
        SetAsideCheckpoint(name, std::string("does not fit its work line"));
        return std::nullopt;
    }
    return block;
}

bool BlockFile::Keep(const FinishedBlock& block, bool now) {
    const auto time = std::chrono::steady_clock::now();
    // A skipped write also returns true, so the last state of a block needs `now` to be sure of
    // reaching the disk.
    if (!now && written_ && time - *written_ < std::chrono::seconds(1)) return true;
    std::string data;
    for (int32_t field : {BlockFileVersion, block.first, block.next, block.seconds, block.results,
                          static_cast<int32_t>(block.ahead.size())})
        platform::PutLittleEndian32(&data, field);
    for (const FinishedAhead& a : block.ahead)
        for (int32_t field : {a.position, a.seconds, a.results}) platform::PutLittleEndian32(&data, field);
    AppendCheckWord(&data);
    if (!platform::WriteFileAtomically(Name(block.first), data)) {
        PrintAndLog("Cannot save data: write protected or disk full ?\n");
        return false;
    }
    // Set only on success: after a failure the next call tries again without waiting.
    written_ = time;
    return true;
}

std::vector<int32_t> BlockFile::Firsts() const {
    std::vector<int32_t> firsts;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
        const std::string name = entry.path().filename().string();
        const std::string head = prefix_ + "-";
        if (name.size() <= head.size() + 4 || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - 4, 4, ".BLK") != 0)
            continue;
        const std::string digits = name.substr(head.size(), name.size() - head.size() - 4);
        // Ten digits at most keep stoll from overflowing.
        if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long long first = std::stoll(digits);
        // Rebuilding the name drops forms Load would not open, such as leading zeros: 007 gives 7.
        if (first <= INT32_MAX && Name(static_cast<int32_t>(first)) == name)
            firsts.push_back(static_cast<int32_t>(first));
    }
    return firsts;
}

void BlockFile::Forget(int32_t first) {
    ::unlink(Name(first).c_str());
    // The next Keep then writes at once.
    written_.reset();
}

}  // namespace isopow
