#pragma once
// The legal lines as a sorted list of LineIndex values, kept by
// PlayRandomGame while there are few (SSE2): the k-th is one read, and a
// line comes or goes in a few operations on eight lines at a time.
#include <emmintrin.h>

#include <cstdint>

namespace isopow::morpion {

struct SortedLines {
    static constexpr int Capacity = 48;
    // Past the lines: End, above any LineIndex.
    static constexpr int16_t End = 0x7fff;
    alignas(16) int16_t at[Capacity + 8];
    int count = 0;

    SortedLines() {
        for (int16_t& a : at) a = End;
    }

    // v not in the list, count < Capacity. Below v each keeps its place,
    // from v on each takes the one before it, or v where that one is below v.
    // Blocks past the lines change nothing (End stays End): the first two
    // are always done.
    void Insert(int v) {
        const __m128i value = _mm_set1_epi16(static_cast<int16_t>(v));
        __m128i before = _mm_cvtsi32_si128(0x8000);  // below any line
        const auto insert = [&](unsigned j) {
            const __m128i cur = Block(j);
            const __m128i prev = _mm_or_si128(_mm_slli_si128(cur, 2), before);
            before = _mm_srli_si128(cur, 14);
            SetBlock(j, _mm_max_epi16(_mm_min_epi16(cur, value), prev));
        };
        insert(0);
        insert(1);
        for (unsigned j = 2; j <= static_cast<unsigned>(count) / 8; ++j) insert(j);
        ++count;
    }
    // v in the list. Below v each keeps its place, from v on each takes the
    // one after it.
    void Remove(int v) {
        const __m128i value = _mm_set1_epi16(static_cast<int16_t>(v));
        __m128i cur = Block(0);
        const auto remove = [&](unsigned j) {
            const __m128i after = Block(j + 1);
            const __m128i next = _mm_or_si128(_mm_srli_si128(cur, 2), _mm_slli_si128(after, 14));
            const __m128i keep = _mm_cmpgt_epi16(value, cur);
            SetBlock(j, _mm_or_si128(_mm_and_si128(keep, cur), _mm_andnot_si128(keep, next)));
            cur = after;
        };
        remove(0);
        remove(1);
        for (unsigned j = 2; j < (static_cast<unsigned>(count) + 7) / 8; ++j) remove(j);
        --count;
    }

private:
    __m128i Block(unsigned j) const { return _mm_load_si128(reinterpret_cast<const __m128i*>(at) + j); }
    void SetBlock(unsigned j, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(at) + j, v); }
};

}  // namespace isopow::morpion
