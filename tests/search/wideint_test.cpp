/*
 * Checks the remainder and division templates of WideInt, for 3 and 4 words, against the
 * compiler's 128-bit integers. The generator is seeded with the width, so a failing round comes
 * back on the next run.
 */
#include "core/wideint.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>

namespace isopow {
namespace {

using Wide = unsigned __int128;

template <int W>
Wide Value(const uint32_t* a) {
    Wide v = 0;
    // Words are stored lowest first, so the value is built from the top; four words just fill 128
    // bits.
    for (int i = W - 1; i >= 0; --i) v = v << 32 | a[i];
    return v;
}

// Residues and quotients by constants agree with 128-bit arithmetic, for
// odd moduli, prime powers and powers of two, on values of every size.
template <int W, uint32_t... Q>
void CheckConstants(std::integer_sequence<uint32_t, Q...>) {
    std::mt19937_64 rng(W);
    for (int round = 0; round < 2000; ++round) {
        uint32_t a[W];
        const int words = 1 + round % W;
        for (int i = 0; i < W; ++i) a[i] = i < words ? static_cast<uint32_t>(rng()) : 0;
        // Round 0 has one used word, so clearing it also tests the value zero.
        if (round % 7 == 0) a[0] = 0;
        const Wide v = Value<W>(a);
        auto one = [&]<uint32_t D>() {
            EXPECT_EQ(WideInt<W>::template Residue<D>(a), static_cast<uint32_t>(v % D)) << D;
            uint32_t q[W];
            EXPECT_EQ(WideInt<W>::template DivideBy<D>(q, a), static_cast<uint32_t>(v % D)) << D;
            EXPECT_TRUE(Value<W>(q) == v / D) << D;
        };
        (one.template operator()<Q>(), ...);
    }
}

TEST(WideInt, ResiduesAndQuotientsByConstants) {
    using Moduli = std::integer_sequence<uint32_t, 2, 3, 5, 7, 9, 11, 13, 17, 25, 31, 64, 256, 529, 729, 1024, 1681,
                                         117649, 161051, 390625>;
    CheckConstants<3>(Moduli());
    CheckConstants<4>(Moduli());
}

}  // namespace
}  // namespace isopow
