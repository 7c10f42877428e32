#pragma once
// Process-wide flags shared by every part of the program.
#include <atomic>

namespace isopow {

// Set when the program is closing: printing, title, tray and run-menu updates
// stop, and the network threads end.
extern std::atomic<int> ShuttingDown;

}  // namespace isopow
