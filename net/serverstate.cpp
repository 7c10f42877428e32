/*
 * Defines the one shared server state and empties it in memory.
 */
#include "net/serverstate.h"

namespace isopow::net {

ServerState ServerSide;

void ServerState::Reset() {
    workRows.clear();
    users = UserTable{};
    guards.Clear();
    heldRanges.clear();
    statsDue = 0;
}

}  // namespace isopow::net
