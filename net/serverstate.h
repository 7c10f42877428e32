#pragma once
// What the work server holds while it serves: the work rows and user
// records it loaded, the guards against password guessing and new-user
// floods, the ranges each user holds, and whether the expiry pass is due.
// The listener thread alone changes the rows, the users and the held
// ranges.
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "net/authguard.h"
#include "net/heldranges.h"
#include "net/serverrecords.h"

namespace isopow::net {

struct ServerState {
    std::vector<WorkRow> workRows;
    UserTable users;
    ServerGuards guards;
    // Per user number, the ranges it holds reserved and not done.
    std::unordered_map<int32_t, HeldEntries> heldRanges;
    // The expiry pass is due (server start, each new hour).
    std::atomic<int> statsDue{0};

    // Forgets the records, the guards and the held ranges (nothing is
    // written), as before the server's start.
    void Reset();
};
extern ServerState ServerSide;

}  // namespace isopow::net
