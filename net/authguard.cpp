/*
 * Counts failures and events per key in bounded maps, from which callers learn whether a key must
 * wait. Blocked and Allowed only look, while Fail, Count and FirstRefusal may make an entry and so
 * drop another key's. Times are passed in, so that one reading of GuardNow can serve several
 * calls.
 */
#include "net/authguard.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace isopow::net {

namespace {

std::atomic<GuardClock> g_clock{nullptr};

// The entry of `key`, made when missing; a full table first drops the key
// used least recently.
template <typename Map>
typename Map::mapped_type& EntryOf(Map& entries, uint32_t key) {
    auto found = entries.find(key);
    if (found != entries.end()) return found->second;
    if (entries.size() >= MaxGuardKeys) {
        auto oldest = std::min_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.second.lastUse < b.second.lastUse;
        });
        entries.erase(oldest);
    }
    return entries[key];
}

}  // namespace

void SetGuardClock(GuardClock clock) { g_clock = clock; }

int64_t GuardNow() {
    // Loaded once into a local, so that a clock set back to nullptr meanwhile is not called.
    if (GuardClock clock = g_clock.load()) return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool FailureTable::Blocked(uint32_t key, int64_t now) const {
    const auto found = entries_.find(key);
    return found != entries_.end() && now < found->second.blockedUntil;
}

int64_t FailureTable::Fail(uint32_t key, int64_t now) {
    Entry& e = EntryOf(entries_, key);
    e.lastUse = now;
    // lastFailure stays as it was, so attempts during a block neither lengthen it nor put off the
    // quiet that shortens the next.
    if (now < e.blockedUntil) return 0;
    // Quiet for long enough: the blocks start short again.
    if (now - std::max(e.lastFailure, e.blockedUntil) > MaxBlockMs) e = Entry{};
    // Set again because the reset above clears it, and a key with lastUse 0 would be the first
    // dropped.
    e.lastUse = now;
    e.lastFailure = now;
    if (e.count == 0 || now - e.windowStart >= FailureWindowMs) {
        e.windowStart = now;
        e.count = 0;
    }
    if (++e.count < FailureLimit) return 0;
    // Successive blocks last 60, 120, 240 and 480 s, then 600 rather than 960.
    const int64_t length = e.nextBlock;
    e.blockedUntil = now + length;
    e.nextBlock = std::min(2 * length, MaxBlockMs);
    e.count = 0;
    return length;
}

void FailureTable::Succeeded(uint32_t key) {
    const auto found = entries_.find(key);
    if (found != entries_.end()) found->second.count = 0;
}

RateTable::Entry* RateTable::Current(uint32_t key, int64_t now) {
    Entry& e = EntryOf(entries_, key);
    // A count of 0 renews the entry too, so the window runs from the first event counted.
    if (e.count == 0 || now - e.windowStart >= window_) e = Entry{now, 0, false, now};
    e.lastUse = now;
    return &e;
}

bool RateTable::Allowed(uint32_t key, int64_t now) const {
    const auto found = entries_.find(key);
    if (found == entries_.end()) return true;
    const Entry& e = found->second;
    return now - e.windowStart >= window_ || e.count < limit_;
}

void RateTable::Count(uint32_t key, int64_t now) { ++Current(key, now)->count; }

bool RateTable::FirstRefusal(uint32_t key, int64_t now) {
    Entry* e = Current(key, now);
    if (e->told) return false;
    e->told = true;
    return true;
}

}  // namespace isopow::net
