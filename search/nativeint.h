#pragma once
// Sums below 2^64 as native 64-bit integers. They keep the layout of the
// tables and level records, two 32-bit words with the low one first, and
// are read and written as one uint64_t: a compare, an addition or a
// subtraction is one instruction instead of a chain of words with carries.
// The operations are those of WideInt<2> that the searches use, and agree
// with them on every value, overflow and borrow included.
#include <cstdint>
#include <type_traits>

#include "core/wideint.h"

namespace isopow {

struct NativeInt {
    static constexpr int Words = 2;

    // The words are read and written as words, which the compiler joins
    // into one 64-bit access; a copy of bytes would be taken to touch any
    // object and make every field of the search be read again after it.
    static uint64_t Get(const uint32_t* a) { return static_cast<uint64_t>(a[1]) << 32 | a[0]; }
    static void Set(uint32_t* a, uint64_t v) {
        a[0] = static_cast<uint32_t>(v);
        a[1] = static_cast<uint32_t>(v >> 32);
    }

    static void Load(uint32_t* a, uint32_t v) { Set(a, v); }
    static void Copy(uint32_t* to, const uint32_t* from) { Set(to, Get(from)); }
    // a *= v; true on overflow (a then holds the low 64 bits).
    static bool MultiplySmall(uint32_t* a, uint32_t v) {
        uint64_t p;
        const bool overflow = __builtin_mul_overflow(Get(a), uint64_t{v}, &p);
        Set(a, p);
        return overflow;
    }
    // a += b; true on overflow.
    static bool Add(uint32_t* a, const uint32_t* b) {
        uint64_t s;
        const bool overflow = __builtin_add_overflow(Get(a), Get(b), &s);
        Set(a, s);
        return overflow;
    }
    // out = a - b; true when b > a (out is then meaningless).
    static bool Subtract(uint32_t* out, const uint32_t* a, const uint32_t* b) {
        uint64_t d;
        const bool borrow = __builtin_sub_overflow(Get(a), Get(b), &d);
        Set(out, d);
        return borrow;
    }
    static bool Less(const uint32_t* a, const uint32_t* b) { return Get(a) < Get(b); }
    static bool Equal(const uint32_t* a, const uint32_t* b) { return Get(a) == Get(b); }
    static bool IsZero(const uint32_t* a) { return Get(a) == 0; }
    // out = a / d (truncated); returns the remainder. out may be a.
    static uint32_t DivideSmall(uint32_t* out, const uint32_t* a, uint32_t d) {
        const uint64_t v = Get(a);
        Set(out, v / d);
        return static_cast<uint32_t>(v % d);
    }
    // a mod d.
    static uint32_t RemainderSmall(const uint32_t* a, uint32_t d) { return static_cast<uint32_t>(Get(a) % d); }
    // a = base^k; true on overflow.
    static bool Power(uint32_t* a, uint32_t base, int k) {
        Load(a, base);
        if (base <= 1) return false;  // 0 and 1 are their own powers
        for (int i = 1; i < k; ++i)
            if (MultiplySmall(a, base)) return true;
        return false;
    }
};

// The integers of the sorted-table searches at W words: native ones for 2.
template <int W>
using TableInt = std::conditional_t<W == 2, NativeInt, WideInt<W>>;

}  // namespace isopow
