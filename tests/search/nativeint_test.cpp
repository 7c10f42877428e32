/*
 * Checks the 64-bit arithmetic of NativeInt against WideInt<2>, which serves as the reference.
 * Both take numbers as arrays of two 32-bit words, so one input can be given to either and the
 * results compared word by word. The first test runs pairs from a shared list of values, then each
 * value with small operands; the second covers powers, loading and copying.
 */
#include "search/nativeint.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace isopow {
namespace {

using Words = std::array<uint32_t, 2>;

// Low word first: 0x100000000 becomes {0, 1}.
Words Of(uint64_t v) { return {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)}; }

// Values at the edges of the words and of their carries, and random ones of
// every size.
std::vector<uint64_t> Values() {
    std::vector<uint64_t> values = {0,
                                    1,
                                    2,
                                    0xFFFFFFFFu,
                                    0x100000000u,
                                    0x1FFFFFFFFu,
                                    UINT64_MAX,
                                    UINT64_MAX - 1,
                                    uint64_t{1} << 63,
                                    (uint64_t{1} << 63) - 1};
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937_64 rng(64);
    // The shift runs through 0 to 63, leaving at most 64 - i % 64 significant bits; a shift by 64
    // would be undefined.
    for (int i = 0; i < 200; ++i) values.push_back(rng() >> (i % 64));
    return values;
}

// Every operation agrees with WideInt<2> on its result words and on its
// overflow, borrow or remainder.
TEST(NativeInt, AgreesWithTwoWideWords) {
    using Wide = WideInt<2>;
    const std::vector<uint64_t> values = Values();
    const uint32_t smalls[] = {1, 2, 3, 7, 10, 11275, 65536, 1000000007u, 0xFFFFFFFFu};
    for (const uint64_t x : values) {
        const Words a = Of(x);
        EXPECT_EQ(NativeInt::Get(a.data()), x);
        EXPECT_EQ(NativeInt::IsZero(a.data()), Wide::IsZero(a.data())) << x;
        for (const uint64_t v : values) {
            const Words b = Of(v);
            EXPECT_EQ(NativeInt::Less(a.data(), b.data()), Wide::Less(a.data(), b.data())) << x << " " << v;
            EXPECT_EQ(NativeInt::Equal(a.data(), b.data()), Wide::Equal(a.data(), b.data())) << x << " " << v;
            // Add works in place, so both sides start from their own copy of a.
            Words native = a, wide = a;
            EXPECT_EQ(NativeInt::Add(native.data(), b.data()), Wide::Add(wide.data(), b.data())) << x << " + " << v;
            EXPECT_EQ(native, wide) << x << " + " << v;
            // The difference is taken from a and b, not from the sum above, which it overwrites.
            EXPECT_EQ(NativeInt::Subtract(native.data(), a.data(), b.data()),
                      Wide::Subtract(wide.data(), a.data(), b.data()))
                << x << " - " << v;
            EXPECT_EQ(native, wide) << x << " - " << v;
        }
        for (const uint32_t d : smalls) {
            Words native = a, wide = a;
            EXPECT_EQ(NativeInt::MultiplySmall(native.data(), d), Wide::MultiplySmall(wide.data(), d))
                << x << " * " << d;
            EXPECT_EQ(native, wide) << x << " * " << d;
            EXPECT_EQ(NativeInt::DivideSmall(native.data(), a.data(), d), Wide::DivideSmall(wide.data(), a.data(), d))
                << x << " / " << d;
            EXPECT_EQ(native, wide) << x << " / " << d;
            EXPECT_EQ(NativeInt::RemainderSmall(a.data(), d), Wide::RemainderSmall(a.data(), d)) << x << " % " << d;
        }
        // EXPECT failures do not end the test, so stop after the first x that has any rather than
        // repeat them for the rest.
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(NativeInt, PowersAndTheirOverflowAsTwoWideWords) {
    // Several bases sit at the edge of 64 bits: 255^8 fits while 256^8 is 2^64, and likewise
    // 7131^5 against 7132^5 and 65535^4 against 65536^4.
    for (const uint32_t base : {0u, 1u, 2u, 3u, 255u, 256u, 7131u, 7132u, 65535u, 65536u, 2642245u, 0xFFFFFFFFu}) {
        for (int k = 1; k <= 40; ++k) {
            Words native{}, wide{};
            const bool overflow = WideInt<2>::Power(wide.data(), base, k);
            EXPECT_EQ(NativeInt::Power(native.data(), base, k), overflow) << base << "^" << k;
            // After an overflow only the flag has to agree; the words left behind are not
            // compared.
            if (!overflow) {
                EXPECT_EQ(native, wide) << base << "^" << k;
            }
        }
    }
    Words a{};
    NativeInt::Load(a.data(), 0xDEADBEEFu);
    EXPECT_EQ(a, Of(0xDEADBEEFu));
    // Starts nonzero in both words, so a copy that missed the high word would leave 7 where a has
    // 0.
    Words b{7, 7};
    NativeInt::Copy(b.data(), a.data());
    EXPECT_EQ(b, a);
}

}  // namespace
}  // namespace isopow
