/*
 * Packs a UTC time into 32 bits and tells the current time in that form, from the system clock or
 * a replacement set by SetPackedClock.
 */
#include "net/packedtime.h"

#include <atomic>

namespace isopow::net {

uint32_t PackTime(const std::tm& utc) {
    // Cuts each value to its width, so that none spills into its neighbour: 2064 packs as year 0.
    const auto field = [](int value, unsigned bits) { return static_cast<uint32_t>(value) & ((1u << bits) - 1u); };
    return field(utc.tm_mday, 5) | field(utc.tm_mon + 1, 4) << 5 | field(utc.tm_hour, 5) << 9 |
           field(utc.tm_min, 6) << 14 | field(utc.tm_sec, 6) << 20 | field(utc.tm_year + 1900 - 2000, 6) << 26;
}

namespace {
std::atomic<uint32_t (*)()> g_clock{nullptr};
}

void SetPackedClock(uint32_t (*now)()) { g_clock = now; }

uint32_t PackedTimeNow() {
    if (auto clock = g_clock.load()) return clock();
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return PackTime(utc);
}

}  // namespace isopow::net
