#pragma once
// A quick test that a wide number can be a k-th power: its residue modulo a
// modulus M chosen for k must be one of the k-th powers modulo M. The last
// right level of the general computation asks it before it looks for the
// base whose power equals the remainder, and most remainders fail it.
#include <array>
#include <cstdint>
#include <vector>

#include "search/nativeint.h"

namespace isopow {

// The modulus whose k-th power residues are tested, or 0 when no modulus
// rejects enough remainders to pay for the test. Each is a product of prime
// powers whose k-th powers are few, below 2^14 so that the bitmap stays in
// the first-level cache. Where the residue filter runs (most searches of
// even powers), the remainder's residues modulo the filter's moduli agree
// with its counts already, so the moduli of even powers avoid the filter's
// primes where that rejects more.
constexpr uint32_t PowerResidueModulus(int32_t k) {
    switch (k) {
        case 2: return 15840;   // 32 * 9 * 5 * 11
        case 3: return 15561;   // 9 * 7 * 13 * 19
        case 4: return 8177;    // 13 * 17 * 37
        case 5: return 11275;   // 25 * 11 * 41
        case 6: return 7657;    // 13 * 19 * 31
        case 7: return 11368;   // 8 * 49 * 29
        case 8: return 9061;    // 13 * 17 * 41
        case 9: return 14364;   // 4 * 27 * 7 * 19
        case 10: return 13325;  // 25 * 13 * 41
        case 11: return 16376;  // 8 * 23 * 89
        case 12: return 3515;   // 5 * 19 * 37
        default: return 0;
    }
}

class PowerResidueTest {
public:
    static constexpr int MaxWords = 32;

    // Builds the test for power k (none when k has no modulus).
    void Setup(int32_t k) { Setup(k, PowerResidueModulus(k)); }

    // Builds the test for power k with modulus `modulus` (0: none): the
    // residues i^k mod M of every i below M are marked, and so are the sums
    // of two of them.
    void Setup(int32_t k, uint32_t modulus) {
        if (k == k_ && modulus == modulus_) return;
        k_ = 0;
        modulus_ = modulus;
        if (modulus < 2 || modulus >= (1u << 16) || k < 1) return;
        bits_.assign(modulus / 64 + 1, 0);
        for (uint32_t i = 0; i < modulus; ++i) {
            uint64_t p = 1;
            for (int32_t e = 0; e < k; ++e) p = p * i % modulus;
            bits_[p / 64] |= uint64_t{1} << (p % 64);
        }
        std::vector<uint32_t> residues;
        for (uint32_t r = 0; r < modulus; ++r)
            if (Admits(r)) residues.push_back(r);
        pairs_.assign(modulus / 64 + 1, 0);
        for (const uint32_t a : residues)
            for (const uint32_t b : residues) {
                const uint32_t sum = a + b >= modulus ? a + b - modulus : a + b;
                pairs_[sum / 64] |= uint64_t{1} << (sum % 64);
            }
        uint64_t w = 1;
        for (uint32_t& x : weight_) {
            x = static_cast<uint32_t>(w);
            w = (w << 32) % modulus;
        }
        reciprocal_ = UINT64_MAX / modulus;
        k_ = k;
    }

    // The power the test was built for; 0 when there is no test.
    int32_t Power() const { return k_; }
    uint32_t Modulus() const { return modulus_; }

    // a mod M for the W words of a, least significant first.
    template <int W>
    [[gnu::always_inline]] uint32_t Residue(const uint32_t* a) const {
        static_assert(W >= 1 && W <= MaxWords);
        if constexpr (W == 2) {
            // A value below 2^64 is reduced at once: the quotient from the
            // rounded-down reciprocal is short by at most one.
            const uint64_t v = NativeInt::Get(a);
            const uint64_t q = static_cast<uint64_t>((static_cast<unsigned __int128>(v) * reciprocal_) >> 64);
            uint64_t r = v - q * modulus_;
            if (r >= modulus_) r -= modulus_;
            return static_cast<uint32_t>(r);
        }
        // Each product is below 2^48 and at most 32 of them are added.
        uint64_t sum = 0;
        for (int i = 0; i < W; ++i) sum += static_cast<uint64_t>(a[i]) * weight_[i];
        // sum - q M lies in [0, 2M) for q from the rounded-down reciprocal.
        const uint64_t q = static_cast<uint64_t>((static_cast<unsigned __int128>(sum) * reciprocal_) >> 64);
        uint64_t r = sum - q * modulus_;
        if (r >= modulus_) r -= modulus_;
        return static_cast<uint32_t>(r);
    }

    // False when a is certainly not a k-th power; true when it may be one.
    template <int W>
    [[gnu::always_inline]] bool MayBePower(const uint32_t* a) const {
        return Admits(Residue<W>(a));
    }

    // Whether residue r (below M) is a k-th power residue.
    bool Admits(uint32_t r) const { return ((bits_[r / 64] >> (r % 64)) & 1) != 0; }
    // Whether residue r (below M) is a sum of two k-th power residues: when
    // it is not, no k-th power subtracted from a number of residue r leaves
    // a k-th power.
    bool AdmitsPair(uint32_t r) const { return ((pairs_[r / 64] >> (r % 64)) & 1) != 0; }

    // The residue of a - b from those of a and b, without a branch: which
    // of the two is larger follows no pattern.
    uint32_t Difference(uint32_t a, uint32_t b) const {
        return a - b + (modulus_ & (0u - static_cast<uint32_t>(a < b)));
    }

private:
    int32_t k_ = 0;
    uint32_t modulus_ = 0;
    uint64_t reciprocal_ = 0;
    std::array<uint32_t, MaxWords> weight_{};
    std::vector<uint64_t> bits_, pairs_;
};

// The test for the power of the table last built; the table builders set it
// up and the general kernels use it when its power is theirs (each search
// thread its own).
inline thread_local PowerResidueTest LastTermResidues;

}  // namespace isopow
