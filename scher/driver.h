#pragma once
// Scher's algorithm (SCHER work lines): the loop over positions, the done
// lines and the progress kept in the work line.
#include <cstdint>

#include "core/workqueue.h"

namespace isopow {

// Worker().searchError of a power or a type that has no routine.
inline constexpr int32_t ErrorUnimplementedScher = 6000;

// 0 when the range is done, 1 after an error, a refusal or a stop.
int RunScher(WorkItem& item);

// The routines that RunScher calls for each position, and the largest
// position each type can take (those of scher/routines.h; tests put their
// own). Without them every type counts as unimplemented.
struct ScherRoutineSet {
    void (*run)(int32_t type, int32_t x) = nullptr;
    int32_t (*positionLimit)(int32_t type) = nullptr;
};
void SetScherRoutines(const ScherRoutineSet& routines);

}  // namespace isopow
