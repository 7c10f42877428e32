#pragma once
// Fills PtrPowers for bases 0 to TableLimit - 1 in the layout of one row and
// width.
#include "core/compute.h"
#include "search/filter.h"
#include "search/layout.h"
#include "search/powerresidue.h"
#include "search/state.h"

namespace isopow {

template <int W, bool ManyLeft, bool Filtered>
void BuildPowerTable() {
    using L = Layout<W, ManyLeft, Filtered>;
    using Int = typename L::Int;
    const int32_t k = Shape.k;
    LastTermResidues.Setup(k);
    uint32_t* entry = PtrPowers;
    for (int32_t i = 0; i < TableLimit; ++i, entry += L::Stride) {
        // A table of millions of bases takes seconds: a stop leaves it
        // unfinished, and the driver does not search with it.
        if ((i & 0xFFFF) == 0 && (WorkSignals.load(std::memory_order_relaxed) & StopRequested)) return;
        if (entry + L::Stride > PowersEnd) {
            SearchError = ErrorTableOverrun;
            return;
        }
        if (Int::Power(entry, static_cast<uint32_t>(i), k)) {
            SearchError = ErrorPowerOverflow;
            return;
        }
        if constexpr (ManyLeft) entry[L::InUse] = 0;
        if constexpr (Filtered) {
            uint32_t bytes = 0;
            for (int j = 0; j < 4; ++j) {
                const uint32_t p = FilterPrime[static_cast<size_t>(j)];
                const uint32_t residue = p == 1 ? 0 : Int::RemainderSmall(entry, p);
                if (ManyLeft ? residue >= p : residue >= 2) {
                    SearchError = ErrorResidueRange;
                    return;
                }
                bytes |= residue << (8 * j);
            }
            entry[L::Residues] = bytes;
            if constexpr (ManyLeft) {
                const uint32_t residue = Int::RemainderSmall(entry, FilterPower[0]);
                if (residue >= FilterPower[0] && FilterPower[0] > 1) {
                    SearchError = ErrorPowerResidueRange;
                    return;
                }
                entry[L::PowerResidue] = residue;
            }
        }
    }
    if (entry > PowersEnd) SearchError = Filtered ? ErrorFilteredTableOverrun : ErrorTableOverrun;
}

}  // namespace isopow
