#pragma once
// Residue tests of the Resta kernels: which residues a sum of r k-th powers
// can leave modulo small numbers, and the odd-part filter.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace isopow {

// reachable[v] is 1 when some sum of `terms` k-th powers of integers (zero
// allowed) is congruent to v modulo `modulus`.
std::vector<uint8_t> SumResidueTable(int k, uint32_t modulus, int terms);

// The tables the kernels of power k use, built once: Reachable(q, r)
// answers for the modulus q and r terms listed for k.
class ResidueTables {
public:
    explicit ResidueTables(int k);
    // Null when the pair (q, r) is not one of k's tables.
    const uint8_t* Table(uint32_t modulus, int terms) const;
    bool Reachable(uint32_t modulus, int terms, uint32_t residue) const {
        const uint8_t* t = Table(modulus, terms);
        return t == nullptr || t[residue] != 0;
    }

private:
    struct Entry {
        uint32_t modulus;
        int terms;
        std::vector<uint8_t> reachable;
    };
    std::vector<Entry> entries_;
};

// The moduli and term counts of the residue tables of power k.
struct ResidueTableSpec {
    uint32_t modulus;
    int terms;
};
std::vector<ResidueTableSpec> ResidueTableSpecs(int k);

// The kernels of power k keep each residual's residue modulo this product
// of the moduli they test (all but the largest tables of k = 6), updated by
// the power of the term taken instead of recomputed from the wide value.
constexpr uint32_t CarriedModulus(int k) {
    switch (k) {
        case 10: return 25u * 31 * 41 * 61 * 11;
        case 8: return 17u * 1681 * 841 * 5;
        case 6: return 7u * 9 * 13 * 19 * 31 * 37 * 43;
        default: return 1;
    }
}

// The modulus of the sieve a last term of power k passes (a divisor of
// CarriedModulus(k)).
constexpr uint32_t LastTermSieveModulus(int k) {
    switch (k) {
        case 10: return 11u * 41 * 61;
        case 8: return 17u * 41 * 29 * 5;
        case 6: return 7u * 13 * 19 * 31;
        default: return 1;
    }
}

// Whether a value can be a k-th power, from its residue modulo the product
// of a few primes: bit v is set when v is a k-th power residue (0 included)
// modulo every one of them. One look at a bit set of a few kilobytes turns
// away all but a few thousandths of the values that are no k-th power.
template <int K, uint32_t... Primes>
struct PowerResidueSieve {
    static constexpr uint32_t Modulus = (Primes * ...);
    static_assert(Modulus < (1u << 24) && ((Primes < 128) && ...));
    static constexpr std::array<uint64_t, (Modulus + 63) / 64> Bits = [] {
        constexpr uint32_t primes[] = {Primes...};
        bool residue[sizeof...(Primes)][128] = {};
        for (size_t i = 0; i < sizeof...(Primes); ++i) {
            for (uint32_t x = 0; x < primes[i]; ++x) {
                uint32_t power = 1 % primes[i];
                for (int j = 0; j < K; ++j) power = power * x % primes[i];
                residue[i][power] = true;
            }
        }
        std::array<uint64_t, (Modulus + 63) / 64> bits{};
        for (uint32_t v = 0; v < Modulus; ++v) {
            bool all = true;
            for (size_t i = 0; i < sizeof...(Primes); ++i) all = all && residue[i][v % primes[i]];
            if (all) bits[v / 64] |= uint64_t{1} << (v % 64);
        }
        return bits;
    }();
    static bool MayBePower(uint32_t residue) { return (Bits[residue >> 6] >> (residue & 63)) & 1; }
};

// The odd-part filter of the lowest word of a residual: passes when the
// word is 0 or its lowest set bit v lies above `limit`; otherwise the bits
// from v up (the odd part's low bits), masked, must be an accepted value.
struct OddPartRule {
    int limit;
    uint32_t mask;
    uint32_t accepted[2];
    int acceptedCount;
};
inline bool PassesOddPart(uint32_t lowestWord, const OddPartRule& rule) {
    if (lowestWord == 0) return true;
    const int v = __builtin_ctz(lowestWord);
    if (v > rule.limit) return true;
    const uint32_t above = (lowestWord >> v) & rule.mask;
    for (int i = 0; i < rule.acceptedCount; ++i)
        if (above == rule.accepted[i]) return true;
    return false;
}

}  // namespace isopow
