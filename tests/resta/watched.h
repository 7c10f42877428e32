#pragma once
// The Resta kernels with every progress check watched: the terms fixed at
// each check are logged, and a check at the log's stop position asks the
// kernel to stop at the next one.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/compute.h"
#include "resta/driver.h"
#include "resta/kernel.h"
#include "resta/members.h"
#include "search/state.h"

namespace isopow::test {

struct CheckLog {
    std::vector<std::string> prefixes;  // "t1,t2,..." at each check
    size_t stopAt = 0;                  // 0: never
};
inline CheckLog Checks;

inline uint32_t WatchedProgress(int32_t c) {
    const uint32_t signals = RestaProgress(c);
    std::string prefix;
    for (int32_t i = 0; i < c; ++i)
        prefix.append(i ? "," : "").append(std::to_string(Search.termList[static_cast<size_t>(i)]));
    Checks.prefixes.push_back(prefix);
    if (Checks.prefixes.size() == Checks.stopAt) Computation.workSignals.fetch_or(StopRequested);
    // Show progress again at the next check, so that every check is seen.
    Computation.workSignals.fetch_or(DisplayDue);
    return signals;
}

template <size_t... I>
std::array<RestaKernel, sizeof...(I)> WatchedKernels(std::index_sequence<I...>) {
    return {RunRestaMember<RestaMembers[I], WatchedProgress>...};
}
// The watched kernel of each member, in member order.
inline const std::array<RestaKernel, std::size(RestaMembers)> Watched =
    WatchedKernels(std::make_index_sequence<std::size(RestaMembers)>());

}  // namespace isopow::test
