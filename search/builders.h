#pragma once
// Fills Search.powers in the layout of one row and width: every base from 0 to
// Search.tableLimit - 1, or for the prime row the admissible bases only.
#include <algorithm>
#include <vector>

#include "core/compute.h"
#include "core/settings.h"
#include "search/filter.h"
#include "search/layout.h"
#include "search/powerresidue.h"
#include "search/state.h"

namespace isopow {

// Calls `take(b)` for the bases of the prime table in increasing order: 0,
// 1 with Oneisprime, 2, 3 and the primes from 5 below `limit`, found by a
// segmented sieve of the odd numbers. Stops when `take` returns false.
template <class Take>
void ForEachPrimeTableBase(uint32_t limit, bool oneIsPrime, Take take) {
    for (uint32_t b : {0u, 1u, 2u, 3u}) {
        if (b >= limit) return;
        if (b == 1 && !oneIsPrime) continue;
        if (!take(b)) return;
    }
    // Odd primes up to the square root of the limit strike the segments.
    std::vector<uint32_t> small;
    for (uint32_t p = 3; uint64_t{p} * p < limit; p += 2) {
        bool prime = true;
        for (uint32_t q : small) {
            if (uint64_t{q} * q > p) break;
            if (p % q == 0) {
                prime = false;
                break;
            }
        }
        if (prime) small.push_back(p);
    }
    constexpr uint32_t Span = 1u << 16;  // odd numbers per segment
    std::vector<uint8_t> composite(Span);
    for (uint64_t low = 5; low < limit; low += 2 * uint64_t{Span}) {
        // composite[i] stands for low + 2 i.
        const uint64_t high = std::min<uint64_t>(limit, low + 2 * uint64_t{Span});
        std::fill(composite.begin(), composite.end(), 0);
        for (uint32_t p : small) {
            const uint64_t square = uint64_t{p} * p;
            if (square >= high) break;
            uint64_t first = std::max(square, (low + p - 1) / p * p);
            if ((first & 1) == 0) first += p;
            for (uint64_t c = first; c < high; c += 2 * uint64_t{p}) composite[(c - low) / 2] = 1;
        }
        for (uint64_t v = low; v < high; v += 2)
            if (!composite[(v - low) / 2] && !take(static_cast<uint32_t>(v))) return;
    }
}

template <int W, KernelRow R>
void BuildPowerTable() {
    using L = Layout<W, R>;
    using Int = typename L::Int;
    const int32_t k = Search.shape.k;
    LastTermResidues.Setup(k);
    uint32_t* entry = Search.powers;
    uint32_t built = 0;
    // Writes the entry of base i; false when the building must stop.
    auto build = [&](uint32_t i) {
        // A table of millions of bases takes seconds: a stop leaves it
        // unfinished, and the driver does not search with it.
        if ((built++ & 0xFFFF) == 0 && (Worker().workSignals.load(std::memory_order_relaxed) & StopRequested))
            return false;
        if (entry + L::Stride > Search.powersEnd) {
            Worker().searchError = ErrorTableOverrun;
            return false;
        }
        if (Int::Power(entry, i, k)) {
            Worker().searchError = ErrorPowerOverflow;
            return false;
        }
        if constexpr (R.primes) entry[L::Base] = i;
        if constexpr (R.manyLeft) entry[L::InUse] = 0;
        if constexpr (R.filtered) {
            uint32_t bytes = 0;
            for (int j = 0; j < 4; ++j) {
                const uint32_t p = Search.filter.prime[static_cast<size_t>(j)];
                const uint32_t residue = p == 1 ? 0 : Int::RemainderSmall(entry, p);
                if (R.manyLeft ? residue >= p : residue >= 2) {
                    Worker().searchError = ErrorResidueRange;
                    return false;
                }
                bytes |= residue << (8 * j);
            }
            entry[L::Residues] = bytes;
            if constexpr (R.manyLeft) {
                const uint32_t residue = Int::RemainderSmall(entry, Search.filter.power[0]);
                if (residue >= Search.filter.power[0] && Search.filter.power[0] > 1) {
                    Worker().searchError = ErrorPowerResidueRange;
                    return false;
                }
                entry[L::PowerResidue] = residue;
            }
        }
        if constexpr (L::TermResidues)
            entry[L::TermResidue] = LastTermResidues.Power() == k ? LastTermResidues.Residue<W>(entry) : 0;
        entry += L::Stride;
        return true;
    };
    const uint32_t limit = static_cast<uint32_t>(Search.tableLimit);
    if constexpr (R.primes) {
        ForEachPrimeTableBase(limit, Oneisprime != 0, build);
    } else {
        for (uint32_t i = 0; i < limit; ++i)
            if (!build(i)) break;
    }
    Search.powersFilled = entry;
    if (entry > Search.powersEnd) Worker().searchError = R.filtered ? ErrorFilteredTableOverrun : ErrorTableOverrun;
}

}  // namespace isopow
