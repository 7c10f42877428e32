#pragma once
// Random::Choose without a division and without waiting on the recurrence:
// the number of each rank is drawn straight from the state before the
// choice, and the ranks are tried from the last one down.
#include <array>
#include <cstdint>

#include "morpion/game.h"

namespace isopow::morpion::choice {

// By the rank k of a candidate: the recurrence's k - 1 steps at once
// (state * mul + add) and the divisor magic of k.
struct Step {
    uint32_t mul, add, magic;
};
inline constexpr auto Steps = [] {
    std::array<Step, LineSlots + 1> steps{};
    uint32_t mul = 1, add = 0;
    for (int k = 1; k <= LineSlots; ++k) {
        steps[k] = {mul, add, k > 1 ? DivisorMagic(static_cast<uint32_t>(k)) : 0u};
        mul *= RandomMul;
        add = add * RandomMul + RandomAdd;
    }
    return steps;
}();

// The walk takes rank k when its number divides by k and no later rank's
// does: the first such rank from n down is the choice, the same one.
inline int Choose(uint32_t& state, int n) {
    if (n < 1) return 0;
    const uint32_t s = state;
    state = s * Steps[n].mul + Steps[n].add;
    const auto divides = [s](int k) {
        const Step& step = Steps[k];
        return Divides(((s * step.mul + step.add) >> 16) & 0x7fff, step.magic);
    };
    int k = n;
    for (; k > 2; k -= 2) {
        if (divides(k)) return k;
        if (divides(k - 1)) return k - 1;
    }
    return k == 2 && divides(2) ? 2 : 1;
}

}  // namespace isopow::morpion::choice
