/*
 * Computes which residues a sum of k-th powers can leave, and holds the results for a fixed list
 * of moduli and term counts per power. ResidueTables builds everything in its constructor from
 * ResidueTableSpecs; afterwards it is only read.
 */
#include "resta/residues.h"

#include <cstddef>

namespace isopow {

std::vector<uint8_t> SumResidueTable(int k, uint32_t modulus, int terms) {
    std::vector<uint8_t> powers(modulus, 0);
    for (uint32_t x = 0; x < modulus; ++x) {
        uint64_t p = 1;
        // Reducing at every step keeps both factors below the modulus, so the product of two
        // 32-bit values fits in 64 bits.
        for (int i = 0; i < k; ++i) p = p * x % modulus;
        powers[static_cast<size_t>(p)] = 1;
    }
    std::vector<uint8_t> reach(modulus, 0);
    reach[0] = 1;  // the empty sum
    for (int t = 0; t < terms; ++t) {
        // A separate array makes each round add exactly one term. As 0 is a power too, shorter
        // sums stay included: for k = 6 modulo 13 the powers are 0, 1, 12, and two terms reach 0,
        // 1, 2, 11, 12.
        std::vector<uint8_t> next(modulus, 0);
        for (uint32_t v = 0; v < modulus; ++v) {
            if (!reach[v]) continue;
            for (uint32_t p = 0; p < modulus; ++p)
                if (powers[p]) next[(v + p) % modulus] = 1;
        }
        reach.swap(next);
    }
    return reach;
}

// A pair missing from this list makes Reachable answer true, so removing one weakens the filtering
// but rejects no additional value. Other powers get no tables at all.
std::vector<ResidueTableSpec> ResidueTableSpecs(int k) {
    std::vector<ResidueTableSpec> specs;
    auto add = [&](uint32_t q, std::initializer_list<int> rs) {
        for (int r : rs) specs.push_back({q, r});
    };
    switch (k) {
        case 10:
            add(25, {2, 3, 4, 5, 6, 7});
            add(31, {2, 3, 4});
            add(41, {2, 3});
            add(61, {2, 3});
            break;
        case 8:
            add(17, {3, 4, 5});
            add(1681, {3, 4});
            add(841, {3});
            break;
        case 6:
            for (uint32_t q : {13u, 19u, 31u}) add(q, {2, 3});
            for (uint32_t q : {37u, 43u, 61u, 67u, 73u, 79u, 109u, 121u, 139u, 223u, 529u}) add(q, {2});
            break;
        default: break;
    }
    return specs;
}

ResidueTables::ResidueTables(int k) {
    for (const auto& spec : ResidueTableSpecs(k))
        entries_.push_back({spec.modulus, spec.terms, SumResidueTable(k, spec.modulus, spec.terms)});
}

// The result has one byte per residue, so an index must already be reduced modulo q. It points
// into this object and lives only as long as it does.
const uint8_t* ResidueTables::Table(uint32_t modulus, int terms) const {
    for (const auto& e : entries_)
        if (e.modulus == modulus && e.terms == terms) return e.reachable.data();
    return nullptr;
}

}  // namespace isopow
