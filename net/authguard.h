#pragma once
// The server's brakes on sign-in guessing and on new users: failed
// sign-ins counted per user number and per peer address, each key blocked
// for a while after too many, and new users counted per peer address and
// hour. The tables keep a bounded number of keys, dropping the one used
// least recently. The listener thread alone uses them.
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace isopow::net {

// The time of the tables in milliseconds, from a steady clock; tests set a
// clock of their own (nullptr: the steady clock again).
using GuardClock = int64_t (*)();
void SetGuardClock(GuardClock clock);
int64_t GuardNow();

inline constexpr size_t MaxGuardKeys = 4096;
inline constexpr int FailureLimit = 5;
inline constexpr int64_t FailureWindowMs = 60 * 1000;
inline constexpr int64_t FirstBlockMs = 60 * 1000;
inline constexpr int64_t MaxBlockMs = 10 * 60 * 1000;
inline constexpr int NewUsersPerPeerHour = 64;
inline constexpr int64_t HourMs = 60 * 60 * 1000;

// Failures per key: the FailureLimit-th failure within FailureWindowMs of
// the first one counted blocks the key for FirstBlockMs; each block after
// lasts twice the one before, at most MaxBlockMs, until the key has been
// quiet (no failure) for MaxBlockMs. Failures while blocked are not
// counted: those attempts are refused without being tried.
class FailureTable {
public:
    bool Blocked(uint32_t key, int64_t now) const;
    // Counts a failure; the length of the block it starts, else 0.
    int64_t Fail(uint32_t key, int64_t now);
    // A right password: the failures counted go, the length of the next
    // block stays (it shortens only with quiet).
    void Succeeded(uint32_t key);
    size_t Size() const { return entries_.size(); }
    void Clear() { entries_.clear(); }

private:
    struct Entry {
        int64_t windowStart = 0;
        int count = 0;
        int64_t blockedUntil = 0;
        int64_t nextBlock = FirstBlockMs;
        int64_t lastFailure = 0;
        int64_t lastUse = 0;
    };
    std::unordered_map<uint32_t, Entry> entries_;
};

// Events per key within a window that starts at the first of them.
class RateTable {
public:
    RateTable(int limit, int64_t windowMs) : limit_(limit), window_(windowMs) {}
    // True when one more event is within the limit.
    bool Allowed(uint32_t key, int64_t now) const;
    void Count(uint32_t key, int64_t now);
    // True the first time in a window that the key is refused: the moment
    // to say so once.
    bool FirstRefusal(uint32_t key, int64_t now);
    size_t Size() const { return entries_.size(); }
    void Clear() { entries_.clear(); }

private:
    struct Entry {
        int64_t windowStart = 0;
        int count = 0;
        bool told = false;
        int64_t lastUse = 0;
    };
    Entry* Current(uint32_t key, int64_t now);
    int limit_;
    int64_t window_;
    std::unordered_map<uint32_t, Entry> entries_;
};

struct ServerGuards {
    FailureTable users;  // wrong passwords per user number
    FailureTable peers;  // wrong passwords and unknown user numbers per peer
    RateTable newUsers{NewUsersPerPeerHour, HourMs};
    // The user file's bound has been reported since the server started.
    bool fullTold = false;
    void Clear() {
        users.Clear();
        peers.Clear();
        newUsers.Clear();
        fullTold = false;
    }
};

}  // namespace isopow::net
