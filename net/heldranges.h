#pragma once
// The ranges each user holds reserved and not done, so that the server knows
// a user's count without a scan of every work file: taken from the work rows
// when the server starts, noted as dialogues reserve ranges, and checked
// against the rows whenever a count is asked for (a range done, released or
// taken by another since no longer counts). The listener thread alone uses
// it, as it does the rows.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace isopow::net {

// The ranges one user holds, as far as they are kept.
struct HeldEntries {
    std::vector<std::pair<int, int32_t>> entries;  // row, entry
    bool more = false;                             // the user holds more than are kept
};

// Takes every user's reserved entries from ServerSide.workRows afresh.
void RebuildHeldRanges();
// Notes entry `entry` of row `row` as held by `user` when its user field
// says so (true), unless it is noted already.
bool NoteHeldRange(int32_t user, int row, int32_t entry);
// How many entries `user` holds reserved and not done.
int32_t HeldRanges(int32_t user);

// What one dialogue has reserved, against the bounds of one dialogue
// (MaxRangesPerDialogue) and of its user (MaxRangesPerUser). A range is
// given as its Resta type and entry.
class Reservations {
public:
    using Range = std::optional<std::pair<int32_t, int64_t>>;
    // `address`: the peer's, for the notices.
    explicit Reservations(std::string address) : address_(std::move(address)) {}
    // True (with its notice) when `user` may reserve no more in this
    // dialogue.
    bool Bounded(int32_t user) const;
    // Counts a range that was free before a line when it is now the user's.
    void Note(int32_t user, const Range& range);
    // True when the range is a free entry of a work row.
    static bool Free(const Range& range);

private:
    std::string address_;
    int32_t reserved_ = 0;
};

}  // namespace isopow::net
