/*
 * Caches for each user the work-row entries it holds, while the rows in ServerSide stay the
 * authority. RebuildHeldRanges fills the lists with one scan and NoteHeldRange adds to them;
 * HeldRanges drops whatever the rows no longer bear out before it counts. Reservations builds the
 * bounds on this: Bounded asks for the count before a range is given, and Note counts the range
 * once the rows show it as the user's.
 */
#include "net/heldranges.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/format.h"
#include "net/boundedlog.h"
#include "net/server.h"
#include "net/serverrecords.h"
#include "net/serverstate.h"

namespace isopow::net {

namespace {

// Enough to tell that a user is at its bound; a user found holding more
// (work files from before the bound) is marked `more` and counted again from
// the rows once it falls below.
constexpr size_t KeptPerUser = 2 * static_cast<size_t>(MaxRangesPerUser);

using Held = HeldEntries;

bool HeldBy(int32_t user, int row, int32_t entry) {
    if (row < 0 || static_cast<size_t>(row) >= ServerSide.workRows.size()) return false;
    const WorkRow& r = ServerSide.workRows[static_cast<size_t>(row)];
    return entry >= 0 && entry < r.count && r.EntryUser(entry) == user;
}

// Does not look for duplicates: Scan visits each entry once over emptied lists, and NoteHeldRange
// searches before it calls.
void Keep(Held& held, int row, int32_t entry) {
    if (held.entries.size() < KeptPerUser)
        held.entries.emplace_back(row, entry);
    else
        held.more = true;
}

// Every entry of `user` in the rows, or of every user when `user` is 0.
void Scan(int32_t user) {
    for (size_t r = 0; r < ServerSide.workRows.size(); ++r) {
        const WorkRow& row = ServerSide.workRows[r];
        for (int32_t i = 0; i < row.count; ++i) {
            const int32_t u = row.EntryUser(i);
            if (u > 0 && (user == 0 || u == user)) Keep(ServerSide.heldRanges[u], static_cast<int>(r), i);
        }
    }
}

}  // namespace

void RebuildHeldRanges() {
    ServerSide.heldRanges.clear();
    Scan(0);
}

bool NoteHeldRange(int32_t user, int row, int32_t entry) {
    // A free entry has user field 0, so without the first test user 0 would seem to hold it.
    if (user <= 0 || !HeldBy(user, row, entry)) return false;
    Held& held = ServerSide.heldRanges[user];
    const auto key = std::make_pair(row, entry);
    if (std::find(held.entries.begin(), held.entries.end(), key) != held.entries.end()) return false;
    Keep(held, row, entry);
    return true;
}

int32_t HeldRanges(int32_t user) {
    const auto found = ServerSide.heldRanges.find(user);
    if (found == ServerSide.heldRanges.end()) return 0;
    Held& held = found->second;
    std::erase_if(held.entries, [user](const auto& e) { return !HeldBy(user, e.first, e.second); });
    // The kept part has shrunk, so entries left out before may now matter. If KeptPerUser were
    // 200, a user with 250 entries keeps 200 and `more`; when one of those is done, 199 remain,
    // and the rescan finds 249 and keeps 200 again.
    if (held.more && held.entries.size() < KeptPerUser) {
        held.entries.clear();
        held.more = false;
        // Scan touches only this user's existing element, so `held` and `found` stay valid.
        Scan(user);
    }
    if (held.entries.empty() && !held.more) {
        ServerSide.heldRanges.erase(found);
        return 0;
    }
    return static_cast<int32_t>(held.entries.size());
}

namespace {

// The row and entry of a range, or none.
std::optional<std::pair<int, int32_t>> Where(const Reservations::Range& range) {
    // The entry must fit an int32_t before it is narrowed below.
    if (!range || range->second < 0 || range->second > INT32_MAX) return std::nullopt;
    const int row = RowOfType(range->first);
    if (row < 0 || range->second >= ServerSide.workRows[static_cast<size_t>(row)].count) return std::nullopt;
    return std::make_pair(row, static_cast<int32_t>(range->second));
}

}  // namespace

bool Reservations::Bounded(int32_t user) const {
    if (reserved_ >= MaxRangesPerDialogue) {
        NoticeBound(Bound::DialogueRanges,
                    Format("Server: a dialogue of user %d from %s has reserved %d ranges, the "
                           "most one dialogue may; it is given no more\n",
                           user, address_.c_str(), MaxRangesPerDialogue),
                    true, address_, user);
        return true;
    }
    // Comes second, as it may scan the rows, while the dialogue's own bound is a plain comparison.
    if (HeldRanges(user) >= MaxRangesPerUser) {
        NoticeBound(Bound::UserRanges,
                    Format("Server: user %d (from %s) holds %d ranges not done, the most one user "
                           "may; it is given no more until it reports some\n",
                           user, address_.c_str(), MaxRangesPerUser),
                    true, address_, user);
        return true;
    }
    return false;
}

void Reservations::Note(int32_t user, const Range& range) {
    const auto where = Where(range);
    if (!where) return;
    NoteHeldRange(user, where->first, where->second);
    // NoteHeldRange is false also for an entry already listed, so the row itself decides whether
    // the dialogue's count goes up.
    if (HeldBy(user, where->first, where->second)) ++reserved_;
}

bool Reservations::Free(const Range& range) {
    const auto where = Where(range);
    return where && ServerSide.workRows[static_cast<size_t>(where->first)].EntryUser(where->second) == 0;
}

}  // namespace isopow::net
