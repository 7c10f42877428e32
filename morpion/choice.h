#pragma once
// Random::Choose without a division and without waiting on the recurrence:
// the number of each rank is drawn straight from the state before the
// choice, and the ranks are tried from the last one down.
#include <array>
#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ISOPOW_MORPION_AVX2 1
#endif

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

// The choosers of PlayRandomGame's list loop. Next(state, n): the choice
// among n lines (1 <= n <= LineSlots), the state advanced past it.
struct Walk {
    void Start(uint32_t, int) {}
    int Next(uint32_t& state, int n) { return Choose(state, n); }
};

#if defined(ISOPOW_MORPION_AVX2)
// With AVX2 the divisions of the next choice are all tried at once while
// the move is drawn, eight ranks in a step: for ranks up to at least six
// more than the lines now (a move seldom adds more lines; then the walk
// above), and the choice is the highest rank up to n that divides.
struct Avx2Hits {
    // For rank 2 + 8 * e + i: the steps' parts in lane i of eight e.
    struct alignas(32) Eight {
        uint32_t mul[8], add[8], magic[8];
    };
    static constexpr std::array<Eight, 7> Table = [] {
        std::array<Eight, 7> t{};
        for (int i = 0; i < 56; ++i) {
            t[i / 8].mul[i % 8] = Steps[2 + i].mul;
            t[i / 8].add[i % 8] = Steps[2 + i].add;
            t[i / 8].magic[i % 8] = Steps[2 + i].magic;
        }
        return t;
    }();
    static int EightsFor(int n) { return n < 44 ? (n + 12) / 8 : 7; }

    // Bit k: rank k (2..8 * eights + 1) divides.
    __attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt"))) static uint64_t Hits(uint32_t state, int eights) {
        const __m256i s = _mm256_set1_epi32(static_cast<int>(state)), low15 = _mm256_set1_epi32(0x7fff);
        uint64_t hits = 0;
        for (int e = 0; e < eights; ++e) {
            const auto lanes = [](const uint32_t* eight) { return reinterpret_cast<const __m256i*>(eight); };
            const __m256i mul = _mm256_load_si256(lanes(Table[e].mul)), add = _mm256_load_si256(lanes(Table[e].add));
            const __m256i magic = _mm256_load_si256(lanes(Table[e].magic));
            const __m256i r =
                _mm256_and_si256(_mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(s, mul), add), 16), low15);
            // Divides: r * magic below magic (unsigned), i.e. not the larger.
            const __m256i t = _mm256_mullo_epi32(r, magic);
            const __m256i notBelow = _mm256_cmpeq_epi32(_mm256_max_epu32(t, magic), t);
            const unsigned below = ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(notBelow))) & 0xffu;
            hits |= static_cast<uint64_t>(below) << (2 + 8 * e);
        }
        return hits;
    }

    uint64_t hits = 0;
    int eights = 0;

    __attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt"))) void Start(uint32_t state, int n) {
        eights = EightsFor(n);
        hits = Hits(state, eights);
    }
    __attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt"))) int Next(uint32_t& state, int n) {
        int k;
        if (n <= 8 * eights + 1) {
            state = state * Steps[n].mul + Steps[n].add;
            const uint64_t upToN = hits & ((uint64_t{2} << n) - 1);
            k = upToN != 0 ? 63 - __builtin_clzll(upToN) : 1;
        } else {
            k = Choose(state, n);
        }
        Start(state, n);
        return k;
    }
};
#endif

}  // namespace isopow::morpion::choice
