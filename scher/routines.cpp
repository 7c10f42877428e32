#include "scher/routines.h"

#include <array>
#include <utility>

#include "scher/routine.h"

namespace isopow {

std::string ScherCandidateLine(int type, int pattern, int32_t x, int32_t a, int32_t b, int32_t c) {
    const ScherLeg& l = ScherMembers[type].leg[pattern];
    auto sign = [](int s) { return s < 0 ? '-' : '+'; };
    std::string line = Format("Scher%d: %8ld^5 %c %8ld^5 %c %8ld^5 %c %8ld^5", type, static_cast<long>(x), sign(l.sa),
                              static_cast<long>(a), sign(l.sb), static_cast<long>(b), sign(l.sc), static_cast<long>(c));
    if (type == 13) line += ' ';
    return line;
}

namespace {

template <size_t... T>
constexpr std::array<void (*)(int32_t), sizeof...(T)> Routines(std::index_sequence<T...>) {
    return {&RunScherMember<static_cast<int>(T)>...};
}
constexpr auto ScherRoutines = Routines(std::make_index_sequence<ScherTypes>{});

}  // namespace

void RunScherRoutine(int32_t type, int32_t x) {
    if (type < 0 || type >= ScherTypes) return;
    ScherRoutines[static_cast<size_t>(type)](x);
}

// Every bound on a, b and c keeps them below N, and a below N or x, so the
// position itself is the only term to check.
int32_t ScherPositionLimit(int32_t type) {
    if (type < 0 || type >= ScherTypes) return 0;
    return ScherMembers[type].n - 1;
}

}  // namespace isopow
