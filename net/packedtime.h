#pragma once
// A UTC date and time packed into 32 bits: bits 0-4 day of month, 5-8
// month, 9-13 hour, 14-19 minute, 20-25 second, 26-31 year minus 2000
// (modulo 64). The client keeps its last contact in this form, the server
// its users' and ranges' times.
#include <cstdint>
#include <ctime>

namespace isopow::net {

uint32_t PackTime(const std::tm& utc);
// The current time: the system clock, unless a test set its own.
uint32_t PackedTimeNow();
// A clock for tests; nullptr restores the system clock.
void SetPackedClock(uint32_t (*now)());

inline int PackedDay(uint32_t t) { return static_cast<int>(t & 31u); }
inline int PackedMonth(uint32_t t) { return static_cast<int>((t >> 5) & 15u); }
inline int PackedHour(uint32_t t) { return static_cast<int>((t >> 9) & 31u); }
inline int PackedMinute(uint32_t t) { return static_cast<int>((t >> 14) & 63u); }
inline int PackedSecond(uint32_t t) { return static_cast<int>((t >> 20) & 63u); }
inline int PackedYear(uint32_t t) { return 2000 + static_cast<int>(t >> 26); }

}  // namespace isopow::net
