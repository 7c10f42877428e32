#pragma once
// Unsigned integers of W 32-bit words, least significant word first, held in
// place inside table entries and level records. Every operation is a loop
// over a compile-time W, which the compiler unrolls for each width.
#include <array>
#include <cstdint>
#include <string>

namespace isopow {

template <int W>
struct WideInt {
    static_assert(W >= 1 && W <= 32);
    static constexpr int Words = W;

    static void Load(uint32_t* a, uint32_t v) {
        a[0] = v;
        for (int i = 1; i < W; ++i) a[i] = 0;
    }
    static void Copy(uint32_t* to, const uint32_t* from) {
        for (int i = 0; i < W; ++i) to[i] = from[i];
    }
    // a *= v; true on overflow (a carry left after the top word).
    static bool MultiplySmall(uint32_t* a, uint32_t v) {
        uint64_t carry = 0;
        for (int i = 0; i < W; ++i) {
            const uint64_t p = static_cast<uint64_t>(a[i]) * v + carry;
            a[i] = static_cast<uint32_t>(p);
            carry = p >> 32;
        }
        return carry != 0;
    }
    // a += b; true on overflow.
    static bool Add(uint32_t* a, const uint32_t* b) {
        uint64_t carry = 0;
        for (int i = 0; i < W; ++i) {
            const uint64_t s = static_cast<uint64_t>(a[i]) + b[i] + carry;
            a[i] = static_cast<uint32_t>(s);
            carry = s >> 32;
        }
        return carry != 0;
    }
    // out = a - b; true when b > a (out is then meaningless).
    static bool Subtract(uint32_t* out, const uint32_t* a, const uint32_t* b) {
        uint32_t borrow = 0;
        for (int i = 0; i < W; ++i) {
            const uint64_t d = static_cast<uint64_t>(a[i]) - b[i] - borrow;
            out[i] = static_cast<uint32_t>(d);
            borrow = static_cast<uint32_t>(d >> 63);
        }
        return borrow != 0;
    }
    // -1, 0 or 1 as a <, = or > b, deciding from the top word down.
    static int Compare(const uint32_t* a, const uint32_t* b) {
        for (int i = W - 1; i >= 0; --i) {
            if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        }
        return 0;
    }
    static bool Less(const uint32_t* a, const uint32_t* b) { return Compare(a, b) < 0; }
    // a < b from the borrow of a - b: no branch, for comparisons whose
    // outcome follows no pattern.
    static bool Below(const uint32_t* a, const uint32_t* b) {
        if constexpr (W == 3 || W == 4) {
            // As 128-bit numbers: one compare and one subtract with borrow.
            auto wide = [](const uint32_t* x) {
                const uint64_t low = static_cast<uint64_t>(x[1]) << 32 | x[0];
                uint64_t high = x[2];
                if constexpr (W == 4) high |= static_cast<uint64_t>(x[3]) << 32;
                return static_cast<unsigned __int128>(high) << 64 | low;
            };
            return wide(a) < wide(b);
        }
        uint32_t borrow = 0;
        for (int i = 0; i < W; ++i) borrow = static_cast<uint32_t>((static_cast<uint64_t>(a[i]) - b[i] - borrow) >> 63);
        return borrow != 0;
    }
    static bool Equal(const uint32_t* a, const uint32_t* b) {
        for (int i = 0; i < W; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    // out = a / d (truncated); returns the remainder. out may be a.
    static uint32_t DivideSmall(uint32_t* out, const uint32_t* a, uint32_t d) {
        uint64_t rem = 0;
        for (int i = W - 1; i >= 0; --i) {
            const uint64_t cur = (rem << 32) | a[i];
            out[i] = static_cast<uint32_t>(cur / d);
            rem = cur % d;
        }
        return static_cast<uint32_t>(rem);
    }
    // a mod d.
    static uint32_t RemainderSmall(const uint32_t* a, uint32_t d) {
        uint64_t rem = 0;
        for (int i = W - 1; i >= 0; --i) rem = ((rem << 32) | a[i]) % d;
        return static_cast<uint32_t>(rem);
    }
    // a mod Q for a constant Q: the 16-bit halves of the words, each weighted
    // by 2^(16 j) mod Q, added and reduced once (the low bits for a power of
    // two).
    template <uint32_t Q>
    [[gnu::always_inline]] static uint32_t Residue(const uint32_t* a) {
        // 2 W products of a 16-bit half and a weight below 2^32 add up to
        // less than 2^64.
        static_assert(Q > 0);
        if constexpr ((Q & (Q - 1)) == 0) {
            return a[0] & (Q - 1);
        } else {
            static constexpr std::array<uint64_t, 2 * W> weight = [] {
                std::array<uint64_t, 2 * W> w{};
                uint64_t p = 1 % Q;
                for (uint64_t& x : w) {
                    x = p;
                    p = (p << 16) % Q;
                }
                return w;
            }();
            uint64_t sum = 0;
            for (int i = 0; i < W; ++i) sum += (a[i] & 0xFFFFu) * weight[2 * i] + (a[i] >> 16) * weight[2 * i + 1];
            return static_cast<uint32_t>(sum % Q);
        }
    }
    // out = a / D for a constant D; returns the remainder.
    template <uint32_t D>
    static uint32_t DivideBy(uint32_t* out, const uint32_t* a) {
        uint64_t rem = 0;
        for (int i = W - 1; i >= 0; --i) {
            const uint64_t cur = (rem << 32) | a[i];
            out[i] = static_cast<uint32_t>(cur / D);
            rem = cur % D;
        }
        return static_cast<uint32_t>(rem);
    }
    static bool IsZero(const uint32_t* a) {
        uint32_t any = 0;
        for (int i = 0; i < W; ++i) any |= a[i];
        return any == 0;
    }
    // a = base^k; true on overflow.
    static bool Power(uint32_t* a, uint32_t base, int k) {
        Load(a, base);
        if (base <= 1) return false;  // 0 and 1 are their own powers
        for (int i = 1; i < k; ++i)
            if (MultiplySmall(a, base)) return true;
        return false;
    }
};

// A value of at most four words as one native number, and back: for the
// loops that compare and add 128-bit values, two machine words at a time.
using Uint128 = unsigned __int128;
inline Uint128 ToUint128(const uint32_t* words) {
    const uint64_t low = static_cast<uint64_t>(words[1]) << 32 | words[0];
    const uint64_t high = static_cast<uint64_t>(words[3]) << 32 | words[2];
    return static_cast<Uint128>(high) << 64 | low;
}
inline void StoreUint128(uint32_t* words, Uint128 value) {
    for (int i = 0; i < 4; ++i) words[i] = static_cast<uint32_t>(value >> (32 * i));
}

// The value of a W-word integer in decimal.
template <int W>
std::string DecimalText(const uint32_t* a) {
    uint32_t rest[W];
    WideInt<W>::Copy(rest, a);
    std::string digits;
    do {
        uint32_t chunk = WideInt<W>::DivideSmall(rest, rest, 1000000000u);
        const bool last = WideInt<W>::IsZero(rest);
        for (int i = 0; i < 9 && (!last || chunk != 0 || i == 0); ++i) {
            digits.push_back(static_cast<char>('0' + chunk % 10));
            chunk /= 10;
        }
    } while (!WideInt<W>::IsZero(rest));
    return std::string(digits.rbegin(), digits.rend());
}

}  // namespace isopow
